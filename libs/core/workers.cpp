#include "core/workers.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quarn_core::workers {

std::size_t count(std::size_t setting) {
  if (setting != 0) return setting;
  // The cores this process may run on (taskset, a container's CPU set):
  // more threads than those only take turns on them.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
    if (const int n = CPU_COUNT(&allowed); n > 0) return static_cast<std::size_t>(n);
  return std::max(1u, std::thread::hardware_concurrency());
}

void run(std::size_t jobs, std::size_t threads, const std::function<void(std::size_t job, std::size_t worker)>& job) {
  std::atomic<std::size_t> next{0};
  // A job that throws (memory running out) ends the work; the first such
  // exception reaches the caller once every thread has stopped.
  std::mutex lock;
  std::exception_ptr failed;
  const auto work = [&](std::size_t worker) {
    for (std::size_t k; (k = next.fetch_add(1)) < jobs;) {
      try {
        job(k, worker);
      } catch (...) {
        next.store(jobs);
        const std::lock_guard<std::mutex> hold(lock);
        if (!failed) failed = std::current_exception();
      }
    }
  };
  {
    const std::size_t n = std::min(threads, jobs);
    std::vector<std::jthread> helpers;
    helpers.reserve(n);
    for (std::size_t t = 1; t < n; ++t) {
      try {
        helpers.emplace_back(work, t);
      } catch (const std::system_error&) {
        break;
      }
    }
    work(0);
  }
  if (failed) std::rethrow_exception(failed);
}

void run_ordered(std::size_t jobs, std::size_t threads, std::size_t window,
                 const std::function<void(std::size_t job, std::size_t worker)>& job,
                 const std::function<void(std::size_t job)>& in_order) {
  window = std::max<std::size_t>(window, 1);
  std::mutex lock;
  std::condition_variable room;
  std::vector<char> ready(window, 0);  // by job % window
  std::size_t next = 0;                // the next job for in_order
  bool handing = false;                // a thread is calling in_order
  bool failed = false;                 // a job or in_order threw: the rest is skipped
  run(jobs, threads, [&](std::size_t k, std::size_t worker) {
    {
      std::unique_lock<std::mutex> hold(lock);
      room.wait(hold, [&] { return k < next + window || failed; });
      if (failed) return;
    }
    try {
      job(k, worker);
      std::unique_lock<std::mutex> hold(lock);
      ready[k % window] = 1;
      if (handing) return;
      handing = true;
      while (!failed && next < jobs && ready[next % window]) {
        ready[next % window] = 0;
        hold.unlock();
        in_order(next);
        hold.lock();
        ++next;
        room.notify_all();
      }
      handing = false;
    } catch (...) {
      const std::lock_guard<std::mutex> hold(lock);
      failed = true;
      room.notify_all();
      throw;
    }
  });
}

}  // namespace quarn_core::workers
