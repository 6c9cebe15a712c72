// The smallest sizes a caller may pass (n = 0, p = 1, G = 0): each routine
// must give its documented result without an illegal argument to BLAS or
// LAPACK. The host's xerbla_ (libzorhost here, R's error() in R) reports an
// illegal argument on stderr, so every case checks that nothing was printed.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "support/models.h"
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

// No variables (p = 0): every loop over variables is empty, and no routine
// may hand LAPACK/BLAS the leading dimension p = 0 of an empty matrix, an
// illegal argument (an R error in R; reference LAPACK's own xerbla ends the
// process). Every array has its documented size, none for the variables.
TEST(SmallestSizes, NoVariablesIsNotAnIllegalArgument) {
  const int n = 3, p = 0, G = 1;
  auto check = [&](auto c) {
    c.z.fill(0.5);
    if constexpr (calls::has_pro<decltype(c)>) c.pro.fill(0.5);
    EXPECT_EQ(stderr_of([&] { c.run(); }), "") << typeid(c).name();
    return 0;
  };
  for (bool noise : {false, true}) {
    for (calls::Model m : calls::kAllModels) {
      calls::with_estep(m, noise, n, p, G, check);
      calls::with_mstep(m, noise, n, p, G, check);
      calls::with_em(m, noise, n, p, G, check);
    }
  }
  for (auto run : {std::function<void()>([&] { calls::onexi(n, p).run(); }),
                   std::function<void()>([&] { calls::onexxx(n, p).run(); }),
                   std::function<void()>([&] { calls::onexev(n, p).run(); })})
    EXPECT_EQ(stderr_of(run), "");
}

}  // namespace
