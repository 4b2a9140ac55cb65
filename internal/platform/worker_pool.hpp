#pragma once

// Threads kept for repeated rounds of independent jobs. Starting a thread costs tens of
// microseconds, as much as the work of a small round; a round on kept threads costs one
// wake-up.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace arbmath::platform {

/// The CPUs the calling thread may run on (its affinity mask, as `nproc` counts them: a
/// process started under `taskset` or in a cpuset has fewer than the machine), else the
/// machine's count; at least 1. A system call each time: callers that need it often keep it.
[[nodiscard]] std::size_t UsableCores() noexcept;

/// A fixed set of worker threads that run rounds of jobs with the calling thread. One round
/// at a time: Run must not overlap another call of it.
class WorkerPool {
 public:
  /// Starts `workers` threads (0: Run calls every job on the calling thread). Throws
  /// std::system_error when the system refuses a thread, after joining those it started.
  explicit WorkerPool(std::size_t workers);
  /// Stops and joins the workers.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  WorkerPool(WorkerPool&&) = delete;
  WorkerPool& operator=(WorkerPool&&) = delete;

  [[nodiscard]] std::size_t Workers() const noexcept { return threads_.size(); }

  /// Calls job(i) once for every i in [0, count), spread over the workers and the calling
  /// thread, and returns when every call has returned. When a call throws (an allocation that
  /// fails, say), the calls not yet begun are skipped and Run rethrows, on the calling thread,
  /// the first exception caught: one escaping a worker thread would end the process.
  void Run(std::size_t count, const std::function<void(std::size_t)>& job);

  /// False in a child process forked after the pool started: its workers were not copied
  /// there, so that the pool can neither run nor join them and must be abandoned (leaked).
  [[nodiscard]] bool InThisProcess() const noexcept;

 private:
  void Work();
  void Stop() noexcept;
  // Claims the round's jobs one at a time until none is left.
  void Drain(const std::function<void(std::size_t)>& job, std::size_t count);

  std::mutex mutex_;
  std::condition_variable wake_;  // a new round, or stop
  std::condition_variable idle_;  // every worker has left the round
  const std::function<void(std::size_t)>* job_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0};
  std::size_t busy_ = 0;        // workers not yet done with the current round
  std::exception_ptr failure_;  // the round's first exception, under mutex_
  std::uint64_t round_ = 0;
  bool stop_ = false;
  pid_t owner_;
  std::vector<std::thread> threads_;
};

}  // namespace arbmath::platform
