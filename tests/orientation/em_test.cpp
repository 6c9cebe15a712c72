// meeev_, meneev_, mevev_, menvev_ against a reference EM loop written
// from the formulas (outer-product scatter matrices, Jacobi eigenvalues,
// densities through an explicit inverse), and their early returns.
//
// Tolerances: 1e-8 relative on probabilities and parameters after several
// iterations (each iteration feeds the previous z, so the 1e-14 agreement
// of one step grows a little); 1e-5 relative on the returned relative
// change, a difference of nearly equal log-likelihoods; counts and
// untouched arguments exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "orientation/fixture.h"
#include "orientation/reference.h"
#include "testing.h"
#include "zor.h"

namespace {

using orientation_test::Data;
using orientation_test::make_data;
using ref::Mat;
using ref::Vec;
using zor_test::kBig;

// The tests compare for exact equality with this value, so an output still holding it was not
// written by the call.
constexpr double kUntouched = -777.0;
constexpr int kLwork = 128;

// The tolerance is relative only above magnitude 1 and absolute below it: with rel = 1e-8, an
// expected 200 allows 2e-6, while 0.25 allows 1e-8 rather than 2.5e-9.
void expect_rel(double actual, double expected, double rel, const char* what) {
  EXPECT_NEAR(actual, expected, rel * std::max(1.0, std::fabs(expected))) << what;
}

// Owns each argument whose final state the tests inspect. Scratch arrays stay local to run_eev and
// run_vev.
struct Args {
  Vec z, eps, tol, mu, O, pro, scale, shape, shape0, omega;
  std::vector<int> maxi;
  int G;
};

// Inputs take the caller's values and outputs are filled with kUntouched. G keeps its sign,
// because a negative G selects equal proportions; the array sizes use its absolute value.
Args blank(const Data& d, int G, Vec eps, Vec tol, std::vector<int> maxi) {
  const int g = std::abs(G);
  Args a;
  a.z = d.z;
  a.eps = eps;
  a.tol = tol;
  a.maxi = maxi;
  a.G = G;
  a.mu.assign(d.p * g, kUntouched);
  a.O.assign(d.p * d.p * g, kUntouched);
  // One entry more than there are components, so that a noise proportion written after the others
  // would show.
  a.pro.assign(g + 1, kUntouched);
  a.scale.assign(g, kUntouched);
  a.shape.assign(d.p, kUntouched);
  a.shape0.assign(d.p, kUntouched);
  a.omega.assign(d.p * g, kUntouched);
  return a;
}

Args run_eev(const Data& d, int G, Vec eps, double tol, int maxi, int lwork = kLwork) {
  Args a = blank(d, G, eps, {tol}, {maxi});
  // The buffer never shrinks below p entries even when lwork is 1, so a test can announce too
  // short a workspace without handing over a tiny array.
  Vec s(d.p), w(std::max(lwork, d.p));
  if (d.noise) {
    meneev_(d.x.data(), a.z.data(), &d.n, &d.p, &a.G, a.eps.data(), a.tol.data(), a.maxi.data(),
            a.mu.data(), a.O.data(), a.pro.data(), a.shape.data(), s.data(), w.data(), &lwork,
            &d.Vinv);
  } else {
    meeev_(d.x.data(), a.z.data(), &d.n, &d.p, &a.G, a.eps.data(), a.tol.data(), a.maxi.data(),
           a.mu.data(), a.O.data(), a.pro.data(), a.shape.data(), s.data(), w.data(), &lwork);
  }
  return a;
}

Args run_vev(const Data& d, int G, Vec eps, Vec tol, std::vector<int> maxi, int lwork = kLwork) {
  Args a = blank(d, G, eps, tol, maxi);
  // As in run_eev, the real buffer can be longer than the announced lwork; here it holds at least
  // max(2p, g) entries.
  Vec w(std::max({lwork, 2 * d.p, std::abs(G)}));
  if (d.noise) {
    menvev_(d.x.data(), a.z.data(), &d.n, &d.p, &a.G, a.eps.data(), a.tol.data(), a.maxi.data(),
            a.mu.data(), a.O.data(), a.pro.data(), a.scale.data(), a.shape.data(),
            a.shape0.data(), a.omega.data(), w.data(), &lwork, &d.Vinv);
  } else {
    mevev_(d.x.data(), a.z.data(), &d.n, &d.p, &a.G, a.eps.data(), a.tol.data(), a.maxi.data(),
           a.mu.data(), a.O.data(), a.pro.data(), a.scale.data(), a.shape.data(),
           a.shape0.data(), a.omega.data(), w.data(), &lwork);
  }
  return a;
}

// What the reference loop ends with.
struct Fit {
  // The meaning of pro depends on the loop: eev_reference stores total / n in every case,
  // vev_reference stores the raw totals when proportions are equal.
  Vec z, pro, A, scale;
  std::vector<Vec> mu;
  int iterations = 0;
  double err = 0.0;
  // The eev loop keeps its ratio unsquared here, so the test squares it before comparing with
  // eps(2).
  double volume = kBig, ratio = kBig;  // as each routine reports them
  int most_passes = 0;
  double pass_err = kBig;
};

// One E-step: z := normalised pro_k N(x; mu_k, scale_k V_k diag(A) V_k^T)
// (noise term first); returns sum_i log(row total).
double estep(const Data& d, const ref::Components& c, const Vec& scale, const Vec& A,
             const Vec& pro, bool equal, Vec& z) {
  const int n = d.n, p = d.p, g = static_cast<int>(scale.size());
  std::vector<ref::Inverse> inv;
  for (int k = 0; k < g; ++k) {
    Vec values(p);
    // Eigenvalues of component k's covariance: scale 2 with A = (2, 0.5) gives (4, 1).
    for (int j = 0; j < p; ++j) values[j] = scale[k] * A[j];
    inv.push_back(ref::inverse(ref::compose(c.eigen[k].vectors, values)));
  }
  // The noise proportion is the mean of column g of the old z, so it must be read before the loop
  // below overwrites that column. With equal proportions all terms, noise included, drop their
  // common factor, which cancels in the row division.
  const double t0 = !d.noise ? 0.0 : equal ? d.Vinv : orientation_test::column_sum(z, n, g) / n * d.Vinv;
  double L = 0.0;
  for (int i = 0; i < n; ++i) {
    Vec t(g + 1, 0.0);
    double total = t0;
    for (int k = 0; k < g; ++k) {
      t[k] = std::exp(ref::log_density(d.x, n, i, c.scatter[k].mean, inv[k])) * (equal ? 1.0 : pro[k]);
      total += t[k];
    }
    t[g] = t0;
    L += std::log(total);
    // Without noise only g columns are written; t[g] is then 0 and is not stored.
    for (int k = 0; k < (d.noise ? g + 1 : g); ++k) z[i + static_cast<size_t>(k) * n] = t[k] / total;
  }
  return L;
}

// Each round takes the M-step from f.z and then lets estep overwrite f.z for the next round. On
// return pro, mu and A therefore belong to the probabilities before the last E-step, and z to
// those after it.
Fit eev_reference(const Data& d, int g, bool equal, double tol, int maxi) {
  Fit f;
  f.z = d.z;
  // Far from any log-likelihood of these data, so the first relative change is huge and cannot
  // pass for convergence.
  double previous = kBig / 2;
  for (f.iterations = 1;; ++f.iterations) {
    const ref::Components c = ref::components(d.x, d.n, d.p, f.z, g);
    double weight = 0.0;
    f.pro.clear();
    f.mu.clear();
    for (const auto& s : c.scatter) {
      weight += s.total;
      f.pro.push_back(s.total / d.n);
      f.mu.push_back(s.mean);
    }
    // With a noise column the component weights sum to less than n, so the common volume is
    // divided by their own sum instead.
    const ref::Eev e = ref::eev(c, d.p, d.noise ? weight : d.n);
    f.A = e.A;
    // Uses square roots of the shape: A = (4, 0.25) gives 0.5 / (2 + 1), about 0.167.
    const double r = std::sqrt(ref::vmin_of(e.A)) / (std::sqrt(ref::vmax_of(e.A)) + 1.0);
    // With noise the smallest value of the whole run is kept, otherwise the latest one replaces
    // it.
    f.volume = d.noise ? std::min(f.volume, e.lambda) : e.lambda;
    f.ratio = d.noise ? std::min(f.ratio, r) : r;
    const double L = estep(d, c, Vec(g, e.lambda), e.A, f.pro, equal, f.z);
    f.err = std::fabs(previous - L) / (1.0 + std::fabs(L));
    // Breaking here skips the increment, so iterations equals the number of completed E-steps:
    // maxi = 6 without convergence returns 6.
    if (tol >= f.err || f.iterations >= maxi) break;
    previous = L;
  }
  return f;
}

// The shape and volumes depend on each other, so they are refined in turn. The first iteration
// starts from the eev solution, later ones from the shape left by the previous iteration, and
// inner passes then repeat the update on the same scatter matrices before the E-step.
Fit vev_reference(const Data& d, int g, bool equal, double tol, int maxi, double tol2, int maxi2) {
  Fit f;
  f.z = d.z;
  const int p = d.p;
  double previous = kBig / 2;
  bool any_pass = false;
  auto record = [&](double v, double r) {
    f.volume = d.noise ? std::min(f.volume, v) : v;
    f.ratio = d.noise ? std::min(f.ratio, r) : r;
  };
  auto ratio_of = [](const Vec& A) { return ref::vmin_of(A) / (ref::vmax_of(A) + 1.0); };
  // Scales the entries to a product of 1: (4, 1, 2) has geometric mean 2 and becomes (2, 0.5, 1).
  auto normalised = [](Vec v) {
    const double gm = ref::geometric_mean(v);
    for (double& e : v) e /= gm;
    return v;
  };
  // One volume update from shape A and the new unnormalised shape.
  auto update = [&](const ref::Components& c, const Vec& A, Vec& scale) {
    // The shape sum uses the volume just computed, not the old one. With p = 2, eigenvalues (8,
    // 2), A = (2, 0.5) and total 4: t = 4 + 4 = 8, scale = 8 / (4 * 2) = 1, and the component adds
    // (8, 2), which alone normalises back to (2, 0.5).
    Vec sum(p, 0.0);
    for (int k = 0; k < g; ++k) {
      double t = 0.0;
      for (int j = 0; j < p; ++j) t += c.eigen[k].values[j] / A[j];
      scale[k] = t / (c.scatter[k].total * p);
      for (int j = 0; j < p; ++j) sum[j] += c.eigen[k].values[j] / scale[k];
    }
    return sum;
  };
  for (f.iterations = 1;; ++f.iterations) {
    const ref::Components c = ref::components(d.x, d.n, p, f.z, g);
    double weight = 0.0;
    f.mu.clear();
    for (const auto& s : c.scatter) {
      weight += s.total;
      f.mu.push_back(s.mean);
    }
    if (f.iterations == 1) {
      const ref::Eev e = ref::eev(c, p, d.noise ? weight : d.n);
      f.A = e.A;
      f.scale.assign(g, e.lambda);
      record(e.lambda, ratio_of(f.A));
    } else {
      const Vec sum = update(c, f.A, f.scale);
      f.A = normalised(sum);
      record(ref::vmin_of(f.scale), ratio_of(f.A));
    }
    // With maxi2 = 0 nothing below runs, so most_passes stays 0 and pass_err stays kBig.
    if (maxi2 >= 1) {
      int passes = 0;
      double err = kBig;
      for (;;) {
        // Copies are needed because the update overwrites both, and the change of the pass is
        // measured against them.
        const Vec A0 = f.A, scale0 = f.scale;
        f.A = normalised(update(c, A0, f.scale));
        ++passes;
        record(ref::vmin_of(f.scale), ratio_of(f.A));
        err = 0.0;
        // The largest change over all shape entries and volumes decides; the 1 in the denominator
        // keeps tiny entries from dominating.
        for (int j = 0; j < p; ++j) err = std::max(err, std::fabs(A0[j] - f.A[j]) / (f.A[j] + 1));
        for (int k = 0; k < g; ++k)
          err = std::max(err, std::fabs(f.scale[k] - scale0[k]) / (f.scale[k] + 1));
        // This test is strict, unlike the outer one: a change equal to tol2 goes on to another
        // pass.
        if (tol2 > err || passes >= maxi2) break;
      }
      f.most_passes = std::max(f.most_passes, passes);
      // Without any_pass the initial kBig would win the first maximum and stay there for the whole
      // run.
      f.pass_err = (d.noise && any_pass) ? std::max(f.pass_err, err) : err;
      any_pass = true;
    }
    f.pro.clear();
    // estep ignores pro when proportions are equal, so the raw totals serve only the comparison
    // with the routine's output.
    for (const auto& s : c.scatter) f.pro.push_back(equal ? s.total : s.total / d.n);
    const double L = estep(d, c, f.scale, f.A, f.pro, equal, f.z);
    f.err = std::fabs(previous - L) / (1.0 + std::fabs(L));
    if (tol >= f.err || f.iterations >= maxi) break;
    previous = L;
  }
  return f;
}

struct Case {
  bool noise;
  int G;
};

// A hard start: the indicator matrix of the clusters the data were drawn
// from (noise column 0), as a partition read off an agglomeration gives.
Data hard_start(Data d) {
  // i % G is always below G, so the extra noise column never matches and stays 0. With G = 2, row
  // 5 gets its 1 in column 1.
  const int columns = d.noise ? d.G + 1 : d.G;
  for (int i = 0; i < d.n; ++i)
    for (int k = 0; k < columns; ++k) d.z[i + static_cast<size_t>(k) * d.n] = k == i % d.G ? 1.0 : 0.0;
  return d;
}
const Case kCases[] = {{false, 2}, {false, -2}, {true, 2}, {true, -2}};

TEST(OrientationEm, EevAgainstReferenceLoop) {
  for (const Case& c : kCases) {
    // One iteration checks a single step, six a capped run, and 500 leaves room for the tolerance
    // to end the loop.
    for (const int maxi : {1, 6, 500}) {
     for (const bool hard : {false, true}) {
      SCOPED_TRACE(testing::Message() << "noise " << c.noise << " G " << c.G << " maxi " << maxi
                                      << " hard start " << hard);
      const Data wide = make_data(50, 3, 2, c.noise);
      const Data d = hard ? hard_start(wide) : wide;
      const bool equal = c.G < 0;
      const double tol = 1e-10;
      const Args a = run_eev(d, c.G, {0.0, 0.0}, tol, maxi);
      const Fit f = eev_reference(d, 2, equal, tol, maxi);
      // A negative G comes back as its absolute value.
      EXPECT_EQ(a.G, 2);
      EXPECT_EQ(a.maxi[0], f.iterations);
      if (maxi == 500) {
        EXPECT_LT(f.iterations, 500);  // converged
      }
      expect_rel(a.tol[0], f.err, 1e-5, "err");
      expect_rel(a.eps[0], f.volume, 1e-8, "volume");
      expect_rel(a.eps[1], f.ratio * f.ratio, 1e-8, "ratio");
      for (size_t i = 0; i < d.z.size(); ++i) EXPECT_NEAR(a.z[i], f.z[i], 1e-8) << i;
      for (int k = 0; k < 2; ++k) {
        for (int j = 0; j < 3; ++j) expect_rel(a.mu[k * 3 + j], f.mu[k][j], 1e-8, "mean");
        if (equal) {
          // The eev routines leave pro alone under equal proportions; the vev ones store raw
          // weight totals, which the vev test compares instead.
          EXPECT_EQ(a.pro[k], kUntouched);
        } else {
          expect_rel(a.pro[k], f.pro[k], 1e-8, "pro");
        }
      }
      EXPECT_EQ(a.pro[2], kUntouched);  // the noise proportion is never stored
      for (int j = 0; j < 3; ++j) expect_rel(a.shape[j], std::sqrt(f.A[j]), 1e-8, "shape");
     }
    }
  }
}

TEST(OrientationEm, VevAgainstReferenceLoop) {
  for (const Case& c : kCases) {
    for (const int maxi2 : {0, 2, 100}) {
     for (const bool hard : {false, true}) {
      SCOPED_TRACE(testing::Message() << "noise " << c.noise << " G " << c.G << " passes "
                                      << maxi2 << " hard start " << hard);
      const Data wide = make_data(50, 3, 2, c.noise);
      const Data d = hard ? hard_start(wide) : wide;
      const bool equal = c.G < 0;
      const int maxi = 6;
      const Args a = run_vev(d, c.G, {0.0, 0.0}, {1e-10, 1e-9}, {maxi, maxi2});
      const Fit f = vev_reference(d, 2, equal, 1e-10, maxi, 1e-9, maxi2);
      EXPECT_EQ(a.G, 2);
      EXPECT_EQ(a.maxi[0], f.iterations);
      EXPECT_EQ(a.maxi[1], f.most_passes);
      expect_rel(a.tol[0], f.err, 1e-5, "err");
      if (maxi2 == 0) {
        EXPECT_EQ(a.tol[1], kBig);
      } else {
        // Looser than the other bounds because this is a difference of nearly equal shapes or
        // volumes.
        expect_rel(a.tol[1], f.pass_err, 1e-4, "pass err");
      }
      expect_rel(a.eps[0], f.volume, 1e-8, "volume");
      expect_rel(a.eps[1], f.ratio, 1e-8, "ratio");
      for (size_t i = 0; i < d.z.size(); ++i) EXPECT_NEAR(a.z[i], f.z[i], 1e-8) << i;
      for (int k = 0; k < 2; ++k) {
        expect_rel(a.scale[k], f.scale[k], 1e-8, "scale");
        expect_rel(a.pro[k], f.pro[k], 1e-8, "pro");
      }
      EXPECT_EQ(a.pro[2], kUntouched);
      for (int j = 0; j < 3; ++j) {
        expect_rel(a.shape0[j], f.A[j], 1e-8, "A");
        expect_rel(a.shape[j], std::sqrt(f.A[j]), 1e-8, "sqrt A");
      }
     }
    }
  }
}

TEST(OrientationEm, NoIterationsLeaveEveryArgumentAlone) {
  for (const bool noise : {false, true}) {
    const Data d = make_data(20, 2, 2, noise);
    // The negative bound and tolerance would reveal any clamping done before the return, just as G
    // = -2 would reveal a lost sign.
    const Args eev = run_eev(d, -2, {0.5, -1.0}, -3.0, 0);
    EXPECT_EQ(eev.z, d.z);
    EXPECT_EQ(eev.G, -2);
    EXPECT_EQ(eev.eps, (Vec{0.5, -1.0}));
    EXPECT_EQ(eev.tol[0], -3.0);
    EXPECT_EQ(eev.maxi[0], 0);
    EXPECT_EQ(eev.mu, Vec(4, kUntouched));
    const Args vev = run_vev(d, -2, {0.5, -1.0}, {-3.0, -4.0}, {0, 5});
    EXPECT_EQ(vev.z, d.z);
    EXPECT_EQ(vev.G, -2);
    EXPECT_EQ(vev.tol, (Vec{-3.0, -4.0}));
    EXPECT_EQ(vev.maxi, (std::vector<int>{0, 5}));
    EXPECT_EQ(vev.scale, Vec(2, kUntouched));
  }
}

TEST(OrientationEm, StopInTheFirstMStepKeepsTheStartingProbabilities) {
  for (const bool noise : {false, true}) {
    SCOPED_TRACE(noise);
    const Data d = make_data(30, 3, 2, noise);
    // A volume bound above any volume stops the first M-step.
    const Args eev = run_eev(d, -2, {1e9, 0.125}, -1.0, 10);
    EXPECT_EQ(eev.G, 2);
    EXPECT_EQ(eev.z, d.z);
    EXPECT_EQ(eev.maxi[0], 1);
    EXPECT_EQ(eev.tol[0], 0.0);         // clamped, written back, no err yet
    EXPECT_EQ(eev.eps[1], 0.125);       // no ratio computed yet
    EXPECT_LT(eev.eps[0], 1e9);         // the volume that stopped it
    EXPECT_GT(eev.eps[0], 0.0);
    const Args vev = run_vev(d, 2, {1e9, 0.0}, {-1.0, 1e-8}, {10, 10});
    EXPECT_EQ(vev.z, d.z);
    // One M-step was begun and no inner pass was reached.
    EXPECT_EQ(vev.maxi, (std::vector<int>{1, 0}));
    EXPECT_EQ(vev.tol, (Vec{-1.0, kBig}));  // tol(1) is not written back clamped
    EXPECT_EQ(vev.eps[1], kBig);           // no ratio before the stop
    EXPECT_GT(vev.eps[0], 0.0);
    // A failed decomposition: eps(1) = -BIG for an illegal workspace.
    const Args bad = run_eev(d, 2, {0.0, 0.25}, 0.0, 10, /*lwork=*/1);
    EXPECT_EQ(bad.eps, (Vec{-kBig, 0.25}));
    EXPECT_EQ(bad.z, d.z);
    EXPECT_EQ(bad.maxi[0], 1);
    const Args bad_vev = run_vev(d, 2, {0.0, 0.0}, {0.0, 0.0}, {10, 10}, /*lwork=*/1);
    // The two families differ here: eev keeps the entry value of eps(2), while vev has already
    // replaced it with kBig.
    EXPECT_EQ(bad_vev.eps, (Vec{-kBig, kBig}));
    EXPECT_EQ(bad_vev.z, d.z);
  }
}

TEST(OrientationEm, NegativeRatioBoundDisablesTheEevRatioStop) {
  // meeev_ uses eps(2) as given: sqrt(-1) is NaN and no ratio test fails.
  // meneev_ reads -1 as 0. A bound of 0.99 stops both at once.
  const Data d = make_data(30, 3, 2, false);
  const Args loose = run_eev(d, 2, {0.0, -1.0}, 1e-8, 20);
  // More than one iteration proves that the first ratio test did not stop the run.
  EXPECT_GT(loose.maxi[0], 1);
  const Args tight = run_eev(d, 2, {0.0, 0.99}, 1e-8, 20);
  EXPECT_EQ(tight.maxi[0], 1);
  EXPECT_EQ(tight.z, d.z);
  // On the stop eps(2) is overwritten with the squared ratio found, which lies below the bound. A
  // shape with geometric mean 1 has a ratio of at most 1 / (1 + 1) = 0.5.
  EXPECT_LT(tight.eps[1], 0.99);
  const Data dn = make_data(30, 3, 2, true);
  const Args noisy = run_eev(dn, 2, {0.0, -1.0}, 1e-8, 20);
  EXPECT_GT(noisy.maxi[0], 1);
}

}  // namespace
