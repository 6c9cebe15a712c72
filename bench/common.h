// What the benchmark programs share: the size grid, deterministic mixture
// data (tests/support/problem.h) and the timing of one call object of
// tests/support/calls.h per routine, every argument sized by the call
// object and restored before each timed call.
#ifndef ZOR_BENCH_COMMON_H
#define ZOR_BENCH_COMMON_H

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "support/calls.h"
#include "support/problem.h"
#include "zor.h"

namespace zor_bench {

using calls::Index;

// Single-threaded BLAS whatever the environment says: OpenBLAS exports
// openblas_set_num_threads, the reference BLAS has no threads.
inline void single_threaded_blas() {
  using SetThreads = void (*)(int);
  if (auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads")))
    set(1);
}

// Which BLAS and LAPACK this process runs on (the shared objects that provide
// dgemv_ and dgesvd_), for the benchmark context.
inline std::string provider_of(const char* symbol) {
  Dl_info info{};
  void* address = dlsym(RTLD_DEFAULT, symbol);
  if (address && dladdr(address, &info) && info.dli_fname) return info.dli_fname;
  return "not found";
}

inline void describe_blas() {
  benchmark::AddCustomContext("blas", provider_of("dgemv_"));
  benchmark::AddCustomContext("lapack", provider_of("dgesvd_"));
}

// ------------------------------------------------------------------------
// The size grid. The reduced grid keeps a default run short; ZOR_BENCH_GRID=full
// (or --full on the command line) selects the whole grid.
// ------------------------------------------------------------------------

struct Shape {
  int n, p, G;
};

inline bool full_grid(int* argc, char** argv) {
  bool full = false;
  if (const char* g = std::getenv("ZOR_BENCH_GRID")) full = std::strcmp(g, "full") == 0;
  int kept = 1;
  for (int a = 1; a < *argc; ++a) {
    if (std::strcmp(argv[a], "--full") == 0)
      full = true;
    else
      argv[kept++] = argv[a];
  }
  *argc = kept;
  return full;
}

inline std::vector<Shape> grid(const std::vector<int>& ns, const std::vector<int>& ps,
                               const std::vector<int>& Gs) {
  std::vector<Shape> shapes;
  for (int n : ns)
    for (int p : ps)
      for (int G : Gs) shapes.push_back({n, p, G});
  return shapes;
}

// The last problem made (G well separated groups, probabilities 0.7 on the
// own group, weighted parameters), kept while the benchmarks of one shape run
// (they are registered shape by shape, so each data set is made once).
inline const calls::Problem& problem(int n, int p, int G) {
  static std::unique_ptr<calls::Problem> last;
  if (!last || last->n != n || last->p != p || last->g != std::max(G, 1))
    last = std::make_unique<calls::Problem>(calls::make_problem(n, p, G, calls::Data::clustered, 20261222));
  return *last;
}

// LAPACK's optimal workspace for the p-by-p singular value decomposition the
// eev/vev routines make (JOBU = "N", JOBVT = "O"), so they run as a caller
// that asked LAPACK would run them.
extern "C" void dgesvd_(const char*, const char*, const int*, const int*, double*, const int*,
                        double*, double*, const int*, double*, const int*, double*, const int*,
                        int*, std::size_t, std::size_t);
inline int svd_workspace(int p, const char* jobvt = "O", int m = -1) {
  if (m < 0) m = p;
  std::vector<double> a(static_cast<size_t>(p) * p + 1), s(p + 1);
  double dummy = 0, query = 0;
  int one = 1, minus_one = -1, info = 0;
  dgesvd_("N", jobvt, &m, &p, a.data(), &p, s.data(), &dummy, &one, &dummy, &one, &query,
          &minus_one, &info, 1, 1);
  return std::max({static_cast<int>(query), 5 * p, 1});
}

// What a timed call must find again: the arguments the routine overwrites
// and also reads (inout, consumed, and sizes it writes back).
inline bool restored(calls::Role role) {
  return role == calls::Role::inout || role == calls::Role::consumed || role == calls::Role::dim_out;
}

// The entry values of those arguments: a copy of the call object with every
// other array released (a table of 10^8 costs is not kept twice).
template <class Call>
Call entry_values(const Call& c) {
  Call kept = c;
  kept.visit([](calls::Role role, const char*, auto& arg, calls::Extent = {}) {
    using T = std::decay_t<decltype(arg)>;
    if constexpr (std::is_same_v<T, calls::Reals> || std::is_same_v<T, calls::Ints>)
      if (!restored(role)) arg = T();
  });
  return kept;
}

// Copies those arguments back in place, so every timed call sees the same
// input; inputs the routine only reads and pure outputs stay.
template <class Call>
void restore(Call& c, const Call& pristine) {
  std::vector<const void*> from;
  const_cast<Call&>(pristine).visit([&](calls::Role, const char*, auto& arg, calls::Extent = {}) {
    from.push_back(&arg);
  });
  std::size_t k = 0;
  c.visit([&](calls::Role role, const char*, auto& arg, calls::Extent = {}) {
    using T = std::decay_t<decltype(arg)>;
    const T& source = *static_cast<const T*>(from[k++]);
    if (!restored(role)) return;
    if constexpr (std::is_same_v<T, calls::Reals> || std::is_same_v<T, calls::Ints>)
      std::copy(source.begin(), source.end(), arg.begin());
    else
      arg = source;
  });
}

// Labels each benchmark with its shape and counts observations per second.
inline void label(benchmark::State& state, const Shape& s) {
  state.counters["n"] = s.n;
  state.counters["p"] = s.p;
  if (s.G > 0) state.counters["G"] = s.G;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * s.n);
}

// Registers routine/what/n/p[/G]: make() builds the call object when the
// benchmark runs (so only the shapes selected make data), filled from `in`
// and the problem of the shape (with `components` groups, by default s.G);
// every call is timed on restored arguments.
template <class Make>
void add(const char* routine, const Shape& s, const char* what, calls::Inputs in, Make make,
         int components = -1) {
  std::string name = std::string(routine) + "/" + what + "/n:" + std::to_string(s.n) +
                     "/p:" + std::to_string(s.p);
  if (s.G > 0) name += "/G:" + std::to_string(s.G);
  if (components < 0) components = s.G;
  benchmark::RegisterBenchmark(name.c_str(), [s, in, make, components](benchmark::State& state) {
    calls::Inputs inputs = in;
    inputs.problem = &problem(s.n, s.p, components);
    auto c = make(s);
    calls::fill(c, inputs);
    const auto pristine = entry_values(c);
    for (auto _ : state) {
      state.PauseTiming();
      restore(c, pristine);
      state.ResumeTiming();
      c.run();
      benchmark::ClobberMemory();
    }
    label(state, s);
  })->Unit(benchmark::kMillisecond)->UseRealTime();
}

inline int run(int argc, char** argv) {
  single_threaded_blas();
  describe_blas();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace zor_bench

#endif
