// E-steps of different models agree where the models coincide: the same
// parameters handed to every family that can represent them must give the
// same conditional probabilities and log-likelihood, with and without the
// noise component and with estimated or equal proportions.
//
// Tolerance 1e-13, relative to 1 + |value|: the families reach the same
// quadratic forms by different arithmetic (direct distances, a Cholesky
// solve, a singular value decomposition of the Cholesky factor), each within
// a few ulps; the differences seen are below 1e-15, and a wrong constant or
// a proportion left out moves hood or z by far more than 1e-13.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "consistency/families.h"

namespace {

using consistency::Sample;
using consistency::entry;
using consistency::Model;
using consistency::Vec;

constexpr double kTol = 1e-13;

// The E-step routine a model runs, by name.
std::string routine(Model m, bool noise) {
  return std::string("es") + (noise ? "n" : "") + calls::estep_name(m);
}

enum class Covariances {
  common_spherical,  // sigsq I for every component
  spherical_each,    // sigsq_k I
  common_diagonal,   // one diagonal D
  diagonal_scaled,   // lambda_k D: one shape, volumes differ
  diagonal_turned,   // D's entries permuted per component: one volume, shapes differ
  diagonal_each,     // any diagonal D_k
  common_general,    // one full Sigma
  general_each,      // a full Sigma_k each
};

struct Case {
  const char* what;
  Covariances kind;
  int G;
  std::vector<Model> models;  // all of which can hold these covariances
};

// p by p by g covariances of the requested kind.
Vec covariances(Covariances kind, int p, int g) {
  Vec S(static_cast<size_t>(p) * p * g, 0.0);
  for (int k = 0; k < g; ++k) {
    const bool same = kind == Covariances::common_spherical || kind == Covariances::common_general;
    const int source = same ? 0 : k;
    if (kind == Covariances::common_spherical || kind == Covariances::spherical_each) {
      for (int j = 0; j < p; ++j) entry(S, p, j, j, k) = 1.7 + 0.9 * source;
      continue;
    }
    const auto D = [&](int j) { return 0.6 + 0.8 * j; };
    if (kind == Covariances::common_diagonal) {
      for (int j = 0; j < p; ++j) entry(S, p, j, j, k) = D(j);
      continue;
    }
    if (kind == Covariances::diagonal_scaled) {
      for (int j = 0; j < p; ++j) entry(S, p, j, j, k) = (1.0 + 0.7 * k) * D(j);
      continue;
    }
    if (kind == Covariances::diagonal_turned) {
      for (int j = 0; j < p; ++j) entry(S, p, j, j, k) = D((j + k) % p);
      continue;
    }
    if (kind == Covariances::diagonal_each) {
      for (int j = 0; j < p; ++j) entry(S, p, j, j, k) = 0.5 + 0.7 * ((j + 2 * k) % 3) + 0.3 * k;
      continue;
    }
    // A A^T + I with a random A: well conditioned, far from diagonal.
    zor_test::Random local(100 + source);
    Vec A(static_cast<size_t>(p) * p);
    for (double& a : A) a = local.normal();
    for (int i = 0; i < p; ++i)
      for (int j = 0; j < p; ++j) {
        double sum = i == j ? 1.0 + 0.5 * source : 0.0;
        for (int l = 0; l < p; ++l) sum += entry(A, p, i, l) * entry(A, p, j, l);
        entry(S, p, i, j, k) = sum;
      }
  }
  return S;
}

// The cases above on p variables, with and without noise, estimated and
// equal proportions. eev stands for the E-step esxev_ it shares with vev.
void agree_where_the_models_coincide(int p) {
  const Sample d = consistency::weighted_data(40, p, 3, false, 3).data;
  const std::vector<Model> all = {Model::ei,  Model::vi,  Model::eee, Model::vvv, Model::eev,
                                   Model::eei, Model::vei, Model::evi, Model::vvi};
  const std::vector<Model> diagonal = {Model::eei, Model::vei, Model::evi, Model::vvi,
                                       Model::eee, Model::vvv, Model::eev};
  const std::vector<Case> cases = {
      {"sigsq I for all", Covariances::common_spherical, 3, all},
      {"sigsq_k I",
       Covariances::spherical_each,
       3,
       {Model::vi, Model::vvv, Model::eev, Model::vei, Model::vvi}},
      {"one diagonal D", Covariances::common_diagonal, 3, diagonal},
      {"lambda_k D", Covariances::diagonal_scaled, 3, {Model::vei, Model::vvi, Model::vvv, Model::eev}},
      {"D permuted per component",
       Covariances::diagonal_turned,
       3,
       {Model::evi, Model::vvi, Model::vvv, Model::eev}},
      {"a diagonal D_k each", Covariances::diagonal_each, 3, {Model::vvi, Model::vvv, Model::eev}},
      {"one full Sigma", Covariances::common_general, 3, {Model::eee, Model::vvv, Model::eev}},
      {"a full Sigma_k each", Covariances::general_each, 3, {Model::vvv, Model::eev}},
      {"one component, spherical", Covariances::common_spherical, 1, all},
      {"one component, diagonal", Covariances::common_diagonal, 1, diagonal},
      {"one component, full", Covariances::common_general, 1, {Model::eee, Model::vvv, Model::eev}},
  };
  const double Vinv = 0.004;
  for (const Case& c : cases) {
    const int g = c.G;
    const Vec Sigma = covariances(c.kind, p, g);
    Vec mu(static_cast<size_t>(p) * g);
    for (int k = 0; k < g; ++k)
      for (int j = 0; j < p; ++j) mu[j + k * p] = 4.0 * k * (j == 0 ? 1.0 : -0.5) + 0.3 * j;
    for (bool noise : {false, true}) {
      // Proportions 1 : 2 : ... : g, and 0.5 for the noise component.
      const int entries = noise ? g + 1 : g;
      Vec pro(entries);
      double total = 0.0;
      for (int k = 0; k < entries; ++k) total += (pro[k] = k < g ? 1.0 + k : 0.5);
      for (double& v : pro) v /= total;
      for (int G : {g, -g}) {
        SCOPED_TRACE(::testing::Message() << c.what << (noise ? ", noise" : "") << ", G = " << G);
        const consistency::EResult first =
            consistency::estep(c.models[0], noise, d, mu, Sigma, pro, G, Vinv);
        ASSERT_TRUE(std::isfinite(first.hood)) << routine(c.models[0], noise);
        ASSERT_LT(first.hood, 0.0);
        for (size_t m = 1; m < c.models.size(); ++m) {
          const Model model = c.models[m];
          SCOPED_TRACE(routine(model, noise));
          const consistency::EResult other =
              consistency::estep(model, noise, d, mu, Sigma, pro, G, Vinv);
          EXPECT_EQ(other.G, g);
          EXPECT_TRUE(consistency::close(first.hood, other.hood, kTol))
              << routine(c.models[0], noise) << " " << first.hood << " vs "
              << other.hood;
          EXPECT_LE(consistency::largest_difference(first.z, other.z), kTol);
        }
      }
    }
  }
}

TEST(EstepsAcrossModels, AgreeWhereTheCovarianceModelsCoincide) {
  for (int p : {1, 2, 3, 6}) {
    SCOPED_TRACE(::testing::Message() << "p = " << p);
    agree_where_the_models_coincide(p);
  }
}

// What no E-step guards must come out alike in every family: with no
// observations the log-likelihood is 0 (-0 log G with equal proportions)
// and z is not written; an observation far from every mean has all its
// terms underflow, so hood is -infinity and its row of z not a number
// (unless the noise term keeps the row total positive).
TEST(EstepsAcrossModels, EmptyDataAndUnderflowingRowsAlike) {
  const int p = 3, g = 2;
  const Vec Sigma = covariances(Covariances::common_spherical, p, g);
  const Vec mu = {0.0, 0.0, 0.0, 1.0, 1.0, 1.0};
  const Vec pro = {0.4, 0.4, 0.2};
  Sample empty;
  empty.p = p;
  Sample far;
  far.n = 2;
  far.p = p;
  far.x = {0.5, 1e3, 0.5, 0.0, 0.5, 0.0};  // row 2 is 1000 away
  for (Model m : calls::kAllModels) {
    for (bool noise : {false, true}) {
      for (int G : {g, -g}) {
        SCOPED_TRACE(::testing::Message() << routine(m, noise) << ", G = " << G);
        const consistency::EResult e = consistency::estep(m, noise, empty, mu, Sigma, pro, G, 1e-4);
        EXPECT_EQ(e.hood, 0.0);
        const consistency::EResult f = consistency::estep(m, noise, far, mu, Sigma, pro, G, 1e-4);
        if (noise) {
          EXPECT_TRUE(std::isfinite(f.hood));
          EXPECT_EQ(f.z[1], 0.0);
          EXPECT_DOUBLE_EQ(f.z[1 + g * far.n], 1.0);  // the noise column
        } else {
          EXPECT_EQ(f.hood, -HUGE_VAL);
          EXPECT_TRUE(std::isnan(f.z[1]));
          EXPECT_TRUE(std::isfinite(f.z[0]));
        }
      }
    }
  }
}

}  // namespace
