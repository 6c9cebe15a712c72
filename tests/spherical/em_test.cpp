#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "spherical/reference.h"
#include "testing.h"
#include "zor.h"

namespace {

using zor_test::Sample;
using zor_test::has_noise;
using zor_test::kBig;
using zor_test::per_component;
using zor_test::Spherical;

constexpr double kSentinel = -777.0;
const Spherical kModels[] = {Spherical::ei, Spherical::vi, Spherical::nei, Spherical::nvi};

struct Call {
  std::vector<double> z, w, mu, pro;
  int G;
  double eps, tol;
  int maxi;
};

// Runs the EM routine of model m; w, mu and pro start as sentinels.
Call run(Spherical m, const Sample& d, std::vector<double> z, int G, double eps, double tol,
         int maxi, double Vinv) {
  const int g = G < 0 ? -G : G;
  Call c{std::move(z), std::vector<double>(d.n * g, kSentinel), std::vector<double>(d.p, kSentinel),
         std::vector<double>(g + 1, kSentinel), G, eps, tol, maxi};
  int n = d.n, p = d.p;
  switch (m) {
    case Spherical::ei:
      meei_(d.x.data(), c.z.data(), &n, &p, &c.G, &c.eps, &c.tol, &c.maxi, c.w.data(), c.mu.data(),
            c.pro.data());
      break;
    case Spherical::vi:
      mevi_(d.x.data(), c.z.data(), &n, &p, &c.G, &c.eps, &c.tol, &c.maxi, c.w.data(), c.mu.data());
      break;
    case Spherical::nei:
      menei_(d.x.data(), c.z.data(), &n, &p, &c.G, &c.eps, &c.tol, &c.maxi, c.w.data(),
             c.mu.data(), c.pro.data(), &Vinv);
      break;
    case Spherical::nvi:
      menvi_(d.x.data(), c.z.data(), &n, &p, &c.G, &c.eps, &c.tol, &c.maxi, c.w.data(),
             c.mu.data(), &Vinv);
      break;
  }
  return c;
}

// Three well-separated clusters of unequal spread in the plane (20 points
// each) and six scattered background points, with a vague start: each row's
// probabilities lean towards its true cluster, plus a noise column for the
// noise models.
struct Problem {
  int G = 3;
  double Vinv = 1.0 / 400;  // the background square is 20 by 20
  Sample d{66, 2, std::vector<double>(132)};
  Problem() {
    const double centre[3][2] = {{0, 0}, {8, 1}, {2, 9}};
    const double spread[3] = {1.0, 0.5, 1.5};
    zor_test::Random rng(21);
    for (int i = 0; i < d.n; ++i) {
      for (int j = 0; j < 2; ++j) {
        d.x[i + d.n * j] = i < 60 ? centre[i % 3][j] + spread[i % 3] * rng.normal()
                                  : -6 + 20 * rng.uniform();
      }
    }
  }
  std::vector<double> start(bool noise) const {
    const int cols = G + (noise ? 1 : 0);
    std::vector<double> z(d.n * cols);
    for (int i = 0; i < d.n; ++i) {
      for (int k = 0; k < G; ++k) z[i + k * d.n] = (i < 60 && i % 3 == k) ? 0.5 : 0.2;
      if (noise) z[i + G * d.n] = 0.1;
      double s = 0;
      for (int k = 0; k < cols; ++k) s += z[i + k * d.n];
      for (int k = 0; k < cols; ++k) z[i + k * d.n] /= s;
    }
    return z;
  }
};

// Bound passed for each model's stopping mode (a tiny positive floor that
// no variance reaches) and for its in-place mode.
double stopping_bound(Spherical) { return 1e-12; }
double in_place_bound(Spherical m) { return m == Spherical::ei ? 0.0 : -1e-12; }

// z and the parameters: sums of the same terms in another order, carried
// through iterations: 1e-9. err compares differences of log-likelihoods of
// size ~300 that agree to ~1e-13 relative: 1e-10 absolute.
TEST(SphericalEm, MatchesAnEmLoopWrittenFromTheMathematics) {
  const Problem pb;
  for (const Spherical m : kModels) {
    for (const bool equal : {false, true}) {
      for (const bool stopping : {true, false}) {
        SCOPED_TRACE(testing::Message() << "model " << static_cast<int>(m) << " equal " << equal
                                        << " stopping " << stopping);
        const auto z0 = pb.start(has_noise(m));
        const double eps = stopping ? stopping_bound(m) : in_place_bound(m);
        const auto c = run(m, pb.d, z0, equal ? -pb.G : pb.G, eps, 1e-8, 200, pb.Vinv);
        const auto r = zor_test::em(m, pb.d, z0, pb.G, equal, pb.Vinv, 1e-8, 200, 0, 0);
        EXPECT_EQ(c.G, pb.G);
        EXPECT_EQ(c.maxi, r.iterations);
        EXPECT_GT(r.iterations, 3);
        EXPECT_LE(r.err, 1e-8);  // converged, not stopped by the limit
        EXPECT_NEAR(c.tol, r.err, 1e-10);
        EXPECT_NEAR(c.eps, r.measure, 1e-9 * r.measure);
        for (size_t i = 0; i < z0.size(); ++i) EXPECT_NEAR(c.z[i], r.z[i], 1e-9) << i;
        for (int j = 0; j < pb.d.p; ++j)  // the mean of the last component only
          EXPECT_NEAR(c.mu[j], r.last.mu[j + (pb.G - 1) * pb.d.p], 1e-9);
        const bool pro_written = !equal && !per_component(m);
        for (int k = 0; k < pb.G; ++k)
          EXPECT_NEAR(c.pro[k], pro_written ? r.last.pro[k] : kSentinel, 1e-9);
        EXPECT_EQ(c.pro[pb.G], kSentinel);  // the noise proportion is never stored
        // The in-place mode leaves w alone.
        if (!stopping) {
          EXPECT_EQ(c.w, std::vector<double>(c.w.size(), kSentinel));
        }
      }
    }
  }
}

TEST(SphericalEm, IterationLimitBelowOneWritesNothing) {
  const Problem pb;
  for (const Spherical m : kModels) {
    for (const int maxi : {0, -4}) {
      const auto z0 = pb.start(has_noise(m));
      const auto c = run(m, pb.d, z0, -3, -2.5, -1.0, maxi, pb.Vinv);
      EXPECT_EQ(c.z, z0);
      EXPECT_EQ(c.G, -3);
      EXPECT_EQ(c.eps, -2.5);
      EXPECT_EQ(c.tol, -1.0);
      EXPECT_EQ(c.maxi, maxi);
      for (const auto* v : {&c.w, &c.mu, &c.pro})
        EXPECT_EQ(*v, std::vector<double>(v->size(), kSentinel));
    }
  }
}

TEST(SphericalEm, DegeneracyStopInTheFirstIterationKeepsTheStart) {
  // A floor above every variance: the first M-step stops the loop. tol
  // returns its clamped entry value (no E-step produced a change).
  const Problem pb;
  for (const Spherical m : kModels) {
    for (const double tol : {1e-5, -1.0}) {
      const auto z0 = pb.start(has_noise(m));
      const auto c = run(m, pb.d, z0, pb.G, 1e3, tol, 50, pb.Vinv);
      const auto par = zor_test::mstep(m, pb.d, z0, pb.G);
      double smallest = par.sigsq[0];
      for (double v : par.sigsq) smallest = std::fmin(smallest, v);
      EXPECT_EQ(c.z, z0);
      EXPECT_EQ(c.maxi, 1);
      EXPECT_EQ(c.tol, tol < 0 ? 0.0 : tol);
      EXPECT_NEAR(c.eps, smallest, 1e-12 * smallest);
      for (int j = 0; j < pb.d.p; ++j)
        EXPECT_NEAR(c.mu[j], par.mu[j + (pb.G - 1) * pb.d.p], 1e-12 * (1 + std::fabs(c.mu[j])));
    }
  }
}

TEST(SphericalEm, DegeneracyStopLaterReturnsTheProbabilitiesOfThePreviousIteration) {
  // The variances shrink from the vague start. A floor at the variance
  // measure of iteration 3 stops there; z, tol and every output but maxi and
  // eps are those of a run limited to 2 iterations with the same floor.
  const Problem pb;
  for (const Spherical m : kModels) {
    SCOPED_TRACE(static_cast<int>(m));
    const auto z0 = pb.start(has_noise(m));
    const auto third = zor_test::em(m, pb.d, z0, pb.G, false, pb.Vinv, 0, 3, 0, 0);
    ASSERT_EQ(third.iterations, 3);
    // Just above the reference value, so that rounding cannot move the stop.
    const double floor = third.measure * (1 + 1e-9);
    const auto one = zor_test::em(m, pb.d, z0, pb.G, false, pb.Vinv, 0, 1, 0, 0);
    const auto two = zor_test::em(m, pb.d, z0, pb.G, false, pb.Vinv, 0, 2, 0, 0);
    ASSERT_GT(one.measure, floor);  // iterations 1 and 2 stay above it
    ASSERT_GT(two.measure, floor);
    const auto stopped = run(m, pb.d, z0, pb.G, floor, 0.0, 50, pb.Vinv);
    const auto limited = run(m, pb.d, z0, pb.G, floor, 0.0, 2, pb.Vinv);
    EXPECT_EQ(stopped.maxi, 3);
    EXPECT_EQ(stopped.z, limited.z);
    EXPECT_EQ(stopped.tol, limited.tol);
    EXPECT_LE(stopped.eps, floor);
    EXPECT_NEAR(stopped.eps, third.measure, 1e-9 * floor);
    for (size_t i = 0; i < z0.size(); ++i) EXPECT_NEAR(stopped.z[i], two.z[i], 1e-12);
  }
}

TEST(SphericalEm, NegativeToleranceIteratesToTheLimit) {
  const Problem pb;
  for (const Spherical m : kModels) {
    const auto c = run(m, pb.d, pb.start(has_noise(m)), pb.G, 1e-12, -1.0, 7, pb.Vinv);
    EXPECT_EQ(c.maxi, 7);
    EXPECT_GT(c.tol, 0.0);
  }
}

TEST(SphericalEm, FloorModes) {
  // Four observations at two points, each its own component: every variance
  // is 0 from the first M-step on.
  const Sample d{4, 1, {0, 0, 5, 5}};
  const std::vector<double> hard = {1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0};
  const double Vinv = 0.1;
  const double nan = std::nan("");
  struct Case {
    Spherical model;
    double eps;
    int maxi_out;    // 1: stopped by degeneracy in the first M-step
    double eps_out;  // NaN: not a number
  };
  const Case cases[] = {
      {Spherical::nei, 0.0, 1, 0.0},    // eps = 0 is a bound for menei_ ...
      {Spherical::ei, 0.0, 5, nan},     // ... but no test for meei_
      {Spherical::ei, -3.0, 5, nan},    // clamped to 0: no test either
      {Spherical::vi, 0.0, 5, kBig},    // eps <= 0: floored at 0 (none), no stop; NaN
                                        // variances leave the running minimum at BIG
      {Spherical::nvi, 1e-300, 1, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.model));
    const int cols = has_noise(c.model) ? 3 : 2;
    const std::vector<double> z0(hard.begin(), hard.begin() + 4 * cols);
    const auto out = run(c.model, d, z0, 2, c.eps, 0.0, 5, Vinv);
    EXPECT_EQ(out.maxi, c.maxi_out);
    if (std::isnan(c.eps_out)) {
      EXPECT_TRUE(std::isnan(out.eps));
    } else {
      EXPECT_EQ(out.eps, c.eps_out);
    }
    if (c.maxi_out == 1) {
      EXPECT_EQ(out.z, z0);
    } else {  // 0/0 in the densities, unguarded: NaN from the first E-step on
      EXPECT_TRUE(std::isnan(out.z[0]));
    }
  }
  // mevi_ with eps = -3: densities use variance 3 while the estimates are 0;
  // z then is the E-step at variance 3, and eps returns the estimate 0.
  const auto out = run(Spherical::vi, d, {1, 1, 0, 0, 0, 0, 1, 1}, 2, -3.0, 0.0, 1, Vinv);
  const double near_own = std::exp(0.0), far = std::exp(-0.5 * 25 / 3);
  EXPECT_EQ(out.eps, 0.0);
  EXPECT_NEAR(out.z[0], near_own / (near_own + far), 1e-15);
  EXPECT_NEAR(out.z[4], far / (near_own + far), 1e-15);
}

// From the z an EM routine returns, the M-step followed by the E-step of the
// same model gives z back to within the change of one more iteration. The
// log-likelihood is flat at the optimum (its change is of the order of the
// square of the parameters' change): at a relative change of 1e-15 the
// slowest model here (ei with noise) still moves z by ~1e-7 per iteration,
// hence 1e-6.
TEST(SphericalEm, MstepThenEstepOfTheReturnedProbabilitiesGivesThemBack) {
  const Problem pb;
  for (const Spherical m : kModels) {
    for (const bool equal : {false, true}) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(m) << " equal " << equal);
      const int G = equal ? -pb.G : pb.G;
      const auto c = run(m, pb.d, pb.start(has_noise(m)), G, 1e-12, 1e-15, 5000, pb.Vinv);
      ASSERT_LT(c.maxi, 5000);
      std::vector<double> z = c.z, mu(pb.d.p * pb.G), sigsq(pb.G), pro(pb.G + 1);
      int n = pb.d.n, p = pb.d.p, g = G;
      double hood = 0;
      switch (m) {
        case Spherical::ei:
          msei_(pb.d.x.data(), z.data(), &n, &p, &g, &hood, mu.data(), sigsq.data(), pro.data());
          g = G, hood = 0;
          esei_(pb.d.x.data(), mu.data(), sigsq.data(), pro.data(), &n, &p, &g, z.data(), &hood);
          break;
        case Spherical::vi:
          msvi_(pb.d.x.data(), z.data(), &n, &p, &g, &hood, mu.data(), sigsq.data(), pro.data());
          g = G, hood = 0;
          esvi_(pb.d.x.data(), mu.data(), sigsq.data(), pro.data(), &n, &p, &g, z.data(), &hood);
          break;
        case Spherical::nei:
          msnei_(pb.d.x.data(), z.data(), &n, &p, &g, &hood, mu.data(), sigsq.data(), pro.data(),
                 &pb.Vinv);
          g = G, hood = 0;
          esnei_(pb.d.x.data(), mu.data(), sigsq.data(), pro.data(), &n, &p, &g, z.data(), &hood,
                 &pb.Vinv);
          break;
        case Spherical::nvi:
          msnvi_(pb.d.x.data(), z.data(), &n, &p, &g, &hood, mu.data(), sigsq.data(), pro.data(),
                 &pb.Vinv);
          g = G, hood = 0;
          esnvi_(pb.d.x.data(), mu.data(), sigsq.data(), pro.data(), &n, &p, &g, z.data(), &hood,
                 &pb.Vinv);
          break;
      }
      for (size_t i = 0; i < z.size(); ++i) EXPECT_NEAR(z[i], c.z[i], 1e-6) << i;
    }
  }
}

}  // namespace
