// Timing of the mixture routines: E-step, M-step and one EM iteration
// (maxi = 1) of every model, without noise, over a grid of n, p and G.
//
//   bench_mixture                       reduced grid (n 1e3, 1e5; p 2, 10; G 5)
//   bench_mixture --full                n 1e3..1e6, p 2, 5, 10, 20, G 2, 5, 10
//   bench_mixture --benchmark_filter=vvv
//   bench_mixture --full --benchmark_out=m.csv --benchmark_out_format=csv
//   Rscript bench/growth.R m.csv         growth exponents in n, p and G
//
// Every call gets fresh inputs: what a routine overwrites (z, the p-by-p
// scratch block of x, factored covariances, mu) is restored before the next
// call, outside the timed region when the copy is O(n).
#include "common.h"

namespace zb = zor_bench;

namespace {

using D = double;
using I = int;

// The routines' argument lists, every argument by address.
using EsSpherical = void (*)(const D* x, const D* mu, const D* sigsq, const D* pro, const I* n,
                             const I* p, I* G, D* z, D* hood);
using EsEllipsoidal = void (*)(const D* x, const D* mu, D* Sigma, const D* pro, const I* n,
                               const I* p, I* G, D* w, D* z, D* hood);
using EsOrientation = void (*)(const D* x, D* mu, D* Sigma, const D* pro, const I* n, const I* p,
                               I* G, D* eps, D* s, D* w, const I* lwork, D* z, D* hood);
using MsSpherical = void (*)(const D* x, D* z, const I* n, const I* p, I* G, D* hood, D* mu,
                             D* sigsq, D* pro);
using MsEllipsoidal = void (*)(D* x, D* z, const I* n, const I* p, I* G, D* eps, D* w, D* hood,
                               D* mu, D* Sigma, D* pro);
using MsEev = void (*)(D* x, D* z, const I* n, const I* p, I* G, D* eps, D* shape, D* s, D* w,
                       const I* lwork, D* hood, D* mu, D* O, D* pro);
using MsVev = void (*)(D* x, D* z, const I* n, const I* p, I* G, D* eps, D* tol, I* maxi,
                       D* scale, D* shape, D* shape0, D* omega, D* w, const I* lwork, D* hood,
                       D* mu, D* O, D* pro);
using MeEi = void (*)(const D* x, D* z, const I* n, const I* p, I* G, D* eps, D* tol, I* maxi,
                      D* w, D* mu, D* pro);
using MeVi = void (*)(const D* x, D* z, const I* n, const I* p, I* G, D* eps, D* tol, I* maxi,
                      D* w, D* mu);
using MeEee = void (*)(const D* x, D* z, const I* n, const I* p, I* G, D* eps, D* tol, I* maxi,
                       D* mu, D* Sigma, D* pro, D* w);
using MeVvv = void (*)(const D* x, D* z, const I* n, const I* p, I* G, D* eps, D* tol, I* maxi,
                       D* dens, D* mk, D* U, D* w);
using MeEev = void (*)(const D* x, D* z, const I* n, const I* p, I* G, D* eps, D* tol, I* maxi,
                       D* mu, D* O, D* pro, D* shape, D* s, D* w, const I* lwork);
using MeVev = void (*)(const D* x, D* z, const I* n, const I* p, I* G, D* eps, D* tol, I* maxi,
                       D* mu, D* O, D* pro, D* scale, D* shape, D* shape0, D* omega, D* w,
                       const I* lwork);

using zb::Index;
using Vec = std::vector<double>;
Vec sized(Index count) { return Vec(static_cast<size_t>(std::max<Index>(count, 1))); }

// ---- E-steps: parameters from a weighted M-step on the starting z --------

void estep_spherical(const char* name, bool common_variance, const zb::Shape& s) {
  auto f = zb::find<EsSpherical>(name);
  if (!f) return;
  zb::add(name, s, "estep", [f, common_variance](benchmark::State& state, const zb::Shape& s) {
    const zb::Mixture& m = zb::mixture(s.n, s.p, s.G);
    Vec z = sized(Index{s.n} * s.G);
    const double* sigsq = common_variance ? &m.sigsq_common : m.sigsq.data();
    for (auto _ : state) {
      int G = s.G;
      double hood = 0;
      f(m.x.data(), m.mu.data(), sigsq, m.pro.data(), &s.n, &s.p, &G, z.data(), &hood);
      benchmark::DoNotOptimize(hood);
    }
  });
}

void estep_ellipsoidal(const char* name, bool common_covariance, const zb::Shape& s) {
  auto f = zb::find<EsEllipsoidal>(name);
  if (!f) return;
  zb::add(name, s, "estep", [f, common_covariance](benchmark::State& state, const zb::Shape& s) {
    const zb::Mixture& m = zb::mixture(s.n, s.p, s.G);
    const Vec& pristine = common_covariance ? m.pooled : m.Sigma;
    Vec Sigma = pristine, w = sized(std::max(s.p, 2)), z = sized(Index{s.n} * s.G);
    for (auto _ : state) {
      std::copy(pristine.begin(), pristine.end(), Sigma.begin());  // factored in place
      int G = s.G;
      double hood = 0;
      f(m.x.data(), m.mu.data(), Sigma.data(), m.pro.data(), &s.n, &s.p, &G, w.data(), z.data(),
        &hood);
      benchmark::DoNotOptimize(hood);
    }
  });
}

void estep_orientation(const char* name, const zb::Shape& s) {
  auto f = zb::find<EsOrientation>(name);
  if (!f) return;
  zb::add(name, s, "estep", [f](benchmark::State& state, const zb::Shape& s) {
    const zb::Mixture& m = zb::mixture(s.n, s.p, s.G);
    const int lwork = std::max(zb::svd_workspace(s.p), 2 * s.p);
    Vec mu = m.mu, Sigma = m.Sigma, sv = sized(s.p), w = sized(lwork),
        z = sized(Index{s.n} * s.G);
    for (auto _ : state) {
      std::copy(m.mu.begin(), m.mu.end(), mu.begin());  // both replaced by the decomposition
      std::copy(m.Sigma.begin(), m.Sigma.end(), Sigma.begin());
      int G = s.G;
      double eps[2] = {0, 0}, hood = 0;
      f(m.x.data(), mu.data(), Sigma.data(), m.pro.data(), &s.n, &s.p, &G, eps, sv.data(),
        w.data(), &lwork, z.data(), &hood);
      benchmark::DoNotOptimize(hood);
    }
  });
}

// ---- M-steps from the starting z -----------------------------------------

// The leading p-by-p block of x, which the ellipsoidal M-steps use as scratch.
void restore_block(Vec& x, const Vec& pristine, int n, int p) {
  for (int j = 0; j < p; ++j)
    std::copy_n(&pristine[static_cast<size_t>(j) * n], std::min(n, p), &x[static_cast<size_t>(j) * n]);
}

void mstep_spherical(const char* name, const zb::Shape& s) {
  auto f = zb::find<MsSpherical>(name);
  if (!f) return;
  zb::add(name, s, "mstep", [f](benchmark::State& state, const zb::Shape& s) {
    const zb::Mixture& m = zb::mixture(s.n, s.p, s.G);
    Vec z = m.z, mu = sized(Index{s.p} * s.G), sigsq = sized(s.G), pro = sized(s.G);
    for (auto _ : state) {
      zb::restore(state, z, m.z);
      int G = s.G;
      double hood = 0;  // fail mode with floor 0
      f(m.x.data(), z.data(), &s.n, &s.p, &G, &hood, mu.data(), sigsq.data(), pro.data());
      benchmark::DoNotOptimize(hood);
    }
  });
}

void mstep_ellipsoidal(const char* name, bool common_covariance, const zb::Shape& s) {
  auto f = zb::find<MsEllipsoidal>(name);
  if (!f) return;
  zb::add(name, s, "mstep", [f, common_covariance](benchmark::State& state, const zb::Shape& s) {
    const zb::Mixture& m = zb::mixture(s.n, s.p, s.G);
    Vec x = m.x, z = m.z, w = sized(s.p), mu = sized(Index{s.p} * s.G), pro = sized(s.G),
        Sigma = sized(Index{s.p} * s.p * (common_covariance ? 1 : s.G));
    for (auto _ : state) {
      zb::restore(state, z, m.z);
      restore_block(x, m.x, s.n, s.p);
      int G = s.G;
      double eps = 0, hood = 0;  // checking mode; fails only on a zero diagonal
      f(x.data(), z.data(), &s.n, &s.p, &G, &eps, w.data(), &hood, mu.data(), Sigma.data(),
        pro.data());
      benchmark::DoNotOptimize(hood);
    }
  });
}

void mstep_eev(const zb::Shape& s) {
  auto f = zb::find<MsEev>("mseev_");
  if (!f) return;
  zb::add("mseev_", s, "mstep", [f](benchmark::State& state, const zb::Shape& s) {
    const zb::Mixture& m = zb::mixture(s.n, s.p, s.G);
    const int lwork = std::max(zb::svd_workspace(s.p), s.p);
    Vec x = m.x, z = m.z, shape = sized(s.p), sv = sized(s.p), w = sized(lwork),
        mu = sized(Index{s.p} * s.G), O = sized(Index{s.p} * s.p * s.G), pro = sized(s.G);
    for (auto _ : state) {
      zb::restore(state, z, m.z);
      restore_block(x, m.x, s.n, s.p);
      int G = s.G;
      double eps[2] = {0, 0}, hood = 0;
      f(x.data(), z.data(), &s.n, &s.p, &G, eps, shape.data(), sv.data(), w.data(), &lwork,
        &hood, mu.data(), O.data(), pro.data());
      benchmark::DoNotOptimize(hood);
    }
  });
}

void mstep_vev(const zb::Shape& s) {
  auto f = zb::find<MsVev>("msvev_");
  if (!f) return;
  zb::add("msvev_", s, "mstep", [f](benchmark::State& state, const zb::Shape& s) {
    const zb::Mixture& m = zb::mixture(s.n, s.p, s.G);
    const int lwork = std::max({zb::svd_workspace(s.p), 2 * s.p, s.G});
    Vec x = m.x, z = m.z, scale = sized(s.G), shape = sized(s.p), shape0 = sized(s.p),
        omega = sized(Index{s.p} * s.G), w = sized(lwork), mu = sized(Index{s.p} * s.G),
        O = sized(Index{s.p} * s.p * s.G), pro = sized(s.G);
    for (auto _ : state) {
      zb::restore(state, z, m.z);
      restore_block(x, m.x, s.n, s.p);
      int G = s.G, maxi = 100;
      double eps[2] = {0, 0}, tol = 1e-8, hood = 0;
      f(x.data(), z.data(), &s.n, &s.p, &G, eps, &tol, &maxi, scale.data(), shape.data(),
        shape0.data(), omega.data(), w.data(), &lwork, &hood, mu.data(), O.data(), pro.data());
      benchmark::DoNotOptimize(hood);
    }
  });
}

// ---- One EM iteration (maxi = 1) from the starting z ----------------------

// Runs one iteration with tol = 0; the caller supplies the call with eps.
template <class Call>
void em_iteration(benchmark::State& state, const zb::Mixture& m, Call call) {
  Vec z = m.z;
  for (auto _ : state) {
    zb::restore(state, z, m.z);
    int G = m.G, maxi = 1;
    double tol = 0;
    call(z.data(), &G, &tol, &maxi);
    benchmark::DoNotOptimize(tol);
  }
}

void em_spherical(const char* name, bool common_variance, const zb::Shape& s) {
  if (common_variance) {
    auto f = zb::find<MeEi>(name);
    if (!f) return;
    zb::add(name, s, "em1", [f](benchmark::State& state, const zb::Shape& s) {
      const zb::Mixture& m = zb::mixture(s.n, s.p, s.G);
      Vec w = sized(Index{s.n} * s.G), mu = sized(s.p), pro = sized(s.G);
      em_iteration(state, m, [&](double* z, int* G, double* tol, int* maxi) {
        double eps = 0;  // no variance test
        f(m.x.data(), z, &s.n, &s.p, G, &eps, tol, maxi, w.data(), mu.data(), pro.data());
      });
    });
  } else {
    auto f = zb::find<MeVi>(name);
    if (!f) return;
    zb::add(name, s, "em1", [f](benchmark::State& state, const zb::Shape& s) {
      const zb::Mixture& m = zb::mixture(s.n, s.p, s.G);
      Vec w = sized(Index{s.n} * s.G), mu = sized(s.p);
      em_iteration(state, m, [&](double* z, int* G, double* tol, int* maxi) {
        double eps = 0;  // floor 0, never stops
        f(m.x.data(), z, &s.n, &s.p, G, &eps, tol, maxi, w.data(), mu.data());
      });
    });
  }
}

void em_eee(const zb::Shape& s) {
  auto f = zb::find<MeEee>("meeee_");
  if (!f) return;
  zb::add("meeee_", s, "em1", [f](benchmark::State& state, const zb::Shape& s) {
    const zb::Mixture& m = zb::mixture(s.n, s.p, s.G);
    Vec mu = sized(Index{s.p} * s.G), Sigma = sized(Index{s.p} * s.p), pro = sized(s.G),
        w = sized(s.p);
    em_iteration(state, m, [&](double* z, int* G, double* tol, int* maxi) {
      double eps = 0;  // checking mode; stops only on a zero diagonal
      f(m.x.data(), z, &s.n, &s.p, G, &eps, tol, maxi, mu.data(), Sigma.data(), pro.data(),
        w.data());
    });
  });
}

void em_vvv(const zb::Shape& s) {
  auto f = zb::find<MeVvv>("mevvv_");
  if (!f) return;
  zb::add("mevvv_", s, "em1", [f](benchmark::State& state, const zb::Shape& s) {
    const zb::Mixture& m = zb::mixture(s.n, s.p, s.G);
    Vec dens = sized(Index{s.n} * s.G), mk = sized(s.p), U = sized(Index{s.p} * s.p),
        w = sized(s.p);
    em_iteration(state, m, [&](double* z, int* G, double* tol, int* maxi) {
      double eps = 0;  // regularising mode with target 0: no shift, no stop
      f(m.x.data(), z, &s.n, &s.p, G, &eps, tol, maxi, dens.data(), mk.data(), U.data(),
        w.data());
    });
  });
}

void em_eev(const zb::Shape& s) {
  auto f = zb::find<MeEev>("meeev_");
  if (!f) return;
  zb::add("meeev_", s, "em1", [f](benchmark::State& state, const zb::Shape& s) {
    const zb::Mixture& m = zb::mixture(s.n, s.p, s.G);
    const int lwork = std::max(zb::svd_workspace(s.p), s.p);
    Vec mu = sized(Index{s.p} * s.G), O = sized(Index{s.p} * s.p * s.G), pro = sized(s.G),
        shape = sized(s.p), sv = sized(s.p), w = sized(lwork);
    em_iteration(state, m, [&](double* z, int* G, double* tol, int* maxi) {
      double eps[2] = {0, 0};
      f(m.x.data(), z, &s.n, &s.p, G, eps, tol, maxi, mu.data(), O.data(), pro.data(),
        shape.data(), sv.data(), w.data(), &lwork);
    });
  });
}

void em_vev(const zb::Shape& s) {
  auto f = zb::find<MeVev>("mevev_");
  if (!f) return;
  zb::add("mevev_", s, "em1", [f](benchmark::State& state, const zb::Shape& s) {
    const zb::Mixture& m = zb::mixture(s.n, s.p, s.G);
    const int lwork = std::max({zb::svd_workspace(s.p), 2 * s.p, s.G});
    Vec mu = sized(Index{s.p} * s.G), O = sized(Index{s.p} * s.p * s.G), pro = sized(s.G),
        scale = sized(s.G), shape = sized(s.p), shape0 = sized(s.p),
        omega = sized(Index{s.p} * s.G), w = sized(lwork);
    em_iteration(state, m, [&](double* z, int* G, double* tol, int* maxi) {
      double eps[2] = {0, 0}, tols[2] = {*tol, 1e-8};
      int maxis[2] = {*maxi, 100};  // one EM iteration, up to 100 inner passes
      f(m.x.data(), z, &s.n, &s.p, G, eps, tols, maxis, mu.data(), O.data(), pro.data(),
        scale.data(), shape.data(), shape0.data(), omega.data(), w.data(), &lwork);
      *tol = tols[0];
    });
  });
}

void register_shape(const zb::Shape& s) {
  estep_spherical("esei_", true, s);
  mstep_spherical("msei_", s);
  em_spherical("meei_", true, s);
  estep_spherical("esvi_", false, s);
  mstep_spherical("msvi_", s);
  em_spherical("mevi_", false, s);
  estep_ellipsoidal("eseee_", true, s);
  mstep_ellipsoidal("mseee_", true, s);
  em_eee(s);
  estep_ellipsoidal("esvvv_", false, s);
  mstep_ellipsoidal("msvvv_", false, s);
  em_vvv(s);
  estep_orientation("esxev_", s);
  mstep_eev(s);
  em_eev(s);
  mstep_vev(s);
  em_vev(s);
}

}  // namespace

int main(int argc, char** argv) {
  const bool full = zb::full_grid(&argc, argv);
  const auto shapes = full ? zb::grid({1000, 10000, 100000, 1000000}, {2, 5, 10, 20}, {2, 5, 10})
                           : zb::grid({1000, 100000}, {2, 10}, {5});
  for (const auto& s : shapes) register_shape(s);
  return zb::run(argc, argv);
}
