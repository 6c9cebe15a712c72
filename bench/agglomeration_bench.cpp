// Timing of the agglomeration routines: the whole hierarchy from singletons
// (ng = n, ns = n - 1) on clustered data (5 components), over n and p.
//
//   bench_agglomeration                 reduced grid (n 500, 1000; p 5)
//   bench_agglomeration --full          n 500, 1000, 2000, 4000; p 2, 5, 10, 20;
//                                       and n 8000, 16000 at p 5
//
// hceee_ only where n^3 p^2 stays within a budget (see within_budget), so
// never at n 8000 and 16000; hcefv_ and hcvfv_ (a decomposition per trial
// pair, about 15 s at n 4000) up to n 8000.
//
// x, ic, d and the shape vector are work space or results of these routines;
// they are restored outside the timed region before every call.
#include "common.h"

namespace zb = zor_bench;

namespace {

using D = double;
using I = int;
using zb::Index;
using Vec = std::vector<double>;
using IVec = std::vector<int>;

using HcEi = void (*)(D* x, const I* n, const I* p, I* ic, const I* ng, const I* ns, D* v,
                      const I* nd, D* d);
using HcVi = void (*)(D* x, const I* n, const I* p, I* ic, const I* ng, const I* ns, D* alpha,
                      D* v, const I* nd, D* d);
using HcEee = void (*)(D* x, const I* n, const I* p, I* ic, const I* ng, const I* ns, I* io,
                       I* jo, D* v, D* s, D* ut, D* u);
using HcVvv = void (*)(D* x, const I* n, const I* p, I* ic, const I* ng, const I* ns, D* alpha,
                       const D* beta, D* v, D* ut, D* uw, D* uc, const I* nd, D* d);
using HcEfv = void (*)(D* x, const I* n, const I* p, I* ic, const I* ng, const I* ns, I* lwork,
                       D* shape, D* v, D* work, D* us, D* ut, D* uw, D* uc, I* nd, D* d);
using HcVfv = void (*)(D* x, const I* n, const I* p, I* ic, const I* ng, const I* ns, I* lwork,
                       D* alpha, D* shape, D* v, D* work, D* us, D* ut, D* uw, D* uc, I* nd,
                       D* d);

constexpr int kComponents = 5;

// The data with `columns` columns (extra ones zero), singletons as the start.
struct Start {
  int n, p, ng, ns;
  Vec x;
  IVec ic;
};

Start start(const zb::Shape& s, int columns) {
  const zb::Mixture& m = zb::mixture(s.n, s.p, kComponents);
  Start a{s.n, s.p, s.n, s.n - 1, Vec(static_cast<size_t>(s.n) * columns, 0.0), IVec(s.n)};
  std::copy(m.x.begin(), m.x.end(), a.x.begin());
  for (int i = 0; i < s.n; ++i) a.ic[i] = i + 1;
  return a;
}

// One timed call per iteration on fresh x and ic (and whatever else `reset`
// restores).
template <class Reset, class Call>
void hierarchy(benchmark::State& state, const Start& a, Reset reset, Call call) {
  Vec x = a.x;
  IVec ic = a.ic;
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(a.x.begin(), a.x.end(), x.begin());
    std::copy(a.ic.begin(), a.ic.end(), ic.begin());
    reset();
    state.ResumeTiming();
    call(x.data(), ic.data());
    benchmark::DoNotOptimize(x.data());
  }
}

int table_length(int ng, int ns, bool terms) {
  const Index table = Index{ng} * (terms ? ng + 1 : ng - 1) / 2;
  return static_cast<int>(std::max<Index>(table, 3 * Index{ns}));
}

void hcei(const zb::Shape& s) {
  auto f = zb::find<HcEi>("hcei_");
  if (!f) return;
  zb::add("hcei_", s, "hierarchy", [f](benchmark::State& state, const zb::Shape& s) {
    const Start a = start(s, std::max(s.p, 2));
    const int nd = table_length(a.ng, a.ns, false);
    Vec v(s.p), d(nd);
    hierarchy(state, a, [] {}, [&](double* x, int* ic) {
      f(x, &a.n, &a.p, ic, &a.ng, &a.ns, v.data(), &nd, d.data());
    });
  });
}

void hcvi(const zb::Shape& s) {
  auto f = zb::find<HcVi>("hcvi_");
  if (!f) return;
  zb::add("hcvi_", s, "hierarchy", [f](benchmark::State& state, const zb::Shape& s) {
    const Start a = start(s, std::max(s.p, 2));
    const int nd = table_length(a.ng, a.ns, false);
    Vec v(s.p), d(nd);
    hierarchy(state, a, [] {}, [&](double* x, int* ic) {
      double alpha = 1;
      f(x, &a.n, &a.p, ic, &a.ng, &a.ns, &alpha, v.data(), &nd, d.data());
    });
  });
}

void hceee(const zb::Shape& s) {
  auto f = zb::find<HcEee>("hceee_");
  if (!f) return;
  zb::add("hceee_", s, "hierarchy", [f](benchmark::State& state, const zb::Shape& s) {
    const Start a = start(s, std::max(s.p, 2));
    const int p = s.p;
    IVec io(a.ns), jo(a.ns);
    Vec v(std::max(p, 2)), sw(std::max(p * p, 2)), ut(p * p), u(p * p);
    hierarchy(state, a, [] {}, [&](double* x, int* ic) {
      f(x, &a.n, &a.p, ic, &a.ng, &a.ns, io.data(), jo.data(), v.data(), sw.data(), ut.data(),
        u.data());
    });
  });
}

void hcvvv(const zb::Shape& s) {
  auto f = zb::find<HcVvv>("hcvvv_");
  if (!f) return;
  zb::add("hcvvv_", s, "hierarchy", [f](benchmark::State& state, const zb::Shape& s) {
    const Start a = start(s, s.p + 1);
    const int p = s.p, nd = table_length(a.ng, a.ns, false);
    Vec v(p), ut(p * p), uw(p * p), uc(p * p), d(nd);
    hierarchy(state, a, [] {}, [&](double* x, int* ic) {
      double alpha = 1, beta = 1;
      f(x, &a.n, &a.p, ic, &a.ng, &a.ns, &alpha, &beta, v.data(), ut.data(), uw.data(),
        uc.data(), &nd, d.data());
    });
  });
}

// efv and vfv: shape values p, p-1, ..., 1 scaled to determinant 1.
Vec fixed_shape(int p) {
  Vec a(p);
  double log_det = 0;
  for (int j = 0; j < p; ++j) log_det += std::log(a[j] = p - j);
  for (auto& v : a) v /= std::exp(log_det / p);
  return a;
}

template <bool kVolumeEach>
void hcfixedshape(const char* name, const zb::Shape& s) {
  using F = std::conditional_t<kVolumeEach, HcVfv, HcEfv>;
  auto f = zb::find<F>(name);
  if (!f) return;
  zb::add(name, s, "hierarchy", [f](benchmark::State& state, const zb::Shape& s) {
    const Start a = start(s, std::max(s.p, 2));
    const int p = s.p, nd0 = table_length(a.ng, a.ns, true),
              lwork0 = zb::svd_workspace(p, "N", p) + 64 * p;  // m < p rows may ask more
    const Vec shape0 = fixed_shape(p);
    Vec shape = shape0, v(p), work(lwork0), us(p * p), ut(p * p), uw(p * p), uc(p * p), d(nd0);
    int nd = nd0, lwork = lwork0;
    hierarchy(
        state, a,
        [&] {  // shape is inverted in place; nd and lwork come back as results
          shape = shape0;
          nd = nd0;
          lwork = lwork0;
        },
        [&](double* x, int* ic) {
          if constexpr (kVolumeEach) {
            double alpha = 1;
            f(x, &a.n, &a.p, ic, &a.ng, &a.ns, &lwork, &alpha, shape.data(), v.data(),
              work.data(), us.data(), ut.data(), uw.data(), uc.data(), &nd, d.data());
          } else {
            f(x, &a.n, &a.p, ic, &a.ng, &a.ns, &lwork, shape.data(), v.data(), work.data(),
              us.data(), ut.data(), uw.data(), uc.data(), &nd, d.data());
          }
        });
  });
}

// hceee_ evaluates every pair afresh at every stage, with a p-by-p factor
// update each: about n^3 p^2 / 6 flops for the whole tree (40 s at n = 1000,
// p = 5 here). It is timed only up to a budget of that measure.
bool within_budget(const zb::Shape& s, double budget) {
  return std::pow(s.n, 3) * s.p * s.p <= budget;
}

void register_shape(const zb::Shape& s, double eee_budget) {
  hcei(s);
  hcvi(s);
  if (within_budget(s, eee_budget)) hceee(s);
  hcvvv(s);
  hcfixedshape<false>("hcefv_", s);
  hcfixedshape<true>("hcvfv_", s);
}

// The large sizes, at p = 5: the routines whose whole tree stays within
// minutes.
void register_large(const zb::Shape& s) {
  hcei(s);
  hcvi(s);
  hcvvv(s);
  if (s.n <= 8000) {
    hcfixedshape<false>("hcefv_", s);
    hcfixedshape<true>("hcvfv_", s);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool full = zb::full_grid(&argc, argv);
  // G = 0: the shape has no component count.
  const auto shapes = full ? zb::grid({500, 1000, 2000, 4000}, {2, 5, 10, 20}, {0})
                           : zb::grid({500, 1000}, {5}, {0});
  const double eee_budget = full ? 1000.0 * 1000 * 1000 * 25 : 500.0 * 500 * 500 * 25;
  for (const auto& s : shapes) register_shape(s, eee_budget);
  if (full) {
    for (const auto& s : zb::grid({8000, 16000}, {5}, {0})) register_large(s);
  }
  return zb::run(argc, argv);
}
