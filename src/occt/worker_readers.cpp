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

// One format's read: the OCCT road where it reads the file, OCCT's data left once the model is
// built going to `leftovers` when given (else freed); FreeCAD documents through their reader,
// which uses OCCT for their shapes; the other formats as the library reads them.
Result<loader::ReadModel> read_with(loader::FileFormat format, const std::filesystem::path& path,
                                    const model::LoadOptions& options, Leftovers* leftovers) {
    if (const Load load = occt_load_of(format, options))
        return kept_in_cache(load(path, options, leftovers));
    if (format == loader::FileFormat::FcStd)
        return kept_in_cache(formats::read_fcstd(path, options));
    return loader::reader_of(format)(path, options);
}

template <loader::FileFormat FORMAT>
Result<loader::ReadModel> read_freeing_occt_data(const std::filesystem::path& path,
                                                 const model::LoadOptions& options) {
    return read_with(FORMAT, path, options, nullptr);
}

}  // namespace

loader::ReaderFunction worker_reader_of(loader::FileFormat format) {
    switch (format) {
        case loader::FileFormat::Step:
            return read_freeing_occt_data<loader::FileFormat::Step>;
        case loader::FileFormat::Brep:
            return read_freeing_occt_data<loader::FileFormat::Brep>;
        case loader::FileFormat::Iges:
            return read_freeing_occt_data<loader::FileFormat::Iges>;
        case loader::FileFormat::FcStd:
            return read_freeing_occt_data<loader::FileFormat::FcStd>;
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
    return read_with(format, path, options, &leftovers);
}

}  // namespace quorlin::occt
