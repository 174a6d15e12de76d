#pragma once

#include <tbb/task_group.h>

#include <utility>

namespace quorlin::occt {

// One piece of work on the job pool, declared after everything the work reads. On the normal
// way out `join` waits for it and passes on what it threw (std::bad_alloc among others). Any
// other way out (an early return, an exception) cancels what has not started yet, waits for what
// runs and drops what it threw: its result is not wanted any more, and a destructor that throws
// ends the program.
class JoinedTask {
public:
    JoinedTask() = default;
    JoinedTask(const JoinedTask&) = delete;
    JoinedTask& operator=(const JoinedTask&) = delete;
    ~JoinedTask() {
        group_.cancel();
        try {
            group_.wait();
        } catch (...) {
            // Nothing waits for the work's result or its failure any more.
        }
    }

    template <class Work>
    void run(Work&& work) {
        group_.run(std::forward<Work>(work));
    }
    void join() { group_.wait(); }

private:
    tbb::task_group group_;
};

}  // namespace quorlin::occt
