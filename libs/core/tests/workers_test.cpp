#include "core/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace workers_test {
namespace {

namespace workers = quarn_core::workers;

// Every job runs once; the results go on in order of job, one at a time,
// and a job never starts a window or more ahead of the next one handed on.
TEST(WorkersOrdered, InOrderWithinTheWindow) {
  for (const std::size_t threads : {std::size_t{1}, std::size_t{4}})
    for (const std::size_t window : {std::size_t{1}, std::size_t{3}, std::size_t{16}}) {
      constexpr std::size_t kJobs = 500;
      std::vector<std::atomic<int>> runs(kJobs);
      std::atomic<std::size_t> handed{0};
      std::atomic<bool> too_far{false};
      std::atomic<int> inside{0};
      std::vector<std::size_t> order;
      workers::run_ordered(
          kJobs, threads, window,
          [&](std::size_t k, std::size_t) {
            if (k >= handed.load() + window) too_far = true;
            ++runs[k];
          },
          [&](std::size_t k) {
            if (++inside != 1) too_far = true;
            order.push_back(k);
            handed.store(k + 1);
            --inside;
          });
      ASSERT_EQ(order.size(), kJobs) << threads << " " << window;
      for (std::size_t k = 0; k < kJobs; ++k) {
        EXPECT_EQ(order[k], k);
        EXPECT_EQ(runs[k].load(), 1);
      }
      EXPECT_FALSE(too_far.load()) << threads << " " << window;
    }
}

// A job that throws ends the work: the exception reaches the caller, no
// thread waits for a result that never comes, and nothing after the
// failed job is handed on.
TEST(WorkersOrdered, AThrowingJobStopsTheRest) {
  std::mutex lock;
  std::vector<std::size_t> order;
  EXPECT_THROW(workers::run_ordered(
                   200, 4, 4,
                   [](std::size_t k, std::size_t) {
                     if (k == 37) throw std::runtime_error("job 37");
                   },
                   [&](std::size_t k) {
                     const std::lock_guard hold(lock);
                     order.push_back(k);
                   }),
               std::runtime_error);
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
  EXPECT_LE(order.size(), 37u);
}

}  // namespace
}  // namespace workers_test
