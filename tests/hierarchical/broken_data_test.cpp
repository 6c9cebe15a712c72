// hcvvv_, hcefv_ and hcvfv_ on data that breaks the arithmetic (NaN,
// infinities, the largest doubles, repeated rows) and on exact ties: every
// array has exactly its documented length (run under AddressSanitizer), and
// whatever the costs, a completed call reports a valid merge sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "hierarchical/factor_models.h"
#include "hierarchical/naive.h"
#include "support/calls.h"
#include "testing.h"
#include "zor.h"

namespace {

// Labels of stage s in x(s,1) < x(s,2), both in 1..ng, each label merged
// away at most once and never seen after that.
void expect_valid_sequence(const std::vector<double>& x, int n, int ng, int ns) {
  std::vector<bool> gone(ng + 1, false);
  for (int s = 0; s < ns; ++s) {
    const double a = x[s];
    const double b = x[s + static_cast<size_t>(n)];
    ASSERT_EQ(a, std::floor(a));
    ASSERT_GE(a, 1);
    ASSERT_LT(a, b);
    ASSERT_LE(b, ng);
    ASSERT_FALSE(gone[static_cast<int>(a)]);
    ASSERT_FALSE(gone[static_cast<int>(b)]);
    gone[static_cast<int>(b)] = true;
  }
}

TEST(HcFactorsHostile, ValidSequenceOrReportedFailureOnBrokenData) {
  const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), DBL_MAX, -DBL_MAX, 0.0,
                             1e-300};
  zor_test::Random rng(99);
  for (int trial = 0; trial < 60; ++trial) {
    const int p = 1 + trial % 4;
    const int n = 3 + static_cast<int>(rng.next() % 10);
    const int ng = 2 + static_cast<int>(rng.next() % (n - 1));
    const int ns = 1 + static_cast<int>(rng.next() % (ng - 1));
    SCOPED_TRACE(testing::Message() << "trial " << trial << " n=" << n << " p=" << p
                                    << " ng=" << ng << " ns=" << ns);
    std::vector<double> data(static_cast<size_t>(n) * p);
    for (double& v : data) {
      const auto pick = rng.next() % 10;
      v = pick < 7 ? rng.normal() : specials[rng.next() % 7];
    }
    for (int i = 1; i < n; i += 3)  // repeated rows
      for (int j = 0; j < p; ++j) data[i + static_cast<size_t>(j) * n] = data[i - 1 + static_cast<size_t>(j) * n];
    const auto labels = naive::random_labels(n, ng, rng);
    std::vector<double> v(p), ut(p * p), uw(p * p), uc(p * p), us(p * p);
    {
      std::vector<double> x(static_cast<size_t>(n) * (p + 1));
      std::copy(data.begin(), data.end(), x.begin());
      std::vector<int> ic = labels;
      const int nd = std::max(ng * (ng - 1) / 2, 3 * ns);
      std::vector<double> d(nd);
      double alpha = 0.1, beta = 1.0;
      hcvvv_(x.data(), &n, &p, ic.data(), &ng, &ns, &alpha, &beta, v.data(), ut.data(),
             uw.data(), uc.data(), &nd, d.data());
      expect_valid_sequence(x, n, ng, ns);
    }
    for (int model = 0; model < 2; ++model) {
      std::vector<double> x(static_cast<size_t>(n) * std::max(p, 2));
      std::copy(data.begin(), data.end(), x.begin());
      std::vector<int> ic = labels;
      int nd = std::max(ng * (ng + 1) / 2, 3 * ns);
      std::vector<double> d(nd), work(64), shape(p, 1.0);
      int lwork = 64;
      double alpha = 0.1;
      testing::internal::CaptureStdout();
      if (model == 0) {
        hcefv_(x.data(), &n, &p, ic.data(), &ng, &ns, &lwork, shape.data(), v.data(),
               work.data(), us.data(), ut.data(), uw.data(), uc.data(), &nd, d.data());
      } else {
        hcvfv_(x.data(), &n, &p, ic.data(), &ng, &ns, &lwork, &alpha, shape.data(), v.data(),
               work.data(), us.data(), ut.data(), uw.data(), uc.data(), &nd, d.data());
      }
      const std::string out = testing::internal::GetCapturedStdout();
      if (nd == 0) {
        EXPECT_EQ(out, "");
        expect_valid_sequence(x, n, ng, ns);
      } else {  // a decomposition that did not converge on non-finite entries
        EXPECT_GT(nd, 0);
        EXPECT_EQ(out, "SVD does not converge\n[1] " + std::to_string(nd) + "\n");
      }
    }
  }
}

TEST(HcFactorsHostile, EqualCostsGoToThePairLatestInPackedOrder) {
  // Rows 1 = 2 and 3 = 4: the singleton pairs (1,2) and (3,4) both cost
  // -2 log 2 under vvv and vfv (0 under efv); (3,4) comes later in packed
  // order and is merged first, then (1,2).
  const int n = 4, p = 2, ng = 4, ns = 2;
  const std::vector<double> data = {0.0, 0.0, 5.0, 5.0, 1.0, 1.0, -3.0, -3.0};
  for (int model = 0; model < 3; ++model) {
    SCOPED_TRACE(model);
    std::vector<double> x(static_cast<size_t>(n) * (p + 1));
    std::copy(data.begin(), data.end(), x.begin());
    std::vector<int> ic = {1, 2, 3, 4};
    int nd = 10;
    std::vector<double> d(nd), v(p), ut(p * p), uw(p * p), uc(p * p), us(p * p), work(64),
        shape = {1.0, 0.5};
    int lwork = 64;
    double alpha = 0.5, beta = 1.0;
    if (model == 0) {
      hcvvv_(x.data(), &n, &p, ic.data(), &ng, &ns, &alpha, &beta, v.data(), ut.data(),
             uw.data(), uc.data(), &nd, d.data());
    } else if (model == 1) {
      hcefv_(x.data(), &n, &p, ic.data(), &ng, &ns, &lwork, shape.data(), v.data(), work.data(),
             us.data(), ut.data(), uw.data(), uc.data(), &nd, d.data());
    } else {
      hcvfv_(x.data(), &n, &p, ic.data(), &ng, &ns, &lwork, &alpha, shape.data(), v.data(),
             work.data(), us.data(), ut.data(), uw.data(), uc.data(), &nd, d.data());
    }
    EXPECT_EQ(x[0], 3);
    EXPECT_EQ(x[n], 4);
    EXPECT_EQ(x[1], 1);
    EXPECT_EQ(x[n + 1], 2);
    const double tied = model == 1 ? 0.0 : -2 * std::log(2.0);
    EXPECT_NEAR(d[0], tied, 1e-14);
    EXPECT_NEAR(d[1], tied, 1e-14);
  }
}

// No initial cost within BIG (beta NaN for vvv, an infinite alpha for vfv):
// the pair (1, 2) stays chosen and is merged with its own trial factor, never
// with a factor the search did not form, so the results cannot depend on what
// the work arrays held.
TEST(HcFactorsHostile, NoPairWithinBigMergesTheFirstPairsOwnFactor) {
  const std::vector<double> data = {15.875, -4.875, 15.875, 0, 0, 0};
  const std::vector<int> singletons = {1, 2, 3, 4, 5, 6};
  auto first_pair_run = [&](auto c, calls::Garbage g) {
    c.x.assign(data);
    c.ic.assign(singletons);
    calls::spoil_work(c, g);
    c.run();
    EXPECT_EQ(c.x[0], 1.0);
    EXPECT_EQ(c.x[6], 2.0);
    return calls::results(c);
  };
  calls::hcvvv vvv(6, 1, 6, 4, 21);
  vvv.alpha = 0.5, vvv.beta = std::nan("");
  calls::hcvfv vfv(6, 1, 6, 4, 8, 21);
  vfv.alpha = HUGE_VAL, vfv.shape[0] = 2.75;
  for (calls::Garbage g : calls::kAllGarbage) {
    SCOPED_TRACE(calls::name(g));
    EXPECT_EQ(first_pair_run(vvv, g), first_pair_run(vvv, calls::Garbage::zero));
    EXPECT_EQ(first_pair_run(vfv, g), first_pair_run(vfv, calls::Garbage::zero));
  }
}

}  // namespace
