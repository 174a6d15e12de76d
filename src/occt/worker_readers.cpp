#include "occt/worker_readers.hpp"

#include <utility>

#include "formats/freecad.hpp"
#include "occt/readers.hpp"

namespace quorlin::occt {

namespace {

using Load = model::LoadResult (*)(const std::filesystem::path&, const model::LoadOptions&);

// The OCCT readers' models may always be kept in the cache.
template <Load LOAD>
Result<loader::ReadModel> kept_in_cache(const std::filesystem::path& path,
                                        const model::LoadOptions& options) {
    auto loaded = LOAD(path, options);
    if (!loaded) return make_error(loaded.error());
    return loader::ReadModel{std::move(loaded).value(), true};
}

Result<loader::ReadModel> read_step(const std::filesystem::path& path,
                                    const model::LoadOptions& options) {
    if (options.engine != model::Engine::Occt)
        return loader::reader_of(loader::FileFormat::Step)(path, options);
    return kept_in_cache<load_step_occt>(path, options);
}

}  // namespace

loader::ReaderFunction worker_reader_of(loader::FileFormat format) {
    switch (format) {
        case loader::FileFormat::Step:
            return read_step;
        case loader::FileFormat::Brep:
            return kept_in_cache<load_brep_occt>;
        case loader::FileFormat::Iges:
            return kept_in_cache<load_iges_occt>;
        case loader::FileFormat::FcStd:
            return kept_in_cache<formats::read_fcstd>;
        case loader::FileFormat::Stl:
        case loader::FileFormat::Obj:
        case loader::FileFormat::ThreeDxml:
            break;
    }
    return loader::reader_of(format);
}

}  // namespace quorlin::occt
