#include "web/workers.h"

#include <system_error>
#include <utility>

namespace pellix {

WorkerPool::WorkerPool(std::size_t max_threads, std::size_t max_queued)
    : max_threads_(max_threads > 0 ? max_threads : 1), max_queued_(max_queued) {}

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard guard(lock_);
    is_stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

bool WorkerPool::submit(std::function<void()> job) {
  {
    const std::lock_guard guard(lock_);
    // Every thread busy and the queue full: the job is turned away.
    if (queue_.size() + running_ >= max_threads_ + max_queued_) return false;
    const bool can_grow = threads_.size() < max_threads_;
    queue_.push_back(std::move(job));
    if (queue_.size() > idle_ && can_grow) {
      // A thread that cannot start (the system is out of threads) leaves the job queued for
      // the threads there are.
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        if (threads_.empty()) {
          queue_.pop_back();
          return false;
        }
      }
    }
  }
  ready_.notify_one();
  return true;
}

void WorkerPool::work() {
  std::unique_lock guard(lock_);
  while (true) {
    ++idle_;
    ready_.wait(guard, [this] { return is_stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping, and nothing left to do
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    guard.unlock();
    job();
    guard.lock();
    --running_;
  }
}

}  // namespace pellix
