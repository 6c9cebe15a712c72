// What the benchmark programs share: the size grid, deterministic mixture
// data with its true parameters, and the lookup of routines in the process.
//
// Routines are found with dlsym in the loaded libzor rather than named at
// link time, so that the programs build and run while the library is still
// being filled in: a routine that is not exported yet is skipped with a note.
// Adding a routine is one registration in the program that times its family.
#ifndef ZOR_BENCH_COMMON_H
#define ZOR_BENCH_COMMON_H

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "zor.h"

namespace zor_bench {

using Index = std::ptrdiff_t;

// ------------------------------------------------------------------------
// Routine lookup.
// ------------------------------------------------------------------------

template <class F>
F find(const char* name) {
  static std::set<std::string> missing;  // one note per routine, not per shape
  void* symbol = dlsym(RTLD_DEFAULT, name);
  if (!symbol && missing.insert(name).second)
    std::fprintf(stderr, "note: %s is not exported by this libzor; skipped\n", name);
  return reinterpret_cast<F>(symbol);
}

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

// ------------------------------------------------------------------------
// Data: a mixture of G Gaussians with random means and random correlated
// covariances, observation i drawn from component i % G.
// ------------------------------------------------------------------------

class Random {  // splitmix64, Box-Muller: the same numbers on every platform
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  double uniform() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return ((z ^ (z >> 31)) >> 11) * (1.0 / 9007199254740992.0);
  }
  double normal() {
    const double u1 = uniform() + 1e-300, u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }

 private:
  std::uint64_t state_;
};

struct Mixture {
  int n = 0, p = 0, G = 0;
  std::vector<double> x;       // n by p
  std::vector<int> label;      // 1-based component of each observation
  std::vector<double> z;       // n by G: starting probabilities, 0.7 on the true component
  std::vector<double> mu;      // p by G: weighted means under z
  std::vector<double> pro;     // G
  std::vector<double> sigsq;   // G: per-component spherical variances under z
  double sigsq_common = 0;     // pooled spherical variance under z
  std::vector<double> Sigma;   // p by p by G: per-component covariances under z
  std::vector<double> pooled;  // p by p: pooled covariance under z
};

// Weighted means, proportions and covariances of x under z, by direct sums:
// the parameters the E-steps are timed with.
inline void weighted_parameters(Mixture& m) {
  const int n = m.n, p = m.p, G = m.G;
  m.mu.assign(static_cast<size_t>(p) * G, 0.0);
  m.pro.assign(G, 0.0);
  m.sigsq.assign(G, 0.0);
  m.Sigma.assign(static_cast<size_t>(p) * p * G, 0.0);
  m.pooled.assign(static_cast<size_t>(p) * p, 0.0);
  std::vector<double> dev(p);
  double total_ss = 0;
  for (int k = 0; k < G; ++k) {
    double s = 0;
    double* mu = &m.mu[static_cast<size_t>(k) * p];
    for (int i = 0; i < n; ++i) {
      const double w = m.z[i + static_cast<Index>(k) * n];
      s += w;
      for (int j = 0; j < p; ++j) mu[j] += w * m.x[i + static_cast<Index>(j) * n];
    }
    for (int j = 0; j < p; ++j) mu[j] /= s;
    m.pro[k] = s / n;
    double* S = &m.Sigma[static_cast<size_t>(k) * p * p];
    double ss = 0;
    for (int i = 0; i < n; ++i) {
      const double w = m.z[i + static_cast<Index>(k) * n];
      for (int j = 0; j < p; ++j) dev[j] = m.x[i + static_cast<Index>(j) * n] - mu[j];
      for (int b = 0; b < p; ++b) {
        ss += w * dev[b] * dev[b];
        for (int a = 0; a < p; ++a) S[a + b * p] += w * dev[a] * dev[b];
      }
    }
    for (int e = 0; e < p * p; ++e) {
      m.pooled[e] += S[e] / n;
      S[e] /= s;
    }
    m.sigsq[k] = ss / (s * p);
    total_ss += ss;
  }
  m.sigsq_common = total_ss / (static_cast<double>(n) * p);
}

inline Mixture make_mixture(int n, int p, int G, std::uint64_t seed = 20261222) {
  Mixture m;
  m.n = n, m.p = p, m.G = G;
  Random rng(seed + 1000003ull * n + 1009ull * p + G);
  // Component k: mean 4 N(0, I); x = mean + A_k e with A_k lower triangular,
  // unit diagonal scaled by 0.5..1.5, off-diagonal 0.3 N(0, 1).
  std::vector<double> centre(static_cast<size_t>(p) * G), A(static_cast<size_t>(p) * p * G, 0.0);
  for (auto& c : centre) c = 4.0 * rng.normal();
  for (int k = 0; k < G; ++k)
    for (int b = 0; b < p; ++b)
      for (int a = b; a < p; ++a)
        A[a + b * p + static_cast<size_t>(k) * p * p] =
            a == b ? 0.5 + rng.uniform() : 0.3 * rng.normal();
  m.x.resize(static_cast<size_t>(n) * p);
  m.label.resize(n);
  std::vector<double> e(p);
  for (int i = 0; i < n; ++i) {
    const int k = i % G;
    m.label[i] = k + 1;
    for (auto& v : e) v = rng.normal();
    for (int a = 0; a < p; ++a) {
      double v = centre[a + static_cast<size_t>(k) * p];
      for (int b = 0; b <= a; ++b) v += A[a + b * p + static_cast<size_t>(k) * p * p] * e[b];
      m.x[i + static_cast<Index>(a) * n] = v;
    }
  }
  m.z.assign(static_cast<size_t>(n) * G, G > 1 ? 0.3 / (G - 1) : 1.0);
  for (int i = 0; i < n; ++i)
    if (G > 1) m.z[i + static_cast<Index>(m.label[i] - 1) * n] = 0.7;
  weighted_parameters(m);
  return m;
}

// The last mixture made, kept while the benchmarks of one shape run (they are
// registered shape by shape, so each data set is made once).
inline const Mixture& mixture(int n, int p, int G) {
  static std::unique_ptr<Mixture> last;
  if (!last || last->n != n || last->p != p || last->G != G)
    last = std::make_unique<Mixture>(make_mixture(n, p, G));
  return *last;
}

// Restores the part of a caller's array a routine overwrote, outside the timed
// region (benchmark::State::PauseTiming), so every timed call sees fresh input.
template <class T>
void restore(benchmark::State& state, std::vector<T>& work, const std::vector<T>& pristine) {
  state.PauseTiming();
  std::copy(pristine.begin(), pristine.end(), work.begin());
  state.ResumeTiming();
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

// Labels each benchmark with its shape and counts observations per second.
inline void label(benchmark::State& state, const Shape& s) {
  state.counters["n"] = s.n;
  state.counters["p"] = s.p;
  if (s.G > 0) state.counters["G"] = s.G;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * s.n);
}

using Body = std::function<void(benchmark::State&, const Shape&)>;

inline void add(const char* routine, const Shape& s, const char* what, Body body) {
  std::string name = std::string(routine) + "/" + what + "/n:" + std::to_string(s.n) +
                     "/p:" + std::to_string(s.p);
  if (s.G > 0) name += "/G:" + std::to_string(s.G);
  benchmark::RegisterBenchmark(name.c_str(), [body, s](benchmark::State& state) {
    body(state, s);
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
