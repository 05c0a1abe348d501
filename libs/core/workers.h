#pragma once
// Work shared among threads: the worksheet text of a package in blocks of
// rows, its parts in deflated pieces, the bands a sort rewrites. Jobs are
// independent and each writes only its own result, so the order in which
// threads take them never changes a byte of what is made.
//
//   workers::run(jobs.size(), workers::count(setting),
//                [&](std::size_t job, std::size_t worker) { ... });

#include <cstddef>
#include <functional>

namespace quarn_core::workers {

// The alignment of what each worker writes often (its scratch, its
// counters): apart from its neighbours', no two threads write one cache line.
inline constexpr std::size_t kCacheLine = 64;

// The threads a setting asks for: 0 means one per core the process may run on.
std::size_t count(std::size_t setting);

// Calls `job(k, worker)` once for every k below `jobs`, taking them in
// order of k as threads come free, on up to `threads` threads: the caller's
// (worker 0) and helpers numbered from 1. A helper the system refuses
// leaves its share to the others. Returns when every job is done.
void run(std::size_t jobs, std::size_t threads, const std::function<void(std::size_t job, std::size_t worker)>& job);

// As run, and `in_order(k)` is called once for every job k in order of k,
// one call at a time (on whichever thread finished what came before), once
// jobs 0..k are done. A job starts only when fewer than `window` jobs lie
// between it and the next one to go to `in_order`, so the results waiting
// for their turn are at most `window`.
void run_ordered(std::size_t jobs, std::size_t threads, std::size_t window,
                 const std::function<void(std::size_t job, std::size_t worker)>& job,
                 const std::function<void(std::size_t job)>& in_order);

}  // namespace quarn_core::workers
