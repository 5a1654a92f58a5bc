#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace whiskly::platform {

// A fixed set of threads for asynchronous commands: tasks may run at once and
// finish in any order. Threads start on first use so that a process that never
// posts work never pays for them.
class WorkerPool {
public:
    explicit WorkerPool(unsigned threads = 0);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void post(std::function<void()> task);
    // Waits until every task posted so far has finished (tests use it).
    void wait_idle();

private:
    void work();
    unsigned size_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::jthread> threads_;
    unsigned busy_ = 0;
    bool stopping_ = false;
};

} // namespace whiskly::platform
