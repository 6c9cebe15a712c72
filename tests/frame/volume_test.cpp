#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "testing.h"
#include "zor.h"

extern "C" void dsyevd_(const char*, const char*, const int*, double*, const int*, double*,
                        double*, const int*, int*, const int*, int*, size_t, size_t);

namespace {

struct VolumeCall {
  std::vector<double> x, v, A, S, w;
  std::vector<int> iwork;
  int n, p, lwork, liwork, info = -99;
  VolumeCall(std::vector<double> data, int rows, int cols)
      : x(std::move(data)), v(cols), A(cols * cols), S(cols * cols),
        w(std::max(rows, 1 + 6 * cols + 2 * cols * cols)), iwork(6 * cols + 3 + 5 * cols),
        n(rows), p(cols), lwork(static_cast<int>(w.size())), liwork(static_cast<int>(iwork.size())) {}
  void run() {
    zorvol_(x.data(), &n, &p, v.data(), A.data(), S.data(), w.data(), &lwork, iwork.data(),
            &liwork, &info);
  }
};

TEST(Volume, TwoPointsInThePlane) {
  // Scatter of the centred points (-1,-1), (1,1) is [[2,2],[2,2]]:
  // eigenvalues 0 and 4, ranges 0 and 2 sqrt 2.
  VolumeCall c({0, 2, 0, 2}, 2, 2);
  c.run();
  ASSERT_EQ(c.info, 0);
  EXPECT_NEAR(c.v[0], 0.0, 1e-14);
  EXPECT_NEAR(c.v[1], 2 * std::sqrt(2.0), 1e-14);
  const std::vector<double> centred = {-1, 1, -1, 1};
  EXPECT_EQ(c.x, centred);
}

TEST(Volume, RangesAreProjectionExtentsOnEigenvectors) {
  const int n = 40, p = 3;
  auto x = zor_test::clustered_data(n, p, {{0, 0, 0}, {4, 1, -2}}, 1.0, 11);
  const auto original = x;
  VolumeCall c(x, n, p);
  c.run();
  ASSERT_EQ(c.info, 0);
  // Independent checks: the centred data, A orthonormal eigenvectors of the
  // plainly computed scatter, and each range the extent of the projections.
  std::vector<double> mean(p, 0.0);
  for (int j = 0; j < p; ++j) {
    for (int i = 0; i < n; ++i) mean[j] += original[i + j * n];
    mean[j] /= n;
  }
  std::vector<double> scatter(p * p, 0.0);
  for (int a = 0; a < p; ++a)
    for (int b = 0; b < p; ++b)
      for (int i = 0; i < n; ++i)
        scatter[a + b * p] += (original[i + a * n] - mean[a]) * (original[i + b * n] - mean[b]);
  for (int k = 0; k < n * p; ++k) EXPECT_NEAR(c.x[k], original[k] - mean[k / n], 1e-12);
  for (int j = 0; j < p; ++j) {
    // S a_j = lambda a_j with lambda = a_j^T S a_j
    double lambda = 0;
    std::vector<double> Sa(p, 0.0);
    for (int a = 0; a < p; ++a)
      for (int b = 0; b < p; ++b) Sa[a] += scatter[a + b * p] * c.A[b + j * p];
    for (int a = 0; a < p; ++a) lambda += c.A[a + j * p] * Sa[a];
    for (int a = 0; a < p; ++a) EXPECT_NEAR(Sa[a], lambda * c.A[a + j * p], 1e-9);
    double lo = 1e300, hi = -1e300;
    for (int i = 0; i < n; ++i) {
      double proj = 0;
      for (int a = 0; a < p; ++a) proj += (original[i + a * n] - mean[a]) * c.A[a + j * p];
      lo = std::min(lo, proj);
      hi = std::max(hi, proj);
    }
    EXPECT_NEAR(c.v[j], hi - lo, 1e-10);
  }
  // Workspace lengths as LAPACK's divide-and-conquer driver reports them
  // to a workspace query of its own.
  const char jobz = 'V', uplo = 'U';
  const int query = -1;
  double a[p * p] = {}, ev[p], opt = 0;
  int iopt = 0, info = 0;
  dsyevd_(&jobz, &uplo, &p, a, &p, ev, &opt, &query, &iopt, &query, &info, 1, 1);
  ASSERT_EQ(info, 0);
  EXPECT_EQ(c.lwork, static_cast<int>(opt));
  EXPECT_EQ(c.liwork, iopt);
}

TEST(Volume, DataOnALineHasZeroVolume) {
  const int n = 5, p = 3;
  std::vector<double> x(n * p);
  for (int i = 0; i < n; ++i) {
    x[i] = i;
    x[i + n] = 2.0 * i;
    x[i + 2 * n] = -1.0 * i;
  }
  VolumeCall c(x, n, p);
  c.run();
  ASSERT_EQ(c.info, 0);
  EXPECT_NEAR(c.v[0], 0.0, 1e-12);
  EXPECT_NEAR(c.v[1], 0.0, 1e-12);
  EXPECT_NEAR(c.v[2], 4.0 * std::sqrt(6.0), 1e-12);
}

TEST(Volume, IllegalArgumentReturnsInfoAndKeepsLengths) {
  // Too short a workspace: dsyevd reports an illegal argument (info < 0)
  // through the host's xerbla_, and the routine returns at once.
  VolumeCall c({0, 1, 2, 0, 1, 3}, 3, 2);
  c.lwork = 2;
  const int liwork = c.liwork;
  c.run();
  EXPECT_LT(c.info, 0);
  EXPECT_EQ(c.lwork, 2);
  EXPECT_EQ(c.liwork, liwork);
}

TEST(Volume, OverflowingScatterFailsWithoutTheFallback) {
  // Two rows whose third column differs by the largest double: centred, its
  // square overflows, so the scatter matrix holds infinities. The eigen
  // decomposition fails (info > 0), and bisection is not tried on such a
  // matrix (it would pass dstein block indices it rejects as illegal).
  VolumeCall c({0x1.56e1fc2f8f359p-997, -1.0, -0.0, 0x1.fcp+3, 0.0, 0x1.fffffffffffffp+1023,
                -0x1.3p+2, 0x1.7e43c8800759cp+996, 0x1.7e43c8800759cp+996, 0x1.7e43c8800759cp+996},
               2, 5);
  const int lwork = c.lwork, liwork = c.liwork;
  c.run();
  EXPECT_GT(c.info, 0);
  EXPECT_EQ(c.lwork, lwork);
  EXPECT_EQ(c.liwork, liwork);
}

}  // namespace
