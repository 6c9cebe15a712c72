// The smallest sizes a caller may pass (n = 0, p = 1, G = 0): each routine
// must give its documented result without an illegal argument to BLAS or
// LAPACK. The host's xerbla_ (libzorhost here, R's error() in R) reports an
// illegal argument on stderr, so every case checks that nothing was printed.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "testing.h"
#include "zor.h"

namespace {

// Runs f with stderr captured and returns what it printed.
template <class F>
std::string stderr_of(F f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

TEST(SmallestSizes, VolumeOfNoObservationsIsMinusInfinityWithoutIllegalArguments) {
  // With n = 0 every range is the difference of the starting values -BIG and
  // BIG, which overflows to -infinity. The scatter and the projections are
  // empty products; BLAS still requires a leading dimension of at least 1.
  for (int p : {1, 3}) {
    int n = 0, lwork = 1 + 6 * p + 2 * p * p, liwork = 6 * p + 3 + 5 * p, info = -99;
    std::vector<double> x(1), v(p, 7.0), A(p * p), S(p * p), w(lwork);
    std::vector<int> iwork(liwork);
    const auto printed = stderr_of([&] {
      zorvol_(x.data(), &n, &p, v.data(), A.data(), S.data(), w.data(), &lwork, iwork.data(),
              &liwork, &info);
    });
    EXPECT_EQ(printed, "") << "p = " << p;
    EXPECT_EQ(info, 0);
    for (double r : v) EXPECT_EQ(r, -HUGE_VAL) << "p = " << p;
  }
}

TEST(SmallestSizes, CentringNoObservations) {
  int n = 0, p = 2;
  std::vector<double> x(1, 5.0), xbar(p, 9.0);
  double ss = 9.0;
  EXPECT_EQ(stderr_of([&] { zortrw_(x.data(), &n, &p, xbar.data(), &ss); }), "");
  EXPECT_EQ(xbar, std::vector<double>(p, 0.0));
  EXPECT_EQ(ss, 0.0);
}

}  // namespace
