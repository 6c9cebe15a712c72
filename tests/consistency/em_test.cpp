// EM with one component is the single-component fit. From unit weights the
// first M-step already gives the maximum-likelihood parameters, the E-step
// returns the weights to 1, and the second iteration repeats the first: every
// EM routine stops after two iterations, the M-step of its model applied to
// the returned z reaches the log-likelihood of onexi_, onexxx_ or onexev_,
// and the parameters an EM routine returns are those of the fit. The noise
// routines join in with a noise column of zeros: its proportion, and so its
// term, is 0, and the noise column stays 0.
//
// Tolerance 1e-12, relative to 1 + |value|: the fits form the same scatter
// by Givens folds (and a decomposition for eev, vev, onexev_); the
// differences seen are below 1e-14.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <type_traits>
#include <vector>

#include "consistency/families.h"

namespace {

using consistency::Sample;
using consistency::entry;
using consistency::Fit;
using consistency::Model;
using consistency::Vec;

constexpr double kTol = 1e-12;

struct EmResult {
  Vec z;
  int G = 0;
  int maxi = 0;
  double tol = 0.0;
  Vec eps;              // one entry, two for eev and vev
  Vec mu;               // the mean the routine returns (component G, or all)
  Vec Sigma;            // the covariance it returns, when it returns one (slice 1)
  Vec shape;            // eev, vev: sqrt(A_j)
  double volume = 0.0;  // eev: eps(1); vev: scale(1)
};

// EM of model m from the weights z (n by |G|, +1 column with noise) with
// tolerance tol and at most maxi iterations; the vev inner passes run to
// 1e-12 or `passes`, vei's until a pass changes nothing or `passes` (as in
// consistency::mstep). bound: the eps of the spherical, diagonal, eee
// and vvv routines (0 never stops a sound fit); eev and vev take the bounds
// (0, 0).
EmResult em(Model m, bool noise, const Sample& d, const Vec& z, int G, double Vinv, double tol,
            int maxi, int passes = 100, double bound = 0.0) {
  const int p = d.p;
  return calls::with_em(m, noise, d.n, p, G, [&](auto c) {
    using Call = decltype(c);
    c.x.assign(d.x);
    c.z.assign(z);
    c.Vinv = Vinv;
    // tol and maxi: arrays for vev and the diagonal models, with a second
    // entry for the inner passes of vev and vei.
    constexpr bool arrays = std::is_same_v<decltype(c.tol), calls::Reals>;
    if constexpr (arrays) {
      c.tol[0] = tol, c.maxi[0] = maxi;
      if (c.tol.size() > 1)
        c.tol[1] = m == Model::vei || calls::form(m) == calls::Form::axes ? 0.0 : 1e-12,
        c.maxi[1] = passes;
    } else {
      c.tol = tol, c.maxi = maxi;
    }
    if constexpr (!calls::two_bounds<Call>()) c.eps = bound;
    c.run();
    EmResult r;
    r.z = c.z.vec();
    r.G = c.G;
    if constexpr (arrays)
      r.tol = c.tol[0], r.maxi = c.maxi[0];
    else
      r.tol = c.tol, r.maxi = c.maxi;
    if constexpr (calls::has_scale<Call>)
      if (m == Model::vev) r.volume = c.scale[0];
    if constexpr (calls::two_bounds<Call>()) {
      r.eps = c.eps.vec();
      r.shape = c.shape.vec();
      if constexpr (!calls::has_scale<Call>) r.volume = c.eps[0];
    } else {
      r.eps = {c.eps};
    }
    if constexpr (calls::has_mu<Call>) r.mu = c.mu.vec();
    if constexpr (calls::has_sigsq<Call>) {  // the diagonal models: sigsq(., 1)
      r.Sigma.assign(static_cast<size_t>(p) * p, 0.0);
      for (int j = 0; j < p; ++j) entry(r.Sigma, p, j, j) = c.sigsq[j];
    }
    if constexpr (calls::has_Sigma<Call>) {
      if (m == Model::eee) {  // U in the upper triangle: the covariance is U^T U
        r.Sigma.assign(static_cast<size_t>(p) * p, 0.0);
        for (int i = 0; i < p; ++i)
          for (int j = 0; j < p; ++j)
            for (int l = 0; l <= std::min(i, j); ++l)
              entry(r.Sigma, p, i, j) += c.Sigma[l + i * p] * c.Sigma[l + j * p];
      }
    }
    return r;
  });
}

// Volume (det Sigma)^(1/p) of a symmetric positive definite matrix, from a
// Cholesky factorisation written out here.
double volume(Vec A, int p) {
  double logdet = 0.0;
  for (int j = 0; j < p; ++j) {
    double djj = entry(A, p, j, j);
    for (int l = 0; l < j; ++l) djj -= entry(A, p, j, l) * entry(A, p, j, l);
    const double ljj = std::sqrt(djj);
    entry(A, p, j, j) = ljj;
    logdet += 2.0 * std::log(ljj);
    for (int i = j + 1; i < p; ++i) {
      double a = entry(A, p, i, j);
      for (int l = 0; l < j; ++l) a -= entry(A, p, i, l) * entry(A, p, j, l);
      entry(A, p, i, j) = a / ljj;
    }
  }
  return std::exp(logdet / p);
}

TEST(EmAcrossModels, OneComponentConvergesInTwoIterationsToTheSingleComponentFit) {
  const int n = 35, p = 3;
  const Sample d = consistency::weighted_data(n, p, 2, false, 17).data;
  const double Vinv = 0.01;
  const consistency::OneComponent spherical = consistency::one_component(Fit::spherical, d);
  const double lambda = volume(consistency::one_component(Fit::decomposed, d).Sigma, p);
  for (Model m : calls::kAllModels) {
    const consistency::OneComponent fit = consistency::one_component(consistency::fit_of(m), d);
    for (bool noise : {false, true}) {
      // With equal proportions a noise component would weigh 1/2.
      for (int G : noise ? std::vector<int>{1} : std::vector<int>{1, -1}) {
        SCOPED_TRACE(::testing::Message() << "me" << consistency::label(m, noise) << ", G = " << G);
        Vec start(static_cast<size_t>(n) * (noise ? 2 : 1), 0.0);  // noise column 0
        std::fill(start.begin(), start.begin() + n, 1.0);
        const EmResult r = em(m, noise, d, start, G, Vinv, 1e-10, 50);
        EXPECT_EQ(r.G, 1);
        EXPECT_EQ(r.maxi, 2);
        EXPECT_LE(r.tol, 1e-10);
        for (int i = 0; i < n; ++i) {
          ASSERT_TRUE(consistency::close(r.z[i], 1.0, 1e-15)) << "row " << i << ": " << r.z[i];
          if (noise) {
            ASSERT_EQ(r.z[i + n], 0.0) << "row " << i;
          }
        }
        // The model's M-step on the returned probabilities.
        const consistency::MResult fitted = consistency::mstep(m, noise, d, r.z, G, Vinv);
        EXPECT_TRUE(consistency::close(fit.hood, fitted.hood, kTol))
            << fit.hood << " vs " << fitted.hood;
        EXPECT_LE(consistency::largest_difference(fit.Sigma, fitted.Sigma), kTol);
        // What the EM routine itself returns (the vvv routines return no
        // parameters).
        if (!r.mu.empty()) {
          EXPECT_LE(consistency::largest_difference(fit.mu, r.mu), kTol);
        }
        if (calls::form(m) == calls::Form::spherical) {  // the variance of the last M-step
          EXPECT_TRUE(consistency::close(entry(spherical.Sigma, p, 0, 0), r.eps[0], kTol))
              << r.eps[0];
        } else if (m == Model::eee) {
          EXPECT_LE(consistency::largest_difference(fit.Sigma, r.Sigma), kTol);
        } else if (m == Model::eev || m == Model::vev) {
          EXPECT_TRUE(consistency::close(lambda, r.volume, kTol)) << lambda << " vs " << r.volume;
          EXPECT_LE(consistency::largest_difference(fit.shape, r.shape), kTol);
        } else if (calls::form(m) == calls::Form::diagonal) {  // the variances, and the smallest
          EXPECT_LE(consistency::largest_difference(fit.Sigma, r.Sigma), kTol);
          double smallest = HUGE_VAL;
          for (int j = 0; j < p; ++j) smallest = std::min(smallest, entry(fit.Sigma, p, j, j));
          EXPECT_TRUE(consistency::close(smallest, r.eps[0], kTol)) << r.eps[0];
        }
      }
    }
  }
}

// With one variable ei, eee, eev, eei and evi are one model, and vi, vvv,
// vev, vei and vvi another: from the same start their EM routines take the
// same steps, so after a fixed number of iterations (tol 0) they return the
// same probabilities and the same last relative change. The vev and vei
// inner passes reach the vi variances in one pass, as the shape is 1.
TEST(EmAcrossModels, OneVariableRunsTheSameIterationsInEveryFamily) {
  const int n = 45, p = 1, g = 3, iterations = 6;
  const double Vinv = 0.05;
  const std::vector<std::vector<Model>> groups = {
      {Model::ei, Model::eee, Model::eev, Model::eei, Model::evi},
      {Model::vi, Model::vvv, Model::vev, Model::vei, Model::vvi}};
  for (bool noise : {false, true}) {
    const consistency::Weighted w = consistency::weighted_data(n, p, g, noise, 61);
    for (int G : {g, -g}) {
      for (const auto& group : groups) {
        const EmResult first = em(group[0], noise, w.data, w.z, G, Vinv, 0.0, iterations);
        EXPECT_EQ(first.maxi, iterations);
        for (size_t m = 1; m < group.size(); ++m) {
          SCOPED_TRACE(::testing::Message()
                       << "me" << consistency::label(group[0], noise) << " vs me"
                       << consistency::label(group[m], noise) << ", G = " << G);
          const EmResult other = em(group[m], noise, w.data, w.z, G, Vinv, 0.0, iterations);
          EXPECT_EQ(other.G, g);
          EXPECT_EQ(other.maxi, first.maxi);
          // The relative change is a difference of nearly equal sums, so it
          // carries the rounding of the log-likelihood (~1e-15) divided by
          // its size (~1e-14 of it here): compared to 1e-11 of itself.
          EXPECT_NEAR(other.tol, first.tol, 1e-11 * first.tol + 1e-15);
          EXPECT_LE(consistency::largest_difference(first.z, other.z), kTol);
        }
      }
    }
  }
}

// The first vev EM iteration without inner passes uses the eev estimate,
// lambda0 for every volume, so one iteration of each returns the same
// probabilities and relative change. (Unlike the vev M-step, the vev noise
// EM divides lambda0 by the Gaussian weight, as the eev noise EM does.)
TEST(EmAcrossModels, FirstVevIterationWithoutInnerPassesIsTheEevIteration) {
  const int n = 40, p = 3, g = 2;
  const double Vinv = 0.004;
  for (bool noise : {false, true}) {
    const consistency::Weighted w = consistency::weighted_data(n, p, g, noise, 79);
    for (int G : {g, -g}) {
      SCOPED_TRACE(::testing::Message() << (noise ? "noise" : "no noise") << ", G = " << G);
      const EmResult eev = em(Model::eev, noise, w.data, w.z, G, Vinv, 0.0, 1);
      const EmResult vev = em(Model::vev, noise, w.data, w.z, G, Vinv, 0.0, 1, 0);
      EXPECT_EQ(eev.maxi, 1);
      EXPECT_EQ(vev.maxi, 1);
      EXPECT_TRUE(consistency::close(eev.tol, vev.tol, kTol)) << eev.tol << " vs " << vev.tol;
      EXPECT_LE(consistency::largest_difference(eev.z, vev.z), kTol);
      EXPECT_LE(consistency::largest_difference(eev.mu, vev.mu), kTol);
      EXPECT_LE(consistency::largest_difference(eev.shape, vev.shape), kTol);
      EXPECT_TRUE(consistency::close(eev.volume, vev.volume, kTol));
    }
  }
}

// An EM routine carries out its model's M-step and E-step inline. k of its
// iterations must therefore give the probabilities of k alternations of the
// separate M-step and E-step routines, and the relative change of the last
// two log-likelihoods (the E-step's hood without its -n log G term for
// equal proportions; BIG/2 before the first). The vev routines reach the
// same fixed point of their inner passes from different starts (the eev
// estimate in the M-step, the previous shape in EM); with the passes run to
// 1e-12 the probabilities still agree to below 1e-14 (vei's, run until
// nothing changes, likewise). The relative change,
// a difference of nearly equal sums after the first iteration, is compared
// to 1e-10 of itself (seen: below 5e-13).
// One model's EM against its M-step and E-step routines on p variables.
void iterations_are_mstep_then_estep(Model m, int p) {
  const int n = 40, g = 2;
  const double Vinv = 0.004;
  for (bool noise : {false, true}) {
    const consistency::Weighted w = consistency::weighted_data(n, p, g, noise, 83);
    for (int G : {g, -g}) {
      const double constant = G < 0 ? n * std::log(noise ? g + 1.0 : g) : 0.0;
      Vec z = w.z;
      double previous = DBL_MAX / 2, change = 0.0;
      for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(::testing::Message() << "me" << consistency::label(m, noise) << ", p = " << p
                                          << ", G = " << G << ", " << k << " iterations");
        const consistency::MResult fit = consistency::mstep(m, noise, w.data, z, G, Vinv);
        const consistency::EResult e =
            consistency::estep(m, noise, w.data, fit.mu, fit.Sigma, fit.pro, G, Vinv);
        ASSERT_TRUE(std::isfinite(e.hood));
        const double L = e.hood + constant;
        change = std::fabs(previous - L) / (1.0 + std::fabs(L));
        previous = L;
        z = e.z;
        const EmResult r = em(m, noise, w.data, w.z, G, Vinv, 0.0, k);
        EXPECT_EQ(r.maxi, k);
        // The principal-axes passes reach their fixed point from the M-step's
        // cold start and EM's warm one to some 1e-9 of the probabilities only
        // (seen: up to 2e-7; F is flat along weakly determined axes).
        const bool axes = calls::form(m) == calls::Form::axes;
        EXPECT_TRUE(consistency::close(change, r.tol, axes ? 1e-5 : k == 1 ? kTol : 1e-10))
            << change << " vs " << r.tol;
        EXPECT_LE(consistency::largest_difference(z, r.z), axes ? 1e-6 : kTol);
      }
    }
  }
}

TEST(EmAcrossModels, IterationsAreTheMstepFollowedByTheEstep) {
  for (int p : {1, 3, 6}) {
    for (Model m : calls::kAllModels) {
      iterations_are_mstep_then_estep(m, p);
    }
  }
}

// The degeneracy measure an EM routine returns after one iteration is the
// measure its model's M-step reports on the same weights: the variance (the
// smallest one for vi and the diagonal models), the squared conditioning
// ratio of the factor (the smallest over components for vvv), the eev
// volume and squared shape ratio, the vev smallest volume and shape ratio
// of the last inner pass.
// Not compared: the vev ratio with equal proportions (the M-step divides by
// the largest shape value, EM by that value plus 1) and the vev noise
// measures (EM reports the smallest of the call, lambda0 included).
TEST(EmAcrossModels, OneIterationReportsTheMstepDegeneracyMeasure) {
  const int n = 40, p = 3, g = 2;
  const double Vinv = 0.004;
  for (Model m : calls::kAllModels) {
    for (bool noise : {false, true}) {
      if (m == Model::vev && noise) continue;
      const consistency::Weighted w = consistency::weighted_data(n, p, g, noise, 89);
      for (int G : {g, -g}) {
        SCOPED_TRACE(::testing::Message() << "me" << consistency::label(m, noise) << ", G = " << G);
        const consistency::MResult fit = consistency::mstep(m, noise, w.data, w.z, G, Vinv);
        EmResult r = em(m, noise, w.data, w.z, G, Vinv, 0.0, 1);
        Vec expected = fit.measure;
        if (calls::form(m) == calls::Form::spherical || calls::form(m) == calls::Form::diagonal)
          expected = {*std::min_element(expected.begin(), expected.end())};
        if (m == Model::vev && G < 0) {
          expected.resize(1);
          r.eps.resize(1);
        }
        // vev: the passes stop at 1e-13 (M-step) and 1e-12 (EM) changes.
        EXPECT_LE(consistency::largest_difference(expected, r.eps), m == Model::vev ? 1e-10 : kTol);
      }
    }
  }
}

// With fewer observations than variables the eee and vvv EM routines fit
// only in the regularising mode. With one component they shift the same
// factor by the same amount, so they take the same iterations and report
// the same unshifted squared ratio, noise routines (noise column 0)
// included.
TEST(EmAcrossModels, RegularisedEeeAndVvvWithFewerObservationsThanVariables) {
  const int n = 3, p = 5;
  const Sample d = consistency::weighted_data(n, p, 1, false, 103).data;
  for (bool noise : {false, true}) {
    SCOPED_TRACE(noise ? "with noise" : "without noise");
    Vec start(static_cast<size_t>(n) * (noise ? 2 : 1), 0.0);
    std::fill(start.begin(), start.begin() + n, 1.0);
    const EmResult eee = em(Model::eee, noise, d, start, 1, 0.1, 1e-10, 20, 0, -0.04);
    const EmResult vvv = em(Model::vvv, noise, d, start, 1, 0.1, 1e-10, 20, 0, -0.04);
    EXPECT_EQ(eee.maxi, 2);
    EXPECT_EQ(vvv.maxi, 2);
    EXPECT_LE(consistency::largest_difference(eee.z, vvv.z), kTol);
    EXPECT_LE(consistency::largest_difference(eee.eps, vvv.eps), kTol);
    EXPECT_LT(eee.eps[0], 0.04);  // the factor needed the shift
    // After one iteration the relative change from BIG/2 carries the
    // log-likelihood in its denominator, 1 + |L|.
    const EmResult eee1 = em(Model::eee, noise, d, start, 1, 0.1, 0.0, 1, 0, -0.04);
    const EmResult vvv1 = em(Model::vvv, noise, d, start, 1, 0.1, 0.0, 1, 0, -0.04);
    EXPECT_LE(std::fabs(eee1.tol - vvv1.tol), kTol * eee1.tol) << eee1.tol << " vs " << vvv1.tol;
  }
}

}  // namespace
