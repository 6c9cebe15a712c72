// hcvvv_ and vvvtij_: the merge sequence against a greedy agglomeration that
// recomputes every group's term from its scatter matrix, closed forms for
// small cases, the alpha floor, the records, and rejected arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "hierarchical/factor_models.h"
#include "hierarchical/naive.h"
#include "testing.h"
#include "zor.h"

namespace {

using factor_models::clustered;
using factor_models::label_count;
using factor_models::singletons;

struct VvvRun {
  int n;
  std::vector<double> x;  // n by p+1 after the call
  std::vector<int> ic;
  std::vector<double> d;
  double alpha;
  int label(int s, int col) const { return static_cast<int>(x[s + static_cast<size_t>(col) * n]); }
};

VvvRun run_hcvvv(const naive::Sample& data, const std::vector<int>& ic, int ns, double alpha,
                 double beta) {
  const int n = data.n;
  const int p = data.p;
  const int ng = label_count(ic);
  VvvRun run{n, std::vector<double>(static_cast<size_t>(n) * (p + 1), 0.0), ic, {}, alpha};
  std::copy(data.x.begin(), data.x.end(), run.x.begin());
  const int nd = std::max(ng * (ng - 1) / 2, 3 * ns);
  run.d.assign(nd, 0.0);
  std::vector<double> v(p), ut(p * p), uw(p * p), uc(p * p);
  hcvvv_(run.x.data(), &n, &p, run.ic.data(), &ng, &ns, &run.alpha, &beta, v.data(), ut.data(),
         uw.data(), uc.data(), &nd, run.d.data());
  return run;
}

TEST(Hcvvv, AgreesWithGreedyRecomputationFromScatterMatrices) {
  struct Case {
    int n, p, ng, ns;  // ng = 0: every observation alone
    double alpha, beta;
    std::uint64_t seed;
  };
  const Case cases[] = {
      {14, 2, 0, 13, 1.0, 1.0, 11},   // singletons to the end
      {12, 3, 0, 11, 0.5, 2.0, 12},   // p = 3, groups pass through l <= p
      {14, 2, 0, 6, 1.0, 1.0, 13},    // stops early
      {10, 2, 0, 1, 1.0, 1.0, 14},    // ns = 1: the best first pair only
      {24, 2, 8, 7, 1.0, 1.0, 15},    // a starting partition, heads not first
      {30, 3, 6, 5, 0.1, 1.0, 16},    // starting groups larger than p
      {20, 4, 5, 4, 1.0, 0.5, 17},
      {8, 6, 0, 7, 1.0, 1.0, 18},     // more variables than observations
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "n=" << c.n << " p=" << c.p << " ng=" << c.ng);
    const auto data = clustered(c.n, c.p, c.seed);
    zor_test::Random rng(c.seed * 7);
    const auto ic = c.ng == 0 ? singletons(c.n) : naive::random_labels(c.n, c.ng, rng);
    const auto run = run_hcvvv(data, ic, c.ns, c.alpha, c.beta);
    const auto expected = factor_models::agglomerate(
        naive::Partition::from_labels(ic), c.ns, [&](const naive::Members& g) {
          return factor_models::vvv_term(data, g, c.alpha, c.beta);
        });
    for (int s = 0; s < c.ns; ++s) {
      SCOPED_TRACE(testing::Message() << "stage " << s + 1);
      ASSERT_EQ(run.label(s, 0), expected[s].a);
      ASSERT_EQ(run.label(s, 1), expected[s].b);
      // Givens factors against elimination on the scatter: rounding of the
      // cancelled terms, far below the gaps between competing pairs.
      EXPECT_NEAR(run.d[s], expected[s].cost, 1e-10 * (1.0 + expected[s].scale));
    }
  }
}

TEST(Hcvvv, TwoSingletonsCostTheirTraceTermForEveryP) {
  // delta = squared distance; cost 2 log(beta (alpha + delta/2)/2) - 2 log(alpha beta),
  // p = 1 included.
  struct Case {
    std::vector<double> a, b;
    double alpha, beta;
  };
  const Case cases[] = {
      {{1.0}, {4.0}, 1.0, 1.0},
      {{0.0, 1.0}, {2.0, -1.0}, 0.25, 3.0},
      {{1.0, 2.0, 3.0}, {1.5, 2.0, 1.0}, 2.0, 0.5},
  };
  for (const Case& c : cases) {
    const int p = static_cast<int>(c.a.size());
    naive::Sample data{2, p, std::vector<double>(2 * p)};
    double delta = 0.0;
    for (int j = 0; j < p; ++j) {
      data.x[2 * j] = c.a[j];
      data.x[2 * j + 1] = c.b[j];
      delta += (c.a[j] - c.b[j]) * (c.a[j] - c.b[j]);
    }
    const auto run = run_hcvvv(data, {1, 2}, 1, c.alpha, c.beta);
    EXPECT_EQ(run.label(0, 0), 1);
    EXPECT_EQ(run.label(0, 1), 2);
    const double expected =
        2 * std::log(c.beta * (c.alpha + delta / 2) / 2) - 2 * std::log(c.alpha * c.beta);
    EXPECT_NEAR(run.d[0], expected, 1e-14 * (1 + std::fabs(expected)));
    // The records hold what vvvtij_ reads.
    EXPECT_EQ(zormch_.big, DBL_MAX);
    EXPECT_EQ(vvvzor_.beta, c.beta);
    EXPECT_EQ(vvvzor_.alpha, c.alpha);
    EXPECT_DOUBLE_EQ(vvvzor_.log_alpha_beta, std::log(c.alpha * c.beta));
  }
}

TEST(Hcvvv, OneVariableKeepsTheSingletonPairTermAfterTheMerge) {
  // x = (0, 1, 5): stage 1 joins 1 and 2 (term T12 = 2 log(beta (alpha + 1/2)/2)),
  // stage 2 joins {1,2} and 3: W = 14, l = 3 > p, so
  // T123 = 3 log(14/3 + beta (alpha + 14)/3), cost T123 - (T12 + log(alpha beta)).
  const naive::Sample data{3, 1, {0.0, 1.0, 5.0}};
  const double alpha = 0.5;
  const double beta = 2.0;
  const auto run = run_hcvvv(data, singletons(3), 2, alpha, beta);
  const double t12 = 2 * std::log(beta * (alpha + 0.5) / 2);
  const double t123 = 3 * std::log(14.0 / 3 + beta * (alpha + 14) / 3);
  EXPECT_EQ(run.label(0, 0), 1);
  EXPECT_EQ(run.label(0, 1), 2);
  EXPECT_EQ(run.label(1, 0), 1);
  EXPECT_EQ(run.label(1, 1), 3);
  EXPECT_NEAR(run.d[0], t12 - 2 * std::log(alpha * beta), 1e-13);
  EXPECT_NEAR(run.d[1], t123 - (t12 + std::log(alpha * beta)), 1e-12);
}

TEST(Hcvvv, AlphaIsRaisedToMachineEpsilonAndWrittenBack) {
  const double eps = std::ldexp(1.0, -52);
  struct Case {
    double in, out;
  };
  const Case cases[] = {{0.0, eps}, {-1.0, eps}, {NAN, eps}, {eps / 2, eps}, {0.75, 0.75}};
  const naive::Sample data{3, 2, {0.0, 1.0, 3.0, 0.0, 0.5, 2.0}};
  for (const Case& c : cases) {
    const auto run = run_hcvvv(data, singletons(3), 2, c.in, 1.0);
    EXPECT_EQ(run.alpha, c.out);
    EXPECT_EQ(vvvzor_.alpha, c.out);
    EXPECT_EQ(vvvzor_.log_alpha_beta, std::log(c.out));
  }
}

TEST(Hcvvv, OneGroupStoresBigAndNothingElse) {
  const naive::Sample data{3, 2, {0.0, 1.0, 3.0, 0.0, 0.5, 2.0}};
  zormch_.big = 0.0;
  vvvzor_ = {7.0, 7.0, 7.0};
  std::vector<double> x(data.x);
  x.resize(9, 42.0);
  const auto before = x;
  std::vector<int> ic = {1, 1, 1};
  int n = 3, p = 2, ng = 1, ns = 1, nd = 3;
  double alpha = 0.0, beta = 1.0;
  std::vector<double> v(2, 5.0), ut(4, 5.0), uw(4, 5.0), uc(4, 5.0), d(3, 5.0);
  hcvvv_(x.data(), &n, &p, ic.data(), &ng, &ns, &alpha, &beta, v.data(), ut.data(), uw.data(),
         uc.data(), &nd, d.data());
  EXPECT_EQ(zormch_.big, DBL_MAX);
  EXPECT_EQ(vvvzor_.alpha, 7.0);
  EXPECT_EQ(alpha, 0.0);
  EXPECT_EQ(x, before);
  EXPECT_EQ(ic, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(d, std::vector<double>(3, 5.0));
}

TEST(Hcvvv, RejectedArgumentsWriteOnlyTheMarker) {
  struct Case {
    const char* what;
    std::vector<int> ic;
    int ng, ns, nd, p;
    bool marker;  // false: x has too few columns to mark (p < 1)
  };
  const Case cases[] = {
      {"labels not by first appearance", {2, 1, 3, 3}, 3, 1, 3, 2, true},
      {"label above ng", {1, 2, 4, 3}, 3, 1, 3, 2, true},
      {"label zero", {1, 0, 2, 2}, 2, 1, 3, 2, true},
      {"ng above n", {1, 2, 3, 4}, 5, 1, 10, 2, true},
      {"ns zero", {1, 2, 3, 3}, 3, 0, 3, 2, true},
      {"ns = ng", {1, 2, 3, 3}, 3, 3, 9, 2, true},
      {"nd below the table", {1, 2, 3, 4}, 4, 1, 5, 2, true},
      {"nd below the record", {1, 2, 3, 4}, 4, 3, 8, 2, true},
      {"p zero", {1, 2, 3, 3}, 3, 1, 3, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int n = 4;
    std::vector<double> x(static_cast<size_t>(n) * (std::max(c.p, 1) + 1));
    for (size_t k = 0; k < x.size(); ++k) x[k] = 1.0 + k;
    const auto before = x;
    std::vector<int> ic = c.ic;
    std::vector<double> v(4, 5.0), ut(16, 5.0), uw(16, 5.0), uc(16, 5.0), d(c.nd, 5.0);
    double alpha = 0.0, beta = 1.0;
    zormch_.big = 0.0;
    hcvvv_(x.data(), &n, &c.p, ic.data(), &c.ng, &c.ns, &alpha, &beta, v.data(), ut.data(),
           uw.data(), uc.data(), &c.nd, d.data());
    auto expected = before;
    if (c.marker) expected[0] = expected[n] = 0.0;
    EXPECT_EQ(x, expected);
    EXPECT_EQ(ic, c.ic);
    EXPECT_EQ(alpha, 0.0);
    EXPECT_EQ(zormch_.big, 0.0);
    EXPECT_EQ(d, std::vector<double>(c.nd, 5.0));
  }
}

TEST(Vvvtij, TermFromTheFactorDiagonalAndTrace) {
  zormch_.big = DBL_MAX;
  const double alpha = 0.5, beta = 2.0;
  vvvzor_ = {beta, alpha, std::log(alpha * beta)};
  struct Case {
    const char* what;
    int l;
    std::vector<double> diag;  // of a p by p factor, p = diag.size()
    double w;
    bool trace_only;
  };
  const Case cases[] = {
      {"l <= p", 2, {3.0, 2.0}, 4.0, true},
      {"w = 0", 5, {3.0, 2.0}, 0.0, true},
      {"zero diagonal", 5, {3.0, 0.0}, 4.0, true},
      {"det below 1 (d <= 0)", 6, {0.3, 0.2, 0.5}, 0.38, false},
      {"det above 1 (d > 0)", 4, {6.0, 3.0}, 45.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int p = static_cast<int>(c.diag.size());
    std::vector<double> r(p * p, 0.0);
    double det = 1.0;  // det(W / l) = prod r_jj^2 / l^p
    for (int j = 0; j < p; ++j) {
      r[j * p + j] = c.diag[j];
      if (j + 1 < p) r[(j + 1) * p + j] = 0.7;  // above the diagonal: not read
      det *= c.diag[j] * c.diag[j] / c.l;
    }
    const double s = 1.0 / std::sqrt(static_cast<double>(c.l));
    const double cterm = beta * (alpha + c.w) / c.l;
    const double expected = c.trace_only ? c.l * std::log(cterm) : c.l * std::log(det + cterm);
    EXPECT_NEAR(vvvtij_(&c.l, &p, r.data(), &s, &c.w), expected, 1e-13 * std::fabs(expected));
  }
}

TEST(Vvvtij, LargeDeterminantDoesNotOverflow) {
  // d = log det(W/l) = 2 (500 + 500) - 2 log 3 > log(DBL_MAX): exp(d) overflows,
  // the term l (d + log(1 + c exp(-d))) = l d to working precision does not.
  zormch_.big = DBL_MAX;
  vvvzor_ = {1.0, 1.0, 0.0};
  const int l = 3, p = 2;
  const double big_entry = std::exp(500.0);
  const std::vector<double> r = {big_entry, 0.0, 0.0, big_entry};
  const double s = 1.0 / std::sqrt(3.0);
  const double w = 5.0;
  const double d = 2000.0 - 2 * std::log(3.0);
  const double term = vvvtij_(&l, &p, r.data(), &s, &w);
  EXPECT_NEAR(term, l * d, 1e-12 * l * d);
}

}  // namespace
