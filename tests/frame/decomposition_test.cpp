// The singular value decomposition of a matrix holding a NaN or an infinity
// must return without an illegal-argument report: with singular vectors the
// reference LAPACK's iteration never ends on one (a hung host), without them
// it rejects an argument of its own scaling. Such input is reported as a
// decomposition that did not converge (TINY in hood for onexev_ and the eev
// M-step, INFO in nd and the message for hcefv_). Calls that could hang run
// in a child process with an alarm, so a hang fails the test instead of
// stopping the suite.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "testing.h"
#include "zor.h"

namespace {

// Runs f in a child process that is killed after `seconds`; true when it
// returned and exited normally with status 0 (f's return value: true = 0).
template <class F>
bool finishes(F f, unsigned seconds = 10) {
  const pid_t child = fork();
  if (child == 0) {
    alarm(seconds);
    _exit(f() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const double kNonFinite[] = {std::numeric_limits<double>::quiet_NaN(), HUGE_VAL};

TEST(DecompositionOfNonFiniteInput, SingleComponentFitReportsNonConvergence) {
  // One observation with an infinite or NaN coordinate: centring makes it
  // NaN, and the factor handed to the decomposition holds it.
  for (double bad : kNonFinite) {
    EXPECT_TRUE(finishes([bad] {
      int n = 1, p = 4, lwork = 5 * p;
      std::vector<double> x = {bad, 0, 0, 0}, shape(p), w(lwork), mu(p), O(p * p);
      double hood = 0, rc = -1;
      onexev_(x.data(), &n, &p, shape.data(), w.data(), &lwork, mu.data(), O.data(), &hood, &rc);
      return hood == zor_test::kTiny && rc == -1;  // rc is not written on that failure
    })) << bad;
  }
}

TEST(DecompositionOfNonFiniteInput, OrientationMstepReportsNonConvergence) {
  // One observation with a non-finite coordinate: the factor of the weighted
  // scatter about the mean is zero but for a NaN in its first element.
  for (double bad : kNonFinite) {
    EXPECT_TRUE(finishes([bad] {
      int n = 1, p = 3, G = 1, lwork = 5 * p;
      std::vector<double> x = {bad, 0, 0}, z(n, 1.0), eps = {0, 0}, shape(p),
                          s(p), w(lwork), mu(p), O(p * p), pro(1);
      double hood = 0;
      mseev_(x.data(), z.data(), &n, &p, &G, eps.data(), shape.data(), s.data(), w.data(), &lwork,
             &hood, mu.data(), O.data(), pro.data());
      return hood == zor_test::kTiny;
    })) << bad;
  }
}

TEST(DecompositionOfNonFiniteInput, FixedShapeAgglomerationReportsNonConvergence) {
  // Without singular vectors LAPACK returns, but first rejects an argument of
  // its internal scaling (reported through xerbla_, an error in R). Group 1
  // has five members, one of them with a NaN, so its factor of four rows
  // goes to the decomposition during the preparation.
  int n = 7, p = 4, ng = 2, ns = 1, nd = 5, lwork = 5 * p;
  std::vector<double> x = {1, 2, 3, std::nan(""), 5, 0, 1,  //
                           2, 0, 1, 4, 2, 1, 0,             //
                           0, 3, 1, 2, 2, 5, 1,             //
                           1, 1, 0, 3, 4, 2, 2};
  std::vector<int> ic = {1, 1, 1, 1, 2, 1, 2};
  std::vector<double> shape(p, 1.0), v(p), work(lwork), us(p * p), ut(p * p), uw(p * p),
      uc(p * p), d(nd);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  hcefv_(x.data(), &n, &p, ic.data(), &ng, &ns, &lwork, shape.data(), v.data(), work.data(),
         us.data(), ut.data(), uw.data(), uc.data(), &nd, d.data());
  const std::string errors = testing::internal::GetCapturedStderr();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(errors, "");
  EXPECT_GT(nd, 0);  // the decomposition's INFO: not converged
  EXPECT_NE(printed.find("SVD does not converge"), std::string::npos) << printed;
}

}  // namespace
