// The classification log-likelihoods along a merge sequence, level by level
// against the value of each model's formula on the partition at that level,
// computed from the groups' scatter matrices (no factors, no updates).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "hierarchical/factor_models.h"
#include "hierarchical/naive.h"
#include "testing.h"
#include "zor.h"

namespace {

using naive::Members;
using zor_test::kBig;

enum class Model { ei, vi, eee, vvv, efv, vfv };
const char* name(Model m) {
  const char* names[] = {"ei", "vi", "eee", "vvv", "efv", "vfv"};
  return names[static_cast<int>(m)];
}
bool per_group(Model m) { return m == Model::vi || m == Model::vvv || m == Model::vfv; }
bool has_shape(Model m) { return m == Model::efv || m == Model::vfv; }

constexpr double kUnwritten = 12345.0;
constexpr int kUnwrittenInt = -7;
constexpr int kLwork = 200;

struct Params {
  double alpha = 0.3;
  std::vector<double> shape;  // a_1 >= a_2 >= ... for efv, vfv
  int lwork = kLwork;
};

struct LikRun {
  std::vector<double> loglik;  // ns + 1 entries
  std::vector<int> nsize;
  std::vector<double> shape;
  int lwork = 0;
  int info = kUnwrittenInt;
};

LikRun run_lik(Model m, const naive::Sample& data, std::vector<int> ic, int ng,
               const std::vector<int>& ij, const Params& prm) {
  const int n = data.n, p = data.p, ns = static_cast<int>(ij.size() / 2);
  std::vector<double> x(static_cast<size_t>(n) * std::max(p, 2), 0.0);
  std::copy(data.x.begin(), data.x.end(), x.begin());
  LikRun r;
  r.loglik.assign(ns + 1, kUnwritten);
  r.nsize.assign(std::max(ns, 1), kUnwrittenInt);
  r.shape = prm.shape;
  r.lwork = prm.lwork;
  std::vector<double> v(std::max(p, 1)), u(p * p), us(p * p), su(p * p), svt(p * p),
      work(std::max(prm.lwork, 1));
  const double alpha = prm.alpha;
  switch (m) {
    case Model::ei:
      likei_(ij.data(), &ns, x.data(), &n, &p, ic.data(), &ng, v.data(), r.nsize.data(),
             r.loglik.data());
      break;
    case Model::vi:
      likvi_(ij.data(), &ns, x.data(), &n, &p, ic.data(), &ng, &alpha, v.data(), r.nsize.data(),
             r.loglik.data());
      break;
    case Model::eee:
      likeee_(ij.data(), &ns, x.data(), &n, &p, ic.data(), &ng, v.data(), u.data(),
              r.nsize.data(), r.loglik.data());
      break;
    case Model::vvv:
      likvvv_(ij.data(), &ns, x.data(), &n, &p, ic.data(), &ng, &alpha, v.data(), u.data(),
              r.nsize.data(), r.loglik.data());
      break;
    case Model::efv:
      likefv_(ij.data(), &ns, x.data(), &n, &p, ic.data(), &ng, r.shape.data(), &r.lwork,
              work.data(), v.data(), us.data(), u.data(), su.data(), svt.data(), r.nsize.data(),
              r.loglik.data(), &r.info);
      break;
    case Model::vfv:
      likvfv_(ij.data(), &ns, x.data(), &n, &p, ic.data(), &ng, &alpha, r.shape.data(),
              &r.lwork, work.data(), v.data(), us.data(), u.data(), su.data(), svt.data(),
              r.nsize.data(), r.loglik.data(), &r.info);
      break;
  }
  return r;
}

// The value of a partition by each model's formula.
double value(Model m, const naive::Sample& d, const naive::Partition& part, const Params& prm) {
  const double n = d.n, p = d.p;
  double total = 0.0;  // sum of W_g, of S_g, or of the groups' contributions
  int groups = 0;
  for (const Members& g : part.groups) {
    if (g.empty()) continue;
    ++groups;
    const double ng = static_cast<double>(g.size());
    const double la = ng * std::log(prm.alpha);
    switch (m) {
      case Model::ei:
        total += naive::within_ss(d, g);
        break;
      case Model::vi: {
        const double W = naive::within_ss(d, g);
        total += W == 0.0 ? la : -(p / 2) * ng * std::log(W / ng);
        break;
      }
      case Model::eee:
        break;
      case Model::vvv:
        total += static_cast<int>(g.size()) > d.p
                     ? -(ng / 2) * (naive::log_det(naive::scatter(d, g), d.p) - p * std::log(ng))
                     : la;
        break;
      case Model::efv:
        total += factor_models::shape_sum(d, g, prm.shape);
        break;
      case Model::vfv: {
        const double S = factor_models::shape_sum(d, g, prm.shape);
        total += S > 0 ? -(p / 2) * ng * std::log(S / ng) : la;
        break;
      }
    }
  }
  if (m == Model::eee) {
    // singular as long as at most p rows have entered the pooled factor
    if (d.n - groups <= d.p) return -kBig;
    std::vector<double> W(d.p * d.p, 0.0);
    for (const Members& g : part.groups) {
      if (g.size() < 2) continue;
      const auto S = naive::scatter(d, g);
      for (size_t k = 0; k < W.size(); ++k) W[k] += S[k] / n;
    }
    return -(n / 2) * naive::log_det(W, d.p);
  }
  if (m == Model::ei || m == Model::efv) return total == 0.0 ? -kBig : -(n * p / 2) * std::log(total);
  return total;
}

// Every level of the sequence: loglik(s+1) against the formula on the
// partition after s merges, nsize(s) against the merged group's size.
// Tolerance 1e-9 relative: the routines update factors and sums merge by
// merge, the reference recomputes them from the data.
void expect_levels(Model m, const naive::Sample& data, const std::vector<int>& ic, int ng,
                   const std::vector<int>& ij, const Params& prm) {
  const auto r = run_lik(m, data, ic, ng, ij, prm);
  auto part = naive::Partition::from_labels(ic);
  const int ns = static_cast<int>(ij.size() / 2);
  for (int s = 0; s <= ns; ++s) {
    SCOPED_TRACE(std::string(name(m)) + " level " + std::to_string(s));
    if (s > 0) {
      const int a = ij[2 * (s - 1)], b = ij[2 * (s - 1) + 1];
      EXPECT_EQ(r.nsize[s - 1], static_cast<int>(part.groups[a - 1].size() +
                                                 part.groups[b - 1].size()));
      part.merge(a, b);
    }
    const double want = value(m, data, part, prm);
    EXPECT_NEAR(r.loglik[s], want, 1e-9 * (1 + std::fabs(want)));
  }
}

naive::Sample random_data(int n, int p, std::uint64_t seed) {
  return {n, p,
          zor_test::clustered_data(n, p, {{0, 0, 0, 0}, {4, 1, -2, 1}, {1, 5, 2, -3}}, 1.0, seed)};
}

std::vector<int> singletons(int n) { return factor_models::singletons(n); }

// The merge sequence the agglomeration routine of the same model produces.
std::vector<int> agglomeration_sequence(Model m, const naive::Sample& data, std::vector<int> ic,
                                        int ng, int ns, Params prm) {
  const int n = data.n, p = data.p;
  std::vector<double> x(static_cast<size_t>(n) * (std::max(p, 2) + 1), 0.0);
  std::copy(data.x.begin(), data.x.end(), x.begin());
  int nd = std::max((ng + 1) * ng / 2, 3 * ns);
  std::vector<double> d(nd), v(std::max(p, 2)), s(std::max(p * p, 2)), ut(p * p), uw(p * p),
      uc(p * p), us(p * p), work(prm.lwork);
  std::vector<int> io(ns), jo(ns);
  double alpha = prm.alpha, beta = 1.0;
  switch (m) {
    case Model::ei:
      hcei_(x.data(), &n, &p, ic.data(), &ng, &ns, v.data(), &nd, d.data());
      break;
    case Model::vi:
      hcvi_(x.data(), &n, &p, ic.data(), &ng, &ns, &alpha, v.data(), &nd, d.data());
      break;
    case Model::eee:
      hceee_(x.data(), &n, &p, ic.data(), &ng, &ns, io.data(), jo.data(), v.data(), s.data(),
             ut.data(), uc.data());
      break;
    case Model::vvv:
      hcvvv_(x.data(), &n, &p, ic.data(), &ng, &ns, &alpha, &beta, v.data(), ut.data(), uw.data(),
             uc.data(), &nd, d.data());
      break;
    case Model::efv:
      hcefv_(x.data(), &n, &p, ic.data(), &ng, &ns, &prm.lwork, prm.shape.data(), v.data(),
             work.data(), us.data(), ut.data(), uw.data(), uc.data(), &nd, d.data());
      break;
    case Model::vfv:
      hcvfv_(x.data(), &n, &p, ic.data(), &ng, &ns, &prm.lwork, &alpha, prm.shape.data(),
             v.data(), work.data(), us.data(), ut.data(), uw.data(), uc.data(), &nd, d.data());
      break;
  }
  std::vector<int> ij(2 * ns);
  for (int t = 0; t < ns; ++t) {
    if (m == Model::eee) {
      ij[2 * t] = p >= 3 ? static_cast<int>(x[t + 1 + 2 * n]) : io[t];
      ij[2 * t + 1] = p >= 4 ? static_cast<int>(x[t + 1 + 3 * n]) : jo[t];
    } else {
      ij[2 * t] = static_cast<int>(x[t]);
      ij[2 * t + 1] = static_cast<int>(x[t + n]);
    }
  }
  return ij;
}

const Model kModels[] = {Model::ei, Model::vi, Model::eee, Model::vvv, Model::efv, Model::vfv};

Params params_for(int p) {
  Params prm;
  for (int j = 0; j < p; ++j) prm.shape.push_back(1.0 / (1.0 + 0.5 * j));
  return prm;
}

TEST(Lik, EveryLevelOfTheModelsOwnHierarchyMatchesItsFormula) {
  struct Case {
    const char* name;
    int n, p, ng;
  };
  const Case cases[] = {
      {"singletons, p = 2", 14, 2, 14},
      {"singletons, p = 3", 13, 3, 13},
      {"singletons, p = 1", 10, 1, 10},
      {"partition, p = 3", 36, 3, 9},
      {"partition, p = 4", 40, 4, 8},
  };
  for (Model m : kModels) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name(m)) + ", " + c.name);
      const auto data = random_data(c.n, c.p, 40 + c.n + c.p);
      zor_test::Random rng(c.n * 3 + c.p);
      const auto ic = c.ng == c.n ? singletons(c.n) : naive::random_labels(c.n, c.ng, rng);
      const Params prm = params_for(c.p);
      const auto ij = agglomeration_sequence(m, data, ic, c.ng, c.ng - 1, prm);
      expect_levels(m, data, ic, c.ng, ij, prm);
    }
  }
}

// Sequences in any order: the kept label first or second, label 1 merged
// away (a group then lives on in row 1 under another label, repeatedly).
TEST(Lik, ArbitraryMergeOrdersMatchTheFormula) {
  const auto data = random_data(30, 3, 77);
  zor_test::Random rng(5);
  const int ng = 10;
  const auto ic = naive::random_labels(30, ng, rng);
  // label 1 into 10, then 10 into 4, then 4 into 7: the group of row 1 is
  // relabelled three times; then mixed orders to the end.
  const std::vector<int> ij{10, 1, 4, 10, 2, 3, 7, 4, 9, 2, 5, 6, 7, 9, 8, 5, 7, 8};
  const Params prm = params_for(3);
  for (Model m : kModels) expect_levels(m, data, ic, ng, ij, prm);
}

// Starting from singletons the pooled scatter is 0: -BIG for ei, efv and
// eee, n ln alpha for the models with a value per group.
TEST(Lik, SingletonsGiveTheSubstituteValues) {
  const auto data = random_data(7, 2, 3);
  const Params prm = params_for(2);
  for (Model m : kModels) {
    SCOPED_TRACE(name(m));
    const auto r = run_lik(m, data, singletons(7), 7, {}, prm);
    EXPECT_EQ(r.loglik[0], per_group(m) ? 7 * std::log(prm.alpha) : -kBig);
    EXPECT_EQ(r.nsize[0], kUnwrittenInt);  // ns = 0: only loglik(1)
    if (has_shape(m)) {
      EXPECT_EQ(r.lwork, 0);                // no decomposition was needed
      EXPECT_EQ(r.info, kUnwrittenInt);
      EXPECT_EQ(r.shape, (std::vector<double>{1.0, 1.5}));  // reciprocals
    }
  }
}

// One group holding everything, no merges.
TEST(Lik, OneGroupIsScoredAlone) {
  const auto data = random_data(9, 2, 12);
  const std::vector<int> ic(9, 1);
  for (Model m : kModels) {
    SCOPED_TRACE(name(m));
    expect_levels(m, data, ic, 1, {}, params_for(2));
  }
}

// eee: with independent rows but only p of them in the pooled factor the
// value is still -BIG; the (p+1)-th row makes it finite.
TEST(Lik, EeeNeedsMoreThanPRowsInThePooledFactor) {
  const naive::Sample data{5, 2, {0.0, 1.0, 3.0, 7.0, 2.0, 0.0, 0.5, 4.0, 1.0, 6.0}};
  const Params prm;
  const auto r = run_lik(Model::eee, data, singletons(5), 5, {1, 2, 3, 4, 1, 3}, prm);
  EXPECT_EQ(r.loglik[1], -kBig);
  EXPECT_EQ(r.loglik[2], -kBig);  // two rows, independent, p = 2
  EXPECT_TRUE(std::isfinite(r.loglik[3]));
  expect_levels(Model::eee, data, singletons(5), 5, {1, 2, 3, 4, 1, 3}, prm);
}

// vvv: a group of at most p members counts n_g ln alpha whatever its
// scatter; one more member switches to the determinant.
TEST(Lik, VvvSmallGroupsCountNgLogAlpha) {
  const naive::Sample data{4, 2, {0.0, 1.0, 3.0, 7.0, 2.0, 0.0, 0.5, 4.0}};
  const Params prm;
  const auto r = run_lik(Model::vvv, data, singletons(4), 4, {1, 2, 1, 3}, prm);
  EXPECT_DOUBLE_EQ(r.loglik[1], 4 * std::log(prm.alpha));  // {1,2}: 2 <= p
  EXPECT_NE(r.loglik[2], 4 * std::log(prm.alpha));         // {1,2,3}: 3 > p
  expect_levels(Model::vvv, data, singletons(4), 4, {1, 2, 1, 3}, prm);
}

// ei: loglik = -(n p/2) ln(W) with W the pooled sum of squares, which each
// of hcei_'s merges increases by exactly its reported cost.
TEST(Lik, EiChangesByTheWardCostOfEachMerge) {
  const int n = 30, p = 2, ng = 12, ns = ng - 1;
  const auto data = random_data(n, p, 9);
  zor_test::Random rng(4);
  const auto ic = naive::random_labels(n, ng, rng);
  std::vector<double> x(data.x), d(std::max(ng * (ng - 1) / 2, 3 * ns)), v(p);
  auto work_ic = ic;
  int nd = static_cast<int>(d.size());
  hcei_(x.data(), &n, &p, work_ic.data(), &ng, &ns, v.data(), &nd, d.data());
  std::vector<int> ij(2 * ns);
  for (int s = 0; s < ns; ++s) {
    ij[2 * s] = static_cast<int>(x[s]);
    ij[2 * s + 1] = static_cast<int>(x[s + n]);
  }
  const auto r = run_lik(Model::ei, data, ic, ng, ij, Params{});
  const auto W = [&](int level) { return std::exp(-2 * r.loglik[level] / (n * p)); };
  for (int s = 1; s <= ns; ++s)
    EXPECT_NEAR(W(s) - W(s - 1), d[s - 1], 1e-9 * W(ns)) << "stage " << s;
}

// A decomposition that cannot run (workspace of length 0): "SVD fails" with
// the code of a too small workspace, -13, and nothing more is written.
TEST(Lik, FailedDecompositionStopsWithItsCode) {
  const auto data = random_data(9, 2, 6);
  const std::vector<int> ic{1, 1, 1, 2, 2, 3, 3, 3, 1};  // groups of 3 or more need one
  for (Model m : {Model::efv, Model::vfv}) {
    Params prm = params_for(2);
    prm.lwork = 0;
    testing::internal::CaptureStdout();
    const auto r = run_lik(m, data, ic, 3, {1, 2}, prm);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.info, -13);
    EXPECT_EQ(r.lwork, 0);  // unchanged
    EXPECT_EQ(r.loglik[0], kUnwritten);
    EXPECT_NE(printed.find("SVD fails"), std::string::npos);
    EXPECT_EQ(r.shape, (std::vector<double>{1.0, 1.5}));
  }
}

// A group factor holding a NaN has no decomposition: reported as not
// converged (INFO > 0) after loglik(1), here at the first merge.
TEST(Lik, DecompositionOfNaNDataDoesNotConverge) {
  auto data = random_data(9, 2, 6);
  data.x[3] = std::nan("");  // observation 4, in group 2
  const std::vector<int> ic{1, 1, 2, 2, 3, 3, 4, 4, 4};
  for (Model m : {Model::efv, Model::vfv}) {
    testing::internal::CaptureStdout();
    const auto r = run_lik(m, data, ic, 4, {2, 4, 1, 3}, params_for(2));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_GT(r.info, 0);
    EXPECT_NE(printed.find("SVD does not converge"), std::string::npos);
    EXPECT_NE(r.loglik[0], kUnwritten);   // the initial groups decompose
    EXPECT_EQ(r.loglik[1], kUnwritten);   // {2,4} joins the NaN row: stopped
    EXPECT_EQ(r.nsize[0], kUnwrittenInt);
    EXPECT_EQ(r.lwork, kLwork);           // not updated after a failure
  }
}

TEST(Lik, ShapeModelsReportTheDecompositionsWorkspace) {
  const auto data = random_data(12, 3, 2);
  const std::vector<int> ic{1, 1, 1, 1, 2, 2, 2, 3, 3, 3, 3, 2};
  for (Model m : {Model::efv, Model::vfv}) {
    const auto r = run_lik(m, data, ic, 3, {1, 2, 1, 3}, params_for(3));
    EXPECT_EQ(r.info, 0);
    EXPECT_GT(r.lwork, 0);  // dgesvd's optimal length, which may exceed the one given
  }
}

// Rejected calls write nothing: not loglik, nsize, x, ic, shape or lwork.
TEST(Lik, RejectedInputWritesNothing) {
  struct Case {
    const char* name;
    std::vector<int> ic;
    int ng;
    std::vector<int> ij;
    bool negative_ns;
  };
  const Case cases[] = {
      {"label 0 in ij", {1, 2, 3, 1}, 3, {0, 1}, false},
      {"label above ng", {1, 2, 3, 1}, 3, {1, 4}, false},
      {"same label twice", {1, 2, 3, 1}, 3, {2, 2}, false},
      {"kept label merged away before", {1, 2, 3, 1}, 3, {1, 2, 2, 3}, false},
      {"second label merged away before", {1, 2, 3, 1}, 3, {1, 2, 3, 2}, false},
      {"more merges than groups allow", {1, 2, 3, 1}, 3, {1, 2, 1, 3, 1, 3}, false},
      {"ns negative", {1, 2, 3, 1}, 3, {}, true},
      {"ic not by first appearance", {1, 3, 2, 1}, 3, {1, 2}, false},
      {"ng above n", {1, 2, 3, 4}, 5, {1, 2}, false},
      {"ng = 0", {1, 2, 3, 4}, 0, {}, false},
  };
  const auto data = random_data(4, 2, 1);
  for (Model m : kModels) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name(m)) + ": " + c.name);
      int n = 4, p = 2, ng = c.ng;
      int ns = c.negative_ns ? -1 : static_cast<int>(c.ij.size() / 2);
      std::vector<double> x(data.x), v(2, 5.5), u(4, 5.5), us(4), su(4), svt(4), work(kLwork);
      std::vector<double> loglik(4, kUnwritten), shape{2.0, 4.0};
      std::vector<int> nsize(3, kUnwrittenInt), ic = c.ic;
      auto ij = c.ij;
      ij.resize(6, 0);
      int lwork = kLwork, info = kUnwrittenInt;
      double alpha = 0.5;
      switch (m) {
        case Model::ei:
          likei_(ij.data(), &ns, x.data(), &n, &p, ic.data(), &ng, v.data(), nsize.data(),
                 loglik.data());
          break;
        case Model::vi:
          likvi_(ij.data(), &ns, x.data(), &n, &p, ic.data(), &ng, &alpha, v.data(), nsize.data(),
                 loglik.data());
          break;
        case Model::eee:
          likeee_(ij.data(), &ns, x.data(), &n, &p, ic.data(), &ng, v.data(), u.data(),
                  nsize.data(), loglik.data());
          break;
        case Model::vvv:
          likvvv_(ij.data(), &ns, x.data(), &n, &p, ic.data(), &ng, &alpha, v.data(), u.data(),
                  nsize.data(), loglik.data());
          break;
        case Model::efv:
          likefv_(ij.data(), &ns, x.data(), &n, &p, ic.data(), &ng, shape.data(), &lwork,
                  work.data(), v.data(), us.data(), u.data(), su.data(), svt.data(), nsize.data(),
                  loglik.data(), &info);
          break;
        case Model::vfv:
          likvfv_(ij.data(), &ns, x.data(), &n, &p, ic.data(), &ng, &alpha, shape.data(), &lwork,
                  work.data(), v.data(), us.data(), u.data(), su.data(), svt.data(), nsize.data(),
                  loglik.data(), &info);
          break;
      }
      EXPECT_EQ(x, data.x);
      EXPECT_EQ(ic, c.ic);
      EXPECT_EQ(loglik, std::vector<double>(4, kUnwritten));
      EXPECT_EQ(nsize, std::vector<int>(3, kUnwrittenInt));
      EXPECT_EQ(v, std::vector<double>(2, 5.5));
      EXPECT_EQ(shape, (std::vector<double>{2.0, 4.0}));
      EXPECT_EQ(lwork, kLwork);
      EXPECT_EQ(info, kUnwrittenInt);
    }
  }
}

}  // namespace
