#include "occt/joined_task.hpp"

#include <gtest/gtest.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>

namespace quorlin::occt {
namespace {

TEST(JoinedTask, WhatTheWorkThrowsReachesJoinNeverTheDestructor) {
    {
        JoinedTask task;
        task.run([] { throw std::bad_alloc(); });
        EXPECT_THROW(task.join(), std::bad_alloc);
    }
    // Left without a join, as an early return leaves it: the program goes on.
    {
        JoinedTask task;
        task.run([] { throw std::bad_alloc(); });
    }
    {
        JoinedTask task;
        task.run([] { throw std::runtime_error("the work failed"); });
    }
}

// As the exact volume's loop over the solids: leaving without a join stops the items not
// started yet instead of waiting for every one of them.
TEST(JoinedTask, LeavingWithoutAJoinCancelsTheWork) {
    if (tbb::info::default_concurrency() < 2) GTEST_SKIP() << "the work needs a thread of its own";
    constexpr int ITEMS = 1000;
    std::atomic<int> ran{0};
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    {
        JoinedTask task;
        task.run([&] {
            tbb::parallel_for(0, ITEMS, [&](int) {
                ++ran;
                while (!tbb::is_current_task_group_canceling() &&
                       std::chrono::steady_clock::now() < give_up)
                    std::this_thread::yield();
            });
        });
        while (ran == 0) std::this_thread::yield();
    }
    EXPECT_LT(ran, ITEMS);
}

}  // namespace
}  // namespace quorlin::occt
