// Threads inside one call, when the caller asks for them, with the bits of
// the single-threaded call.
//
// The request: the environment variable ZOR_THREADS, read on every call (a
// count from 1 to kMaxThreads; unset, empty or anything else means 1: no
// thread is created), and ZOR_THREAD_ROWS, the fewest rows a thread is
// given (default kDefaultRowsPerThread), so that a small problem does not
// pay for threads it cannot use. Nothing is stored between calls.
//
// What runs in parallel is only ever independent work: the rows of a row
// pass, plain or in log space (each row's terms, shift, total, scaling and
// logarithm), and the components of a per-component M-step. A sum whose
// order is fixed is never split: the log-likelihood is sum_i log s_i
// (sum_i m_i + log s_i in log space) in increasing i, so the first thread
// (the caller's, with the first rows) adds its logarithms as it goes, every
// other thread keeps its rows' logarithms on its own stack, and once all
// have joined the caller adds them, thread after thread, in row order:
// the same additions in the same order as one thread makes.
//
// A team is created for one parallel stretch of a call and joined at its
// end (fork and join; no pool survives the call); a created thread ends only
// once the caller has read what it left on its stack. Thread 0 is the caller's
// own thread and uses the caller's work arrays; every other thread is
// created with pthread_create, with a stack the thread library maps for it
// of the size asked (its scratch plus kStackMargin), and takes its scratch
// from that stack (alloca), so the library itself allocates nothing.
// Signals are blocked in the created threads, so that a host's handlers
// (R's interrupt) keep running on the caller's thread. When the system
// refuses a thread, the team is the threads made so far: the work is split
// among those, and the results do not change.
//
// Usage:
//
//   const int count = threads::for_rows(n);
//   threads::run(count, scratch_doubles, [&](int t, int count, double* scratch) {
//     ... part t of count; scratch is null for t = 0 (use the caller's w)
//   });
#ifndef ZOR_FRAME_THREADS_H
#define ZOR_FRAME_THREADS_H

#include <alloca.h>
#include <pthread.h>
#include <signal.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>

#include "mixture.h"
#include "views.h"

namespace zor::threads {

constexpr int kMaxThreads = 64;
constexpr int kDefaultRowsPerThread = 4096;
// Stack beyond a thread's scratch, for the kernels' own tiles (tens of KB)
// and the calls into BLAS and LAPACK; mapped lazily, so only what is
// touched costs memory.
constexpr std::size_t kStackMargin = std::size_t{8} << 20;

// A positive count from the environment variable name, or fallback.
inline int count_from_environment(const char* name, int fallback, int most) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 1) return fallback;
  return value > most ? most : static_cast<int>(value);
}

// Threads the caller asks for (1: none created).
inline int requested() { return count_from_environment("ZOR_THREADS", 1, kMaxThreads); }
inline int rows_per_thread() {
  return count_from_environment("ZOR_THREAD_ROWS", kDefaultRowsPerThread, 1 << 30);
}

// Threads for a pass over n rows: as asked, but at least rows_per_thread()
// rows each.
inline int for_rows(int n) {
  const int asked = requested();
  if (asked <= 1) return 1;
  const int most = n / rows_per_thread();
  if (most <= 1) return 1;
  return asked < most ? asked : most;
}

// Threads for g independent components of n rows each: one component per
// thread at most, and none for an n too small for a thread of rows.
inline int for_components(int g, int n) {
  if (for_rows(n) <= 1) return 1;
  const int asked = requested();
  return asked < g ? asked : g;
}

// Part t of count of the range [0, n): contiguous, in increasing order,
// sizes differing by at most one.
inline int part_begin(int n, int t, int count) {
  return static_cast<int>(static_cast<long long>(n) * t / count);
}

namespace detail {

// Where the threads of a team meet: the caller opens the gate once the team
// is complete; each thread reports its part finished and then waits for the
// caller's release, so that what it left on its stack can be read until then.
struct Gate {
  pthread_mutex_t mutex;
  pthread_cond_t changed;
  int count;     // 0 until the team is complete
  int finished;  // created threads whose part is done
  bool released;
};

template <class Job>
struct Launch {
  Job* job;
  Gate* gate;
  int index;
  std::size_t scratch_bytes;
};

template <class Job>
void* thread_main(void* argument) {
  const Launch<Job>& launch = *static_cast<Launch<Job>*>(argument);
  Gate& gate = *launch.gate;
  pthread_mutex_lock(&gate.mutex);
  while (gate.count == 0) pthread_cond_wait(&gate.changed, &gate.mutex);
  const int count = gate.count;
  pthread_mutex_unlock(&gate.mutex);
  double* scratch = static_cast<double*>(alloca(launch.scratch_bytes + sizeof(double)));
  (*launch.job)(launch.index, count, scratch);
  pthread_mutex_lock(&gate.mutex);
  ++gate.finished;
  pthread_cond_broadcast(&gate.changed);
  while (!gate.released) pthread_cond_wait(&gate.changed, &gate.mutex);
  pthread_mutex_unlock(&gate.mutex);
  return nullptr;
}

}  // namespace detail

// Runs job(t, count, scratch) for t = 0..count-1, t = 0 on the calling
// thread with scratch null, the others on threads created for the call,
// each with scratch_doubles doubles of its own; then, on the calling thread
// once every part is done and before the other threads end (their stacks
// still readable), after(count). count is at most wanted (fewer when the
// system refuses a thread).
template <class Job, class After>
int run(int wanted, std::size_t scratch_doubles, const Job& job, const After& after) {
  if (wanted > kMaxThreads) wanted = kMaxThreads;
  if (wanted <= 1) {
    job(0, 1, nullptr);
    after(1);
    return 1;
  }
  detail::Gate gate;
  pthread_mutex_init(&gate.mutex, nullptr);
  pthread_cond_init(&gate.changed, nullptr);
  gate.count = 0;
  gate.finished = 0;
  gate.released = false;
  const std::size_t scratch_bytes = scratch_doubles * sizeof(double);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, scratch_bytes + kStackMargin);
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  detail::Launch<const Job> launches[kMaxThreads];
  pthread_t ids[kMaxThreads];
  int created = 0;
  for (int t = 1; t < wanted; ++t) {
    launches[t] = {&job, &gate, t, scratch_bytes};
    if (pthread_create(&ids[t], &attributes, detail::thread_main<const Job>, &launches[t]) != 0)
      break;
    ++created;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  pthread_attr_destroy(&attributes);
  const int count = created + 1;
  pthread_mutex_lock(&gate.mutex);
  gate.count = count;
  pthread_cond_broadcast(&gate.changed);
  pthread_mutex_unlock(&gate.mutex);
  job(0, count, nullptr);
  pthread_mutex_lock(&gate.mutex);
  while (gate.finished < created) pthread_cond_wait(&gate.changed, &gate.mutex);
  pthread_mutex_unlock(&gate.mutex);
  after(count);
  pthread_mutex_lock(&gate.mutex);
  gate.released = true;
  pthread_cond_broadcast(&gate.changed);
  pthread_mutex_unlock(&gate.mutex);
  for (int t = 1; t <= created; ++t) pthread_join(ids[t], nullptr);
  pthread_cond_destroy(&gate.changed);
  pthread_mutex_destroy(&gate.mutex);
  return count;
}
template <class Job>
int run(int wanted, std::size_t scratch_doubles, const Job& job) {
  return run(wanted, scratch_doubles, job, [](int) {});
}

// Rows [first, last) of A (all its columns), as a view.
template <class T>
inline Matrix<T> rows_of(const Matrix<T>& A, int first, int last) {
  return {A.data + first, last - first, A.cols, A.ld};
}

// The row pass of `space` (frame/mixture.h: pass_blocks_in) with the rows
// shared among threads. For the rows [first, last) of a thread,
// prepare(first, last, w) may write their terms into z, and returns the
// block fill of the pass (see pass_rows) for those rows; w is the caller's
// p-vector w on thread 0, a p-vector of the thread's own elsewhere. Each
// row's arithmetic is the one-thread pass's, whichever thread does it, and
// the row logarithms are added in increasing i as one thread adds them (see
// the top of this file). With one thread this is the pass over all rows
// after prepare(0, n, w). In log space, `order` is the pass's order
// (frame/mixture.h: LogOrder), the row logarithms added as it adds them.
template <Rows rows, Space space = Space::plain, LogOrder order = LogOrder::noise_first_scaled,
          Noise noise, class Prepare>
double pass_rows_prepared(const Mixture<noise>& m, double noise_term, double start, int p,
                          double* w, const Prepare& prepare) {
  const int n = m.rows();
  const int wanted = for_rows(n);
  const auto pass_adding = [&](int first, int last, double* own, double& loglik) {
    pass_blocks_in<space, rows, order>(
        m, noise_term, first, last, prepare(first, last, own),
        [&loglik](int, double log_total) { loglik = add_row_log<order>(loglik, log_total); });
  };
  if (wanted <= 1) {
    double loglik = start;
    pass_adding(0, n, w, loglik);
    return loglik;
  }
  double* logs[kMaxThreads];  // each thread's logarithms, on its stack
  double first_part = start;
  const std::size_t most_rows = static_cast<std::size_t>(n / wanted + 1);
  const std::size_t pw = static_cast<std::size_t>(p > 0 ? p : 1);
  double loglik = start;
  const auto add_in_order = [&](int count) {
    loglik = first_part;
    for (int t = 1; t < count; ++t) {
      const int size = part_begin(n, t + 1, count) - part_begin(n, t, count);
      for (int r = 0; r < size; ++r) loglik = add_row_log<order>(loglik, logs[t][r]);
    }
  };
  run(wanted, most_rows + pw, [&](int t, int count, double* scratch) {
    const int first = part_begin(n, t, count), last = part_begin(n, t + 1, count);
    if (t == 0) {
      pass_adding(first, last, w, first_part);  // first_part = start on entry
      return;
    }
    double* own_logs = scratch + pw;
    logs[t] = own_logs;
    pass_blocks_in<space, rows, order>(
        m, noise_term, first, last, prepare(first, last, scratch),
        [&](int i, double log_total) { own_logs[i - first] = log_total; });
  }, add_in_order);
  return loglik;
}

// The same for terms already in z (or formed by fill(first, last, w) for
// the rows of each thread before its pass).
template <Rows rows, Space space = Space::plain, LogOrder order = LogOrder::noise_first_scaled,
          Noise noise, class Fill>
double pass_rows(const Mixture<noise>& m, double noise_term, double start, int p, double* w,
                const Fill& fill) {
  return pass_rows_prepared<rows, space, order>(m, noise_term, start, p, w,
                                [&](int first, int last, double* own) {
    fill(first, last, own);
    return [](int, int) {};
  });
}

// The same for a pass whose fill(i0, b) forms each block's terms from
// nothing but the block (a fused E-step): it is every thread's fill.
template <Rows rows, Space space = Space::plain, Noise noise, class Fill>
double fused_pass(const Mixture<noise>& m, double noise_term, double start, const Fill& fill) {
  return pass_rows_prepared<rows, space>(m, noise_term, start, 0, nullptr,
                                [&](int, int, double*) { return fill; });
}

// The normalising pass in either space (frame/mixture.h), shared among
// threads as pass_rows shares it.
template <Space space, LogOrder order = LogOrder::noise_first_scaled, Noise noise, class Fill>
double normalising_pass_rows(const Mixture<noise>& m, double noise_term, double start, int p,
                            double* w, const Fill& fill) {
  return pass_rows<Rows::normalised, space, order>(m, noise_term, start, p, w, fill);
}

// The same for a fused pass (fill(i0, b) forms each block's terms).
template <Space space, Noise noise, class Fill>
double normalising_fused_pass(const Mixture<noise>& m, double noise_term, double start,
                              const Fill& fill) {
  return fused_pass<Rows::normalised, space>(m, noise_term, start, fill);
}

// fill(first, last, w) over the rows [0, n) shared among threads as
// pass_rows shares them, without a pass.
template <class Fill>
void for_rows_of(int n, int p, double* w, const Fill& fill) {
  const std::size_t pw = static_cast<std::size_t>(p > 0 ? p : 1);
  run(for_rows(n), pw, [&](int t, int count, double* scratch) {
    fill(part_begin(n, t, count), part_begin(n, t + 1, count), t == 0 ? w : scratch);
  });
}

// Components 0..g-1 shared among up to `wanted` threads, in contiguous
// groups; part(k, t, w) handles component k on thread t with the scratch w
// (the caller's
// on the thread that takes the last group, which is the caller's thread, so
// that what the caller's arrays hold afterwards is what component g-1 left
// there; the others' from their stacks, scratch_doubles each).
template <class Part>
void for_each_component(int g, int wanted, std::size_t scratch_doubles, double* caller_scratch,
                        const Part& part) {
  if (wanted > g) wanted = g;
  run(wanted, scratch_doubles, [&](int t, int count, double* scratch) {
    const int group = count - 1 - t;  // thread 0 takes the last group
    const int first = part_begin(g, group, count), last = part_begin(g, group + 1, count);
    double* own = t == 0 ? caller_scratch : scratch;
    for (int k = first; k < last; ++k) part(k, t, own);
  });
}

}  // namespace zor::threads

#endif
