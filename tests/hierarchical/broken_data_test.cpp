// hcvvv_, hcefv_, hcvfv_ and hceee_ on data that breaks the arithmetic (NaN,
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

// hceee_ when no pair of a stage has a value within BIG: the search stays on
// the positions (1, 2), and the factor of the pooled scatter carried into the
// next stage must be that pair's own trial factor, not whatever s held on
// entry (only its first p entries are written before the stages).
calls::hceee hceee_run(int p, const std::vector<double>& data, const std::vector<int>& ic, int ng,
                       calls::Garbage g) {
  const int n = static_cast<int>(ic.size());
  calls::hceee c(n, p, ng, ng - 1);
  c.x.assign(data);
  c.ic.assign(ic);
  calls::spoil_work(c, g);
  c.run();
  return c;
}

void expect_same_results_for_all_garbage(int p, const std::vector<double>& data,
                                         const std::vector<int>& ic, int ng) {
  auto reference = hceee_run(p, data, ic, ng, calls::Garbage::zero);
  for (calls::Garbage g : calls::kAllGarbage) {
    SCOPED_TRACE(calls::name(g));
    auto c = hceee_run(p, data, ic, ng, g);
    EXPECT_EQ(calls::results(c), calls::results(reference));
  }
}

// Determinant rule: an infinite observation inside group 1 makes the whole
// data's trace NaN and every trial log-determinant NaN, so no stage has a
// candidate: every stage merges positions (1, 2), the group at
// the last position moving into position 2, i.e. labels (1,2), (1,5), (1,4),
// (1,3). Three variables: smaller labels in x(s+1,3), larger in jo.
TEST(HceeeHostile, NoDeterminantWithinBigMergesTheFirstPairWithItsOwnFactor) {
  const int n = 13, p = 3, ng = 5;
  const double inf = HUGE_VAL, a = -0.625;
  std::vector<double> data(static_cast<size_t>(n) * p, 0.0);
  const double column1[] = {a, -16, 0, 0, 0, inf, a, a, a, a, a, a, a};
  std::copy(std::begin(column1), std::end(column1), data.begin());
  data[n] = data[n + 1] = a;
  const std::vector<int> ic = {1, 2, 1, 1, 1, 1, 1, 3, 4, 4, 4, 5, 2};
  expect_same_results_for_all_garbage(p, data, ic, ng);
  auto c = hceee_run(p, data, ic, ng, calls::Garbage::nan);
  for (int s = 1; s <= ng - 1; ++s) EXPECT_EQ(c.x[s + 2 * n], 1.0) << "stage " << s;
  EXPECT_EQ(c.jo.vec(), (std::vector<int>{2, 5, 4, 3}));
}

// Blend rule: groups 1 and 2 sit 2e200 apart on the first axis, group 3
// halfway between; groups 1 and 2 spread along the second axis, group 3
// along the first (a nonsingular factor), and the total trace overflows. In the first
// stage every merge vector's square overflows, so no blend value is within
// BIG while every log-determinant is finite: positions (1, 2) merge with
// log det BIG and the trace unchanged. The second stage joins everything:
// its log-determinant is that of the total scatter / n, computed here on
// the first axis scaled by 1e-200.
TEST(HceeeHostile, NoBlendValueWithinBigMergesTheFirstPairWithItsOwnFactor) {
  const int n = 6, p = 2, ng = 3;
  const std::vector<double> data = {-1e200, -1e200, 1e200, 1e200, 0, 1,  //
                                    0, 1, 0, 1, 0, 0};
  const std::vector<int> ic = {1, 1, 2, 2, 3, 3};
  expect_same_results_for_all_garbage(p, data, ic, ng);
  double m1 = 0, m2 = 0;
  for (int i = 0; i < n; ++i) m1 += data[i] * 1e-200 / n, m2 += data[i + n] / n;
  double s11 = 0, s12 = 0, s22 = 0;
  for (int i = 0; i < n; ++i) {
    const double d1 = data[i] * 1e-200 - m1, d2 = data[i + n] - m2;
    s11 += d1 * d1, s12 += d1 * d2, s22 += d2 * d2;
  }
  const double total_log_det =
      std::log(s11 / n) + 400 * std::log(10.0) + std::log((s22 - s12 * s12 / s11) / n);
  auto c = hceee_run(p, data, ic, ng, calls::Garbage::nan);
  EXPECT_EQ(c.io.vec(), (std::vector<int>{1, 1}));
  EXPECT_EQ(c.jo.vec(), (std::vector<int>{2, 3}));
  EXPECT_EQ(c.v[0], 1.0);  // the first stage was decided by the blend
  EXPECT_EQ(c.x[1], zor_test::kBig);
  EXPECT_EQ(c.x[1 + n], c.x[n]);
  EXPECT_NEAR(c.x[2], total_log_det, 1e-12 * std::fabs(total_log_det));
}

}  // namespace
