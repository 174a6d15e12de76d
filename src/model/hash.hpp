#pragma once

#include <cstddef>
#include <cstdint>

// Hashing of keys that come from a file (entity numbers, vertex keys, link digests, coordinate
// bits). The standard library hashes an integer as itself, so numbers that share a factor with a
// table's bucket count all land in one bucket: a file numbered #172933 x k would cost the square
// of its size. Every such key is mixed before it picks a bucket, so that any numbering costs the
// same.
namespace quorlin::model {

// The finaliser of splitmix64: every input bit changes about half of the output bits.
constexpr std::uint64_t mix64(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9u;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBu;
    x ^= x >> 31;
    return x;
}

// A hash of several values, in order.
constexpr std::uint64_t hash_combine(std::uint64_t seed, std::uint64_t value) {
    return mix64(seed ^ (mix64(value) + 0x9E3779B97F4A7C15u + (seed << 6) + (seed >> 2)));
}

// For hash tables keyed by a number from a file.
struct MixedHash {
    std::size_t operator()(std::uint64_t key) const noexcept {
        return static_cast<std::size_t>(mix64(key));
    }
};

}  // namespace quorlin::model
