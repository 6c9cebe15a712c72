// The smallest sizes a caller may pass (n = 0, p = 1, G = 0): each routine
// must give its documented result without an illegal argument to BLAS or
// LAPACK. The host's xerbla_ (libzorhost here, R's error() in R) reports an
// illegal argument on stderr, so every case checks that nothing was printed.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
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

// No variables (p = 0): every loop over variables is empty, and no routine
// may hand LAPACK/BLAS the leading dimension p = 0 of an empty matrix, an
// illegal argument (an R error in R; reference LAPACK's own xerbla ends the
// process).
TEST(SmallestSizes, NoVariablesIsNotAnIllegalArgument) {
  int n = 3, p = 0, lwork = 10, maxi = 3;
  std::vector<double> x(16, 1.0), z(16, 0.5), mu(16), S(16, 1.0), pro(16, 0.5), w(64), e(2),
      s(16), shape(16), shape0(16), omega(16), scale(16), dens(64), mk(16), U(16);
  std::vector<int> maxi2 = {3, 3};
  std::vector<double> tol2 = {1e-6, 1e-6};
  double hood = 0, eps = 0, tol = 1e-6, rc = 0;
  struct Case {
    const char* name;
    std::function<void(int*)> call;
  };
  const Case cases[] = {
      {"onexev_", [&](int*) { onexev_(x.data(), &n, &p, shape.data(), w.data(), &lwork, mu.data(), S.data(), &hood, &rc); }},
      {"eseee_", [&](int* G) { eseee_(x.data(), mu.data(), S.data(), pro.data(), &n, &p, G, w.data(), z.data(), &hood); }},
      {"esvvv_", [&](int* G) { esvvv_(x.data(), mu.data(), S.data(), pro.data(), &n, &p, G, w.data(), z.data(), &hood); }},
      {"mseee_", [&](int* G) { mseee_(x.data(), z.data(), &n, &p, G, &eps, w.data(), &hood, mu.data(), S.data(), pro.data()); }},
      {"msvvv_", [&](int* G) { msvvv_(x.data(), z.data(), &n, &p, G, &eps, w.data(), &hood, mu.data(), S.data(), pro.data()); }},
      {"mevvv_", [&](int* G) { mevvv_(x.data(), z.data(), &n, &p, G, &eps, &tol, &maxi, dens.data(), mk.data(), U.data(), w.data()); }},
      {"esxev_", [&](int* G) { esxev_(x.data(), mu.data(), S.data(), pro.data(), &n, &p, G, e.data(), s.data(), w.data(), &lwork, z.data(), &hood); }},
      {"mseev_", [&](int* G) { mseev_(x.data(), z.data(), &n, &p, G, e.data(), shape.data(), s.data(), w.data(), &lwork, &hood, mu.data(), S.data(), pro.data()); }},
      {"msvev_", [&](int* G) { msvev_(x.data(), z.data(), &n, &p, G, e.data(), &tol, &maxi, scale.data(), shape.data(), shape0.data(), omega.data(), w.data(), &lwork, &hood, mu.data(), S.data(), pro.data()); }},
      {"meeev_", [&](int* G) { meeev_(x.data(), z.data(), &n, &p, G, e.data(), &tol, &maxi, mu.data(), S.data(), pro.data(), shape.data(), s.data(), w.data(), &lwork); }},
      {"mevev_", [&](int* G) { mevev_(x.data(), z.data(), &n, &p, G, e.data(), tol2.data(), maxi2.data(), mu.data(), S.data(), pro.data(), scale.data(), shape.data(), shape0.data(), omega.data(), w.data(), &lwork); }},
  };
  for (const auto& c : cases) {
    int G = 1;
    maxi = 3;
    e = {0, 0};
    EXPECT_EQ(stderr_of([&] { c.call(&G); }), "") << c.name;
  }
}

}  // namespace
