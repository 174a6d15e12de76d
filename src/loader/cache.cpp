#include "loader/cache.hpp"

namespace quorlin::loader {

std::optional<CacheEntry> cache_entry(const std::filesystem::path&) { return std::nullopt; }

std::optional<model::Model> read_cache(const std::filesystem::path&, const CacheEntry&) {
    return std::nullopt;
}

void write_cache(const CacheEntry&, const model::Model&) {}

}  // namespace quorlin::loader
