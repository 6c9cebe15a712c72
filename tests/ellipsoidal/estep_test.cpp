// E-steps eseee_, esneee_, esvvv_, esnvvv_ against densities written
// plainly (Gaussian elimination, the library's log(2 pi) literal), and the
// exact state of every output after each failure.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "reference.h"
#include "zor.h"

namespace {

using ref::Mat;
using ref::Model;
using ref::Vec;

const Model kModels[] = {
    {"eseee", false, false},
    {"esneee", false, true},
    {"esvvv", true, false},
    {"esnvvv", true, true}};

void call(const Model& m, const double* x, const double* mu, double* Sigma, const double* pro,
          int n, int p, int* G, double* w, double* z, double* hood, double Vinv) {
  if (!m.vvv && !m.noise) eseee_(x, mu, Sigma, pro, &n, &p, G, w, z, hood);
  if (!m.vvv && m.noise) esneee_(x, mu, Sigma, pro, &n, &p, G, w, z, hood, &Vinv);
  if (m.vvv && !m.noise) esvvv_(x, mu, Sigma, pro, &n, &p, G, w, z, hood);
  if (m.vvv && m.noise) esnvvv_(x, mu, Sigma, pro, &n, &p, G, w, z, hood, &Vinv);
}

// Parameters fitted plainly to clustered data; Sigma laid out as each model
// takes it (one matrix, or G slices).
struct Problem {
  int n, p, G;
  Mat x;
  ref::Fit fit;
  Vec pro{0.3, 0.6, 0.1};
  double Vinv = 0.002;

  Problem(int n_, int p_) : n(n_), p(p_), G(2), x(ref::clustered(n_, p_, 2, 11)) {
    fit = ref::fit(x, ref::soft_start(n, G, G), G, false);
  }
  const Mat& cov(const Model& m, int k) const { return m.vvv ? fit.cov[k] : fit.pooled; }
  Vec sigma(const Model& m) const {
    if (!m.vvv) return fit.pooled.v;
    Vec s;
    for (int k = 0; k < G; ++k) s.insert(s.end(), fit.cov[k].v.begin(), fit.cov[k].v.end());
    return s;
  }
  Vec means() const {
    Vec mu;
    for (int k = 0; k < G; ++k) mu.insert(mu.end(), fit.mu[k].begin(), fit.mu[k].end());
    return mu;
  }
};

TEST(EllipsoidalEstep, ProbabilitiesAndLoglikMatchDirectDensities) {
  // 1e-11 relative: a Cholesky solve against Gaussian elimination on
  // covariances with condition numbers below 1e2.
  for (int p : {1, 3}) {
    const Problem P(9, p);
    for (const Model& m : kModels) {
      for (bool equal : {false, true}) {
        SCOPED_TRACE(std::string(m.name) + " p=" + std::to_string(p) + (equal ? " equal" : ""));
        const int cols = P.G + (m.noise ? 1 : 0);
        Vec sigma = P.sigma(m);
        const Vec mu = P.means();
        Vec w(p + 2, -1.0), z(P.n * cols, -1.0);
        int G = equal ? -P.G : P.G;
        double hood = 0.0;
        call(m, P.x.v.data(), mu.data(), sigma.data(), P.pro.data(), P.n, p, &G, w.data(),
             z.data(), &hood, P.Vinv);
        EXPECT_EQ(G, P.G);
        double expected_hood = equal ? -P.n * std::log(static_cast<double>(cols)) : 0.0;
        for (int i = 0; i < P.n; ++i) {
          Vec t(cols);
          double total = 0.0;
          for (int k = 0; k < P.G; ++k) {
            t[k] = std::exp(ref::log_density(P.x, i, P.fit.mu[k], P.cov(m, k)));
            if (!equal) t[k] *= P.pro[k];
          }
          if (m.noise) t[P.G] = equal ? P.Vinv : P.Vinv * P.pro[P.G];
          for (double e : t) total += e;
          for (int k = 0; k < cols; ++k) {
            EXPECT_TRUE(ref::near(z[i + k * P.n], t[k] / total, 1e-11));
          }
          expected_hood += std::log(total);
        }
        EXPECT_TRUE(ref::near(hood, expected_hood, 1e-11)) << hood << " vs " << expected_hood;
        if (!m.vvv) {  // smallest and largest |L_jj| in w(1), w(2)
          const Vec d = ref::cholesky_diagonal(P.fit.pooled);
          double lo = d[0], hi = d[0];
          for (double e : d) lo = std::fmin(lo, e), hi = std::fmax(hi, e);
          EXPECT_TRUE(ref::near(w[0], lo, 1e-13));
          EXPECT_TRUE(ref::near(w[1], hi, 1e-13));
        }
      }
    }
  }
}

TEST(EllipsoidalEstep, IndefiniteMatrixGivesTinyAndLeavesEeeOutputsAlone) {
  const Problem P(6, 2);
  const Vec mu = P.means();
  for (const Model& m : kModels) {
    SCOPED_TRACE(m.name);
    const int cols = P.G + (m.noise ? 1 : 0);
    // eee: the one matrix is indefinite; vvv: slice 1 is good, slice 2 not.
    Vec sigma = m.vvv ? P.sigma(m) : Vec{1.0, 0.0, 0.0, -1.0};
    if (m.vvv) sigma[4 + 3] = -1.0;
    Vec w(2, 7.0), z(P.n * cols, 5.0);
    int G = -P.G;
    double hood = 0.0;
    call(m, P.x.v.data(), mu.data(), sigma.data(), P.pro.data(), P.n, 2, &G, w.data(), z.data(),
         &hood, P.Vinv);
    EXPECT_EQ(hood, ref::kTiny);
    if (!m.vvv) {  // nothing but hood and the factorisation's scratch changes
      EXPECT_EQ(G, -P.G);
      for (double e : w) EXPECT_EQ(e, 7.0);
      for (double e : z) EXPECT_EQ(e, 5.0);
      continue;
    }
    EXPECT_EQ(G, P.G);  // written at entry
    for (int i = 0; i < P.n; ++i) {
      // column 1: unnormalised term of component 1 (equal proportions: no pro)
      EXPECT_TRUE(ref::near(z[i], std::exp(ref::log_density(P.x, i, P.fit.mu[0], P.fit.cov[0])),
                            1e-11));
      for (int k = 1; k < cols; ++k) EXPECT_EQ(z[i + k * P.n], 5.0);
    }
  }
}

TEST(EllipsoidalEstep, IllegalArgumentGivesMinusTiny) {
  const Problem P(6, 2);
  const Vec mu = P.means();
  for (const Model& m : kModels) {
    SCOPED_TRACE(m.name);
    Vec sigma = P.sigma(m), w(2, 7.0), z(P.n * 3, 5.0);
    int G = P.G;
    double hood = 0.0;
    // p = -1: dpotrf rejects its order (INFO = -2) before anything is read.
    call(m, P.x.v.data(), mu.data(), sigma.data(), P.pro.data(), P.n, -1, &G, w.data(), z.data(),
         &hood, P.Vinv);
    EXPECT_EQ(hood, -ref::kTiny);
    for (double e : z) EXPECT_EQ(e, 5.0);
  }
}

TEST(EllipsoidalEstep, ConditioningBoundFailsOnEquality) {
  // Sigma = diag(1, 9): L = diag(1, 3), ratio 1 / (3 + 1) = 0.25 exactly, so
  // eps = 0.0625 (sqrt exactly 0.25) fails and the next double below passes.
  const Problem P(5, 2);
  const Vec mu = P.means();
  for (const Model& m : kModels) {
    for (double eps : {0.0625, std::nextafter(0.0625, 0.0)}) {
      SCOPED_TRACE(std::string(m.name) + " eps=" + std::to_string(eps));
      const bool fails = eps == 0.0625;
      Vec sigma{1.0, 0.0, 0.0, 9.0, 1.0, 0.0, 0.0, 9.0};
      Vec w(2, 7.0), z(P.n * 3, 5.0);
      int G = P.G;
      double hood = eps;
      call(m, P.x.v.data(), mu.data(), sigma.data(), P.pro.data(), P.n, 2, &G, w.data(), z.data(),
           &hood, P.Vinv);
      if (fails) {
        EXPECT_EQ(hood, ref::kBig);
        if (!m.vvv) {
          EXPECT_EQ(w[0], 7.0);
        }
        for (int i = 0; i < P.n; ++i) EXPECT_EQ(z[i], 5.0);  // first slice fails: nothing yet
      } else {
        EXPECT_LT(hood, 0.0);
        if (!m.vvv) {
          EXPECT_EQ(w[0], 1.0);
          EXPECT_EQ(w[1], 3.0);
        }
      }
    }
  }
}

TEST(EllipsoidalEstep, NegativeEpsIsZeroExceptInEsvvv) {
  // diag(1, inf) passes dpotrf with ratio 1 / inf = 0: eps read as 0 fails
  // (0 >= 0), while esvvv_'s sqrt(-1) = NaN disables the test.
  const Problem P(4, 2);
  const Vec mu = P.means();
  const double inf = std::numeric_limits<double>::infinity();
  for (const Model& m : kModels) {
    SCOPED_TRACE(m.name);
    Vec sigma{1.0, 0.0, 0.0, inf, 1.0, 0.0, 0.0, inf};
    Vec w(2), z(P.n * 3);
    int G = P.G;
    double hood = -1.0;
    call(m, P.x.v.data(), mu.data(), sigma.data(), P.pro.data(), P.n, 2, &G, w.data(), z.data(),
         &hood, P.Vinv);
    if (m.vvv && !m.noise) {
      EXPECT_NE(hood, ref::kBig);  // densities formed (all zero: hood = -inf)
    } else {
      EXPECT_EQ(hood, ref::kBig);
    }
  }
}

TEST(EllipsoidalEstep, NoObservations) {
  const Problem P(4, 2);
  const Vec mu = P.means();
  for (const Model& m : kModels) {
    SCOPED_TRACE(m.name);
    Vec sigma = P.sigma(m), w(2, 7.0), z(3, 5.0);
    int G = -P.G;
    double hood = 0.0;
    call(m, P.x.v.data(), mu.data(), sigma.data(), P.pro.data(), 0, 2, &G, w.data(), z.data(),
         &hood, P.Vinv);
    EXPECT_EQ(hood, 0.0);
    EXPECT_EQ(G, P.G);
    for (double e : z) EXPECT_EQ(e, 5.0);
    if (!m.vvv) {
      const Vec d = ref::cholesky_diagonal(P.fit.pooled);
      EXPECT_TRUE(ref::near(w[0], std::fmin(d[0], d[1]), 1e-13));
      EXPECT_TRUE(ref::near(w[1], std::fmax(d[0], d[1]), 1e-13));
    }
  }
}

}  // namespace
