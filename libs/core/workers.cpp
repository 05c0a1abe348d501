#include "core/workers.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quarn_core::workers {

std::size_t count(std::size_t setting) {
  return setting != 0 ? setting : std::max(1u, std::thread::hardware_concurrency());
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

}  // namespace quarn_core::workers
