// EM routines meeee_, meneee_, mevvv_, menvvv_ against an EM loop written
// plainly in the test (outer-product covariances, Gaussian elimination), and
// their control values on every way out.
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
    {"meeee", false, false},
    {"meneee", false, true},
    {"mevvv", true, false},
    {"menvvv", true, true}};

// All arguments of one EM call, with the caller's storage.
struct Call {
  Model m;
  int n, p, G;
  Mat x, z;
  double eps = 1e-20, tol = 0.0, Vinv = 0.004;
  int maxi = 1;
  Vec mu, Sigma, pro, w, dens, mk, U;

  Call(const Model& model, const Mat& x_, const Mat& z_, int G_)
      : m(model), n(x_.rows), p(x_.cols), G(G_), x(x_), z(z_), mu(p * std::abs(G_), -1.0),
        Sigma(p * p, -9.0), pro(std::abs(G_) + 1, -1.0), w(p), dens(n * std::abs(G_)), mk(p),
        U(p * p) {}

  void run() {
    const double* xp = x.data();
    if (m.name == std::string("meeee"))
      meeee_(xp, z.data(), &n, &p, &G, &eps, &tol, &maxi, mu.data(), Sigma.data(), pro.data(),
             w.data());
    if (m.name == std::string("meneee"))
      meneee_(xp, z.data(), &n, &p, &G, &eps, &tol, &maxi, mu.data(), Sigma.data(), pro.data(),
              w.data(), &Vinv);
    if (m.name == std::string("mevvv"))
      mevvv_(xp, z.data(), &n, &p, &G, &eps, &tol, &maxi, dens.data(), mk.data(), U.data(),
             w.data());
    if (m.name == std::string("menvvv"))
      menvvv_(xp, z.data(), &n, &p, &G, &eps, &tol, &maxi, dens.data(), mk.data(), U.data(),
              w.data(), &Vinv);
  }
};

// The EM iteration in plain arithmetic, checking mode with bound sqrt(eps).
struct Reference {
  Mat z;
  int iterations = 1;
  double err;
  std::vector<double> ratios;  // r (eee) or min_k r_k (vvv) of each M-step
  ref::Fit last_fit;
};

Reference reference_em(const Model& m, const Mat& x, Mat z, int G, bool equal, double Vinv,
                       int maxi, double tol, double bound) {
  const int n = x.rows;
  Reference out;
  out.err = tol;
  double previous = ref::kBig / 2;
  for (;;) {
    const ref::Fit f = ref::fit(x, z, G, m.noise);
    out.last_fit = f;
    double r = ref::kBig;
    if (m.vvv) {
      for (int k = 0; k < G; ++k) r = std::fmin(r, ref::ratio_of(ref::cholesky_diagonal(f.cov[k])));
    } else {
      r = ref::ratio_of(ref::cholesky_diagonal(f.pooled));
    }
    out.ratios.push_back(r);
    if (bound >= r) break;
    const double noise = !m.noise ? 0.0 : equal ? Vinv : ref::column_sum(z, G) / n * Vinv;
    double L = 0.0;
    Mat next(n, z.cols);
    for (int i = 0; i < n; ++i) {
      double total = m.noise ? noise : 0.0;
      for (int k = 0; k < G; ++k) {
        const Mat& S = m.vvv ? f.cov[k] : f.pooled;
        next(i, k) = std::exp(ref::log_density(x, i, f.mu[k], S)) * (equal ? 1.0 : f.s[k] / n);
        total += next(i, k);
      }
      if (m.noise) next(i, G) = noise;
      for (int k = 0; k < z.cols; ++k) next(i, k) /= total;
      L += std::log(total);  // no -n log G with equal proportions
    }
    z = next;
    out.z = z;
    out.err = std::fabs(previous - L) / (1.0 + std::fabs(L));
    if (out.err <= tol || out.iterations >= maxi) break;
    ++out.iterations;
    previous = L;
  }
  out.z = z;  // the last E-step's probabilities, or the start
  return out;
}

Mat gram_of_upper(const Vec& F, int p) {
  Mat S(p, p);
  for (int i = 0; i < p; ++i)
    for (int j = 0; j < p; ++j)
      for (int l = 0; l <= std::min(i, j); ++l) S(i, j) += F[l + i * p] * F[l + j * p];
  return S;
}

TEST(EllipsoidalEm, MatchesReferenceLoopOnEveryWayOut) {
  // Tolerances: z 1e-9 absolute and tol 1e-9 relative after up to eight iterations
  // (rounding differences between Givens and outer-product covariances grow
  // mildly through the iterations); eps 1e-10 relative.
  // Two clusters 6 apart along variable 1, long along variable 2: as EM
  // separates them from a vague start, the between-cluster spread
  // leaves the covariances and their ratios fall.
  const int n = 30, p = 2, G = 2;
  Mat x(n, p);
  ref::Random rng(17);
  for (int i = 0; i < n; ++i) {
    x(i, 0) = 6.0 * (i % 2) + 0.5 * rng.normal();
    x(i, 1) = 10.0 * rng.normal() + 0.3 * x(i, 0);
  }
  for (const Model& m : kModels) {
    for (bool equal : {false, true}) {
      const int cols = G + (m.noise ? 1 : 0);
      Mat z0(n, cols);
      for (int i = 0; i < n; ++i)
        for (int k = 0; k < cols; ++k)
          z0(i, k) = k == G ? 0.02 : (k == i % 2 ? 0.7 : 0.3) * (m.noise ? 0.98 : 1.0);
      // A free run gives the ratio of each M-step; a bound between the first
      // ratio and the first later one below it stops the loop there.
      const int limit = 8;
      const Reference free = reference_em(m, x, z0, G, equal, 0.004, limit, 0.0, 1e-10);
      size_t j = 1;
      while (j < free.ratios.size() && free.ratios[j] >= free.ratios[0]) ++j;
      ASSERT_LT(j + 1, free.ratios.size()) << m.name;
      const double stop_bound = (free.ratios[0] + free.ratios[j]) / 2;
      for (double bound : {1e-10, stop_bound}) {
        SCOPED_TRACE(std::string(m.name) + (equal ? " equal" : "") + " bound " +
                     std::to_string(bound));
        const Reference r = reference_em(m, x, z0, G, equal, 0.004, limit, 0.0, bound);
        Call c(m, x, z0, equal ? -G : G);
        c.eps = bound * bound;
        c.maxi = limit;
        c.run();
        EXPECT_EQ(c.G, G);
        EXPECT_EQ(c.maxi, r.iterations);
        EXPECT_TRUE(ref::near(c.tol, r.err, 1e-9)) << c.tol << " vs " << r.err;
        for (size_t e = 0; e < c.z.v.size(); ++e) EXPECT_NEAR(c.z.v[e], r.z.v[e], 1e-9);
        // eps: meeee_ and menvvv_ the smallest ratio of all M-steps,
        // meneee_ and mevvv_ that of the last one.
        double expected = r.ratios.back();
        if (m.name == std::string("meeee") || m.name == std::string("menvvv"))
          for (double q : r.ratios) expected = std::fmin(expected, q);
        EXPECT_TRUE(ref::near(c.eps, expected * expected, 1e-10)) << c.eps;
        if (bound == stop_bound) {  // a failure is recognised by eps <= its entry value
          EXPECT_EQ(c.maxi, static_cast<int>(j) + 1);
          EXPECT_LE(c.eps, bound * bound);
        }
        if (m.vvv) continue;
        // eee: mu, pro and the factor of the last M-step; pro(G+1) untouched.
        const ref::Fit& f = r.last_fit;
        for (int k = 0; k < G; ++k) {
          for (int j = 0; j < p; ++j) EXPECT_NEAR(c.mu[j + k * p], f.mu[k][j], 1e-9);
          EXPECT_EQ(c.pro[k] == -1.0, equal);
          if (!equal) {
            EXPECT_NEAR(c.pro[k], f.s[k] / n, 1e-9);
          }
        }
        EXPECT_EQ(c.pro[G], -1.0);
        const Mat S = gram_of_upper(c.Sigma, p);
        for (int e = 0; e < p * p; ++e) EXPECT_NEAR(S.v[e], f.pooled.v[e], 1e-9);
        EXPECT_EQ(c.Sigma[1], -9.0);  // strict lower triangle untouched
      }
    }
  }
}

TEST(EllipsoidalEm, EpsReportsSmallestOrLastRatio) {
  // Round clusters 8 apart along variable 1, started from weights 0.75 /
  // 0.25 that only lean towards them: the first covariances are long and
  // thin (they hold part of the between-cluster spread), later ones round.
  // So the smallest ratio (meeee_, menvvv_) is the first one and differs
  // from the last (meneee_, mevvv_).
  const int n = 40, p = 2, G = 2;
  Mat x(n, p);
  ref::Random rng(5);
  for (int i = 0; i < n; ++i) {
    x(i, 0) = 8.0 * (i % 2) + rng.normal();
    x(i, 1) = rng.normal();
  }
  for (const Model& m : kModels) {
    SCOPED_TRACE(m.name);
    const int cols = G + (m.noise ? 1 : 0);
    Mat z0(n, cols);
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < cols; ++k)
        z0(i, k) = k == G ? 0.02 : (k == i % 2 ? 0.75 : 0.25) * (m.noise ? 0.98 : 1);
    const Reference r = reference_em(m, x, z0, G, false, 0.004, 10, 0.0, 1e-10);
    double smallest = ref::kBig;
    for (double q : r.ratios) smallest = std::fmin(smallest, q);
    ASSERT_LT(smallest, 0.5 * r.ratios.back());
    Call c(m, x, z0, G);
    c.maxi = 10;
    c.run();
    const bool over_all = m.name == std::string("meeee") || m.name == std::string("menvvv");
    const double expected = over_all ? smallest : r.ratios.back();
    EXPECT_TRUE(ref::near(c.eps, expected * expected, 1e-10)) << c.eps;
  }
}

TEST(EllipsoidalEm, ConvergesWithinTolerance) {
  const int n = 40, p = 3, G = 2;
  const Mat x = ref::clustered(n, p, G, 23);
  for (const Model& m : kModels) {
    SCOPED_TRACE(m.name);
    const Mat z0 = ref::soft_start(n, G, G + (m.noise ? 1 : 0));
    Call c(m, x, z0, G);
    c.tol = 1e-8;
    c.maxi = 500;
    c.run();
    EXPECT_LT(c.maxi, 500);
    EXPECT_LE(c.tol, 1e-8);
    const Reference r = reference_em(m, x, z0, G, false, c.Vinv, 500, 1e-8, 1e-10);
    EXPECT_EQ(c.maxi, r.iterations);
  }
}

TEST(EllipsoidalEm, ControlArguments) {
  const int n = 20, p = 2, G = 2;
  const Mat x = ref::clustered(n, p, G, 31);
  for (const Model& m : kModels) {
    SCOPED_TRACE(m.name);
    const Mat z0 = ref::soft_start(n, G, G + (m.noise ? 1 : 0));
    {  // maxi = 0: nothing at all is written
      Call c(m, x, z0, -G);
      c.eps = -2.0;
      c.tol = -1.0;
      c.maxi = 0;
      c.run();
      EXPECT_EQ(c.z.v, z0.v);
      EXPECT_EQ(c.G, -G);
      EXPECT_EQ(c.eps, -2.0);
      EXPECT_EQ(c.tol, -1.0);
      EXPECT_EQ(c.maxi, 0);
      EXPECT_EQ(c.Sigma, Vec(p * p, -9.0));
    }
    {  // tol = -1 is clamped to 0: the loop runs to maxi
      Call c(m, x, z0, G);
      c.tol = -1.0;
      c.maxi = 3;
      c.run();
      EXPECT_EQ(c.maxi, 3);
      const Reference r = reference_em(m, x, z0, G, false, c.Vinv, 3, 0.0, 1e-10);
      EXPECT_TRUE(ref::near(c.tol, r.err, 1e-9)) << c.tol << " vs " << r.err;
    }
    {  // maxi = 1: one M-step and one E-step; err measured from BIG/2
      Call c(m, x, z0, G);
      c.maxi = 1;
      c.run();
      EXPECT_EQ(c.maxi, 1);
      EXPECT_GT(c.tol, 1e300);
    }
  }
}

TEST(EllipsoidalEm, ZeroEpsStopsOnlyOnZeroDiagonalAndMevvvNeverStops) {
  // Variable 2 constant with 0/1 weights over 4 rows per component: every
  // factor has U_22 = 0 exactly, r = 0. With eps = 0 meeee_, meneee_ and
  // menvvv_ check (0 >= 0: stop in iteration 1, z as supplied, tol the
  // clamped entry value); mevvv_ regularises with target 0 and runs on.
  const int n = 8, p = 2, G = 2;
  Mat x(n, p), z0(n, G + 1);
  for (int i = 0; i < n; ++i) {
    x(i, 0) = i * 0.75 - (i % 3);
    x(i, 1) = 5.0;
    z0(i, i % 2) = 1.0;
  }
  for (const Model& m : kModels) {
    for (double tol : {-3.0, 1e-5}) {
      SCOPED_TRACE(std::string(m.name) + " tol " + std::to_string(tol));
      Call c(m, x, z0, G);
      c.eps = 0.0;
      c.tol = tol;
      c.maxi = 2;
      c.run();
      if (m.name == std::string("mevvv")) {  // z is overwritten (by NaNs: log 0 densities)
        EXPECT_EQ(c.maxi, 2);
        EXPECT_NE(c.z.v, z0.v);
        continue;
      }
      EXPECT_EQ(c.eps, 0.0);
      EXPECT_EQ(c.maxi, 1);
      EXPECT_EQ(c.tol, tol < 0 ? 0.0 : tol);
      EXPECT_EQ(c.z.v, z0.v);
    }
  }
}

TEST(EllipsoidalEm, OneIterationIsTheMstepThenNormalisation) {
  // In the regularising mode (eps = -0.04, target t = 0.2, above the ratio of
  // these poorly conditioned data) one EM iteration must give the rows of
  // the M-step's shifted densities scaled to sum 1: the same fold, shift and
  // solve (1e-14: only the row scaling differs in form).
  const int n = 14, p = 3, G = 2;
  Mat x = ref::clustered(n, p, G, 9);
  for (int i = 0; i < n; ++i) x(i, 2) = 0.02 * x(i, 2) + x(i, 0);
  for (const Model& m : kModels) {
    SCOPED_TRACE(m.name);
    const int cols = G + (m.noise ? 1 : 0);
    const Mat z0 = ref::soft_start(n, G, cols);
    Call c(m, x, z0, G);
    c.eps = -0.04;
    c.maxi = 1;
    c.run();
    EXPECT_LT(c.eps, 0.04);  // the unshifted ratio was below the target

    Mat xs = x, zs = z0;
    int nn = n, pp = p, GG = G;
    double eps = -0.04, hood = 0.0, Vinv = c.Vinv;
    Vec w(p), mu(p * G), Sigma(p * p * G), pro(G + 1);
    if (!m.vvv && !m.noise) mseee_(xs.data(), zs.data(), &nn, &pp, &GG, &eps, w.data(), &hood,
                                   mu.data(), Sigma.data(), pro.data());
    if (!m.vvv && m.noise) msneee_(xs.data(), zs.data(), &nn, &pp, &GG, &eps, w.data(), &hood,
                                   mu.data(), Sigma.data(), pro.data(), &Vinv);
    if (m.vvv && !m.noise) msvvv_(xs.data(), zs.data(), &nn, &pp, &GG, &eps, w.data(), &hood,
                                  mu.data(), Sigma.data(), pro.data());
    if (m.vvv && m.noise) msnvvv_(xs.data(), zs.data(), &nn, &pp, &GG, &eps, w.data(), &hood,
                                  mu.data(), Sigma.data(), pro.data(), &Vinv);
    for (int i = 0; i < n; ++i) {
      double total = 0.0;
      for (int k = 0; k < cols; ++k) total += zs(i, k);
      for (int k = 0; k < cols; ++k) EXPECT_NEAR(c.z(i, k), zs(i, k) / total, 1e-14);
    }
  }
}

TEST(EllipsoidalEm, MevvvModesAgreeWhenNothingIsShiftedOrStopped) {
  // eps = 0 and eps = -1e-20 regularise without shifting (targets 0 and
  // 1e-10 lie below the ratios), writing the terms straight into z; eps =
  // 1e-20 checks and goes through dens; a NaN eps checks with a bound that
  // every component passes (so dens is filled, never read stale). All four
  // give the same z.
  const int n = 24, p = 2, G = 3;
  const Mat x = ref::clustered(n, p, G, 41);
  const Mat z0 = ref::soft_start(n, G, G);
  std::vector<Vec> results;
  for (double eps : {0.0, -1e-20, 1e-20, std::nan("")}) {
    Call c(kModels[2], x, z0, G);
    c.eps = eps;
    c.maxi = 5;
    c.run();
    EXPECT_EQ(c.maxi, 5);
    results.push_back(c.z.v);
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
  EXPECT_EQ(results[0], results[3]);
}

}  // namespace
