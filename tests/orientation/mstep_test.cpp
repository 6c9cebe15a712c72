// mseev_, msneev_, msvev_, msnvev_ against the eev estimate and the vev
// fixed-point iteration written directly from their formulas on Jacobi
// eigenvalues of weighted scatter matrices formed as sums of outer products
// (reference.h), and every failure row with the state of the outputs.
//
// Tolerances: 1e-10 relative where Givens/LAPACK and the outer-product/
// Jacobi reference meet (well-conditioned data, condition numbers < 1e3);
// sentinels, counts and untouched entries exact.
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
using zor_test::kTiny;

constexpr double kUntouched = -777.0;
constexpr int kLwork = 128;

void expect_rel(double actual, double expected, double rel, const char* what) {
  EXPECT_NEAR(actual, expected, rel * std::max(1.0, std::fabs(expected))) << what;
}

// Outputs of one M-step call; pro has G+1 entries to see what is written.
struct Result {
  Vec x, z, eps, shape, mu, O, pro;
  double hood = kUntouched;
  int G = 0;
  // vev only
  double tol = 0.0;
  int maxi = 0;
  Vec scale, shape0, omega;
};

Result blank(const Data& d, int G, const Vec& eps) {
  const int g = std::abs(G);
  Result r;
  r.x = d.x;
  r.z = d.z;
  r.eps = eps;
  r.shape.assign(d.p, kUntouched);
  r.mu.assign(d.p * g, kUntouched);
  r.O.assign(d.p * d.p * g, kUntouched);
  r.pro.assign(g + 1, kUntouched);
  r.G = G;
  return r;
}

Result run_eev(const Data& d, int G, Vec eps, int lwork = kLwork) {
  Result r = blank(d, G, eps);
  Vec s(d.p), w(std::max(lwork, d.p));
  if (d.noise) {
    msneev_(r.x.data(), r.z.data(), &d.n, &d.p, &r.G, r.eps.data(), r.shape.data(), s.data(),
            w.data(), &lwork, &r.hood, r.mu.data(), r.O.data(), r.pro.data(), &d.Vinv);
  } else {
    mseev_(r.x.data(), r.z.data(), &d.n, &d.p, &r.G, r.eps.data(), r.shape.data(), s.data(),
           w.data(), &lwork, &r.hood, r.mu.data(), r.O.data(), r.pro.data());
  }
  return r;
}

Result run_vev(const Data& d, int G, Vec eps, double tol, int maxi, int lwork = kLwork) {
  const int g = std::abs(G);
  Result r = blank(d, G, eps);
  r.tol = tol;
  r.maxi = maxi;
  r.scale.assign(g, kUntouched);
  r.shape0.assign(d.p, kUntouched);
  r.omega.assign(d.p * g, kUntouched);
  Vec w(std::max({lwork, 2 * d.p, g}));
  if (d.noise) {
    msnvev_(r.x.data(), r.z.data(), &d.n, &d.p, &r.G, r.eps.data(), &r.tol, &r.maxi,
            r.scale.data(), r.shape.data(), r.shape0.data(), r.omega.data(), w.data(), &lwork,
            &r.hood, r.mu.data(), r.O.data(), r.pro.data(), &d.Vinv);
  } else {
    msvev_(r.x.data(), r.z.data(), &d.n, &d.p, &r.G, r.eps.data(), &r.tol, &r.maxi,
           r.scale.data(), r.shape.data(), r.shape0.data(), r.omega.data(), w.data(), &lwork,
           &r.hood, r.mu.data(), r.O.data(), r.pro.data());
  }
  return r;
}

Mat slice(const Vec& O, int p, int k) {
  Mat S(p);
  std::copy(O.begin() + k * p * p, O.begin() + (k + 1) * p * p, S.a.begin());
  return S;
}

// Rows of the slice are the eigenvectors of W_k, up to sign.
void expect_orientation(const Vec& O, int p, int k, const ref::Eigen& e) {
  const Mat V = slice(O, p, k);
  for (int j = 0; j < p; ++j) {
    double dot = 0.0;
    for (int l = 0; l < p; ++l) dot += V(j, l) * e.vectors(l, j);
    EXPECT_NEAR(std::fabs(dot), 1.0, 1e-10) << "row " << j << " of slice " << k;
  }
}

void expect_matrix(const Mat& actual, const Mat& expected, double rel) {
  double scale = 0.0;
  for (double v : expected.a) scale = std::max(scale, std::fabs(v));
  for (size_t i = 0; i < expected.a.size(); ++i)
    EXPECT_NEAR(actual.a[i], expected.a[i], rel * scale) << "entry " << i;
}

// ---------------------------------------------------------------- eev

TEST(OrientationMstepEev, ClosedFormEstimateAndLikelihood) {
  struct Case {
    bool noise;
    int G;
  };
  for (const Case c : {Case{false, 2}, Case{false, -2}, Case{true, 2}, Case{true, -2}}) {
    SCOPED_TRACE(testing::Message() << "noise " << c.noise << " G " << c.G);
    const Data d = make_data(40, 3, 2, c.noise);
    const bool equal = c.G < 0;
    const int n = d.n, p = d.p, g = 2;
    const Result r = run_eev(d, c.G, {0.0, 0.0});
    EXPECT_EQ(r.G, 2);

    const ref::Components comp = ref::components(d.x, n, p, d.z, g);
    double weight = 0.0;
    for (const auto& s : comp.scatter) weight += s.total;
    const ref::Eev e = ref::eev(comp, p, c.noise ? weight : n);
    const double A_ratio = std::sqrt(ref::vmin_of(e.A)) / (std::sqrt(ref::vmax_of(e.A)) + 1.0);
    expect_rel(r.eps[0], e.lambda, 1e-10, "lambda");
    expect_rel(r.eps[1], A_ratio * A_ratio, 1e-10, "ratio");
    for (int j = 0; j < p; ++j) expect_rel(r.shape[j], std::sqrt(e.A[j]), 1e-10, "shape");

    std::vector<Mat> sigma;
    std::vector<Vec> means;
    Vec pro;
    for (int k = 0; k < g; ++k) {
      Vec values(p);
      for (int j = 0; j < p; ++j) values[j] = e.lambda * e.A[j];
      sigma.push_back(ref::compose(comp.eigen[k].vectors, values));
      means.push_back(comp.scatter[k].mean);
      expect_matrix(slice(r.O, p, k), sigma[k], 1e-10);
      for (int j = 0; j < p; ++j) expect_rel(r.mu[k * p + j], means[k][j], 1e-12, "mean");
      if (equal) {
        EXPECT_EQ(r.pro[k], kUntouched);
      } else {
        expect_rel(r.pro[k], comp.scatter[k].total / n, 1e-14, "pro");
        pro.push_back(r.pro[k]);
      }
      const ref::Inverse inv = ref::inverse(sigma[k]);
      for (int i = 0; i < n; ++i)
        expect_rel(r.z[i + k * n] / e.lambda, ref::mahalanobis(d.x, n, i, means[k], inv.inv),
                   1e-9, "distance");
    }
    double t0 = 0.0;
    if (c.noise) {
      t0 = d.Vinv;
      if (!equal) {
        const double pn = orientation_test::column_sum(d.z, n, g) / n;
        expect_rel(r.pro[g], pn, 1e-14, "noise proportion");
        t0 = pn * d.Vinv;
      }
      for (int i = 0; i < n; ++i) EXPECT_EQ(r.z[i + g * n], d.z[i + g * n]);
    }
    const double L = ref::mixture_loglik(d.x, n, means, sigma, pro, t0, c.noise ? 3 : 2);
    expect_rel(r.hood, L, 1e-10, "loglik");
    // Rows 1..p of x hold the last covariance; the other rows are untouched.
    for (int j = 0; j < p; ++j)
      for (int i = 0; i < n; ++i) {
        if (i < p) {
          EXPECT_NEAR(r.x[i + j * n], sigma[1](i, j), 1e-10 * 50) << i << "," << j;
        } else {
          EXPECT_EQ(r.x[i + j * n], d.x[i + j * n]);
        }
      }
  }
}

TEST(OrientationMstepEev, FewerObservationsThanVariablesLeaveXUntouched) {
  // n = 3 < p = 4: the Givens factor of three rows has an exactly zero last
  // row, so with reference LAPACK the smallest pooled eigenvalue is 0 and
  // the routine fails; a LAPACK that returns rounding noise instead goes on
  // and forms the covariances in O. x is untouched either way.
  const Data d = make_data(3, 4, 2, false);
  const Result r = run_eev(d, 2, {0.0, 0.0});
  EXPECT_EQ(r.x, d.x);
  if (r.hood == kBig) {
    EXPECT_EQ(r.eps, (Vec{0.0, 0.0}));
    return;
  }
  // Sigma_k = lambda V diag(A) V^T: symmetric with eigenvalues lambda A_j.
  for (int k = 0; k < 2; ++k) {
    const Mat S = slice(r.O, 4, k);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) EXPECT_NEAR(S(i, j), S(j, i), 1e-15 * std::fabs(S(0, 0)) + 1e-300);
    const ref::Eigen e = ref::jacobi(S);
    EXPECT_NEAR(e.values[0], r.eps[0] * r.shape[0] * r.shape[0], 1e-12 * e.values[0]);
    double trace = 0.0, expected = 0.0;
    for (int j = 0; j < 4; ++j) {
      trace += S(j, j);
      expected += r.eps[0] * r.shape[j] * r.shape[j];
    }
    EXPECT_NEAR(trace, expected, 1e-12 * expected);
  }
}

TEST(OrientationMstepEev, FailureRows) {
  const Data d = make_data(40, 3, 2, true);
  const int n = d.n, p = d.p, g = 2;
  const ref::Components comp = ref::components(d.x, n, p, d.z, g);
  double weight = 0.0;
  for (const auto& s : comp.scatter) weight += s.total;
  const ref::Eev e = ref::eev(comp, p, weight);

  {  // volume at the bound: BIG, eps = (lambda, BIG); slices V_k^T, z and x untouched
    const Result r = run_eev(d, 2, {e.lambda * 1.5, 0.0});
    EXPECT_EQ(r.hood, kBig);
    expect_rel(r.eps[0], e.lambda, 1e-10, "lambda");
    EXPECT_EQ(r.eps[1], kBig);
    EXPECT_EQ(r.z, d.z);
    EXPECT_EQ(r.x, d.x);
    for (int k = 0; k < g; ++k) expect_orientation(r.O, p, k, comp.eigen[k]);
    for (int j = 0; j < p; ++j) expect_rel(r.shape[j], e.h[j], 1e-10, "sums h_j");
  }
  {  // ratio at the bound: -BIG, eps = (lambda, r^2), shape = sqrt(A)
    const Result r = run_eev(d, 2, {0.0, 0.99});
    EXPECT_EQ(r.hood, -kBig);
    expect_rel(r.eps[0], e.lambda, 1e-10, "lambda");
    const double ratio = std::sqrt(ref::vmin_of(e.A)) / (std::sqrt(ref::vmax_of(e.A)) + 1.0);
    expect_rel(r.eps[1], ratio * ratio, 1e-10, "ratio");
    for (int j = 0; j < p; ++j) expect_rel(r.shape[j], std::sqrt(e.A[j]), 1e-10, "shape");
    EXPECT_EQ(r.z, d.z);
    EXPECT_EQ(r.x, d.x);
  }
  {  // a failed decomposition: status after all components, eps unchanged,
     // means and proportions (the noise one too) written for every component
    const Result r = run_eev(d, 2, {0.25, 0.5}, /*lwork=*/1);
    EXPECT_EQ(r.hood, -kTiny);
    EXPECT_EQ(r.eps, (Vec{0.25, 0.5}));
    for (int k = 0; k < g; ++k) {
      expect_rel(r.pro[k], comp.scatter[k].total / n, 1e-14, "pro");
      for (int j = 0; j < p; ++j) expect_rel(r.mu[k * p + j], comp.scatter[k].mean[j], 1e-12, "mean");
    }
    expect_rel(r.pro[g], orientation_test::column_sum(d.z, n, g) / n, 1e-14, "noise proportion");
    EXPECT_EQ(r.z, d.z);
    EXPECT_EQ(r.x, d.x);
  }
  {  // every scatter singular: one constant variable gives h = 0 exactly
    Data flat = make_data(20, 1, 3, false);
    std::fill(flat.x.begin(), flat.x.end(), 0.0);  // a zero mean is exact
    const Result r = run_eev(flat, -3, {0.0, 0.0});
    EXPECT_EQ(r.G, 3);
    EXPECT_EQ(r.hood, kBig);
    EXPECT_EQ(r.eps, (Vec{0.0, 0.0}));
    EXPECT_EQ(r.z, flat.z);
    EXPECT_EQ(r.pro[0], kUntouched);
  }
}

// ---------------------------------------------------------------- vev

// The vev volume and shape updates written from their formulas, started at
// the eev estimate; no degeneracy tests (the data here never trigger them).
struct VevReference {
  double lambda0, r0;
  Vec scale, A;
  int passes = 0;
  double err, vmin, last_ratio, smallest_ratio;
};
VevReference vev_reference(const ref::Components& c, int n, int p, double eps1, double tol,
                           int maxi, bool plain_initial, bool plain_pass) {
  const int g = static_cast<int>(c.eigen.size());
  const ref::Eev e = ref::eev(c, p, n);
  VevReference v;
  v.lambda0 = e.lambda;
  v.A = e.A;
  v.r0 = ref::vmin_of(v.A) / (ref::vmax_of(v.A) + (plain_initial ? 0.0 : 1.0));
  v.scale.assign(g, e.lambda);
  v.err = kBig;
  v.vmin = e.lambda;
  v.last_ratio = v.smallest_ratio = v.r0;
  while (maxi >= 1) {
    Vec sum(p, 0.0);
    v.vmin = kBig;
    Vec next_scale(g);
    for (int k = 0; k < g; ++k) {
      double t = 0.0;
      for (int j = 0; j < p; ++j) t += c.eigen[k].values[j] / v.A[j];
      t /= c.scatter[k].total * p;
      next_scale[k] = t;
      v.vmin = std::min(v.vmin, t);
      if (t > eps1)
        for (int j = 0; j < p; ++j) sum[j] += c.eigen[k].values[j] / t;
    }
    const double gm = ref::geometric_mean(sum);
    Vec A(p);
    for (int j = 0; j < p; ++j) A[j] = sum[j] / gm;
    v.err = 0.0;
    for (int j = 0; j < p; ++j) v.err = std::max(v.err, std::fabs(v.A[j] - A[j]) / (A[j] + 1));
    for (int k = 0; k < g; ++k)
      v.err = std::max(v.err, std::fabs(next_scale[k] - v.scale[k]) / (next_scale[k] + 1));
    v.A = A;
    v.scale = next_scale;
    v.last_ratio = ref::vmin_of(A) / (ref::vmax_of(A) + (plain_pass ? 0.0 : 1.0));
    v.smallest_ratio = std::min(v.smallest_ratio, v.last_ratio);
    ++v.passes;
    if (tol > v.err || v.passes >= maxi) break;
  }
  return v;
}

TEST(OrientationMstepVev, FourVariantsAgainstTheUpdates) {
  struct Case {
    bool noise;
    int G;
    bool plain_initial, plain_pass;  // ratio min/max instead of min/(max+1)
  };
  const Case cases[] = {{false, 2, true, false}, {false, -2, true, true},
                        {true, 2, true, false}, {true, -2, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "noise " << c.noise << " G " << c.G);
    const Data d = make_data(40, 3, 2, c.noise);
    const bool equal = c.G < 0;
    const int n = d.n, p = d.p, g = 2;
    const ref::Components comp = ref::components(d.x, n, p, d.z, g);
    for (const int maxi : {0, 3, 200}) {
      SCOPED_TRACE(testing::Message() << "maxi " << maxi);
      const double tol = 1e-9;
      const Result r = run_vev(d, c.G, {0.0, 0.0}, tol, maxi);
      const VevReference v = vev_reference(comp, n, p, 0.0, tol, maxi, c.plain_initial, c.plain_pass);
      EXPECT_EQ(r.G, 2);
      EXPECT_EQ(r.maxi, v.passes);
      if (maxi == 0) {
        EXPECT_EQ(r.tol, kBig);
      } else {
        expect_rel(r.tol, v.err, 1e-6, "tol");  // a change of nearly equal numbers
      }
      if (maxi == 200) {
        EXPECT_LT(v.passes, 200);  // converged
      }
      expect_rel(r.eps[0], v.vmin, 1e-10, "vmin");
      const double ratio = (c.noise && !equal) ? v.smallest_ratio : v.last_ratio;
      expect_rel(r.eps[1], ratio, 1e-10, "ratio");
      for (int j = 0; j < p; ++j) {
        expect_rel(r.shape0[j], v.A[j], 1e-10, "A");
        expect_rel(r.shape[j], std::sqrt(v.A[j]), 1e-10, "sqrt A");
      }
      std::vector<Mat> sigma;
      std::vector<Vec> means;
      Vec pro;
      for (int k = 0; k < g; ++k) {
        expect_rel(r.scale[k], v.scale[k], 1e-10, "scale");
        for (int j = 0; j < p; ++j)
          expect_rel(r.omega[k * p + j], comp.eigen[k].values[j], 1e-10, "omega");
        const double nk = comp.scatter[k].total;
        expect_rel(r.pro[k], equal ? nk : nk / n, 1e-14, "pro");
        if (!equal) pro.push_back(nk / n);
        Vec values(p);
        for (int j = 0; j < p; ++j) values[j] = v.scale[k] * v.A[j];
        sigma.push_back(ref::compose(comp.eigen[k].vectors, values));
        means.push_back(comp.scatter[k].mean);
        expect_matrix(slice(r.O, p, k), sigma[k], 1e-10);
        const ref::Inverse inv = ref::inverse(sigma[k]);
        for (int i = 0; i < n; ++i) {
          const double density = std::exp(ref::log_density(d.x, n, i, means[k], inv));
          expect_rel(r.z[i + k * n] / density, equal ? 1.0 : nk / n, 1e-9, "weighted density");
        }
      }
      double t0 = 0.0;
      if (c.noise) {
        const double pn = orientation_test::column_sum(d.z, n, g) / n;
        t0 = equal ? d.Vinv : pn * d.Vinv;
        if (!equal) expect_rel(r.pro[g], pn, 1e-14, "noise proportion");
        for (int i = 0; i < n; ++i) EXPECT_EQ(r.z[i + g * n], d.z[i + g * n]);
      }
      expect_rel(r.hood, ref::mixture_loglik(d.x, n, means, sigma, pro, t0, c.noise ? 3 : 2),
                 1e-10, "loglik");
    }
  }
}

TEST(OrientationMstepVev, ConvergedEstimateIsAFixedPointOfBothUpdates) {
  const Data d = make_data(60, 3, 3, false, 17);
  const Result r = run_vev(d, 3, {0.0, 0.0}, 1e-14, 2000);
  ASSERT_LT(r.maxi, 2000);
  const ref::Components comp = ref::components(d.x, d.n, d.p, d.z, 3);
  Vec sum(3, 0.0);
  for (int k = 0; k < 3; ++k) {
    double t = 0.0;
    for (int j = 0; j < 3; ++j) t += comp.eigen[k].values[j] / r.shape0[j];
    expect_rel(r.scale[k], t / (comp.scatter[k].total * 3), 1e-10, "volume update");
    for (int j = 0; j < 3; ++j) sum[j] += comp.eigen[k].values[j] / r.scale[k];
  }
  const double gm = ref::geometric_mean(sum);
  for (int j = 0; j < 3; ++j) expect_rel(r.shape0[j], sum[j] / gm, 1e-10, "shape update");
  expect_rel(r.shape0[0] * r.shape0[1] * r.shape0[2], 1.0, 1e-14, "det A");
}

TEST(OrientationMstepVev, FailureRows) {
  const Data d = make_data(40, 3, 2, false);
  const int n = d.n, p = d.p;
  const ref::Components comp = ref::components(d.x, n, p, d.z, 2);
  const VevReference start = vev_reference(comp, n, p, 0.0, 0.0, 0, true, false);
  auto expect_untouched = [&](const Result& r) {
    EXPECT_EQ(r.z, d.z);
    EXPECT_EQ(r.x, d.x);
  };
  {  // failed decomposition: proportions n_k / n in both modes
    const Result r = run_vev(d, -2, {0.0, 0.0}, 1e-8, 10, /*lwork=*/1);
    EXPECT_EQ(r.hood, -kTiny);
    EXPECT_EQ(r.eps, (Vec{kBig, kBig}));
    EXPECT_EQ(r.tol, kBig);
    EXPECT_EQ(r.maxi, 0);
    for (int k = 0; k < 2; ++k) expect_rel(r.pro[k], comp.scatter[k].total / n, 1e-14, "pro");
    expect_untouched(r);
  }
  {  // lambda0 at the bound
    const Result r = run_vev(d, 2, {start.lambda0, 0.0}, 1e-8, 10);
    EXPECT_EQ(r.hood, -kBig);
    expect_rel(r.eps[0], start.lambda0, 1e-10, "lambda0");
    EXPECT_EQ(r.eps[1], 0.0);
    EXPECT_EQ(r.tol, kBig);
    EXPECT_EQ(r.maxi, 0);
    expect_rel(r.pro[0], comp.scatter[0].total, 1e-14, "raw weight");
    expect_untouched(r);
  }
  {  // initial ratio at the bound
    const Result r = run_vev(d, 2, {0.0, start.r0 * 1.01}, 1e-8, 10);
    EXPECT_EQ(r.hood, -kBig);
    expect_rel(r.eps[0], start.lambda0, 1e-10, "lambda0");
    expect_rel(r.eps[1], start.r0, 1e-10, "r0");
    EXPECT_EQ(r.maxi, 0);
    expect_untouched(r);
  }
  {  // every scatter singular
    Data flat = make_data(20, 1, 2, false);
    std::fill(flat.x.begin(), flat.x.end(), 0.0);
    const Result r = run_vev(flat, 2, {0.0, 0.0}, 1e-8, 10);
    EXPECT_EQ(r.hood, -kBig);
    EXPECT_EQ(r.eps, (Vec{0.0, 0.0}));
    EXPECT_EQ(r.tol, kBig);
    EXPECT_EQ(r.maxi, 0);
  }
}

TEST(OrientationMstepVev, PassTestsDependOnTheVariant) {
  // Two components of very different size: the small one's first-pass
  // volume is far below lambda0. A bound between them stops the estimated-
  // proportion msvev_ in pass 1; the other variants drop the component from
  // the shape and go on to succeed.
  const Data d = make_data(40, 3, 2, false);
  const ref::Components comp = ref::components(d.x, d.n, d.p, d.z, 2);
  const VevReference one = vev_reference(comp, d.n, d.p, 0.0, 0.0, 1, true, false);
  const double bound = one.vmin * 1.05;
  ASSERT_LT(bound, one.lambda0);
  const Result stopped = run_vev(d, 2, {bound, 0.0}, 1e-8, 50);
  EXPECT_EQ(stopped.hood, -kBig);
  expect_rel(stopped.eps[0], one.vmin, 1e-10, "vmin");
  expect_rel(stopped.eps[1], one.r0, 1e-10, "r0 reported");
  EXPECT_EQ(stopped.tol, kBig);  // no earlier pass
  EXPECT_EQ(stopped.maxi, 1);
  EXPECT_EQ(stopped.z, d.z);
  const Result equal = run_vev(d, -2, {bound, 0.0}, 1e-8, 50);
  EXPECT_NE(std::fabs(equal.hood), kBig);
  EXPECT_GE(equal.maxi, 1);
  Data noisy = make_data(40, 3, 2, true);
  for (int G : {2, -2}) {
    const ref::Components nc = ref::components(noisy.x, noisy.n, noisy.p, noisy.z, 2);
    const VevReference v = vev_reference(nc, noisy.n, noisy.p, 0.0, 0.0, 1, true, false);
    const Result r = run_vev(noisy, G, {v.vmin * 1.05, 0.0}, 1e-8, 50);
    EXPECT_NE(std::fabs(r.hood), kBig) << G;
  }
  // The pass ratio of msvev_ with estimated proportions is min/(max + 1),
  // below the initial min/max: a bound between the two stops pass 1 (a
  // strict test), while with equal proportions the pass ratio is min/max.
  const double between = 0.5 * (one.last_ratio + one.r0);
  const Result strict = run_vev(d, 2, {0.0, between}, 1e-8, 50);
  EXPECT_EQ(strict.hood, -kBig);
  EXPECT_EQ(strict.maxi, 1);
  expect_rel(strict.eps[1], one.last_ratio, 1e-10, "pass ratio");
  const VevReference plain = vev_reference(comp, d.n, d.p, 0.0, 1e-8, 50, true, true);
  if (plain.smallest_ratio > between) {
    const Result r = run_vev(d, -2, {0.0, between}, 1e-8, 50);
    EXPECT_NE(std::fabs(r.hood), kBig);
  } else {
    ADD_FAILURE() << "fixture no longer separates the two ratios";
  }
}

TEST(OrientationMstepVev, OneComponentWithUnitWeightsIsAtItsFixedPointAtOnce) {
  Data d = make_data(30, 3, 1, false);
  std::fill(d.z.begin(), d.z.end(), 1.0);
  const Result r = run_vev(d, 1, {0.0, 0.0}, 1e-10, 100);
  EXPECT_EQ(r.maxi, 1);
  EXPECT_LT(r.tol, 1e-12);
  // A tolerance of 0 needs err < 0: the passes run to the limit.
  const Result all = run_vev(d, 1, {0.0, 0.0}, 0.0, 7);
  EXPECT_EQ(all.maxi, 7);
  const Result negative = run_vev(d, 1, {0.0, 0.0}, -1.0, 4);
  EXPECT_EQ(negative.maxi, 4);
}

}  // namespace
