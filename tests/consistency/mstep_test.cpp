// M-steps of different models agree where the models' constraints
// coincide, and the pooled eee and eei covariances are the weighted means of
// the vvv and vvi ones. Each comparison runs two families on the same weights and compares
// means, proportions, full covariances and the log-likelihood they return.
//
// Tolerance 1e-12, relative to 1 + |value|: the families form the same
// scatter by Givens folds and, for eev and vev, pass it through a singular
// value decomposition and back; the differences seen are below 1e-14.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "consistency/families.h"

namespace {

using consistency::Sample;
using consistency::entry;
using consistency::Fit;
using consistency::Model;
using consistency::MResult;
using consistency::Vec;

constexpr double kTol = 1e-12;

// The outputs two M-steps share, compared; pro only when both wrote it.
void expect_same_fit(const MResult& a, const MResult& b, bool compare_pro) {
  EXPECT_EQ(b.G, a.G);
  EXPECT_TRUE(std::isfinite(a.hood));
  EXPECT_TRUE(consistency::close(a.hood, b.hood, kTol)) << a.hood << " vs " << b.hood;
  EXPECT_LE(consistency::largest_difference(a.mu, b.mu), kTol);
  EXPECT_LE(consistency::largest_difference(a.Sigma, b.Sigma), kTol);
  if (compare_pro) {
    EXPECT_LE(consistency::largest_difference(a.pro, b.pro), kTol);
  }
}

TEST(MstepsAcrossModels, PooledCovarianceIsTheWeightedMeanOfTheComponentCovariances) {
  const int n = 60, p = 3, g = 3;
  const double Vinv = 0.003;
  const std::pair<Model, Model> pairs[] = {{Model::eee, Model::vvv}, {Model::eei, Model::vvi}};
  for (const auto& [pooled_model, each_model] : pairs) {
    for (bool noise : {false, true}) {
      SCOPED_TRACE(::testing::Message() << consistency::label(pooled_model, noise) << " against "
                                        << consistency::label(each_model, noise));
      const consistency::Weighted w = consistency::weighted_data(n, p, g, noise, 21);
      const MResult pooled_fit = consistency::mstep(pooled_model, noise, w.data, w.z, g, Vinv);
      const MResult each_fit = consistency::mstep(each_model, noise, w.data, w.z, g, Vinv);
      ASSERT_TRUE(std::isfinite(pooled_fit.hood));
      ASSERT_TRUE(std::isfinite(each_fit.hood));
      // Weights n_k / n, or n_k / S with noise (S the Gaussian weight, which
      // is what the noise model divides the pooled scatter by).
      double S = 0.0;
      for (int k = 0; k < g; ++k) S += consistency::column_sum(w.z, n, k);
      const double total = noise ? S : n;
      Vec mean(static_cast<size_t>(p) * p, 0.0);
      for (int k = 0; k < g; ++k)
        for (int j = 0; j < p; ++j)
          for (int i = 0; i < p; ++i)
            entry(mean, p, i, j) +=
                consistency::column_sum(w.z, n, k) / total * entry(each_fit.Sigma, p, i, j, k);
      const Vec pooled(pooled_fit.Sigma.begin(), pooled_fit.Sigma.begin() + p * p);
      EXPECT_LE(consistency::largest_difference(pooled, mean), kTol);
      EXPECT_LE(consistency::largest_difference(pooled_fit.mu, each_fit.mu), kTol);
      EXPECT_LE(consistency::largest_difference(pooled_fit.pro, each_fit.pro), kTol);
    }
  }
}

// With one variable every covariance is a variance and every shape is 1:
// ei, eee, eev, eei and evi are one model, and vi, vvv, vev, vei and vvi
// another.
TEST(MstepsAcrossModels, OneVariableMakesTheFamiliesOneModel) {
  const int n = 45, p = 1, g = 3;
  const double Vinv = 0.02;
  const std::vector<std::vector<Model>> groups = {
      {Model::ei, Model::eee, Model::eev, Model::eei, Model::evi},
      {Model::vi, Model::vvv, Model::vev, Model::vei, Model::vvi}};
  for (bool noise : {false, true}) {
    const consistency::Weighted w = consistency::weighted_data(n, p, g, noise, 8);
    for (int G : {g, -g}) {
      for (const auto& group : groups) {
        const MResult first = consistency::mstep(group[0], noise, w.data, w.z, G, Vinv);
        for (size_t m = 1; m < group.size(); ++m) {
          SCOPED_TRACE(::testing::Message()
                       << consistency::label(group[0], noise) << " vs "
                       << consistency::label(group[m], noise) << ", G = " << G);
          const MResult other = consistency::mstep(group[m], noise, w.data, w.z, G, Vinv);
          expect_same_fit(first, other, G > 0);
        }
      }
    }
  }
}

// With one component and every weight 1 each M-step is the single-component
// fit of its covariance structure.
TEST(MstepsAcrossModels, OneComponentWithUnitWeightsIsTheSingleComponentFit) {
  const int n = 30, p = 3;
  const Sample d = consistency::weighted_data(n, p, 2, false, 4).data;
  const Vec ones(n, 1.0);
  struct Row {
    Fit onex;
    std::vector<Model> msteps;
  };
  const std::vector<Row> rows = {
      {Fit::spherical, {Model::ei, Model::vi}},
      {Fit::unrestricted, {Model::eee, Model::vvv, Model::eev, Model::vev}},
      {Fit::decomposed, {Model::eee, Model::vvv, Model::eev, Model::vev}},
      {Fit::diagonal, {Model::eei, Model::vei, Model::evi, Model::vvi}}};
  for (const Row& row : rows) {
    const consistency::OneComponent fit = consistency::one_component(row.onex, d);
    for (Model m : row.msteps) {
      SCOPED_TRACE(::testing::Message()
                   << consistency::name(m) << " against " << consistency::name(row.onex));
      const MResult r = consistency::mstep(m, false, d, ones, 1, 0.0);
      EXPECT_TRUE(consistency::close(fit.hood, r.hood, kTol)) << fit.hood << " vs " << r.hood;
      EXPECT_LE(consistency::largest_difference(fit.mu, r.mu), kTol);
      EXPECT_LE(consistency::largest_difference(fit.Sigma, r.Sigma), kTol);
      EXPECT_DOUBLE_EQ(r.pro[0], 1.0);
    }
  }
}

// Sample whose component scatter matrices are known exactly: component k has
// 4p points c_k +- a_kj R_k e_j and c_k +- a_kj R_k e_j / 2, so that its
// scatter is R_k diag(2.5 a_kj^2) R_k^T. Weights are 0.9 for the home
// component and 0 elsewhere (1 without noise), the noise column 0.1.
struct Designed {
  Sample data;
  Vec z;
};

// Rotation by angles t in the (1,2), (1,3), (2,3) planes, p = 3.
Vec rotation(double t12, double t13, double t23) {
  auto plane = [](int a, int b, double t) {
    Vec R(9, 0.0);
    for (int j = 0; j < 3; ++j) entry(R, 3, j, j) = 1.0;
    entry(R, 3, a, a) = std::cos(t);
    entry(R, 3, b, b) = std::cos(t);
    entry(R, 3, a, b) = -std::sin(t);
    entry(R, 3, b, a) = std::sin(t);
    return R;
  };
  auto product = [](const Vec& A, const Vec& B) {
    Vec C(9, 0.0);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int l = 0; l < 3; ++l) entry(C, 3, i, j) += entry(A, 3, i, l) * entry(B, 3, l, j);
    return C;
  };
  return product(product(plane(0, 1, t12), plane(0, 2, t13)), plane(1, 2, t23));
}

Designed designed(const std::vector<Vec>& rotations, const std::vector<Vec>& axes, bool noise) {
  const int p = 3;
  const int g = static_cast<int>(axes.size());
  const int per = 4 * p;
  Designed d;
  d.data.n = per * g;
  d.data.p = p;
  const int n = d.data.n;
  d.data.x.assign(static_cast<size_t>(n) * p, 0.0);
  const int cols = noise ? g + 1 : g;
  d.z.assign(static_cast<size_t>(n) * cols, 0.0);
  for (int k = 0; k < g; ++k) {
    const double centre[3] = {8.0 * k, -4.0 * k, 2.0 * k};
    for (int m = 0; m < per; ++m) {
      const int i = k * per + m;
      const int j = m % p;  // axis
      const double sign = (m / p) % 2 ? -1.0 : 1.0;
      const double length = m < 2 * p ? 1.0 : 0.5;
      for (int r = 0; r < p; ++r)
        d.data.x[i + static_cast<size_t>(r) * n] =
            centre[r] + sign * length * axes[k][j] * entry(rotations[k], p, r, j);
      d.z[i + static_cast<size_t>(k) * n] = noise ? 0.9 : 1.0;
      if (noise) d.z[i + static_cast<size_t>(g) * n] = 0.1;
    }
  }
  return d;
}

// eev pools the eigenvalues of the component scatters by rank and keeps an
// orientation each; vev does the same with a volume each. Their estimates
// equal the unconstrained ones exactly when the data satisfy the constraint:
//   shared orientation          eev = eee   (sum of R diag(w_k) R^T)
//   one shape, volumes differ   vev = vvv
//   same eigenvalues            eev = vev = vvv, whatever the orientations
//   one scatter for all         all four
// With the axes along the variables (no rotation) the scatters are diagonal,
// and the diagonal models join in:
//   any axis lengths            vvi = vvv, and the pooled eei = eee
//   one shape, volumes differ   vei = vvi = vev = vvv
//   one volume, shapes differ   evi = vvi = vvv
//   one scatter for all         all eight
TEST(MstepsAcrossModels, OrientationModelsReproduceEeeAndVvvWhereTheConstraintsHold) {
  const Vec R0 = rotation(0.4, -0.3, 0.8);
  const std::vector<Vec> own = {R0, rotation(1.1, 0.2, -0.5), rotation(-0.7, 0.9, 0.3)};
  const std::vector<Vec> shared = {R0, R0, R0};
  const Vec I = rotation(0.0, 0.0, 0.0);
  const std::vector<Vec> aligned = {I, I, I};
  struct Case {
    const char* what;
    std::vector<Vec> rotations;
    std::vector<Vec> axes;  // decreasing within each component
    std::vector<Model> models;
  };
  const std::vector<Case> cases = {
      {"shared orientation",
       shared,
       {{3.0, 1.5, 0.6}, {2.0, 1.8, 0.3}, {4.0, 1.0, 0.9}},
       {Model::eee, Model::eev}},
      {"one shape, volumes differ",
       own,
       {{3.0, 1.5, 0.6}, {1.5, 0.75, 0.3}, {6.0, 3.0, 1.2}},
       {Model::vvv, Model::vev}},
      {"same eigenvalues",
       own,
       {{3.0, 1.5, 0.6}, {3.0, 1.5, 0.6}, {3.0, 1.5, 0.6}},
       {Model::vvv, Model::eev, Model::vev}},
      {"one scatter for all",
       shared,
       {{3.0, 1.5, 0.6}, {3.0, 1.5, 0.6}, {3.0, 1.5, 0.6}},
       {Model::eee, Model::vvv, Model::eev, Model::vev}},
      {"axis-aligned", aligned, {{3.0, 1.5, 0.6}, {2.0, 1.8, 0.3}, {4.0, 1.0, 0.9}}, {Model::vvv, Model::vvi}},
      {"axis-aligned, pooled",
       aligned,
       {{3.0, 1.5, 0.6}, {2.0, 1.8, 0.3}, {4.0, 1.0, 0.9}},
       {Model::eee, Model::eei}},
      {"axis-aligned, one shape, volumes differ",
       aligned,
       {{3.0, 1.5, 0.6}, {1.5, 0.75, 0.3}, {6.0, 3.0, 1.2}},
       {Model::vvv, Model::vev, Model::vei, Model::vvi}},
      {"axis-aligned, one volume, shapes differ",
       aligned,
       {{3.0, 1.5, 0.6}, {1.5, 0.6, 3.0}, {0.6, 3.0, 1.5}},
       {Model::vvv, Model::evi, Model::vvi}},
      {"axis-aligned, one scatter for all",
       aligned,
       {{3.0, 1.5, 0.6}, {3.0, 1.5, 0.6}, {3.0, 1.5, 0.6}},
       {Model::eee, Model::vvv, Model::eev, Model::vev, Model::eei, Model::vei, Model::evi, Model::vvi}},
  };
  const double Vinv = 0.001;
  for (const Case& c : cases) {
    for (bool noise : {false, true}) {
      const Designed d = designed(c.rotations, c.axes, noise);
      for (int G : {3, -3}) {
        const MResult first = consistency::mstep(c.models[0], noise, d.data, d.z, G, Vinv);
        for (size_t m = 1; m < c.models.size(); ++m) {
          SCOPED_TRACE(::testing::Message()
                       << c.what << ": " << consistency::label(c.models[0], noise) << " vs "
                       << consistency::label(c.models[m], noise) << ", G = " << G);
          const MResult other = consistency::mstep(c.models[m], noise, d.data, d.z, G, Vinv);
          expect_same_fit(first, other, G > 0);
        }
      }
    }
  }
}

// Without inner passes the vev M-step keeps its starting point, the eev
// estimate: every volume is lambda0 = g / n. The eev noise model divides by
// the Gaussian weight S instead, so there the vev covariances are S / n
// times the eev ones (with a noise column of zeros and rows of Gaussian
// weights summing to 1, S = n and the two coincide again).
TEST(MstepsAcrossModels, VevWithoutInnerPassesIsTheEevEstimate) {
  const int n = 40, p = 3, g = 2;
  const double Vinv = 0.004;
  for (bool noise : {false, true}) {
    consistency::Weighted w = consistency::weighted_data(n, p, g, noise, 71);
    for (bool zero_noise : noise ? std::vector<bool>{false, true} : std::vector<bool>{false}) {
      if (zero_noise) {  // Gaussian weights summing to 1 in every row: S = n
        for (int i = 0; i < n; ++i) {
          double total = 0.0;
          for (int k = 0; k < g; ++k) total += w.z[i + k * n];
          for (int k = 0; k < g; ++k) w.z[i + k * n] /= total;
          w.z[i + g * n] = 0.0;
        }
      }
      for (int G : {g, -g}) {
        SCOPED_TRACE(::testing::Message()
                     << (noise ? (zero_noise ? "noise column 0" : "noise") : "no noise")
                     << ", G = " << G);
        const MResult eev = consistency::mstep(Model::eev, noise, w.data, w.z, G, Vinv);
        const MResult vev = consistency::mstep(Model::vev, noise, w.data, w.z, G, Vinv, 0.0, 0);
        if (!noise || zero_noise) {
          expect_same_fit(eev, vev, G > 0);
          continue;
        }
        double S = 0.0;
        for (int k = 0; k < g; ++k) S += consistency::column_sum(w.z, n, k);
        Vec scaled = eev.Sigma;
        for (double& v : scaled) v *= S / n;
        EXPECT_LE(consistency::largest_difference(scaled, vev.Sigma), kTol);
        EXPECT_LE(consistency::largest_difference(eev.mu, vev.mu), kTol);
        if (G > 0) {
          EXPECT_LE(consistency::largest_difference(eev.pro, vev.pro), kTol);
        }
      }
    }
  }
}

// Without inner passes the vei M-step keeps its start, shape I and the
// volumes trace(W_k) / (p s_k): the vi estimate, with or without noise.
TEST(MstepsAcrossModels, VeiWithoutInnerPassesIsTheViEstimate) {
  const int n = 40, p = 3, g = 2;
  const double Vinv = 0.004;
  for (bool noise : {false, true}) {
    const consistency::Weighted w = consistency::weighted_data(n, p, g, noise, 67);
    for (int G : {g, -g}) {
      SCOPED_TRACE(::testing::Message() << (noise ? "noise" : "no noise") << ", G = " << G);
      const MResult vi = consistency::mstep(Model::vi, noise, w.data, w.z, G, Vinv);
      const MResult vei = consistency::mstep(Model::vei, noise, w.data, w.z, G, Vinv, 0.0, 0);
      expect_same_fit(vi, vei, G > 0);  // vi writes no proportions when G < 0
      EXPECT_LE(consistency::largest_difference(vi.z, vei.z), kTol);
    }
  }
}

// With fewer observations than variables every scatter is singular and only
// the regularising mode fits; the covariance is then formed without the
// scratch block of x, which does not fit. One component: eee and vvv shift
// the same factor by the same amount and return it unshifted, the sample
// covariance of onexxx_ (the noise variants keep the shift, alike). Two
// components: the weighted-mean relation holds for the unshifted
// covariances.
TEST(MstepsAcrossModels, FewerObservationsThanVariablesInTheRegularisingMode) {
  const int p = 4;
  const double bound = -0.01;  // target ratio 0.1
  for (int n : {2, 3}) {
    const int g = n == 2 ? 1 : 2;
    SCOPED_TRACE(::testing::Message() << "n = " << n << ", G = " << g);
    const consistency::Weighted w = consistency::weighted_data(n, p, g, false, 73);
    const Vec z = g == 1 ? Vec(n, 1.0) : w.z;
    const MResult eee = consistency::mstep(Model::eee, false, w.data, z, g, 0.0, bound);
    const MResult vvv = consistency::mstep(Model::vvv, false, w.data, z, g, 0.0, bound);
    ASSERT_TRUE(std::isfinite(eee.hood));
    ASSERT_TRUE(std::isfinite(vvv.hood));
    EXPECT_EQ(eee.x, w.data.x);
    EXPECT_EQ(vvv.x, w.data.x);
    Vec mean(static_cast<size_t>(p) * p, 0.0);
    for (int k = 0; k < g; ++k)
      for (int j = 0; j < p; ++j)
        for (int i = 0; i < p; ++i)
          entry(mean, p, i, j) +=
              consistency::column_sum(z, n, k) / n * entry(vvv.Sigma, p, i, j, k);
    const Vec pooled(eee.Sigma.begin(), eee.Sigma.begin() + p * p);
    EXPECT_LE(consistency::largest_difference(pooled, mean), kTol);
    if (g == 1) {
      EXPECT_TRUE(consistency::close(eee.hood, vvv.hood, kTol)) << eee.hood << " vs " << vvv.hood;
      EXPECT_LE(consistency::largest_difference(
                    consistency::one_component(Fit::unrestricted, w.data).Sigma, pooled),
                kTol);
      // The noise variants keep the shifted factor: their covariances agree
      // with each other and exceed the sample covariance on the diagonal.
      Vec zn(2 * n, 0.0);
      std::fill(zn.begin(), zn.begin() + n, 1.0);
      const MResult neee = consistency::mstep(Model::eee, true, w.data, zn, g, 0.1, bound);
      const MResult nvvv = consistency::mstep(Model::vvv, true, w.data, zn, g, 0.1, bound);
      EXPECT_TRUE(consistency::close(neee.hood, nvvv.hood, kTol))
          << neee.hood << " vs " << nvvv.hood;
      EXPECT_LE(consistency::largest_difference(neee.Sigma, nvvv.Sigma), kTol);
      EXPECT_EQ(neee.x, w.data.x);
      EXPECT_EQ(nvvv.x, w.data.x);
      for (int j = 0; j < p; ++j) EXPECT_GT(entry(neee.Sigma, p, j, j), entry(pooled, p, j, j));
    }
  }
}

}  // namespace
