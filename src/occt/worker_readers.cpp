#include "occt/worker_readers.hpp"

#include <utility>

#include "formats/freecad.hpp"
#include "occt/readers.hpp"

namespace quorlin::occt {

namespace {

using Load = model::LoadResult (*)(const std::filesystem::path&, const model::LoadOptions&,
                                   Leftovers*);

// The OCCT readers' models may always be kept in the cache.
Result<loader::ReadModel> kept_in_cache(model::LoadResult loaded) {
    if (!loaded) return make_error(loaded.error());
    return loader::ReadModel{std::move(loaded).value(), true};
}

template <Load LOAD>
Result<loader::ReadModel> read_freeing_occt_data(const std::filesystem::path& path,
                                                 const model::LoadOptions& options) {
    return kept_in_cache(LOAD(path, options, nullptr));
}

Result<loader::ReadModel> read_fcstd(const std::filesystem::path& path,
                                     const model::LoadOptions& options) {
    return kept_in_cache(formats::read_fcstd(path, options));
}

Result<loader::ReadModel> read_step(const std::filesystem::path& path,
                                    const model::LoadOptions& options) {
    if (options.engine != model::Engine::Occt)
        return loader::reader_of(loader::FileFormat::Step)(path, options);
    return read_freeing_occt_data<load_step_occt>(path, options);
}

// The road's own loader for the formats OCCT reads in the worker, else nothing.
Load occt_load_of(loader::FileFormat format, const model::LoadOptions& options) {
    switch (format) {
        case loader::FileFormat::Step:
            return options.engine == model::Engine::Occt ? load_step_occt : nullptr;
        case loader::FileFormat::Brep:
            return load_brep_occt;
        case loader::FileFormat::Iges:
            return load_iges_occt;
        default:
            return nullptr;
    }
}

}  // namespace

loader::ReaderFunction worker_reader_of(loader::FileFormat format) {
    switch (format) {
        case loader::FileFormat::Step:
            return read_step;
        case loader::FileFormat::Brep:
            return read_freeing_occt_data<load_brep_occt>;
        case loader::FileFormat::Iges:
            return read_freeing_occt_data<load_iges_occt>;
        case loader::FileFormat::FcStd:
            return read_fcstd;
        case loader::FileFormat::Stl:
        case loader::FileFormat::Obj:
        case loader::FileFormat::ThreeDxml:
            break;
    }
    return loader::reader_of(format);
}

Result<loader::ReadModel> read_in_worker(loader::FileFormat format,
                                         const std::filesystem::path& path,
                                         const model::LoadOptions& options, Leftovers& leftovers) {
    if (const Load load = occt_load_of(format, options))
        return kept_in_cache(load(path, options, &leftovers));
    return worker_reader_of(format)(path, options);
}

}  // namespace quorlin::occt
