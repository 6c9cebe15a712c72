#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "testing.h"
#include "zor.h"

namespace {

using zor_test::kBig;

class DeterminantTest : public ::testing::Test {
 protected:
  // det2zr_ and detzr2_ read BIG from the record its writers store first.
  void SetUp() override { zormch_.big = kBig; }
};

TEST_F(DeterminantTest, LogDeterminantFromDiagonalOnly) {
  // Off-diagonal entries must not be read: fill them with NaN.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double R[9] = {2, nan, nan, nan, -3, nan, nan, nan, 0.5};
  const int n = 3;
  EXPECT_NEAR(detzr2_(&n, R), 2 * std::log(3.0), 1e-15);
  const double s = 2.0;
  EXPECT_NEAR(det2zr_(&n, R, &s), 2 * (std::log(4.0) + std::log(6.0) + std::log(1.0)), 1e-14);
}

TEST_F(DeterminantTest, ZeroDiagonalGivesMinusBigFromRecord) {
  const double R[4] = {1, 0, 0, 0};
  const int n = 2;
  EXPECT_EQ(detzr2_(&n, R), -kBig);
  const double identity[4] = {1, 0, 0, 1};
  const double zero = 0.0;
  EXPECT_EQ(det2zr_(&n, identity, &zero), -kBig);
  zormch_.big = 7.0;  // the value comes from the record, not from d1mach
  EXPECT_EQ(detzr2_(&n, R), -7.0);
}

TEST_F(DeterminantTest, EmptyAndNaN) {
  const double R[1] = {0.0};
  const int zero = 0;
  const double s = 1.0;
  EXPECT_EQ(detzr2_(&zero, R), 0.0);
  EXPECT_EQ(det2zr_(&zero, R, &s), 0.0);
  const double bad[1] = {std::numeric_limits<double>::quiet_NaN()};
  const int one = 1;
  EXPECT_TRUE(std::isnan(detzr2_(&one, bad)));
}

TEST(Range, ScansStridedAbsoluteValues) {
  const double M[9] = {-4, 9, 9, 9, 0.5, 9, 9, 9, 2};  // diagonal -4, 0.5, 2
  const int n = 3, inc = 4;
  double lo = 0, hi = 0;
  drnge_(&n, M, &inc, &lo, &hi);
  EXPECT_EQ(lo, 0.5);
  EXPECT_EQ(hi, 4.0);
}

TEST(Range, NaNReplacesBothAndEmptyReadsFirst) {
  const double v[3] = {1, std::numeric_limits<double>::quiet_NaN(), 3};
  int n = 2;
  const int inc = 1;
  double lo = 0, hi = 0;
  drnge_(&n, v, &inc, &lo, &hi);
  EXPECT_TRUE(std::isnan(lo));
  EXPECT_TRUE(std::isnan(hi));
  n = 0;
  const double w[1] = {-5};
  drnge_(&n, w, &inc, &lo, &hi);
  EXPECT_EQ(lo, 5.0);
  EXPECT_EQ(hi, 5.0);
}

// R^T R of the factor (upper triangle of R, m columns, leading dimension ld).
std::vector<double> gram(const std::vector<double>& R, int m, int ld) {
  std::vector<double> S(m * m, 0.0);
  for (int a = 0; a < m; ++a)
    for (int b = 0; b < m; ++b)
      for (int k = 0; k <= std::min(a, b); ++k) S[a + b * m] += R[k + a * ld] * R[k + b * ld];
  return S;
}

TEST(GivensUpdate, FactorOfAddedRowsReproducesScatter) {
  // Rows are added to the factor of a group, first while it has fewer rows
  // than columns (trapezoid), then once it is complete.
  const int m = 3, ld = 5, rows = 6;
  zor_test::Random rng(7);
  std::vector<double> R(ld * m, 0.0), data(rows * m);
  for (auto& v : data) v = rng.normal();
  std::vector<double> S(m * m, 0.0);
  for (int r = 0; r < rows; ++r) {
    std::vector<double> v(data.begin() + r * m, data.begin() + (r + 1) * m);
    for (int a = 0; a < m; ++a)
      for (int b = 0; b < m; ++b) S[a + b * m] += v[a] * v[b];
    const int l = r + 2;
    zorrup_(&l, &m, v.data(), R.data(), &ld);
    if (r + 1 >= m) {  // complete factor: R^T R is the scatter so far
      // Entries below the diagonal of a complete factor hold drotg's
      // reconstruction values; R^T R uses only the upper triangle.
      std::vector<double> U(R);
      for (int j = 0; j < m; ++j)
        for (int i = j + 1; i < ld; ++i) U[i + j * ld] = 0.0;
      const auto G = gram(U, m, ld);
      for (int k = 0; k < m * m; ++k) EXPECT_NEAR(G[k], S[k], 1e-12 * (1 + std::fabs(S[k])));
    }
  }
}

TEST(GivensUpdate, SecondRowIsCopiedOnlyAndFirstRowIsNoop) {
  const int m = 2, ld = 3;
  double R[6] = {9, 9, 9, 9, 9, 9};
  double v[2] = {1.5, -2.5};
  int l = 1;
  zorrup_(&l, &m, v, R, &ld);
  for (double r : R) EXPECT_EQ(r, 9.0);
  l = 2;
  zorrup_(&l, &m, v, R, &ld);
  const double expected[6] = {1.5, 9, 9, -2.5, 9, 9};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(R[k], expected[k]);
}

// Packed table of m objects with d(r,c) = 100 r + c at position (c-1)(c-2)/2 + r.
std::vector<double> packed(int m) {
  std::vector<double> d(m * (m - 1) / 2);
  for (int c = 2; c <= m; ++c)
    for (int r = 1; r < c; ++r) d[(c - 1) * (c - 2) / 2 + r - 1] = 100 * r + c;
  return d;
}
double& at(std::vector<double>& d, int a, int b) {
  const int r = std::min(a, b), c = std::max(a, b);
  return d[(c - 1) * (c - 2) / 2 + r - 1];
}

TEST(PackedTable, SwapExchangesPartnersBelowJ) {
  struct Case { int i, j; };
  for (const Case c : {Case{2, 3}, Case{1, 5}, Case{2, 5}, Case{3, 6}}) {
    const int m = 7;
    auto d = packed(m), before = d;
    zorswp_(&c.i, &c.j, d.data());
    for (int a = 1; a <= m; ++a)
      for (int b = a + 1; b <= m; ++b) {
        // Pairs of i and of j with a partner q < j (other than each other)
        // change places; everything else stays.
        double expected = at(before, a, b);
        const bool has_i = a == c.i || b == c.i, has_j = a == c.j || b == c.j;
        const int partner = (a == c.i || a == c.j) ? b : a;
        if (has_i && !has_j && partner < c.j) expected = at(before, partner, c.j);
        if (has_j && !has_i && partner < c.j) expected = at(before, partner, c.i);
        EXPECT_EQ(at(d, a, b), expected) << "i=" << c.i << " j=" << c.j << " pair " << a << "," << b;
      }
  }
}

TEST(PackedTable, CopyOverwritesObjectIOnly) {
  struct Case { int i, j; };
  for (const Case c : {Case{2, 3}, Case{1, 4}, Case{2, 6}}) {
    const int m = 7;
    auto d = packed(m), before = d;
    zorcpy_(&c.i, &c.j, d.data());
    for (int a = 1; a <= m; ++a)
      for (int b = a + 1; b <= m; ++b) {
        double expected = at(before, a, b);
        const bool has_i = a == c.i || b == c.i, has_j = a == c.j || b == c.j;
        const int partner = a == c.i ? b : a;
        if (has_i && !has_j && partner < c.j) expected = at(before, partner, c.j);
        EXPECT_EQ(at(d, a, b), expected) << "i=" << c.i << " j=" << c.j << " pair " << a << "," << b;
      }
  }
}

TEST(Centring, MeansSumOfSquaresAndEmptyData) {
  double x[2] = {1, 3};
  int n = 2;
  const int p = 1;
  double xbar = -1, ss = -1;
  zortrw_(x, &n, &p, &xbar, &ss);
  EXPECT_EQ(xbar, 2.0);
  EXPECT_EQ(ss, 2.0);
  EXPECT_EQ(x[0], -1.0);
  EXPECT_EQ(x[1], 1.0);
  n = 0;
  zortrw_(x, &n, &p, &xbar, &ss);
  EXPECT_EQ(xbar, 0.0);
  EXPECT_EQ(ss, 0.0);
}

TEST(Constants, StoredLogTwoPiIsTheLibraryLiteral) {
  // The densities use the literal 0x3FFD67F1C864BEB2, two ulps below the
  // correctly rounded log(2 pi): checked through a one-point E-step.
  const double x = 0, mu = 0, sigsq = 1, pro = 1;
  const int n = 1, p = 1;
  int G = 1;
  double z = 0, hood = 0;
  esei_(&x, &mu, &sigsq, &pro, &n, &p, &G, &z, &hood);
  const double literal = 1.837877066409345;
  std::uint64_t bits;
  std::memcpy(&bits, &literal, sizeof bits);
  EXPECT_EQ(bits, 0x3FFD67F1C864BEB2ull);
  EXPECT_EQ(hood, std::log(std::exp(-(literal * 0.5))));
  EXPECT_NE(literal, std::log(2 * M_PI));
}

}  // namespace
