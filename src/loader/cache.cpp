#include "loader/cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "model/text.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "platform/paths.hpp"

namespace quorlin::loader {

namespace {

class Fnv1a {
public:
    void bytes(std::string_view data) {
        for (unsigned char byte : data) {
            hash_ ^= byte;
            hash_ *= 0x100000001b3ULL;
        }
    }
    void u64(std::uint64_t value) {
        char buffer[8];
        for (int i = 0; i < 8; ++i) buffer[i] = static_cast<char>((value >> (8 * i)) & 0xff);
        bytes(std::string_view(buffer, 8));
    }
    void f64(double value) { u64(std::bit_cast<std::uint64_t>(value)); }
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

struct SourceStamp {
    std::uint64_t size = 0;
    std::uint64_t modified_ns = 0;
};

std::optional<SourceStamp> source_stamp(const std::filesystem::path& source) {
    struct stat info {};
    if (::stat(source.c_str(), &info) != 0) return std::nullopt;
    if (info.st_mtim.tv_sec < 0 || info.st_size < 0) return std::nullopt;
    return SourceStamp{static_cast<std::uint64_t>(info.st_size),
                       static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1'000'000'000ULL +
                           static_cast<std::uint64_t>(info.st_mtim.tv_nsec)};
}

// How each type of option enters the key: a real as its bits, the engine as its bare word, a
// choice of faces as its word after its length, a flag as one byte, a count as its 8 bytes.
void hash_option(Fnv1a& hash, double value) {
    hash.f64(value);
}
void hash_option(Fnv1a& hash, model::Engine engine) {
    hash.bytes(model::engine_word(engine));
}
void hash_option(Fnv1a& hash, model::OnlyFaces only) {
    const std::string_view word = model::only_word(only);
    hash.u64(word.size());
    hash.bytes(word);
}
void hash_option(Fnv1a& hash, bool flag) {
    hash.bytes(flag ? std::string_view("\1", 1) : std::string_view("\0", 1));
}
void hash_option(Fnv1a& hash, std::uint64_t value) {
    hash.u64(value);
}

bool enters_key(model::InKey key, const model::LoadOptions& options) {
    return key == model::InKey::Always ||
           (key == model::InKey::WithBuiltinEngine && options.engine == model::Engine::Natif);
}

void hash_options(Fnv1a& hash, const model::LoadOptions& options) {
    using model::InKey;
#define QUORLIN_HASH_OPTION(field, type, fallback, variable, rule, key) \
    if (enters_key(key, options)) hash_option(hash, options.field);
    QUORLIN_LOAD_OPTIONS(QUORLIN_HASH_OPTION)
#undef QUORLIN_HASH_OPTION
}

std::uint64_t max_entry_bytes() {
    const std::uint64_t physical = platform::physical_memory_bytes();
    return physical != 0 ? physical / 2 : std::numeric_limits<std::uint64_t>::max();
}

model::Duration elapsed_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<model::Duration>(std::chrono::steady_clock::now() - start);
}

}  // namespace

std::optional<std::filesystem::path> cache_dir() {
    auto folder = platform::cache_base_folder() / "Quorlin" / "cache";
    if (!platform::create_private_folders(folder)) return std::nullopt;
    return folder;
}

std::uint64_t cache_key(const std::filesystem::path& source, std::uint64_t size,
                        std::uint64_t modified_ns, const model::LoadOptions& options,
                        std::string_view build) {
    Fnv1a hash;
    hash.bytes(lossy_utf8(source.native()));
    hash.u64(size);
    hash.u64(modified_ns);
    hash_options(hash, options);
    hash.bytes(build);
    return hash.value();
}

std::optional<CacheEntry> cache_entry(const std::filesystem::path& source,
                                      const model::LoadOptions& options) {
    // A program that turns the cache off never creates its folder.
    if (!options.use_cache) return std::nullopt;
    const auto stamp = source_stamp(source);
    if (!stamp) return std::nullopt;
    const auto folder = cache_dir();
    if (!folder) return std::nullopt;
    const std::uint64_t key = cache_key(source, stamp->size, stamp->modified_ns, options);
    return CacheEntry{*folder / fmt::format("{:016x}.mesh", key), key};
}

std::optional<model::Model> read_cache(const std::filesystem::path& source,
                                       const CacheEntry& entry) {
    const auto start = std::chrono::steady_clock::now();
    // A FIFO or a device in the entry's place must neither block nor fill the memory, and no
    // model takes more than half of the machine's memory.
    const auto bytes = platform::read_regular_file(entry.file, max_entry_bytes());
    if (!bytes) return std::nullopt;
    auto model = parse_cache(bytes.value(), entry.key);
    if (!model) return std::nullopt;

    model->total_time = elapsed_since(start);
    model->stages = {model::StageTiming{"cache", elapsed_since(start)}};
    model->exact_volume.reset();
    model->stats.from_cache = true;
    model->name = model::display_name(source);
    model->path = source;
    return model;
}

void write_cache(const CacheEntry& entry, const model::Model& model) {
    // The entry is a copy of the model: a model that only just fit is shown without one.
    std::optional<std::string> bytes;
    try {
        bytes = encode_cache(entry.key, model);
    } catch (const std::bad_alloc&) {
        return;
    }
    if (!bytes) return;
    // Each writer has a temporary of its own, so two loads of one source never mix bytes.
    if (!platform::replace_file(entry.file, "part", *bytes)) return;
    prune_cache();
}

std::optional<CacheFile> cache_file_entry(const std::filesystem::directory_entry& entry) {
    if (entry.path().extension() != ".mesh") return std::nullopt;
    std::error_code error;
    const auto time = entry.last_write_time(error);
    if (error) return std::nullopt;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
    return CacheFile{entry.path(), static_cast<std::int64_t>(ns.count())};
}

void prune_cache() {
    const auto folder = cache_dir();
    if (!folder) return;
    std::error_code error;
    std::filesystem::directory_iterator it(*folder, error);
    if (error) return;
    std::vector<CacheFile> files;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) break;
        if (auto file = cache_file_entry(*it)) files.push_back(std::move(*file));
    }
    if (files.size() <= CACHE_CAPACITY) return;
    std::stable_sort(files.begin(), files.end(), [](const CacheFile& a, const CacheFile& b) {
        return a.write_time < b.write_time;
    });
    for (std::size_t i = 0; i + CACHE_CAPACITY < files.size(); ++i) {
        // Files only: a folder that happens to end in ".mesh" is never removed.
        ::unlink(files[i].path.c_str());
    }
}

}  // namespace quorlin::loader
