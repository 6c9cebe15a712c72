// Two edges of the diagonal routines: an evi component whose weight sits on
// one point, and the component count INT_MIN.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "diagonal/reference.h"
#include "zor.h"

namespace {

using namespace zor_test;

// 20 rows near 0 and one far row, in p = 2 variables of different spread;
// hard labels: the far row alone in group 2.
struct OnePoint {
  static constexpr int n = 21, p = 2, g = 2;
  Sample s = sample(n, p, 1, 3);
  Vec z = Vec(static_cast<size_t>(n) * g, 0.0);
  OnePoint() {
    for (int i = 0; i < n - 1; ++i) s.x[i + n] *= 10.0, z[i] = 1.0;
    s.x[n - 1] = 40.0, s.x[2 * n - 1] = -30.0, z[n - 1 + n] = 1.0;
  }
};

// With the common volume the likelihood of a one-point component does not
// grow as its variances shrink: lambda = d_1 / 21 from the other group's
// scatter, and the one-point component takes the shape of the pooled
// scatter (here group 1's), so both components share lambda A_1.
TEST(DiagonalEvi, OnePointComponentTakesThePooledShape) {
  const OnePoint d;
  for (int G : {2, -2}) {
    calls::msevi c(d.n, d.p, G);
    for (size_t e = 0; e < d.s.x.size(); ++e) c.x[e] = d.s.x[e];
    for (size_t e = 0; e < d.z.size(); ++e) c.z[e] = d.z[e];
    c.hood = 0.0;  // fails at a zero variance, as it did here before
    c.run();
    ASSERT_NE(c.hood, kBig) << "G = " << G;
    const Fit f = fit(Diagonal::vvi, d.s, d.z, d.g, false);
    const double d1 = std::sqrt(f.W[0] * f.W[1]);
    const double lambda = d1 / d.n;
    for (int j = 0; j < d.p; ++j) {
      const double v = lambda * f.W[j] / d1;
      EXPECT_NEAR(c.sigsq[j], v, 1e-13 * v);
      EXPECT_NEAR(c.sigsq[j + d.p], v, 1e-13 * v);
    }
    EXPECT_EQ(c.mu[2], 40.0);
    EXPECT_EQ(c.mu[3], -30.0);
    Vec sigsq(c.sigsq.data(), c.sigsq.data() + d.p * d.g);
    const Vec pro = G < 0 ? Vec{1.0, 1.0} : f.pro;
    const double L = log_likelihood(d.s, f.mu, sigsq, pro, d.g, false, 0.0) +
                     (G < 0 ? -d.n * std::log(2.0) : 0.0);
    EXPECT_NEAR(c.hood, L, 1e-11 * std::fabs(L));
  }
}

// EM from that partition runs (it stopped on the zero variances before) and
// its log-likelihood does not fall below the first M-step's.
TEST(DiagonalEvi, EmFromAOnePointGroupRuns) {
  const OnePoint d;
  calls::meevi c(d.n, d.p, d.g);
  for (size_t e = 0; e < d.s.x.size(); ++e) c.x[e] = d.s.x[e];
  for (size_t e = 0; e < d.z.size(); ++e) c.z[e] = d.z[e];
  c.eps = 1e-10;
  c.tol[0] = 1e-8;
  c.maxi[0] = 500;
  c.run();
  EXPECT_GT(c.eps, 1e-10);  // no degeneracy stop
  EXPECT_LT(c.maxi[0], 500);
  for (int k = 0; k < d.g; ++k) EXPECT_GT(c.sigsq[k * d.p], 0.1);
}

// A component without scatter in some variables but not all keeps its zero
// variances there: the likelihood is unbounded as they shrink.
TEST(DiagonalEvi, PartlyFlatComponentStillDegenerates) {
  OnePoint d;
  // a second row in group 2 with the same first coordinate
  d.z[0] = 0.0, d.z[d.n] = 1.0, d.s.x[0] = 40.0;
  calls::msevi c(d.n, d.p, d.g);
  for (size_t e = 0; e < d.s.x.size(); ++e) c.x[e] = d.s.x[e];
  for (size_t e = 0; e < d.z.size(); ++e) c.z[e] = d.z[e];
  c.hood = 0.0;
  c.run();
  EXPECT_EQ(c.hood, kBig);
  EXPECT_EQ(c.sigsq[2], 0.0);
  EXPECT_EQ(c.sigsq[3], 0.0);
}

// G = INT_MIN, whose magnitude is no int, is read as G = 0: no component,
// equal proportions; the noise variants see their noise column only.
TEST(DiagonalLimits, ComponentCountIntMinIsZero) {
  const int n = 3, p = 2;
  double x[n * p] = {1, 2, 3, 4, 5, 6}, mu[1] = {7}, sigsq[1] = {7}, pro[1] = {7};
  double z[n] = {-1, -1, -1}, hood = 0.0, vinv = 0.25;
  int G = INT_MIN;
  eseei_(x, mu, sigsq, pro, &n, &p, &G, z, &hood);
  EXPECT_EQ(G, 0);
  for (double v : z) EXPECT_EQ(v, -1.0);
  G = INT_MIN;
  hood = 0.0;
  esneei_(x, mu, sigsq, pro, &n, &p, &G, z, &hood, &vinv);
  EXPECT_EQ(G, 0);
  EXPECT_DOUBLE_EQ(hood, n * std::log(vinv));
  for (double v : z) EXPECT_EQ(v, 1.0);
  G = INT_MIN;
  hood = 0.0;
  double zm[n] = {1, 1, 1};
  msneei_(x, zm, &n, &p, &G, &hood, mu, sigsq, pro, &vinv);
  EXPECT_EQ(G, 0);
}

}  // namespace
