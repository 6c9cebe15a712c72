#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "spherical/reference.h"
#include "testing.h"
#include "zor.h"

namespace {

using zor_test::Sample;
using zor_test::has_noise;
using zor_test::kBig;
using zor_test::per_component;
using zor_test::Spherical;

constexpr double kSentinel = -777.0;

struct Outputs {
  std::vector<double> z, mu, sigsq, pro;
  int G;
  double hood;
};

// Calls the M-step of model m with every output pre-filled with a sentinel
// (pro one longer than needed, to see what is written).
Outputs run(Spherical m, const Sample& d, std::vector<double> z, int G, double eps,
            double Vinv = 0.01) {
  const int g = G < 0 ? -G : G;
  Outputs o{std::move(z), std::vector<double>(d.p * g, kSentinel),
            std::vector<double>(per_component(m) ? g : 1, kSentinel),
            std::vector<double>(g + 2, kSentinel), G, eps};
  int n = d.n, p = d.p;
  switch (m) {
    case Spherical::ei:
      msei_(d.x.data(), o.z.data(), &n, &p, &o.G, &o.hood, o.mu.data(), o.sigsq.data(),
            o.pro.data());
      break;
    case Spherical::vi:
      msvi_(d.x.data(), o.z.data(), &n, &p, &o.G, &o.hood, o.mu.data(), o.sigsq.data(),
            o.pro.data());
      break;
    case Spherical::nei:
      msnei_(d.x.data(), o.z.data(), &n, &p, &o.G, &o.hood, o.mu.data(), o.sigsq.data(),
             o.pro.data(), &Vinv);
      break;
    case Spherical::nvi:
      msnvi_(d.x.data(), o.z.data(), &n, &p, &o.G, &o.hood, o.mu.data(), o.sigsq.data(),
             o.pro.data(), &Vinv);
      break;
  }
  return o;
}

// Soft probabilities for n rows and cols columns: positive, rows sum to 1.
std::vector<double> soft_z(int n, int cols, std::uint64_t seed) {
  zor_test::Random rng(seed);
  std::vector<double> z(n * cols);
  for (int i = 0; i < n; ++i) {
    double s = 0;
    for (int k = 0; k < cols; ++k) s += z[i + k * n] = 0.05 + rng.uniform();
    for (int k = 0; k < cols; ++k) z[i + k * n] /= s;
  }
  return z;
}

// One-variable data with hard assignments: pairs {c - a, c + a} per group.
Sample pairs(const std::vector<double>& centres, const std::vector<double>& half_widths) {
  Sample d{static_cast<int>(2 * centres.size()), 1, {}};
  for (size_t k = 0; k < centres.size(); ++k) {
    d.x.push_back(centres[k] - half_widths[k]);
    d.x.push_back(centres[k] + half_widths[k]);
  }
  return d;
}

std::vector<double> hard_z(int groups, bool noise_column) {
  const int n = 2 * groups;
  std::vector<double> z(n * (groups + (noise_column ? 1 : 0)), 0.0);
  for (int i = 0; i < n; ++i) z[i + (i / 2) * n] = 1.0;
  return z;
}

const Spherical kModels[] = {Spherical::ei, Spherical::vi, Spherical::nei, Spherical::nvi};

// Means, variances and proportions are weighted sums in another order than
// the library's BLAS accumulation: 1e-12 relative. The log-likelihood sums n
// logs of such terms: 1e-11 relative.
TEST(SphericalMstep, ParametersTermsAndLikelihoodMatchDirectFormulas) {
  const int n = 40, p = 3, G = 2;
  const Sample d{n, p, zor_test::clustered_data(n, p, {{0, 0, 0}, {4, 1, -2}}, 0.9, 11)};
  const double Vinv = 0.004;
  for (const Spherical m : kModels) {
    for (const bool equal : {false, true}) {
      // eps = 0 (failure mode, passing) and a tiny negative floor below every
      // variance (floor mode): the same results.
      for (const double eps : {0.0, -1e-9}) {
        SCOPED_TRACE(testing::Message() << "model " << static_cast<int>(m) << " equal " << equal
                                        << " eps " << eps);
        const int cols = G + (has_noise(m) ? 1 : 0);
        const auto z0 = soft_z(n, cols, 5);
        const auto o = run(m, d, z0, equal ? -G : G, eps, Vinv);
        const auto par = zor_test::mstep(m, d, z0, G);
        EXPECT_EQ(o.G, G);
        for (int j = 0; j < p * G; ++j) EXPECT_NEAR(o.mu[j], par.mu[j], 1e-12 * std::fabs(par.mu[j]));
        for (size_t k = 0; k < par.sigsq.size(); ++k)
          EXPECT_NEAR(o.sigsq[k], par.sigsq[k], 1e-12 * par.sigsq[k]);
        for (int k = 0; k < G + 2; ++k) {
          const bool written = !equal && k < cols;
          if (written) {
            EXPECT_NEAR(o.pro[k], par.pro[k], 1e-13);
          } else {
            EXPECT_EQ(o.pro[k], kSentinel);
          }
        }
        const auto t = zor_test::terms(m, d, par, par.sigsq, G, equal, Vinv);
        const double expected = zor_test::log_row_totals(t, n, cols) -
                                (equal ? n * std::log(static_cast<double>(cols)) : 0.0);
        EXPECT_NEAR(o.hood, expected, 1e-11 * std::fabs(expected));
        // z: squared distances for msei_, the unnormalised terms otherwise.
        for (int i = 0; i < n; ++i) {
          for (int k = 0; k < cols; ++k) {
            const double want = m == Spherical::ei ? zor_test::squared_distance(d, i, par.mu, k)
                                                   : t[i + k * n];
            EXPECT_NEAR(o.z[i + k * n], want, 1e-11 * std::fabs(want)) << i << "," << k;
          }
        }
      }
    }
  }
}

TEST(SphericalMstep, FailureAtTheFloorAndFloorMode) {
  // Groups {-1, 1}, {4, 6}: every variance is exactly 1.
  const Sample d = pairs({0, 5}, {1, 1});
  const double below = std::nextafter(1.0, 0.0);
  struct Case {
    Spherical model;
    int G;
    double eps;
    bool fails;
  };
  const Case cases[] = {
      {Spherical::ei, 2, 1.0, true},      {Spherical::ei, 2, below, false},
      {Spherical::vi, 2, 1.0, true},      {Spherical::vi, 2, below, false},
      {Spherical::nvi, 2, 1.0, true},     {Spherical::nvi, 2, below, false},
      {Spherical::nei, 2, 1.0, true},     {Spherical::nei, 2, below, false},
      {Spherical::nei, 2, -1.0, true},    // estimated proportions: |eps| fails too
      {Spherical::ei, 2, -1.0, false},    // floor mode never fails
      {Spherical::vi, -2, -2.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.model) << " eps " << c.eps);
    const auto o = run(c.model, d, hard_z(2, has_noise(c.model)), c.G, c.eps);
    EXPECT_EQ(o.hood == kBig, c.fails);
    EXPECT_EQ(o.G, 2);
    EXPECT_EQ(o.sigsq[0], 1.0);  // written (unfloored) either way
    EXPECT_EQ(o.mu[1], 5.0);
  }
}

TEST(SphericalMstep, ZeroVarianceFailsOrUsesTheFloor) {
  // Every observation coincides with its component mean.
  const Sample d{4, 2, {0, 0, 5, 5, 0, 0, 5, 5}};
  const std::vector<double> z = {1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0};  // + a zero noise column
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Spherical m : {Spherical::ei, Spherical::vi, Spherical::nvi}) {
    for (const double eps : {0.0, nan}) EXPECT_EQ(run(m, d, z, 2, eps).hood, kBig);  // NaN as 0
    const auto o = run(m, d, z, 2, -0.01);
    EXPECT_EQ(o.sigsq[0], 0.0);
    // Each row: pro 1/2 times the density at distance 0 with variance 0.01;
    // the noise proportion is 0.
    const double expected = 4 * std::log(0.5 / (2 * M_PI * 0.01));
    EXPECT_NEAR(o.hood, expected, 1e-13 * std::fabs(expected));
  }
}

TEST(SphericalMstep, RunningMinimumDecidesWhichColumnsHoldTerms) {
  // G = 3, groups {-1, 1}, {5, 5}, {9, 11}: sigsq = (1, 0, 1); eps = 0.5.
  const Sample d = pairs({0, 5, 10}, {1, 0, 1});
  for (const Spherical m : {Spherical::vi, Spherical::nvi}) {
    auto z = hard_z(3, has_noise(m));
    if (has_noise(m)) {
      for (int i = 0; i < 6; ++i) z[i + 3 * 6] = 0.125;
    }
    const auto o = run(m, d, z, 3, 0.5);
    EXPECT_EQ(o.hood, kBig);
    EXPECT_EQ(o.sigsq, (std::vector<double>{1, 0, 1}));
    EXPECT_EQ(o.mu, (std::vector<double>{0, 5, 10}));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(o.pro[k], 1.0 / 3, 1e-16);
    EXPECT_EQ(o.pro[3], kSentinel);  // the noise proportion is not written
    for (int i = 0; i < 6; ++i) {
      const double x = d.x[i];
      const double t1 = std::exp(-0.5 * x * x) / std::sqrt(2 * M_PI) / 3;
      EXPECT_NEAR(o.z[i], t1, 1e-15);                        // column 1: weighted density
      EXPECT_EQ(o.z[i + 6], (x - 5) * (x - 5));              // column 2: distance
      EXPECT_EQ(o.z[i + 12], (x - 10) * (x - 10));           // column 3 too, after the minimum fell
      if (has_noise(m)) {
        EXPECT_EQ(o.z[i + 18], 0.125);  // noise column kept
      }
    }
  }
}

TEST(SphericalMstep, NoiseEiFloorDependsOnTheProportions) {
  // Groups of half-width sqrt(0.2), and a zero noise column: sigsq = 0.2.
  const double a = std::sqrt(0.2);
  const Sample d = pairs({0, 10}, {a, a});
  const double Vinv = 0.01;
  {  // equal proportions, eps = 0.5: the floor is stored and used
    const auto o = run(Spherical::nei, d, hard_z(2, true), -2, 0.5, Vinv);
    EXPECT_EQ(o.G, 2);
    EXPECT_EQ(o.sigsq[0], 0.5);
    for (double v : o.pro) EXPECT_EQ(v, kSentinel);
    double expected = 0;
    for (int i = 0; i < 4; ++i) {
      const double d2 = a * a;
      const double g = std::exp(-0.5 * d2 / 0.5) / std::sqrt(2 * M_PI * 0.5);
      expected += std::log((g + Vinv) / 3);  // proportions 1/3 each
    }
    EXPECT_NEAR(o.hood, expected, 1e-12 * std::fabs(expected));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(o.z[i + 8], Vinv);
  }
  {  // estimated proportions, eps = -0.5: fails at |eps|
    const auto z = hard_z(2, true);
    const auto o = run(Spherical::nei, d, z, 2, -0.5, Vinv);
    EXPECT_EQ(o.hood, kBig);
    EXPECT_NEAR(o.sigsq[0], 0.2, 1e-15);
    EXPECT_EQ(o.pro[0], 0.5);
    EXPECT_EQ(o.pro[2], kSentinel);
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(o.z[i + (i / 2) * 4], 0.2, 1e-15);  // distances to own mean
      EXPECT_EQ(o.z[i + 8], 0.0);                       // noise column kept
    }
  }
}

TEST(SphericalMstep, EiKeepsDistancesWhereViKeepsTermsEvenForOneComponent) {
  const Sample d = pairs({0}, {1});
  const auto ei = run(Spherical::ei, d, {1, 1}, 1, 0.0);
  const auto vi = run(Spherical::vi, d, {1, 1}, 1, 0.0);
  EXPECT_EQ(ei.z, (std::vector<double>{1, 1}));
  const double t = std::exp(-0.5) / std::sqrt(2 * M_PI);
  EXPECT_NEAR(vi.z[0], t, 1e-15);
  EXPECT_EQ(ei.hood, vi.hood);
}

}  // namespace
