// Where the diagonal models coincide with other models of the library: one
// variable (the spherical models), equal variances within each component
// (vi; and ei when they are equal throughout), and one component (the
// single-component diagonal fit).
#include <gtest/gtest.h>

#include <cmath>

#include "diagonal/reference.h"

namespace {

using namespace zor_test;

template <class C>
void set_data(C& c, const Sample& s) {
  for (size_t e = 0; e < s.x.size(); ++e) c.x[e] = s.x[e];
}

// vvi's E-step with sigsq(j,k) = sigma_k is vi's; eei's with every
// variance sigma is ei's.
TEST(DiagonalIdentities, EqualVariancesAreTheSphericalEsteps) {
  const int n = 40, p = 3, g = 2;
  const Sample s = sample(n, p, g, 9);
  const Vec mu = {0.0, 1.0, -1.0, 4.0, -4.0, 4.0}, pro = {0.3, 0.7};
  calls::esvvi d(n, p, g);
  calls::esvi v(n, p, g);
  calls::eseei de(n, p, g);
  calls::esei e(n, p, g);
  set_data(d, s), set_data(v, s), set_data(de, s), set_data(e, s);
  for (int k = 0; k < g; ++k) {
    v.sigsq[k] = 0.8 + k, v.pro[k] = d.pro[k] = e.pro[k] = de.pro[k] = pro[k];
    for (int j = 0; j < p; ++j) d.sigsq[j + k * p] = 0.8 + k, de.sigsq[j + k * p] = 1.3;
  }
  e.sigsq[0] = 1.3;
  for (size_t q = 0; q < mu.size(); ++q) d.mu[q] = v.mu[q] = e.mu[q] = de.mu[q] = mu[q];
  d.run(), v.run(), de.run(), e.run();
  EXPECT_NEAR(d.hood, v.hood, 1e-12 * std::fabs(v.hood));
  EXPECT_NEAR(de.hood, e.hood, 1e-12 * std::fabs(e.hood));
  for (int q = 0; q < n * g; ++q) {
    EXPECT_NEAR(d.z[q], v.z[q], 1e-14);
    EXPECT_NEAR(de.z[q], e.z[q], 1e-14);
  }
}

// With p = 1, vvi and vei are vi, eei and evi are ei (the M-steps' means,
// variances and log-likelihoods).
TEST(DiagonalIdentities, OneVariableIsSpherical) {
  const int n = 50, p = 1, g = 3;
  const Sample s = sample(n, p, g, 4);
  const Vec z = probabilities(n, g, 0.0, 8);
  calls::msvi vi(n, p, g);
  calls::msei ei(n, p, g);
  set_data(vi, s), set_data(ei, s);
  for (size_t e = 0; e < z.size(); ++e) vi.z[e] = ei.z[e] = z[e];
  vi.run(), ei.run();
  const auto check = [&](auto c, bool varying) {
    set_data(c, s);
    for (size_t e = 0; e < z.size(); ++e) c.z[e] = z[e];
    c.run();
    const double L = varying ? vi.hood : ei.hood;
    EXPECT_NEAR(c.hood, L, 1e-12 * std::fabs(L));
    for (int k = 0; k < g; ++k) {
      EXPECT_NEAR(c.mu[k], vi.mu[k], 1e-13);
      const double v = varying ? vi.sigsq[k] : ei.sigsq[0];
      EXPECT_NEAR(c.sigsq[k], v, 1e-13 * v);
    }
  };
  check(calls::msvvi(n, p, g), true);
  check(calls::msvei(n, p, g), true);
  check(calls::mseei(n, p, g), false);
  check(calls::msevi(n, p, g), false);
}

// With G = 1 and z = 1 every M-step is the single-component fit.
TEST(DiagonalIdentities, OneComponentIsTheSingleComponentFit) {
  const int n = 45, p = 4;
  const Sample s = sample(n, p, 2, 13);
  calls::onexxi one(n, p);
  set_data(one, s);
  one.run();
  // The fit itself against the plain formulas.
  Fit f = fit(Diagonal::vvi, s, Vec(n, 1.0), 1, false);
  double logs = 0;
  for (int j = 0; j < p; ++j) {
    EXPECT_NEAR(one.mu[j], f.mu[j], 1e-13);
    EXPECT_NEAR(one.sigsq[j], f.sigsq[j], 1e-13 * f.sigsq[j]);
    logs += std::log(f.sigsq[j]);
  }
  const double L = log_likelihood(s, f.mu, f.sigsq, {1.0}, 1, false, 0.0);
  EXPECT_NEAR(one.hood, L, 1e-11 * std::fabs(L));
  const auto check = [&](auto c) {
    set_data(c, s);
    for (int i = 0; i < n; ++i) c.z[i] = 1.0;
    c.run();
    EXPECT_NEAR(c.hood, one.hood, 1e-11 * std::fabs(one.hood));
    for (int j = 0; j < p; ++j) EXPECT_NEAR(c.sigsq[j], one.sigsq[j], 1e-12 * one.sigsq[j]);
  };
  check(calls::mseei(n, p, 1));
  check(calls::msvei(n, p, 1));
  check(calls::msevi(n, p, 1));
  check(calls::msvvi(n, p, 1));
  // A constant variable: BIG.
  calls::onexxi flat(n, p);
  set_data(flat, s);
  for (int i = 0; i < n; ++i) flat.x[i + 2 * n] = 3.0;
  flat.run();
  EXPECT_EQ(flat.hood, kBig);
  EXPECT_EQ(flat.sigsq[2], 0.0);
}

}  // namespace
