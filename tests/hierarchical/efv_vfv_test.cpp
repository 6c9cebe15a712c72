// hcefv_ and hcvfv_: the merge sequence against a greedy agglomeration on
// the eigenvalues of every group's scatter matrix against the fixed shape,
// closed forms for two singletons, the in/out arguments (shape, lwork, nd,
// alpha), the failure message of the decomposition, rejected arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "hierarchical/factor_models.h"
#include "hierarchical/naive.h"
#include "testing.h"
#include "zor.h"

namespace {

using factor_models::clustered;
using factor_models::label_count;
using factor_models::singletons;

enum class Model { efv, vfv };

struct ShapeRun {
  int n;
  std::vector<double> x;
  std::vector<int> ic;
  std::vector<double> d;
  std::vector<double> shape;
  double alpha;
  int lwork;
  int nd;
  int label(int s, int col) const { return static_cast<int>(x[s + static_cast<size_t>(col) * n]); }
};

// x has max(p, 2) columns; work has `lwork` entries (at least one).
ShapeRun run_shape(Model model, const naive::Sample& data, const std::vector<int>& ic, int ns,
                   double alpha, const std::vector<double>& shape, int lwork = 200,
                   int nd_request = -1) {
  const int n = data.n;
  const int p = data.p;
  const int ng = label_count(ic);
  const int cols = std::max(p, 2);
  ShapeRun run{n, std::vector<double>(static_cast<size_t>(n) * cols, 0.0), ic, {}, shape,
               alpha, lwork, 0};
  std::copy(data.x.begin(), data.x.end(), run.x.begin());
  run.nd = nd_request >= 0 ? nd_request : std::max(ng * (ng + 1) / 2, 3 * ns);
  run.d.assign(std::max(run.nd, 1), 0.0);
  std::vector<double> v(p), work(std::max(lwork, 1)), us(p * p), ut(p * p), uw(p * p),
      uc(p * p);
  if (model == Model::efv) {
    hcefv_(run.x.data(), &n, &p, run.ic.data(), &ng, &ns, &run.lwork, run.shape.data(), v.data(),
           work.data(), us.data(), ut.data(), uw.data(), uc.data(), &run.nd, run.d.data());
  } else {
    hcvfv_(run.x.data(), &n, &p, run.ic.data(), &ng, &ns, &run.lwork, &run.alpha,
           run.shape.data(), v.data(), work.data(), us.data(), ut.data(), uw.data(), uc.data(),
           &run.nd, run.d.data());
  }
  return run;
}

TEST(HcShape, AgreesWithGreedyRecomputationFromEigenvalues) {
  struct Case {
    Model model;
    int n, p, ng, ns;  // ng = 0: every observation alone
    double alpha;
    std::uint64_t seed;
  };
  const Case cases[] = {
      {Model::efv, 14, 2, 0, 13, 0.0, 21},  {Model::vfv, 14, 2, 0, 13, 1.0, 21},
      {Model::efv, 12, 3, 0, 11, 0.0, 22},  {Model::vfv, 12, 3, 0, 11, 0.5, 22},
      {Model::efv, 24, 3, 8, 7, 0.0, 23},   {Model::vfv, 24, 3, 8, 7, 0.2, 23},
      {Model::efv, 20, 4, 5, 3, 0.0, 24},   {Model::vfv, 20, 4, 5, 3, 1.0, 24},
      {Model::efv, 15, 1, 0, 14, 0.0, 25},  {Model::vfv, 15, 1, 4, 3, 1.0, 25},
      {Model::vfv, 10, 2, 0, 1, 1.0, 26},   // ns = 1
      {Model::efv, 8, 6, 0, 7, 0.0, 27},   {Model::vfv, 9, 6, 3, 2, 1.0, 27},  // p > group sizes
  };
  const std::vector<double> shape_all = {1.0, 0.6, 0.4, 0.25, 0.2, 0.1};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.model == Model::efv ? "efv" : "vfv") << " n=" << c.n
                                    << " p=" << c.p << " ng=" << c.ng);
    const auto data = clustered(c.n, c.p, c.seed);
    zor_test::Random rng(c.seed * 7);
    const auto ic = c.ng == 0 ? singletons(c.n) : naive::random_labels(c.n, c.ng, rng);
    const std::vector<double> shape(shape_all.begin(), shape_all.begin() + c.p);
    const auto run = run_shape(c.model, data, ic, c.ns, c.alpha, shape);
    ASSERT_EQ(run.nd, 0);
    const auto expected = factor_models::agglomerate(
        naive::Partition::from_labels(ic), c.ns, [&](const naive::Members& g) {
          return c.model == Model::efv ? factor_models::efv_term(data, g, shape)
                                       : factor_models::vfv_term(data, g, shape, c.alpha);
        });
    for (int s = 0; s < c.ns; ++s) {
      SCOPED_TRACE(testing::Message() << "stage " << s + 1);
      ASSERT_EQ(run.label(s, 0), expected[s].a);
      ASSERT_EQ(run.label(s, 1), expected[s].b);
      // Singular values of Givens factors against Jacobi eigenvalues of the
      // scatter: rounding of the cancelled terms only.
      EXPECT_NEAR(run.d[s], expected[s].cost, 1e-10 * (1.0 + expected[s].scale));
    }
    for (int j = 0; j < c.p; ++j) EXPECT_EQ(run.shape[j], 1.0 / shape[j]);
  }
}

TEST(HcShape, TwoSingletonsNeedNoDecomposition) {
  // squared distance delta: efv cost delta/(2 a_1^2); vfv 2 log((delta/(2 a_1^2) + alpha)/2)
  // - 2 log(alpha). With singletons and ns = 1 nothing is decomposed: lwork = 0.
  const naive::Sample data{2, 3, {1.0, 2.0, 0.0, 3.0, 2.0, 0.5}};
  const double delta = 1.0 + 9.0 + 2.25;
  const std::vector<double> shape = {0.5, 0.4, 0.2};
  const double s1 = delta / (2 * 0.25);
  for (Model model : {Model::efv, Model::vfv}) {
    const double alpha = 0.3;
    const auto run = run_shape(model, data, {1, 2}, 1, alpha, shape, 50);
    const double expected =
        model == Model::efv ? s1 : 2 * std::log((s1 + alpha) / 2) - 2 * std::log(alpha);
    EXPECT_EQ(run.label(0, 0), 1);
    EXPECT_EQ(run.label(0, 1), 2);
    EXPECT_NEAR(run.d[0], expected, 1e-14 * (1 + std::fabs(expected)));
    EXPECT_EQ(run.lwork, 0);
    EXPECT_EQ(run.nd, 0);
    EXPECT_EQ(run.shape, (std::vector<double>{2.0, 2.5, 5.0}));
  }
}

TEST(HcShape, LworkReturnsTheLargestOptimalWorkspace) {
  // A decomposition is made, so work(1) of a successful dgesvd shows in lwork:
  // at least the documented minimum max(3M + N, 5M) for an M by N problem.
  const auto data = clustered(12, 3, 31);
  const auto run = run_shape(Model::efv, data, singletons(12), 11, 0.0, {1.0, 0.5, 0.25}, 500);
  EXPECT_EQ(run.nd, 0);
  EXPECT_GE(run.lwork, 3 * 2 + 3);  // M = 2 rows for groups of three
  EXPECT_LE(run.lwork, 500);
}

TEST(HcShape, VfvRaisesAlphaToMachineEpsilon) {
  const double eps = std::ldexp(1.0, -52);
  const naive::Sample data{3, 2, {0.0, 1.0, 3.0, 0.0, 0.5, 2.0}};
  for (double in : {0.0, -2.0, double(NAN)}) {
    const auto run = run_shape(Model::vfv, data, singletons(3), 2, in, {1.0, 0.5});
    EXPECT_EQ(run.alpha, eps);
    // First merge of two singletons at delta: 2 log((delta/2 + eps)/2) - 2 log(eps).
    const double delta = 1.25;  // rows 1 and 2
    EXPECT_NEAR(run.d[0], 2 * std::log((delta / 2 + eps) / 2) - 2 * std::log(eps), 1e-12);
  }
}

TEST(HcShape, OneGroupInvertsShapeAndClearsNdOnly) {
  for (Model model : {Model::efv, Model::vfv}) {
    const naive::Sample data{3, 2, {0.0, 1.0, 3.0, 0.0, 0.5, 2.0}};
    const auto run = run_shape(model, data, {1, 1, 1}, 1, 0.0, {2.0, 4.0}, 77);
    EXPECT_EQ(run.shape, (std::vector<double>{0.5, 0.25}));
    EXPECT_EQ(run.nd, 0);
    EXPECT_EQ(run.lwork, 77);
    EXPECT_EQ(run.alpha, 0.0);
    std::vector<double> x(6);
    std::copy(data.x.begin(), data.x.end(), x.begin());
    EXPECT_EQ(run.x, x);
  }
}

TEST(HcShape, FailedDecompositionPrintsTheLabelAndStops) {
  // A starting group of three members needs a decomposition in the
  // preparation; a workspace below dgesvd's minimum makes it fail with
  // INFO = -13 (lengths below 1 are reported the same way, not passed on as
  // a workspace query).
  const auto data = clustered(6, 3, 41);
  const std::vector<int> ic = {1, 2, 1, 3, 1, 2};
  for (Model model : {Model::efv, Model::vfv}) {
    for (int lwork : {1, 0, -1}) {
      SCOPED_TRACE(testing::Message() << "lwork " << lwork);
      testing::internal::CaptureStdout();
      const auto run = run_shape(model, data, ic, 2, 1.0, {1.0, 0.5, 0.25}, lwork);
      const std::string out = testing::internal::GetCapturedStdout();
      EXPECT_EQ(out, "SVD fails\n[1] -13\n");
      EXPECT_EQ(run.nd, -13);
      EXPECT_EQ(run.lwork, lwork);
    }
  }
}

TEST(HcShape, RejectedArgumentsWriteOnlyTheMarker) {
  struct Case {
    const char* what;
    std::vector<int> ic;
    int ng, ns, nd, p;
  };
  const Case cases[] = {
      {"labels not by first appearance", {1, 3, 2, 3}, 3, 1, 6, 2},
      {"nd holds the table but not one term per group", {1, 2, 3, 4}, 4, 1, 9, 2},
      {"ns = ng", {1, 2, 3, 3}, 3, 3, 9, 2},
      {"p zero", {1, 2, 3, 3}, 3, 1, 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int n = 4;
    std::vector<double> x(static_cast<size_t>(n) * 2);
    for (size_t k = 0; k < x.size(); ++k) x[k] = 1.0 + k;
    auto expected = x;
    expected[0] = expected[n] = 0.0;
    std::vector<int> ic = c.ic;
    std::vector<double> shape = {2.0, 4.0}, v(2), work(50), us(4), ut(4), uw(4), uc(4),
                        d(c.nd, 5.0);
    int lwork = 50, nd = c.nd;
    double alpha = 0.0;
    hcvfv_(x.data(), &n, &c.p, ic.data(), &c.ng, &c.ns, &lwork, &alpha, shape.data(), v.data(),
           work.data(), us.data(), ut.data(), uw.data(), uc.data(), &nd, d.data());
    EXPECT_EQ(x, expected);
    EXPECT_EQ(ic, c.ic);
    EXPECT_EQ(shape, (std::vector<double>{2.0, 4.0}));
    EXPECT_EQ(nd, c.nd);
    EXPECT_EQ(lwork, 50);
    EXPECT_EQ(alpha, 0.0);
    EXPECT_EQ(d, std::vector<double>(c.nd, 5.0));
  }
}

}  // namespace
