#include "platform/worker_pool.hpp"

#include <algorithm>

namespace whiskly::platform {

WorkerPool::WorkerPool(unsigned threads)
    : size_(threads ? threads : std::clamp(std::thread::hardware_concurrency(), 2u, 8u)) {}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    threads_.clear(); // joins
}

void WorkerPool::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
        if (threads_.size() < size_ && threads_.size() < queue_.size() + busy_)
            threads_.emplace_back([this] { work(); });
    }
    wake_.notify_one();
}

void WorkerPool::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
}

void WorkerPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty())
            return; // stopping with nothing left to do
        auto task = std::move(queue_.front());
        queue_.pop_front();
        ++busy_;
        lock.unlock();
        // A task's failure must not take the pool (or the process) down; the
        // dispatcher reports errors as values, so anything thrown here is a bug
        // in one command and stays contained to it.
        try {
            task();
        } catch (...) {
        }
        lock.lock();
        --busy_;
        if (queue_.empty() && busy_ == 0)
            idle_.notify_all();
    }
}

} // namespace whiskly::platform
