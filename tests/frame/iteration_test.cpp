#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "frame/iteration.h"

namespace {

struct Outcome {
  int iterations;
  double err;
};

// Feeds the log-likelihoods of successive E-steps until the control says
// stop, then returns what it writes back.
Outcome drive(double tol, int maxi, const std::vector<double>& logliks) {
  zor::EmIteration em(tol, maxi, DBL_MAX);
  for (double L : logliks) {
    if (em.converged_or_done(L)) break;
  }
  double t = -1;
  int m = -1;
  em.write_back(&t, &m);
  return {m, t};
}

TEST(EmControl, ConvergenceLimitAndRelativeChange) {
  const double nan = std::nan("");
  struct Case {
    double tol;
    int maxi;
    std::vector<double> logliks;
    Outcome expected;
  };
  const Case cases[] = {
      // err = |L_prev - L| / (1 + |L|); the first change is from BIG/2.
      {1e-6, 10, {-100, -50, -49.999999}, {3, std::fabs(-50 + 49.999999) / (1 + 49.999999)}},
      {1e-6, 2, {-100, -50, -49.999999}, {2, 50.0 / 51}},  // the limit stops first
      {0.5, 10, {0, 1}, {2, 0.5}},                         // equality converges
      {0.0, 10, {3, 3}, {2, 0.0}},                         // zero tolerance, zero change
      {1.0, 3, {0, nan, nan}, {3, nan}},  // a NaN change never converges
      {1e-3, 1, {-5}, {1, DBL_MAX / 2 / 6}},
  };
  for (const auto& c : cases) {
    const Outcome o = drive(c.tol, c.maxi, c.logliks);
    EXPECT_EQ(o.iterations, c.expected.iterations);
    if (std::isnan(c.expected.err)) {
      EXPECT_TRUE(std::isnan(o.err));
    } else {
      EXPECT_NEAR(o.err, c.expected.err, 1e-15 * c.expected.err);
    }
  }
}

TEST(EmControl, StopBeforeAnyEstepAndClamps) {
  // No E-step: tol comes back as given (or as the value the caller chose),
  // maxi as 1.
  EXPECT_EQ(drive(1e-5, 7, {}).err, 1e-5);
  EXPECT_EQ(drive(1e-5, 7, {}).iterations, 1);
  zor::EmIteration em(0.0, 7, DBL_MAX, -3.0);
  EXPECT_EQ(em.err(), -3.0);
  EXPECT_EQ(em.previous_loglik(), DBL_MAX / 2);
  EXPECT_FALSE(zor::em_runs(0));
  EXPECT_TRUE(zor::em_runs(1));
  EXPECT_EQ(zor::clamped_at_zero(-2.0), 0.0);
  EXPECT_EQ(zor::clamped_at_zero(std::nan("")), 0.0);
  EXPECT_EQ(zor::clamped_at_zero(0.25), 0.25);
}

}  // namespace
