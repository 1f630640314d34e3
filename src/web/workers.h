// The threads that run flows, so that the connection loop never waits for one.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pellix {

// A pool of up to `max_threads` threads taking jobs from a queue; `max_queued` jobs may wait
// while every thread is busy. Threads are started only as the work needs them, and a thread waiting for a
// model costs what a sleeping thread costs: its stack, mostly untouched.
class WorkerPool {
 public:
  WorkerPool(std::size_t max_threads, std::size_t max_queued);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Waits for the jobs under way and the queued ones.
  ~WorkerPool();

  // Queues `job`; false when the queue is full (the job is not run then).
  bool submit(std::function<void()> job);

 private:
  void work();

  const std::size_t max_threads_;
  const std::size_t max_queued_;
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;     // threads waiting for a job
  std::size_t running_ = 0;  // jobs under way
  bool is_stopping_ = false;
};

}  // namespace pellix
