// An M-step returns its parameters in the form the E-step of its model
// takes (variances for ei and vi, their diagonals for eei, vei, evi, vvi,
// full covariances for eee, vvv, eev, vev, the latter two read by esxev_),
// and reports the log-likelihood at those
// parameters. Handing the parameters on must therefore give the same
// log-likelihood from the E-step, and the E-step's probabilities must be
// the M-step's weighted densities (where it leaves them in z) normalised.
//
// Tolerance 1e-12, relative to 1 + |value|: the E-steps refactor the
// covariance the M-step formed from its own factor (a Cholesky, and a
// decomposition for esxev_); the differences seen are below 1e-14.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "consistency/families.h"

namespace {

using consistency::Model;
using consistency::Vec;

constexpr double kTol = 1e-12;

// One model's M-step and E-step on p variables, with and without noise,
// estimated and equal proportions.
void roundtrip(int n, int p, int g, Model m, double Vinv) {
  for (bool noise : {false, true}) {
    const consistency::Weighted w = consistency::weighted_data(n, p, g, noise, 53);
    for (int G : {g, -g}) {
      SCOPED_TRACE(::testing::Message()
                   << "p = " << p << ", ms" << consistency::label(m, noise) << " then es"
                   << (noise ? "n" : "") << calls::estep_name(m) << ", G = " << G);
      const consistency::MResult fit = consistency::mstep(m, noise, w.data, w.z, G, Vinv);
      ASSERT_TRUE(std::isfinite(fit.hood));
      const consistency::EResult e =
          consistency::estep(m, noise, w.data, fit.mu, fit.Sigma, fit.pro, G, Vinv);
      EXPECT_TRUE(consistency::close(fit.hood, e.hood, kTol)) << fit.hood << " vs " << e.hood;
      if (!calls::mstep_leaves_densities(m)) continue;  // ei, eev: distances
      const int cols = noise ? g + 1 : g;
      Vec normalised = fit.z;
      if (noise) {  // the noise term: Vinv pro(G+1), or Vinv alone when G < 0
        const double t0 = G > 0 ? Vinv * fit.pro[g] : Vinv;
        for (int i = 0; i < n; ++i) {
          if (calls::mstep_writes_noise_column(m)) {
            ASSERT_EQ(fit.z[i + g * n], t0) << "row " << i;
          }
          normalised[i + g * n] = t0;
        }
      }
      for (int i = 0; i < n; ++i) {
        double total = 0.0;
        for (int k = 0; k < cols; ++k) total += normalised[i + k * n];
        for (int k = 0; k < cols; ++k) normalised[i + k * n] /= total;
      }
      EXPECT_LE(consistency::largest_difference(normalised, e.z), kTol);
    }
  }
}

TEST(MstepThenEstep, TheEstepOfTheFittedParametersReportsTheMstepLikelihood) {
  const int n = 50, g = 3;
  const double Vinv = 0.002;
  for (int p : {1, 2, 3, 6}) {
    for (Model m : calls::kAllModels) {
      roundtrip(n, p, g, m, Vinv);
    }
  }
}

}  // namespace
