// M-steps mseee_, msneee_, msvvv_, msnvvv_ against weighted scatter
// matrices summed plainly as outer products, in both modes, with the exact
// state of every output after a conditioning failure.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "reference.h"
#include "zor.h"

namespace {

using ref::Mat;
using ref::Model;
using ref::Vec;

const Model kModels[] = {
    {"mseee", false, false},
    {"msneee", false, true},
    {"msvvv", true, false},
    {"msnvvv", true, true}};

// All arguments of one M-step call, with the caller's storage.
struct Call {
  Model m;
  int n, p, G;
  Mat x, z;
  double eps = 0.0, hood = 0.0, Vinv = 0.003;
  Vec w, mu, Sigma, pro;

  Call(const Model& model, const Mat& x_, const Mat& z_, int G_)
      : m(model), n(x_.rows), p(x_.cols), G(G_), x(x_), z(z_),
        w(p, 0.0), mu(p * std::abs(G_), 0.0),
        Sigma(p * p * (model.vvv ? std::abs(G_) : 1), -9.0), pro(std::abs(G_) + 1, -1.0) {}

  void run() {
    if (!m.vvv && !m.noise)
      mseee_(x.data(), z.data(), &n, &p, &G, &eps, w.data(), &hood, mu.data(), Sigma.data(),
             pro.data());
    if (!m.vvv && m.noise)
      msneee_(x.data(), z.data(), &n, &p, &G, &eps, w.data(), &hood, mu.data(), Sigma.data(),
              pro.data(), &Vinv);
    if (m.vvv && !m.noise)
      msvvv_(x.data(), z.data(), &n, &p, &G, &eps, w.data(), &hood, mu.data(), Sigma.data(),
             pro.data());
    if (m.vvv && m.noise)
      msnvvv_(x.data(), z.data(), &n, &p, &G, &eps, w.data(), &hood, mu.data(), Sigma.data(),
              pro.data(), &Vinv);
  }
  // Slice k of Sigma (the one matrix for eee).
  Mat slice(int k) const {
    Mat S(p, p);
    const int off = m.vvv ? k * p * p : 0;
    for (int e = 0; e < p * p; ++e) S.v[e] = Sigma[off + e];
    return S;
  }
};

// U^T U from the upper triangle of F, written plainly.
Mat gram_of_upper(const Mat& F) {
  const int p = F.rows;
  Mat S(p, p);
  for (int i = 0; i < p; ++i)
    for (int j = 0; j < p; ++j)
      for (int l = 0; l <= std::min(i, j); ++l) S(i, j) += F(l, i) * F(l, j);
  return S;
}

Mat with_diagonal_shift(Mat F, double M) {
  for (int j = 0; j < F.rows; ++j) F(j, j) += M;
  return F;
}

void expect_matrix_near(const Mat& a, const Mat& b, double tol) {
  for (size_t e = 0; e < a.v.size(); ++e) EXPECT_TRUE(ref::near(a.v[e], b.v[e], tol)) << e;
}

// Weighted densities under the given covariances and the log-likelihood.
struct Densities {
  Mat t;
  double hood;
};
Densities densities(const Mat& x, const ref::Fit& f, const std::vector<Mat>& cov, const Vec* pro,
                    const double* noise, int G, double start) {
  Densities d{Mat(x.rows, G + (noise ? 1 : 0)), start};
  for (int i = 0; i < x.rows; ++i) {
    double total = noise ? *noise : 0.0;
    if (noise) d.t(i, G) = *noise;
    for (int k = 0; k < G; ++k) {
      d.t(i, k) = std::exp(ref::log_density(x, i, f.mu[k], cov[k])) * (pro ? (*pro)[k] : 1.0);
      total += d.t(i, k);
    }
    d.hood += std::log(total);
  }
  return d;
}

TEST(EllipsoidalMstep, EstimatesMatchWeightedScatter) {
  // Tolerances: 1e-12 relative for means and covariances (a Givens QR
  // against outer-product sums on covariances with condition number < 1e2),
  // 1e-11 for densities and log-likelihood (one more solve).
  const int n = 12, G = 2;
  for (int p : {1, 3}) {
    const Mat x = ref::clustered(n, p, G, 5);
    for (const Model& m : kModels) {
      for (bool equal : {false, true}) {
        SCOPED_TRACE(std::string(m.name) + " p=" + std::to_string(p) + (equal ? " equal" : ""));
        const int cols = G + (m.noise ? 1 : 0);
        const Mat z0 = ref::soft_start(n, G, cols);
        const ref::Fit f = ref::fit(x, z0, G, m.noise);
        Call c(m, x, z0, equal ? -G : G);
        c.run();
        EXPECT_EQ(c.G, G);
        for (int k = 0; k < G; ++k)
          for (int j = 0; j < p; ++j) EXPECT_TRUE(ref::near(c.mu[j + k * p], f.mu[k][j], 1e-12));
        Vec pro(cols);
        for (int k = 0; k < cols; ++k) pro[k] = ref::column_sum(z0, k) / n;
        for (int k = 0; k < cols; ++k) {
          if (equal) {
            EXPECT_EQ(c.pro[k], -1.0);
          } else if (k < G || m.noise) {
            EXPECT_TRUE(ref::near(c.pro[k], pro[k], 1e-15));
          }
        }
        std::vector<Mat> cov;
        for (int k = 0; k < G; ++k) cov.push_back(m.vvv ? f.cov[k] : f.pooled);
        for (int k = 0; k < (m.vvv ? G : 1); ++k) expect_matrix_near(c.slice(k), cov[k], 1e-12);
        // the last covariance formed stays in x's leading p-by-p block
        for (int i = 0; i < p; ++i)
          for (int j = 0; j < p; ++j) EXPECT_TRUE(ref::near(c.x(i, j), cov[G - 1](i, j), 1e-12));
        const double t0 = !m.noise ? 0.0 : equal ? c.Vinv : pro[G] * c.Vinv;
        const Densities d = densities(x, f, cov, equal ? nullptr : &pro, m.noise ? &t0 : nullptr, G,
                                      equal ? -n * std::log(static_cast<double>(cols)) : 0.0);
        for (size_t e = 0; e < d.t.v.size(); ++e) EXPECT_TRUE(ref::near(c.z.v[e], d.t.v[e], 1e-11));
        EXPECT_TRUE(ref::near(c.hood, d.hood, 1e-11));
        double rmin = ref::kBig;
        for (const Mat& S : cov) rmin = std::fmin(rmin, ref::ratio_of(ref::cholesky_diagonal(S)));
        EXPECT_TRUE(ref::near(c.eps, rmin * rmin, 1e-12));
      }
    }
  }
}

TEST(EllipsoidalMstep, FewerObservationsThanVariablesFormsSigmaInPlace) {
  // n = 2 < p = 3: x has no room for a p-by-p block and stays as passed.
  // The factor is singular, so the regularising mode is used; mseee_ and
  // msvvv_ undo the shift, so Sigma is the plain covariance (1e-12: the
  // shift added and removed costs an ulp of M on the diagonal).
  Mat x(2, 3);
  x.v = {1.0, 2.5, -1.0, 0.5, 3.0, 2.0};
  Mat z(2, 1, 1.0);
  for (const Model& m : {kModels[0], kModels[2]}) {
    SCOPED_TRACE(m.name);
    Call c(m, x, z, 1);
    c.eps = -1e-4;
    c.run();
    EXPECT_EQ(c.x.v, x.v);
    const ref::Fit f = ref::fit(x, z, 1, false);
    for (size_t e = 0; e < 9; ++e) EXPECT_NEAR(c.Sigma[e], f.pooled.v[e], 1e-12);
    EXPECT_EQ(c.eps, 0.0);  // the third diagonal element of the factor is exactly zero
  }
}

TEST(EllipsoidalMstep, EeeCheckingFailureLeavesFactorAndInputs) {
  // eps = 1: no ratio smin / (smax + 1) reaches 1, so the check always fails.
  const int n = 10, p = 3, G = 2;
  const Mat x = ref::clustered(n, p, G, 8);
  for (const Model& m : {kModels[0], kModels[1]}) {
    SCOPED_TRACE(m.name);
    const int cols = G + (m.noise ? 1 : 0);
    const Mat z0 = ref::soft_start(n, G, cols);
    const ref::Fit f = ref::fit(x, z0, G, m.noise);
    Call c(m, x, z0, G);
    c.eps = 1.0;
    c.run();
    EXPECT_EQ(c.hood, ref::kBig);
    const double r = ref::ratio_of(ref::cholesky_diagonal(f.pooled));
    EXPECT_TRUE(ref::near(c.eps, r * r, 1e-12));
    EXPECT_EQ(c.z.v, z0.v);
    EXPECT_EQ(c.x.v, x.v);
    for (int k = 0; k < G; ++k) EXPECT_TRUE(ref::near(c.pro[k], ref::column_sum(z0, k) / n, 1e-15));
    if (m.noise) {
      EXPECT_TRUE(ref::near(c.pro[G], ref::column_sum(z0, G) / n, 1e-15));
    }
    EXPECT_TRUE(ref::near(c.mu[p], f.mu[1][0], 1e-12));
    // upper triangle: the factor of the covariance; strict lower: the caller's
    const Mat F = c.slice(0);
    expect_matrix_near(gram_of_upper(F), f.pooled, 1e-12);
    for (int j = 0; j < p; ++j)
      for (int i = j + 1; i < p; ++i) EXPECT_EQ(F(i, j), -9.0);
  }
}

TEST(EllipsoidalMstep, VvvCheckingFailureKeepsPassingColumns) {
  // eps between the two components' squared ratios: component 1 (or 2)
  // passes and gets its densities, the other keeps its input weights.
  const int n = 12, p = 2, G = 2;
  Mat x = ref::clustered(n, p, G, 21);
  for (int i = 1; i < n; i += 2) x(i, 1) = 0.01 * x(i, 1) + 0.05 * x(i, 0);  // flat component 2
  for (const Model& m : {kModels[2], kModels[3]}) {
    SCOPED_TRACE(m.name);
    const int cols = G + (m.noise ? 1 : 0);
    Mat z0(n, cols);  // nearly hard weights, so component 2 stays flat
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < cols; ++k) z0(i, k) = k == i % 2 ? 0.96 : 0.04 / (cols - 1);
    const ref::Fit f = ref::fit(x, z0, G, m.noise);
    const double r1 = ref::ratio_of(ref::cholesky_diagonal(f.cov[0]));
    const double r2 = ref::ratio_of(ref::cholesky_diagonal(f.cov[1]));
    ASSERT_GT(r1, 2 * r2);
    const double bound = (r1 + r2) / 2;
    Call c(m, x, z0, G);
    c.eps = bound * bound;
    c.run();
    EXPECT_EQ(c.hood, ref::kBig);
    EXPECT_TRUE(ref::near(c.eps, r2 * r2, 1e-12));
    EXPECT_EQ(c.x.v, x.v);
    const double pro1 = ref::column_sum(z0, 0) / n;
    for (int i = 0; i < n; ++i) {
      EXPECT_TRUE(ref::near(c.z(i, 0), pro1 * std::exp(ref::log_density(x, i, f.mu[0], f.cov[0])),
                            1e-11));
      for (int k = 1; k < cols; ++k) EXPECT_EQ(c.z(i, k), z0(i, k));
    }
    if (m.noise) {
      EXPECT_TRUE(ref::near(c.pro[G], ref::column_sum(z0, G) / n, 1e-15));
    }
    for (int k = 0; k < G; ++k) expect_matrix_near(gram_of_upper(c.slice(k)), f.cov[k], 1e-12);
  }
}

TEST(EllipsoidalMstep, ZeroEpsFailsExactlyOnZeroDiagonal) {
  // Variable 2 constant at 5 and 0/1 weights over 4 rows each: every centred
  // entry of it is exactly 0, so U_22 = 0 exactly and eps = 0 fails.
  const int n = 8, p = 2, G = 2;
  Mat x(n, p), z(n, G + 1);
  for (int i = 0; i < n; ++i) {
    x(i, 0) = i * 0.75 - (i % 3);
    x(i, 1) = 5.0;
    z(i, i % 2) = 1.0;
  }
  for (const Model& m : kModels) {
    SCOPED_TRACE(m.name);
    Call c(m, x, z, G);
    c.run();
    EXPECT_EQ(c.hood, ref::kBig);
    EXPECT_EQ(c.eps, 0.0);
  }
  x(3, 1) = 5.5;  // one departure: the factor is regular, eps = 0 passes
  for (const Model& m : {kModels[0], kModels[1]}) {
    Call c(m, x, z, G);
    c.run();
    EXPECT_NE(c.hood, ref::kBig) << m.name;
  }
}

TEST(EllipsoidalMstep, RegularisingShiftsDiagonalToTarget) {
  // The factor U comes from a failing checking-mode call (the fold is the
  // same in both modes); the shift M = ((smax + 1) t - smin) / (1 - t) on
  // U's diagonal as stored is then applied here by hand. mseee_ and msvvv_
  // return the unshifted covariance, the noise variants the shifted one;
  // both compute the densities with the shifted factor, and eps returns
  // the unshifted r^2.
  const int n = 12, p = 3, G = 2;
  Mat x = ref::clustered(n, p, G, 3);
  for (int i = 0; i < n; ++i) x(i, 2) = 0.02 * x(i, 2) + x(i, 0);  // poorly conditioned
  const double t = 0.2;
  for (const Model& m : kModels) {
    SCOPED_TRACE(m.name);
    const int cols = G + (m.noise ? 1 : 0);
    const Mat z0 = ref::soft_start(n, G, cols);
    const ref::Fit f = ref::fit(x, z0, G, m.noise);
    Call probe(m, x, z0, G);
    probe.eps = 1.0;
    probe.run();
    ASSERT_EQ(probe.hood, ref::kBig);

    Call c(m, x, z0, G);
    c.eps = -t * t;
    c.run();
    std::vector<Mat> used, returned;
    double rmin = ref::kBig;
    for (int k = 0; k < (m.vvv ? G : 1); ++k) {
      const Mat U = probe.slice(k);
      Vec d(p);
      for (int j = 0; j < p; ++j) d[j] = U(j, j);
      double lo = ref::kBig, hi = 0.0;
      for (double e : d) lo = std::fmin(lo, std::fabs(e)), hi = std::fmax(hi, std::fabs(e));
      const double r = lo / (hi + 1.0);
      rmin = std::fmin(rmin, r);
      const double M = r < t ? ((hi + 1.0) * t - lo) / (1.0 - t) : 0.0;
      used.push_back(gram_of_upper(with_diagonal_shift(U, M)));
      returned.push_back(m.noise ? used.back() : gram_of_upper(U));
    }
    ASSERT_LT(rmin, t);  // at least one factor is shifted
    for (int k = 0; k < (m.vvv ? G : 1); ++k) expect_matrix_near(c.slice(k), returned[k], 1e-12);
    if (!m.vvv) used.push_back(used[0]);
    Vec pro(cols);
    for (int k = 0; k < cols; ++k) pro[k] = ref::column_sum(z0, k) / n;
    const double t0 = m.noise ? pro[G] * c.Vinv : 0.0;
    const Densities dn = densities(x, f, used, &pro, m.noise ? &t0 : nullptr, G, 0.0);
    for (size_t e = 0; e < dn.t.v.size(); ++e) EXPECT_TRUE(ref::near(c.z.v[e], dn.t.v[e], 1e-11));
    EXPECT_TRUE(ref::near(c.hood, dn.hood, 1e-11));
    EXPECT_TRUE(ref::near(c.eps, rmin * rmin, 1e-12));
  }
}

TEST(EllipsoidalMstep, TinyNegativeEpsLeavesGoodFactorAlone) {
  // eps = -1e-20: t = 1e-10, below any ratio here, so nothing is shifted and
  // the results equal the checking mode's with eps = 0, bit for bit.
  const int n = 10, p = 3, G = 2;
  const Mat x = ref::clustered(n, p, G, 4);
  for (const Model& m : kModels) {
    SCOPED_TRACE(m.name);
    const Mat z0 = ref::soft_start(n, G, G + 1);
    Call a(m, x, z0, G), b(m, x, z0, G);
    a.eps = -1e-20;
    a.run();
    b.run();
    EXPECT_EQ(a.Sigma, b.Sigma);
    EXPECT_EQ(a.z.v, b.z.v);
    EXPECT_EQ(a.hood, b.hood);
    EXPECT_EQ(a.eps, b.eps);
  }
}

TEST(EllipsoidalMstep, NanEpsDisablesTheCheckInEveryRoutine) {
  // A NaN bound fails no comparison: all four routines return the densities
  // and a finite log-likelihood (msvvv_ included, whose per-component test
  // "r_k > bound" would otherwise skip every component and report the input
  // weights as densities).
  const int n = 10, p = 2, G = 2;
  const Mat x = ref::clustered(n, p, G, 6);
  for (const Model& m : kModels) {
    SCOPED_TRACE(m.name);
    const Mat z0 = ref::soft_start(n, G, G + 1);
    Call a(m, x, z0, G), b(m, x, z0, G);
    a.eps = std::nan("");
    a.run();
    b.run();
    EXPECT_EQ(a.z.v, b.z.v);
    EXPECT_EQ(a.hood, b.hood);
  }
}

}  // namespace
