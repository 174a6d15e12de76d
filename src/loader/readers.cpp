/*
 * Chooses the function that reads a format in this process and brings plain model loaders to the
 * ReadModel shape that load expects, marked as cacheable.
 */
#include "loader/readers.hpp"

#include <utility>

#include "formats/threedxml.hpp"
#include "loader/step_builtin.hpp"

namespace quorlin::loader {

namespace {

// The loader is a template argument, so each instantiation is a plain function whose address fits
// ReaderFunction; a capturing lambda would not convert.
template <model::LoadResult (*LOAD)(const std::filesystem::path&, const model::LoadOptions&)>
Result<ReadModel> always_cached(const std::filesystem::path& path,
                                const model::LoadOptions& options) {
    return kept_in_cache(LOAD(path, options));
}

model::LoadResult load_3dxml(const std::filesystem::path& path, const model::LoadOptions&) {
    return formats::read_3dxml(path);
}

}  // namespace

Result<ReadModel> kept_in_cache(model::LoadResult loaded) {
    if (!loaded) return make_error(loaded.error());
    return ReadModel{std::move(loaded).value(), true};
}

ReaderFunction in_process_reader_of(FileFormat format) {
    switch (format) {
        case FileFormat::Step:
            return always_cached<load_step_builtin>;
        case FileFormat::Stl:
            return read_stl_file;
        case FileFormat::Obj:
            return read_obj_file;
        case FileFormat::ThreeDxml:
            return always_cached<load_3dxml>;
        // These give a null pointer, which the caller must test before calling; load.cpp turns it
        // into an error message.
        case FileFormat::Brep:
        case FileFormat::FcStd:
        case FileFormat::Iges:
            break;
    }
    return nullptr;
}

}  // namespace quorlin::loader
