#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/geometry.hpp"
#include "model/model.hpp"
#include "model/options.hpp"

namespace quorlin::loader {

// Most entries kept in the cache folder; older ones are pruned after each store.
inline constexpr std::size_t CACHE_CAPACITY = 16;

struct CacheEntry {
    std::filesystem::path file;  // "<key>.mesh" in the cache folder
    std::uint64_t key = 0;
};

// The cache folder, created with its missing parents (owner only), or nothing when it cannot be.
std::optional<std::filesystem::path> cache_dir();

// This build's identity: a hash of the programs' sources and of the tools that built them, made
// at build time and shared by every program of the build.
std::string_view build_identity();

// The key of a source of that size and modification time (nanoseconds since 1970) loaded with
// these options by the build of that identity: a hash of the path as given, the stamp, the
// options that enter the key and then the build's identity, so that no build finds the meshes
// another build wrote (its engines may mesh the same file otherwise).
std::uint64_t cache_key(const std::filesystem::path& source, std::uint64_t size,
                        std::uint64_t modified_ns, const model::LoadOptions& options,
                        std::string_view build = build_identity());

// The entry file and key for a source loaded with these options, or nothing: the options turn
// the cache off, the source has no readable metadata or a modification time before 1970, or the
// folder cannot be created. Only an entry lets a model be read from or written to the cache.
std::optional<CacheEntry> cache_entry(const std::filesystem::path& source,
                                      const model::LoadOptions& options);

// The stored model for the entry, or nothing: every problem is a silent miss.
std::optional<model::Model> read_cache(const std::filesystem::path& source,
                                       const CacheEntry& entry);

// Stores the model under the entry; every failure is swallowed.
void write_cache(const CacheEntry& entry, const model::Model& model);

// A ".mesh" file of the cache folder with its last-write time (nanoseconds, signed).
struct CacheFile {
    std::filesystem::path path;
    std::int64_t write_time = 0;
};

// The listing entry as a cache file, or nothing when its extension is not exactly "mesh" or its
// time cannot be read.
std::optional<CacheFile> cache_file_entry(const std::filesystem::directory_entry& entry);

// Deletes the oldest ".mesh" files of the cache folder beyond CACHE_CAPACITY.
void prune_cache();

// A little-endian cursor over an entry file's bytes; every read fails past the end. Defined
// here so the reads inline into the reader's per-vertex loops.
class CacheBytes {
public:
    explicit CacheBytes(std::string_view bytes) : bytes_(bytes) {}
    std::size_t remaining() const { return bytes_.size() - offset_; }
    // True when `count` records of `size` bytes fit in what remains (no overflow).
    bool fits(std::uint64_t count, std::uint64_t size) const {
        if (size != 0 && count > std::numeric_limits<std::uint64_t>::max() / size) return false;
        return count * size <= remaining();
    }
    std::optional<std::string_view> take(std::size_t size) {
        if (size > remaining()) return std::nullopt;
        const std::string_view out = bytes_.substr(offset_, size);
        offset_ += size;
        return out;
    }
    std::optional<std::uint64_t> u64() { return little_endian<std::uint64_t>(); }
    std::optional<std::int64_t> i64() {
        const auto value = u64();
        if (!value) return std::nullopt;
        return static_cast<std::int64_t>(*value);
    }
    std::optional<std::uint32_t> u32() { return little_endian<std::uint32_t>(); }
    std::optional<double> f64() {
        const auto value = u64();
        if (!value) return std::nullopt;
        return std::bit_cast<double>(*value);
    }

private:
    template <class Unsigned>
    std::optional<Unsigned> little_endian() {
        const auto raw = take(sizeof(Unsigned));
        if (!raw) return std::nullopt;
        Unsigned value = 0;
        for (int i = int(sizeof(Unsigned)) - 1; i >= 0; --i)
            value = static_cast<Unsigned>((value << 8) | static_cast<unsigned char>((*raw)[i]));
        return value;
    }

    std::string_view bytes_;
    std::size_t offset_ = 0;
};

// A uint64 byte count, then that many bytes, which must be UTF-8.
std::optional<std::string> read_cache_string(CacheBytes& bytes);

// Smallest and largest x, y, z over every position of every group, folded from +inf and -inf;
// a coordinate that is not a number never replaces a bound.
model::Box bbox_3d(const std::vector<model::ColourGroup>& groups);

// The entry file for a model, or nothing when it exceeds the format's 32-bit indices.
std::optional<std::string> encode_cache(std::uint64_t key, const model::Model& model);

// The model stored in an entry file's bytes, or nothing when they are damaged, belong to another
// key or break an invariant of the model. Fields the format does not store are left default.
std::optional<model::Model> parse_cache(std::string_view bytes, std::uint64_t key);

}  // namespace quorlin::loader
