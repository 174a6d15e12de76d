#include "loader/load.hpp"

#include <new>

#include "loader/cache.hpp"
#include "loader/readers.hpp"
#include "loader/worker_road.hpp"
#include "platform/log.hpp"

namespace quorlin::loader {

namespace {

constexpr std::string_view LOG = "quorlin::loader";

std::string unknown_format_message() {
    std::string message = "unknown format; this viewer opens";
    for (std::string_view extension : known_extensions()) {
        message += " .";
        message += extension;
    }
    return message;
}

Result<ReadModel> read_in_process(FileFormat format, const std::filesystem::path& path,
                                  const model::LoadOptions& options) {
    const ReaderFunction read = in_process_reader_of(format);
    if (read == nullptr) return make_error("this format is read by the OCCT worker only");
    return read(path, options);
}

model::LoadResult load_unguarded(const std::filesystem::path& path,
                                 const model::LoadOptions& options, platform::CancelToken* cancel,
                                 std::optional<IdleWorker> idle) {
    const auto format = format_of(path);
    if (!format) return make_error(unknown_format_message());

    // The key is taken before the source is read, so a file saved again during a long load
    // never gets the old geometry filed under its new key.
    const auto entry = cache_entry(path, options);
    if (entry) {
        if (auto cached = read_cache(path, *entry)) {
            cached->format = format_name(*format);
            log::info(LOG, "{}: taken from the cache in {:.2f}s", cached->name,
                      std::chrono::duration<double>(cached->total_time).count());
            return std::move(*cached);
        }
    }

    auto read = road_of(*format, options.engine) == Road::Worker
                    ? read_in_worker(*format, path, options, cancel, std::move(idle))
                    : read_in_process(*format, path, options);
    if (!read) return make_error(read.error());
    if (entry && read->cacheable) write_cache(*entry, read->model);
    return std::move(read->model);
}

}  // namespace

model::LoadResult load(const std::filesystem::path& path, const model::LoadOptions& options,
                       platform::CancelToken* cancel, std::optional<IdleWorker> idle) {
    // Whatever was built is freed on the way out, so the message itself finds its memory.
    try {
        return load_unguarded(path, options, cancel, std::move(idle));
    } catch (const std::bad_alloc&) {
        return make_error(NEEDS_MORE_MEMORY);
    }
}

}  // namespace quorlin::loader
