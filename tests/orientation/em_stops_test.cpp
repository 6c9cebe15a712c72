// Degeneracy stops of meeev_, meneev_, mevev_ and menvev_ after the first
// iteration: the values returned in eps, tol and maxi, and the
// probabilities of the last completed E-step, against a reference EM loop
// written from the formulas (outer-product scatter matrices, Jacobi
// eigenvalues, densities through an explicit inverse) that carries the
// same stops.
//
// The bounds are placed half way between two values of the reference
// trajectory without bounds, so that the stop falls in a chosen iteration
// (and, for vev, in a chosen stage: a later M-step or an inner pass) and
// no comparison is near a tie.
//
// Tolerances: 1e-8 relative on volumes, ratios and probabilities (a few
// iterations, each fed the previous z; one step agrees to ~1e-14); 1e-5 on
// the relative change, a difference of nearly equal log-likelihoods;
// counts exact; tol(2) 1e-4 (the change of one inner pass).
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
using ref::Vec;
using zor_test::kBig;

constexpr int kLwork = 128;
// A seed whose trajectories have a later volume and ratio below every
// earlier one, in every case (the tests assert that they find them).
constexpr unsigned kSeed = 4;

void expect_rel(double actual, double expected, double rel, const char* what) {
  EXPECT_NEAR(actual, expected, rel * std::max(1.0, std::fabs(expected))) << what;
}

// One E-step from the decomposition: z := normalised terms (noise term
// first, from column G+1 as it stands); returns sum_i log(row total).
double estep(const Data& d, const ref::Components& c, const Vec& scale, const Vec& A, bool equal,
             Vec& z) {
  const int n = d.n, p = d.p, g = static_cast<int>(scale.size());
  std::vector<ref::Inverse> inv;
  for (int k = 0; k < g; ++k) {
    Vec values(p);
    for (int j = 0; j < p; ++j) values[j] = scale[k] * A[j];
    inv.push_back(ref::inverse(ref::compose(c.eigen[k].vectors, values)));
  }
  const double t0 =
      !d.noise ? 0.0 : equal ? d.Vinv : orientation_test::column_sum(z, n, g) / n * d.Vinv;
  double L = 0.0;
  for (int i = 0; i < n; ++i) {
    Vec t(g + 1, t0);
    double total = t0;
    for (int k = 0; k < g; ++k) {
      const double pro = equal ? 1.0 : c.scatter[k].total / n;
      t[k] = pro * std::exp(ref::log_density(d.x, n, i, c.scatter[k].mean, inv[k]));
      total += t[k];
    }
    L += std::log(total);
    for (int k = 0; k < (d.noise ? g + 1 : g); ++k) z[i + static_cast<size_t>(k) * n] = t[k] / total;
  }
  return L;
}

Vec normalised(Vec v) {
  const double gm = ref::geometric_mean(v);
  for (double& e : v) e /= gm;
  return v;
}

// Where a volume or ratio was computed: the M-step of an iteration or an
// inner pass of it.
enum class Stage { mstep, pass };
struct Update {
  int iteration;
  Stage stage;
  double volume;  // lambda (eev), smallest volume of the update (vev)
  double ratio;   // r of the update (eev: of sqrt(A)); NaN when not reached
};

struct Fit {
  Vec z;
  int iterations = 0;
  double err = 0.0;
  double volume = kBig, ratio = kBig;  // as the routine reports them
  double pass_err = kBig;
  int most_passes = 0;
  bool stopped = false;
  std::vector<Update> updates;
};

// eev EM with its two bound stops: eps1 >= lambda and q >= r, q = sqrt(e2).
// Without noise eps reports the last lambda and r^2, with noise the
// smallest; before any ratio eps(2) keeps its entry value.
Fit eev_reference(const Data& d, int G, double eps1, double e2, double tol, int maxi) {
  const int g = std::abs(G), n = d.n, p = d.p;
  const bool equal = G < 0;
  Fit f;
  f.z = d.z;
  f.err = tol;
  double previous = kBig / 2, ratio = kBig;
  f.ratio = e2;
  for (f.iterations = 1;; ++f.iterations) {
    const ref::Components c = ref::components(d.x, n, p, f.z, g);
    double weight = 0.0;
    for (const auto& s : c.scatter) weight += s.total;
    const ref::Eev e = ref::eev(c, p, d.noise ? weight : n);
    f.volume = d.noise ? std::min(f.volume, e.lambda) : e.lambda;
    if (eps1 >= e.lambda) {
      f.updates.push_back({f.iterations, Stage::mstep, e.lambda, std::nan("")});
      f.stopped = true;
      return f;
    }
    const double r = std::sqrt(ref::vmin_of(e.A)) / (std::sqrt(ref::vmax_of(e.A)) + 1.0);
    f.updates.push_back({f.iterations, Stage::mstep, e.lambda, r});
    ratio = d.noise ? std::min(ratio, r) : r;
    f.ratio = ratio * ratio;
    if (std::sqrt(e2) >= r) {
      f.stopped = true;
      return f;
    }
    const double L = estep(d, c, Vec(g, e.lambda), e.A, equal, f.z);
    f.err = std::fabs(previous - L) / (1.0 + std::fabs(L));
    if (tol >= f.err || f.iterations >= maxi) return f;
    previous = L;
  }
}

// vev EM with its bound stops (eps1 >= smallest volume, e2 >= ratio
// min/(max+1) of A, in the M-step and after every inner pass). Without
// noise eps reports the last update, with noise the smallest values of the
// call; tol(2) the final change of the last pass loop (noise: the largest).
Fit vev_reference(const Data& d, int G, double eps1, double e2, double tol, int maxi, double tol2,
                  int maxi2) {
  const int g = std::abs(G), n = d.n, p = d.p;
  const bool equal = G < 0;
  Fit f;
  f.z = d.z;
  f.err = tol;
  double previous = kBig / 2;
  bool any_pass = false;
  Vec A, scale(g);
  auto record = [&](int it, Stage stage, double v, double r) {
    f.updates.push_back({it, stage, v, r});
    f.volume = d.noise ? std::min(f.volume, v) : v;
    if (!std::isnan(r)) f.ratio = d.noise ? std::min(f.ratio, r) : r;
  };
  auto ratio_of = [](const Vec& a) { return ref::vmin_of(a) / (ref::vmax_of(a) + 1.0); };
  // Volumes from shape `from`; the unnormalised shape of the components
  // above the volume bound.
  auto update = [&](const ref::Components& c, const Vec& from) {
    Vec sum(p, 0.0);
    for (int k = 0; k < g; ++k) {
      double t = 0.0;
      for (int j = 0; j < p; ++j) t += c.eigen[k].values[j] / from[j];
      scale[k] = t / c.scatter[k].total / p;
      if (scale[k] > eps1)
        for (int j = 0; j < p; ++j) sum[j] += c.eigen[k].values[j] / scale[k];
    }
    return sum;
  };
  for (f.iterations = 1;; ++f.iterations) {
    const ref::Components c = ref::components(d.x, n, p, f.z, g);
    const int it = f.iterations;
    if (it == 1) {
      double weight = 0.0;
      for (const auto& s : c.scatter) weight += s.total;
      const ref::Eev e = ref::eev(c, p, d.noise ? weight : n);
      if (eps1 >= e.lambda) {
        record(it, Stage::mstep, e.lambda, std::nan(""));
        f.stopped = true;
        return f;
      }
      A = e.A;
      scale.assign(g, e.lambda);
      record(it, Stage::mstep, e.lambda, ratio_of(A));
    } else {
      const Vec sum = update(c, A);
      const double vmin = ref::vmin_of(scale);
      if (eps1 >= vmin) {
        record(it, Stage::mstep, vmin, std::nan(""));
        f.stopped = true;
        return f;
      }
      A = normalised(sum);
      record(it, Stage::mstep, vmin, ratio_of(A));
    }
    if (e2 >= ratio_of(A)) {
      f.stopped = true;
      return f;
    }
    if (maxi2 >= 1) {
      int passes = 0;
      double err = kBig;
      bool stop = false;
      for (;;) {
        const Vec A0 = A, scale0 = scale;
        const Vec sum = update(c, A0);
        ++passes;
        const double vmin = ref::vmin_of(scale);
        if (eps1 >= vmin) {
          record(it, Stage::pass, vmin, std::nan(""));
          stop = true;
          break;
        }
        A = normalised(sum);
        record(it, Stage::pass, vmin, ratio_of(A));
        if (e2 >= ratio_of(A)) {
          stop = true;
          break;
        }
        err = 0.0;
        for (int j = 0; j < p; ++j) err = std::max(err, std::fabs(A0[j] - A[j]) / (A[j] + 1));
        for (int k = 0; k < g; ++k)
          err = std::max(err, std::fabs(scale[k] - scale0[k]) / (scale[k] + 1));
        if (tol2 > err || passes >= maxi2) break;
      }
      f.most_passes = std::max(f.most_passes, passes);
      f.pass_err = (d.noise && any_pass) ? std::max(f.pass_err, err) : err;
      any_pass = true;
      if (stop) {
        f.stopped = true;
        return f;
      }
    }
    const double L = estep(d, c, scale, A, equal, f.z);
    f.err = std::fabs(previous - L) / (1.0 + std::fabs(L));
    if (tol >= f.err || f.iterations >= maxi) return f;
    previous = L;
  }
}

// A bound half way between the value of the first update that comes after
// `after` (index), lies below every earlier one and satisfies `wanted`, and
// the smallest earlier value; NaN when there is none.
template <class Value, class Wanted>
double bound_between(const std::vector<Update>& updates, size_t after, Value value, Wanted wanted) {
  double smallest = kBig;
  for (size_t u = 0; u < updates.size(); ++u) {
    const double v = value(updates[u]);
    if (std::isnan(v)) continue;
    if (u > after && v < smallest && wanted(updates[u])) return 0.5 * (v + smallest);
    smallest = std::min(smallest, v);
  }
  return std::nan("");
}

struct Case {
  bool noise;
  int G;
};
const Case kCases[] = {{false, 2}, {false, -2}, {true, 2}, {true, -2}};

TEST(OrientationEmAudit, EevStopInALaterIterationReportsTheLastCompletedState) {
  for (const Case& c : kCases) {
    const Data d = make_data(50, 3, 2, c.noise, kSeed);
    const double tol = 1e-12;
    const int maxi = 12;
    const Fit free = eev_reference(d, c.G, 0.0, 0.0, tol, maxi);
    auto volume = [](const Update& u) { return u.volume; };
    auto ratio = [](const Update& u) { return u.ratio; };
    auto later = [](const Update& u) { return u.iteration >= 2; };
    struct Target {
      const char* what;
      double eps1, e2;
    };
    const double q = bound_between(free.updates, 0, ratio, later);
    const Target targets[] = {{"volume", bound_between(free.updates, 0, volume, later), 0.0},
                              {"ratio", 0.0, q * q}};
    for (const Target& t : targets) {
      SCOPED_TRACE(testing::Message() << "noise " << c.noise << " G " << c.G << " " << t.what);
      ASSERT_FALSE(std::isnan(t.eps1) || std::isnan(t.e2)) << "fixture has no later stop";
      const Fit f = eev_reference(d, c.G, t.eps1, t.e2, tol, maxi);
      ASSERT_TRUE(f.stopped);
      ASSERT_GE(f.iterations, 2);
      Vec z = d.z, eps{t.eps1, t.e2}, mu(6), O(18), pro(3, -1.0), shape(3), s(3), w(kLwork);
      int G = c.G, n = d.n, p = d.p, lwork = kLwork, it = maxi;
      double tl = tol;
      if (c.noise) {
        meneev_(d.x.data(), z.data(), &n, &p, &G, eps.data(), &tl, &it, mu.data(), O.data(),
                pro.data(), shape.data(), s.data(), w.data(), &lwork, &d.Vinv);
      } else {
        meeev_(d.x.data(), z.data(), &n, &p, &G, eps.data(), &tl, &it, mu.data(), O.data(),
               pro.data(), shape.data(), s.data(), w.data(), &lwork);
      }
      EXPECT_EQ(it, f.iterations);
      expect_rel(tl, f.err, 1e-5, "err of the last E-step");
      expect_rel(eps[0], f.volume, 1e-8, "volume");
      expect_rel(eps[1], f.ratio, 1e-8, "squared ratio");
      for (size_t i = 0; i < z.size(); ++i) EXPECT_NEAR(z[i], f.z[i], 1e-8) << i;
    }
  }
}

TEST(OrientationEmAudit, VevStopInALaterMStepOrPassReportsTheTable) {
  for (const Case& c : kCases) {
    const Data d = make_data(50, 3, 2, c.noise, kSeed);
    const double tol = 1e-12, tol2 = 1e-10;
    const int maxi = 12, maxi2 = 3;
    const Fit free = vev_reference(d, c.G, 0.0, 0.0, tol, maxi, tol2, maxi2);
    // Skip the first iteration's updates so that every stop is later.
    size_t first = 0;
    while (first < free.updates.size() && free.updates[first].iteration == 1) ++first;
    ASSERT_LT(first, free.updates.size());
    auto volume = [](const Update& u) { return u.volume; };
    auto ratio = [](const Update& u) { return u.ratio; };
    auto in_mstep = [](const Update& u) { return u.stage == Stage::mstep; };
    auto in_pass = [](const Update& u) { return u.stage == Stage::pass; };
    struct Target {
      const char* what;
      double eps1, e2;
    };
    const Target targets[] = {
        {"volume in an M-step", bound_between(free.updates, first - 1, volume, in_mstep), 0.0},
        {"volume in a pass", bound_between(free.updates, first - 1, volume, in_pass), 0.0},
        {"ratio", 0.0, bound_between(free.updates, first - 1, ratio, [](const Update&) { return true; })}};
    for (const Target& t : targets) {
      SCOPED_TRACE(testing::Message() << "noise " << c.noise << " G " << c.G << " " << t.what);
      ASSERT_FALSE(std::isnan(t.eps1) || std::isnan(t.e2)) << "fixture has no such stop";
      const Fit f = vev_reference(d, c.G, t.eps1, t.e2, tol, maxi, tol2, maxi2);
      ASSERT_TRUE(f.stopped);
      ASSERT_GE(f.iterations, 2);
      Vec z = d.z, eps{t.eps1, t.e2}, tl{tol, tol2}, mu(6), O(18), pro(3, -1.0), scale(2),
          shape(3), shape0(3), omega(6), w(kLwork);
      std::vector<int> it{maxi, maxi2};
      int G = c.G, n = d.n, p = d.p, lwork = kLwork;
      if (c.noise) {
        menvev_(d.x.data(), z.data(), &n, &p, &G, eps.data(), tl.data(), it.data(), mu.data(),
                O.data(), pro.data(), scale.data(), shape.data(), shape0.data(), omega.data(),
                w.data(), &lwork, &d.Vinv);
      } else {
        mevev_(d.x.data(), z.data(), &n, &p, &G, eps.data(), tl.data(), it.data(), mu.data(),
               O.data(), pro.data(), scale.data(), shape.data(), shape0.data(), omega.data(),
               w.data(), &lwork);
      }
      EXPECT_EQ(it[0], f.iterations);
      EXPECT_EQ(it[1], f.most_passes);
      expect_rel(tl[0], f.err, 1e-5, "err of the last E-step");
      expect_rel(tl[1], f.pass_err, 1e-4, "pass err");
      expect_rel(eps[0], f.volume, 1e-8, "volume");
      expect_rel(eps[1], f.ratio, 1e-8, "ratio");
      for (size_t i = 0; i < z.size(); ++i) EXPECT_NEAR(z[i], f.z[i], 1e-8) << i;
      // The stopping M-step leaves the raw weight totals in pro.
      const ref::Components comp = ref::components(d.x, n, p, f.z, 2);
      for (int k = 0; k < 2; ++k) expect_rel(pro[k], comp.scatter[k].total, 1e-8, "raw weight");
      EXPECT_EQ(pro[2], -1.0);
    }
  }
}

}  // namespace
