#include "internal/platform/worker_pool.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace arbmath::platform {

std::size_t UsableCores() noexcept {
#ifdef __linux__
  // A mask of up to 1 024 CPUs; on a larger machine the call fails and the count below serves.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<std::size_t>(CPU_COUNT(&set));
  }
#endif
  return std::max(1U, std::thread::hardware_concurrency());
}

WorkerPool::WorkerPool(std::size_t workers) : owner_(getpid()) {
  threads_.reserve(workers);
  try {
    for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
  } catch (...) {
    // The system refused a thread: the ones started are joined, since a joinable thread's
    // destructor would end the process.
    Stop();
    throw;
  }
}

WorkerPool::~WorkerPool() {
  Stop();
}

void WorkerPool::Stop() noexcept {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

bool WorkerPool::InThisProcess() const noexcept {
  return getpid() == owner_;
}

void WorkerPool::Drain(const std::function<void(std::size_t)>& job, std::size_t count) {
  for (std::size_t i = next_++; i < count; i = next_++) {
    try {
      job(i);
    } catch (...) {
      const std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      // The round is lost: the jobs left are claimed by no one.
      next_ = count;
    }
  }
}

void WorkerPool::Run(std::size_t count, const std::function<void(std::size_t)>& job) {
  if (threads_.empty()) {
    for (std::size_t i = 0; i < count; ++i) job(i);
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    failure_ = nullptr;
    job_ = &job;
    count_ = count;
    next_ = 0;
    busy_ = threads_.size();
    ++round_;
  }
  wake_.notify_all();
  Drain(job, count);
  // Every worker checks in before the round ends, so that none still holds this round's job
  // when the next begins.
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return busy_ == 0; });
  job_ = nullptr;
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void WorkerPool::Work() {
  std::uint64_t seen = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    // Comparing round numbers filters spurious wake-ups and lets a thread that starts late still
    // join round 1.
    wake_.wait(lock, [&] { return stop_ || round_ != seen; });
    if (stop_) return;
    seen = round_;
    const std::function<void(std::size_t)>& job = *job_;
    const std::size_t count = count_;
    lock.unlock();
    Drain(job, count);
    lock.lock();
    if (--busy_ == 0) idle_.notify_one();
  }
}

}  // namespace arbmath::platform
