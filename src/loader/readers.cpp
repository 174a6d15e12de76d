#include "loader/readers.hpp"

#include <array>
#include <utility>

#include "formats/threedxml.hpp"
#include "loader/step_builtin.hpp"

namespace quorlin::loader {

namespace {

using Load = model::LoadResult (*)(const std::filesystem::path&, const model::LoadOptions&);

// A reader whose models the cache may always keep.
template <Load LOAD>
Result<ReadModel> kept_in_cache(const std::filesystem::path& path,
                                const model::LoadOptions& options) {
    auto loaded = LOAD(path, options);
    if (!loaded) return make_error(loaded.error());
    return ReadModel{std::move(loaded).value(), true};
}

// OCCT is linked only into the worker program, which reads these formats with its own table.
model::LoadResult read_in_worker_only(const std::filesystem::path&, const model::LoadOptions&) {
    return make_error("this format is read by the OCCT worker only");
}

model::LoadResult load_step(const std::filesystem::path& path, const model::LoadOptions& options) {
    if (options.engine == model::Engine::Natif) return load_step_builtin(path, options);
    return read_in_worker_only(path, options);
}

model::LoadResult load_3dxml(const std::filesystem::path& path, const model::LoadOptions&) {
    return formats::read_3dxml(path);
}

struct ReaderEntry {
    FileFormat format;
    ReaderFunction read;
};

// In table order, so a format's value is its row.
constexpr std::array<ReaderEntry, 7> READERS{{
    {FileFormat::Step, kept_in_cache<load_step>},
    {FileFormat::Brep, kept_in_cache<read_in_worker_only>},
    {FileFormat::Stl, read_stl_file},
    {FileFormat::Obj, read_obj_file},
    {FileFormat::FcStd, kept_in_cache<read_in_worker_only>},
    {FileFormat::Iges, kept_in_cache<read_in_worker_only>},
    {FileFormat::ThreeDxml, kept_in_cache<load_3dxml>},
}};

constexpr bool rows_follow_the_table() {
    for (std::size_t i = 0; i < READERS.size(); ++i) {
        if (static_cast<std::size_t>(READERS[i].format) != i) return false;
    }
    return true;
}
static_assert(rows_follow_the_table());

}  // namespace

ReaderFunction reader_of(FileFormat format) {
    return READERS[static_cast<std::size_t>(format)].read;
}

}  // namespace quorlin::loader
