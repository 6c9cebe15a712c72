/*
 * Checks the E-step of four spherical Gaussian mixture models, with one shared variance or one per
 * component, each with and without a noise term. Each test builds a Problem, changes what it needs
 * and goes through call(), which runs the routine picked by Model and copies G, z and hood back.
 * On entry hood carries the variance floor; on return it holds the log-likelihood, or BIG when a
 * variance fails the floor test. Expected values come from density() and explicit row sums.
 * Entries of z preset to -1, which no probability can equal, show what a routine left unwritten.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "support/calls.h"
#include "testing.h"

namespace {

constexpr double kL2pi = 1.837877066409345;
using zor_test::kBig;

// Normal density of a spherical Gaussian written from its formula.
double density(const std::vector<double>& x, int n, int p, int i, const std::vector<double>& mu,
               int k, double sigsq) {
  double d = 0;
  for (int j = 0; j < p; ++j) {
    // Both arrays are stored by column: x is n by p with a row per observation, mu is p by G with
    // a column per component, so mu[2] and mu[3] are the second mean.
    const double diff = x[i + j * n] - mu[j + k * p];
    d += diff * diff;
  }
  // The exponents are added before the single exp. At the mean with p = 2 and sigsq = 0.7 this
  // gives 1 / (2 pi 0.7), about 0.227.
  return std::exp(-0.5 * d / sigsq - 0.5 * p * (std::log(sigsq) + kL2pi));
}

struct Problem {
  int n = 30, p = 2, G = 2;
  std::vector<double> x = zor_test::clustered_data(30, 2, {{0, 0}, {3, 1}}, 0.8, 3);
  std::vector<double> mu = {0.1, -0.2, 2.8, 1.1};
  std::vector<double> sigsq = {0.7, 1.3};
  // Without noise only 0.3 and 0.5 are used. They sum to 0.8, which cancels in z but stays in the
  // log-likelihood.
  std::vector<double> pro = {0.3, 0.5, 0.2};  // last entry: noise
  double Vinv = 0.01;
};

enum class Model { ei, vi, nei, nvi };

struct ModelCase {
  Model model;
  bool noise;
  bool per_component;
};

const ModelCase kModels[] = {{Model::ei, false, false},
                             {Model::vi, false, true},
                             {Model::nei, true, false},
                             {Model::nvi, true, true}};

// Runs model m's E-step through its call object on pb's parameters, with G,
// z (its leading entries) and hood in and out.
void call(Model m, Problem& pb, int& G, std::vector<double>& z, double& hood) {
  // The call objects differ in type but share these field names, so one generic lambda serves all
  // four.
  auto run = [&](auto c) {
    c.x.assign(pb.x), c.mu.assign(pb.mu), c.sigsq.assign(pb.sigsq), c.pro.assign(pb.pro);
    c.z.assign(z);
    c.Vinv = pb.Vinv;
    c.hood = hood;
    c.run();
    G = c.G;
    hood = c.hood;
    // The caller's z may have more columns than the model fills; copying the shorter length leaves
    // the surplus as it was.
    std::copy(c.z.begin(), c.z.begin() + std::min<calls::Index>(c.z.size(), z.size()), z.begin());
  };
  switch (m) {
    case Model::ei: return run(calls::esei(pb.n, pb.p, G));
    case Model::vi: return run(calls::esvi(pb.n, pb.p, G));
    case Model::nei: return run(calls::esnei(pb.n, pb.p, G));
    case Model::nvi: return run(calls::esnvi(pb.n, pb.p, G));
  }
}

TEST(SphericalEstep, ProbabilitiesAndLikelihoodMatchDirectFormula) {
  for (const auto& mc : kModels) {
    for (const bool equal : {false, true}) {
      Problem pb;
      const int cols = pb.G + (mc.noise ? 1 : 0);
      std::vector<double> z(pb.n * cols, -1.0);
      // A negative G asks for equal proportions, and the routine returns it as its absolute value.
      int G = equal ? -pb.G : pb.G;
      double hood = 0.0;
      call(mc.model, pb, G, z, hood);
      EXPECT_EQ(G, pb.G);
      double expected_hood = 0;
      for (int i = 0; i < pb.n; ++i) {
        std::vector<double> t(cols);
        double s = 0;
        for (int k = 0; k < pb.G; ++k) {
          const double var = mc.per_component ? pb.sigsq[k] : pb.sigsq[0];
          // Equal proportions count the noise term as a component: with G = 2 each weight is 1/2
          // without noise and 1/3 with it.
          const double weight = equal ? 1.0 / cols : pb.pro[k];
          t[k] = weight * density(pb.x, pb.n, pb.p, i, pb.mu, k, var);
          s += t[k];
        }
        if (mc.noise) {
          t[pb.G] = (equal ? 1.0 / cols : pb.pro[pb.G]) * pb.Vinv;
          s += t[pb.G];
        }
        expected_hood += std::log(s);
        for (int k = 0; k < cols; ++k) EXPECT_NEAR(z[i + k * pb.n], t[k] / s, 1e-14);
      }
      EXPECT_NEAR(hood, expected_hood, 1e-11 * std::fabs(expected_hood));
    }
  }
}

TEST(SphericalEstep, FloorTestAndWhenGIsWrittenBack) {
  // sigsq equal to the floor: fails everywhere but esnei_ (strict test).
  // With G = -2, the ei routines fail before writing G, the vi ones after.
  struct Case {
    Model model;
    bool fails;
    int G_after;
  };
  const Case cases[] = {{Model::ei, true, -2}, {Model::nei, false, 2},
                        {Model::vi, true, 2}, {Model::nvi, true, 2}};
  for (const auto& c : cases) {
    Problem pb;
    pb.sigsq = {0.5, 0.5};
    // Three columns leave room for the noise models; the others use the first two.
    std::vector<double> z(pb.n * 3, -1.0);
    int G = -2;
    double hood = 0.5;
    call(c.model, pb, G, z, hood);
    EXPECT_EQ(G, c.G_after);
    if (c.fails) {
      EXPECT_EQ(hood, kBig);
      for (double v : z) EXPECT_EQ(v, -1.0);  // first component fails: nothing written
    } else {
      EXPECT_NE(hood, kBig);
    }
  }
}

TEST(SphericalEstep, NegativeOrNaNFloorActsAsZero) {
  for (const double floor : {-1.0, std::numeric_limits<double>::quiet_NaN()}) {
    Problem pb;
    // A zero variance fails only if the floor is first raised to 0: tested directly, 0 <= -1 and 0
    // <= NaN are both false, and the routine would go on to divide by zero.
    pb.sigsq = {0.0, 0.0};
    std::vector<double> z(pb.n * 2, -1.0);
    int G = 2;
    double hood = floor;
    call(Model::ei, pb, G, z, hood);
    EXPECT_EQ(hood, kBig);
  }
}

TEST(SphericalEstep, VariancePerComponentFailureLeavesEarlierColumnsUnnormalised) {
  for (const Model m : {Model::vi, Model::nvi}) {
    Problem pb;
    pb.G = 3;
    pb.mu = {0, 0, 3, 1, 1, 1};
    // With the floor at 0.1 the first component passes, the second fails and the third is never
    // reached.
    pb.sigsq = {0.7, 0.1, 2.0};
    pb.pro = {0.2, 0.3, 0.4, 0.1};
    std::vector<double> z(pb.n * 4, -1.0);
    int G = 3;
    double hood = 0.1;  // sigsq(2) equals the floor
    call(m, pb, G, z, hood);
    EXPECT_EQ(hood, kBig);
    for (int i = 0; i < pb.n; ++i) {
      // Rows are normalised only after all components are done, so column 0 still holds proportion
      // times density.
      EXPECT_NEAR(z[i], pb.pro[0] * density(pb.x, pb.n, pb.p, i, pb.mu, 0, 0.7), 1e-15);
      for (int k = 1; k < 4; ++k) EXPECT_EQ(z[i + k * pb.n], -1.0);
    }
  }
}

TEST(SphericalEstep, NoiseOnlyAndEmptyData) {
  // G = 0 with noise: every row is the noise term alone.
  Problem pb;
  // The noise proportion follows those of the components, so with G = 0 it is the first entry.
  pb.pro = {0.25};
  std::vector<double> z(pb.n, -1.0);
  int G = 0;
  double hood = 0;
  call(Model::nei, pb, G, z, hood);
  double expected = 0;
  for (int i = 0; i < pb.n; ++i) {
    expected += std::log(0.25 * pb.Vinv);
    EXPECT_NEAR(z[i], 1.0, 1e-15);
  }
  EXPECT_EQ(hood, expected);  // accumulated one observation at a time

  for (const auto& mc : kModels) {
    Problem empty;
    // With no rows the log-likelihood is an empty sum, 0, even though G is negative.
    empty.n = 0;
    std::vector<double> zz(1, -1.0);
    int g = -2;
    double h = 0;
    call(mc.model, empty, g, zz, h);
    EXPECT_EQ(h, 0.0);
    EXPECT_EQ(zz[0], -1.0);
  }
}

TEST(SphericalEstep, FarRowUnderflowsToMinusInfinity) {
  Problem pb;
  // The exponent is near -0.5 * 1e12 / 0.7, far below the roughly -745 where exp reaches 0. Both
  // densities vanish, the row sum is 0 and its log is minus infinity, which is distinct from the
  // BIG of a failed floor test.
  pb.x[0] = 1e6;
  std::vector<double> z(pb.n * 2);
  int G = 2;
  double hood = 0;
  call(Model::ei, pb, G, z, hood);
  EXPECT_EQ(hood, -std::numeric_limits<double>::infinity());
}

}  // namespace
