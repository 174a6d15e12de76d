#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "model/model.hpp"

namespace quorlin::loader {

struct CacheEntry {
    std::filesystem::path file;  // "<key>.mesh" in the cache folder
    std::uint64_t key = 0;
};

// The entry file and key for a source, or nothing (no metadata, no folder).
std::optional<CacheEntry> cache_entry(const std::filesystem::path& source);

// The stored model for the entry, or nothing: every problem is a silent miss.
std::optional<model::Model> read_cache(const std::filesystem::path& source,
                                       const CacheEntry& entry);

// Stores the model under the entry; every failure is swallowed.
void write_cache(const CacheEntry& entry, const model::Model& model);

}  // namespace quorlin::loader
