#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "model/hash.hpp"
#include "step/id_map.hpp"

using namespace quorlin;

namespace {

// The most keys any one bucket of the table holds: the work of the worst lookup.
template <class Table>
std::size_t largest_bucket(const Table& table) {
    std::size_t most = 0;
    for (std::size_t b = 0; b < table.bucket_count(); ++b)
        most = std::max(most, table.bucket_size(b));
    return most;
}

}  // namespace

// Entity numbers that all share a factor (a writer counting in steps of 172 933, a prime the
// standard tables take for a bucket count) spread over the buckets as ordinary numbers do, and so
// do the keys combined from them.
TEST(IdHashMap, NumbersSharingAFactorSpreadOverTheBuckets) {
    constexpr std::uint64_t KEYS = 100000;
    for (const std::uint64_t factor : {std::uint64_t{1}, std::uint64_t{172933},
                                       std::uint64_t{1} << 20, std::uint64_t{1} << 32}) {
        step::IdHashMap<std::uint32_t> ids;
        std::unordered_map<std::uint64_t, std::uint32_t, model::MixedHash> pairs;
        for (std::uint64_t k = 0; k < KEYS; ++k) {
            ids.emplace(factor * (10 + k), 0);
            pairs.emplace(model::hash_combine(factor * (10 + k), 1), 0);
        }
        EXPECT_LE(largest_bucket(ids), 16u) << factor;
        EXPECT_LE(largest_bucket(pairs), 16u) << factor;
    }
}

// Sparse ids beyond the flat array go through the mixed table, and are found again.
TEST(IdMap, SparseIdsSharingAFactorAreFound) {
    step::IdMap<std::uint64_t> map(16);
    for (std::uint64_t k = 0; k < 1000; ++k) map.assign(172933 * (10 + k), k);
    for (std::uint64_t k = 0; k < 1000; ++k) {
        const std::uint64_t* found = map.find(172933 * (10 + k));
        ASSERT_NE(found, nullptr) << k;
        EXPECT_EQ(*found, k);
    }
    EXPECT_EQ(map.size(), 1000u);
    EXPECT_EQ(map.find(172933 * 9), nullptr);
}
