// The principal-axes M-steps, E-steps and EM against the formulas of
// reference.h: the nesting of the models' complete-data objectives, the
// stationarity of each M-step's solution, the structure each model imposes,
// G = 1 as eee, the inner passes and EM never going down, the densities,
// and every failure path.
#include <gtest/gtest.h>

#include <cmath>

#include "axes/reference.h"
#include "support/calls.h"

namespace zor_test {
namespace {

using calls::Axes;
constexpr Axes kModels[] = {Axes::eve, Axes::vee, Axes::vve, Axes::evv};
const char* name(Axes m) {
  return m == Axes::eve ? "eve" : m == Axes::vee ? "vee" : m == Axes::vve ? "vve" : "evv";
}

template <class F>
auto with_mstep(Axes m, bool noise, int n, int p, int G, F&& f) {
  switch (m) {
    case Axes::eve: return noise ? f(calls::msneve(n, p, G)) : f(calls::mseve(n, p, G));
    case Axes::vee: return noise ? f(calls::msnvee(n, p, G)) : f(calls::msvee(n, p, G));
    case Axes::vve: return noise ? f(calls::msnvve(n, p, G)) : f(calls::msvve(n, p, G));
    default: return noise ? f(calls::msnevv(n, p, G)) : f(calls::msevv(n, p, G));
  }
}
template <class F>
auto with_estep(Axes m, bool noise, bool log, int n, int p, int G, F&& f) {
  switch (m) {
    case Axes::eve: return noise ? (log ? f(calls::lesneve(n, p, G)) : f(calls::esneve(n, p, G)))
                                 : (log ? f(calls::leseve(n, p, G)) : f(calls::eseve(n, p, G)));
    case Axes::vee: return noise ? (log ? f(calls::lesnvee(n, p, G)) : f(calls::esnvee(n, p, G)))
                                 : (log ? f(calls::lesvee(n, p, G)) : f(calls::esvee(n, p, G)));
    case Axes::vve: return noise ? (log ? f(calls::lesnvve(n, p, G)) : f(calls::esnvve(n, p, G)))
                                 : (log ? f(calls::lesvve(n, p, G)) : f(calls::esvve(n, p, G)));
    default: return noise ? (log ? f(calls::lesnevv(n, p, G)) : f(calls::esnevv(n, p, G)))
                          : (log ? f(calls::lesevv(n, p, G)) : f(calls::esevv(n, p, G)));
  }
}
template <class F>
auto with_em(Axes m, bool log, int n, int p, int G, F&& f) {
  switch (m) {
    case Axes::eve: return log ? f(calls::lmeeve(n, p, G)) : f(calls::meeve(n, p, G));
    case Axes::vee: return log ? f(calls::lmevee(n, p, G)) : f(calls::mevee(n, p, G));
    case Axes::vve: return log ? f(calls::lmevve(n, p, G)) : f(calls::mevve(n, p, G));
    default: return log ? f(calls::lmeevv(n, p, G)) : f(calls::meevv(n, p, G));
  }
}

// An M-step's solution: its parameters and the covariances they form.
struct Fit {
  double hood;
  Vec eps, mu, scale, shape, O, pro, Sigma, z;
  int passes;
};
Fit fit(Axes m, const Fixture& f, int maxi = 500, double tol = 1e-14, Vec eps = {0.0, 0.0}) {
  return with_mstep(m, false, f.n, f.p, f.g, [&](auto c) {
    c.x.assign(f.x), c.z.assign(f.z), c.eps.assign(eps), c.maxi = maxi, c.tol = tol;
    c.run();
    Vec scale(c.scale.begin(), c.scale.end()), shape(c.shape.begin(), c.shape.end()),
        O(c.O.begin(), c.O.end());
    return Fit{c.hood, Vec(c.eps.begin(), c.eps.end()), Vec(c.mu.begin(), c.mu.end()), scale, shape, O,
               Vec(c.pro.begin(), c.pro.end()), covariances(f.p, f.g, scale, shape, O),
               Vec(c.z.begin(), c.z.end()), c.maxi};
  });
}

Vec proportions(const Scatter& s) {
  double S = 0.0;
  for (double v : s.nk) S += v;
  Vec pi(s.nk);
  for (double& v : pi) v /= S;
  return pi;
}

TEST(AxesMstep, ObjectiveBetweenNeighbouringModels) {
  const Fixture f = fixture(300, 3, 11);
  const Scatter s = scatter(f, f.z);
  const Vec pi = proportions(s);
  const auto q = [&](const Vec& Sigma) { return Q(s, f.p, f.g, Sigma, pi); };
  const double eee = q(closed_form(s, f.p, f.g, Closed::eee));
  const double vvv = q(closed_form(s, f.p, f.g, Closed::vvv));
  const double eev = q(closed_form(s, f.p, f.g, Closed::eev));
  const double eve = q(fit(Axes::eve, f).Sigma), vee = q(fit(Axes::vee, f).Sigma);
  const double vve = q(fit(Axes::vve, f).Sigma), evv = q(fit(Axes::evv, f).Sigma);
  const double slack = 1e-9 * std::fabs(vvv);  // rounding of sums over 300 rows
  EXPECT_LT(eee, eve - 1.0);  // the fixture's shapes differ: strict gaps
  EXPECT_LE(eve, vve + slack);
  EXPECT_LT(vve, vvv - 1.0);
  EXPECT_LE(eee, vee + slack);
  EXPECT_LE(vee, vve + slack);
  EXPECT_LE(eev, evv + slack);
  EXPECT_LE(evv, vvv + slack);
}

// Moving one free parameter of the solution a little either way within the
// model lowers Q: one volume, one pair of shape values (det kept), a small
// rotation of the common (or of one component's) orientation.
TEST(AxesMstep, SolutionIsStationary) {
  const Fixture f = fixture(300, 3, 12);
  const Scatter s = scatter(f, f.z);
  const Vec pi = proportions(s);
  const int p = f.p, g = f.g;
  for (Axes m : kModels) {
    SCOPED_TRACE(name(m));
    const Fit best = fit(m, f);
    ASSERT_LT(best.hood, calls::kBig);
    const double q0 = Q(s, p, g, best.Sigma, pi);
    const bool common_volume = m == Axes::eve || m == Axes::evv;
    const bool common_shape = m == Axes::vee;
    const bool common_axes = m != Axes::evv;
    for (double h : {1e-3, -1e-3}) {
      Vec scale = best.scale;  // one volume (all of them when shared)
      for (int k = 0; k < g; ++k)
        if (common_volume || k == 1) scale[k] *= 1.0 + h;
      EXPECT_LT(Q(s, p, g, covariances(p, g, scale, best.shape, best.O), pi), q0);
      Vec shape = best.shape;  // A(0,k) up, A(1,k) down
      for (int k = 0; k < g; ++k)
        if (common_shape || k == 1) shape[ix(0, k, p)] *= 1.0 + h, shape[ix(1, k, p)] /= 1.0 + h;
      EXPECT_LT(Q(s, p, g, covariances(p, g, best.scale, shape, best.O), pi), q0);
      for (int a = 0; a < p; ++a) {  // rotations in each plane of two axes
        const int b = (a + 1) % p;
        Vec O = best.O;
        const double c = std::cos(h), sn = std::sin(h);
        for (int k = 0; k < g; ++k) {
          if (!common_axes && k != 2) continue;
          for (int l = 0; l < p; ++l) {
            double* col = &O[static_cast<size_t>(p) * p * k];
            const double u = col[ix(l, a, p)], v = col[ix(l, b, p)];
            col[ix(l, a, p)] = c * u - sn * v, col[ix(l, b, p)] = sn * u + c * v;
          }
        }
        EXPECT_LT(Q(s, p, g, covariances(p, g, best.scale, best.shape, O), pi), q0);
      }
    }
  }
}

// eve: equal determinants and eigenvectors; vee: multiples of one matrix;
// vve: commuting; evv: equal determinants. Every O orthogonal, every shape
// of product 1.
TEST(AxesMstep, StructureOfEachModel) {
  const Fixture f = fixture(240, 3, 13);
  const int p = f.p, g = f.g;
  const size_t pp = static_cast<size_t>(p) * p;
  for (Axes m : kModels) {
    SCOPED_TRACE(name(m));
    const Fit r = fit(m, f);
    ASSERT_LT(r.hood, calls::kBig);
    for (int k = 0; k < g; ++k) {
      double product = 1.0;
      for (int j = 0; j < p; ++j) product *= r.shape[ix(j, k, p)];
      EXPECT_NEAR(product, 1.0, 1e-12);
      for (int a = 0; a < p; ++a)
        for (int b = 0; b < p; ++b) {
          double t = 0.0;
          for (int l = 0; l < p; ++l) t += r.O[k * pp + ix(l, a, p)] * r.O[k * pp + ix(l, b, p)];
          EXPECT_NEAR(t, a == b ? 1.0 : 0.0, 1e-12);
        }
    }
    const auto S = [&](int k, int a, int b) { return r.Sigma[k * pp + ix(a, b, p)]; };
    const double d0 = log_det(&r.Sigma[0], p);
    for (int k = 1; k < g; ++k) {
      const double dk = log_det(&r.Sigma[k * pp], p);
      if (m == Axes::eve || m == Axes::evv) {
        EXPECT_NEAR(dk, d0, 1e-10);
      }
      if (m != Axes::evv) {
        for (int a = 0; a < p; ++a)
          for (int b = 0; b < p; ++b) {
            double ab = 0.0, ba = 0.0;  // (Sigma_0 Sigma_k)(a,b) and (Sigma_k Sigma_0)(a,b)
            for (int l = 0; l < p; ++l) ab += S(0, a, l) * S(k, l, b), ba += S(k, a, l) * S(0, l, b);
            EXPECT_NEAR(ab, ba, 1e-10 * (1.0 + std::fabs(ab)));
          }
      }
      if (m == Axes::vee) {
        const double ratio = S(k, 0, 0) / S(0, 0, 0);
        for (int a = 0; a < p; ++a)
          for (int b = 0; b < p; ++b) EXPECT_NEAR(S(k, a, b), ratio * S(0, a, b), 1e-10);
      }
      if (m == Axes::vve || m == Axes::vee) {
        EXPECT_GT(std::fabs(dk - d0), 0.1);
      }
    }
    if (m == Axes::evv) {  // orientations of their own
      EXPECT_GT(std::fabs(r.O[pp + ix(0, 0, p)] - r.O[ix(0, 0, p)]), 1e-3);
    }
  }
}

// At G = 1 each model is eee: Sigma = W / n.
TEST(AxesMstep, OneComponentIsEee) {
  Fixture f = fixture(150, 1, 14);
  const Scatter s = scatter(f, f.z);
  const Vec eee = closed_form(s, f.p, 1, Closed::eee);
  for (Axes m : kModels) {
    SCOPED_TRACE(name(m));
    const Fit r = fit(m, f);
    for (size_t e = 0; e < eee.size(); ++e) EXPECT_NEAR(r.Sigma[e], eee[e], 1e-12 * (1 + std::fabs(eee[e])));
    EXPECT_EQ(r.pro[0], 1.0);
    const Vec pi{1.0};
    EXPECT_NEAR(r.hood, log_likelihood(f, s.mu, eee, pi, false, 0.0), 1e-9 * std::fabs(r.hood));
  }
}

// The k-pass M-step is the start followed by k passes: Q never goes down
// from one to the next.
TEST(AxesMstep, InnerPassesNeverLowerQ) {
  const Fixture f = fixture(300, 3, 15, 1.5);
  const Scatter s = scatter(f, f.z);
  const Vec pi = proportions(s);
  for (Axes m : {Axes::eve, Axes::vee, Axes::vve}) {
    SCOPED_TRACE(name(m));
    double previous = -HUGE_VAL;
    for (int passes = 0; passes <= 12; ++passes) {
      const Fit r = fit(m, f, passes, 0.0);
      EXPECT_LE(r.passes, passes);  // fewer once a pass changes nothing
      const double q = Q(s, f.p, f.g, r.Sigma, pi);
      EXPECT_GE(q, previous - 1e-10 * std::fabs(q)) << passes;
      previous = q;
    }
    const Fit r = fit(m, f, 500, 1e-9);  // the tolerance ends the passes
    EXPECT_GT(r.passes, 1);
    EXPECT_LT(r.passes, 500);
  }
}

// The E-step's z and hood, plain and in log space, with and without noise,
// against the densities of the covariances formed from the parameters; the
// M-step's hood is the log-likelihood at its own parameters.
TEST(AxesEstep, MatchesDirectDensities) {
  const Fixture f = fixture(120, 3, 16);
  const int n = f.n, p = f.p, g = f.g;
  for (Axes m : kModels)
    for (bool noise : {false, true})
      for (bool log : {false, true}) {
        SCOPED_TRACE(std::string(name(m)) + (noise ? " noise" : "") + (log ? " log" : ""));
        const Fit r = fit(m, f);
        Vec pi = r.pro;
        if (noise) {
          pi.push_back(0.1);
          for (int k = 0; k < g; ++k) pi[k] *= 0.9;
        }
        const double vinv = 1e-3;
        const double L = log_likelihood(f, r.mu, r.Sigma, pi, noise, vinv);
        if (!noise && !log) {
          EXPECT_NEAR(r.hood, L, 1e-10 * std::fabs(L));
        }
        with_estep(m, noise, log, n, p, g, [&](auto c) {
          c.x.assign(f.x), c.mu.assign(r.mu), c.scale.assign(r.scale), c.shape.assign(r.shape);
          c.O.assign(r.O), c.pro.assign(pi), c.Vinv = vinv, c.hood = 0.0;
          c.run();
          EXPECT_NEAR(c.hood, L, 1e-10 * std::fabs(L));
          const size_t pp = static_cast<size_t>(p) * p;
          for (int i = 0; i < n; i += 17) {  // z against the direct terms of a few rows
            Vec t(g + noise);
            double total = noise ? pi[g] * vinv : 0.0;
            for (int k = 0; k < g; ++k) {
              Vec d(p);
              for (int j = 0; j < p; ++j) d[j] = f.x[ix(i, j, n)] - r.mu[ix(j, k, p)];
              t[k] = pi[k] * std::exp(-0.5 * (p * std::log(2 * M_PI) + log_det(&r.Sigma[k * pp], p) +
                                               quadratic(&r.Sigma[k * pp], p, d.data())));
              total += t[k];
            }
            if (noise) t[g] = pi[g] * vinv;
            for (int k = 0; k < g + noise; ++k) EXPECT_NEAR(c.z[ix(i, k, n)], t[k] / total, 1e-12);
          }
          // The floor: a variance at it fails and z is untouched.
          c.z.assign(Vec(c.z.size(), 7.0)), c.G = g;
          double smallest = calls::kBig;
          for (int k = 0; k < g; ++k)
            for (int j = 0; j < p; ++j) smallest = std::min(smallest, r.scale[k] * r.shape[ix(j, k, p)]);
          c.hood = smallest;
          c.run();
          EXPECT_EQ(c.hood, calls::kBig);
          for (double v : c.z) EXPECT_EQ(v, 7.0);
        });
      }
}

// M-step with noise: pro(G+1) the mean of column G+1, the Gaussian parts
// fitted on the Gaussian weight, the terms in z and the log-likelihood.
TEST(AxesMstep, NoiseColumn) {
  const Fixture f = fixture(150, 3, 17);
  const int n = f.n, g = f.g;
  Vec zn(static_cast<size_t>(n) * (g + 1));
  for (int i = 0; i < n; ++i) {
    const double noise = 0.05 + 0.1 * (i % 3);
    for (int k = 0; k < g; ++k) zn[ix(i, k, n)] = (1 - noise) * f.z[ix(i, k, n)];
    zn[ix(i, g, n)] = noise;
  }
  Fixture gaussian = f;
  gaussian.z.assign(zn.begin(), zn.begin() + static_cast<long>(n) * g);
  for (Axes m : kModels) {
    SCOPED_TRACE(name(m));
    const Fit plain = fit(m, gaussian);  // same Gaussian weights without the column
    with_mstep(m, true, n, f.p, g, [&](auto c) {
      c.x.assign(f.x), c.z.assign(zn), c.Vinv = 1e-3, c.maxi = 500, c.tol = 1e-14;
      c.run();
      ASSERT_LT(c.hood, calls::kBig);
      EXPECT_NEAR(c.pro[g], 0.15, 1e-12);
      for (int k = 0; k < g; ++k) EXPECT_NEAR(c.pro[k], plain.pro[k], 1e-14);
      for (size_t e = 0; e < plain.scale.size(); ++e) EXPECT_NEAR(c.scale[e], plain.scale[e], 1e-10);
      Vec pi(c.pro.begin(), c.pro.end());
      const Vec Sigma = covariances(f.p, g, Vec(c.scale.begin(), c.scale.end()),
                                    Vec(c.shape.begin(), c.shape.end()), Vec(c.O.begin(), c.O.end()));
      const double L = log_likelihood(f, Vec(c.mu.begin(), c.mu.end()), Sigma, pi, true, 1e-3);
      EXPECT_NEAR(c.hood, L, 1e-10 * std::fabs(L));
      for (int i = 0; i < n; ++i) EXPECT_EQ(c.z[ix(i, g, n)], 1e-3 * c.pro[g]);
    });
  }
}

// Every failure path: hood, eps and z as documented.
TEST(AxesMstep, FailurePaths) {
  const Fixture f = fixture(90, 3, 18);
  const int n = f.n, p = f.p, g = f.g;
  struct Case {
    const char* what;
    Vec z;
    Vec x;
    Vec eps;
    double hood;  // expected sentinel
  };
  Vec empty = f.z;  // component 2 of weight 0
  for (int i = 0; i < n; ++i) empty[ix(i, 0, n)] += empty[ix(i, 1, n)], empty[ix(i, 1, n)] = 0.0;
  Vec flat = f.x;  // component 3's rows on a line through its points: a singular W_3
  Vec lone = f.z;  // ... with all of its weight on them
  for (int i = 0; i < n; ++i) {
    const bool third = i % 3 == 2;
    for (int k = 0; k < g; ++k) lone[ix(i, k, n)] = third ? (k == 2) : (k == 2 ? 0.0 : f.z[ix(i, k, n)] / (1 - f.z[ix(i, 2, n)]));
    if (third) flat[ix(i, 1, n)] = 2.0 * flat[ix(i, 0, n)], flat[ix(i, 2, n)] = -flat[ix(i, 0, n)];
  }
  Vec nan = f.x;
  nan[5] = std::nan("");
  const std::vector<Case> cases = {
      {"empty component", empty, f.x, {0.0, 0.0}, calls::kBig},
      {"volume at its bound", f.z, f.x, {1e6, 0.0}, calls::kBig},
      {"shape at its bound", f.z, f.x, {0.0, 0.999}, calls::kBig},
      {"not finite", f.z, nan, {0.0, 0.0}, calls::kTiny},
  };
  for (Axes m : kModels)
    for (const Case& t : cases) {
      SCOPED_TRACE(std::string(name(m)) + ": " + t.what);
      with_mstep(m, false, n, p, g, [&](auto c) {
        c.x.assign(t.x), c.z.assign(t.z), c.eps.assign(t.eps);
        c.run();
        EXPECT_EQ(c.hood, t.hood);
        for (size_t e = 0; e < t.z.size(); ++e) ASSERT_EQ(c.z[e], t.z[e]);
        if (t.hood == calls::kTiny) {
          EXPECT_EQ(c.eps[0], t.eps[0]);
        } else if (std::string(t.what) == "empty component") {
          EXPECT_EQ(c.eps[0], 0.0);
          EXPECT_EQ(c.eps[1], 0.0);
        } else if (t.eps[0] > 0) {
          EXPECT_LE(c.eps[0], t.eps[0]);
        } else {
          EXPECT_GT(c.eps[0], 0.0);
          EXPECT_LE(c.eps[1], t.eps[1]);
        }
      });
    }
  // A singular scatter: evv's shape of that component has a zero; the
  // common-axes models see its variances fall towards zero along the pass.
  for (Axes m : kModels) {
    SCOPED_TRACE(std::string(name(m)) + ": singular scatter");
    with_mstep(m, false, n, p, g, [&](auto c) {
      c.x.assign(flat), c.z.assign(lone), c.eps.assign(Vec{0.0, 1e-8});
      c.run();
      if (m == Axes::evv || m == Axes::vve || m == Axes::eve) {
        EXPECT_EQ(c.hood, calls::kBig);
        EXPECT_LE(c.eps[1], 1e-8);
      } else {  // vee's common shape is the pooled one: still regular
        EXPECT_LT(c.hood, calls::kBig);
      }
    });
  }
}

// EM: the log-likelihood at the parameters of iteration k never decreases
// with k; a run stops at its bound and keeps z; log space agrees.
TEST(AxesEm, LogLikelihoodNeverDecreases) {
  const Fixture f = fixture(240, 3, 19, 1.2);
  for (Axes m : kModels) {
    SCOPED_TRACE(name(m));
    double previous = -HUGE_VAL, last = 0.0;
    for (int iterations = 1; iterations <= 10; ++iterations) {
      with_em(m, false, f.n, f.p, f.g, [&](auto c) {
        c.x.assign(f.x), c.z.assign(f.z), c.maxi[0] = iterations, c.tol[0] = 0.0;
        c.run();
        EXPECT_EQ(c.maxi[0], iterations);
        const Vec mu(c.mu.begin(), c.mu.end());
        const Vec Sigma = covariances(f.p, f.g, Vec(c.scale.begin(), c.scale.end()),
                                      Vec(c.shape.begin(), c.shape.end()), Vec(c.O.begin(), c.O.end()));
        const double L = log_likelihood(f, mu, Sigma, Vec(c.pro.begin(), c.pro.end()), false, 0.0);
        EXPECT_GE(L, previous - 1e-9 * std::fabs(L)) << iterations;
        previous = L;
        last = c.tol[0];
      });
    }
    EXPECT_GT(last, 0.0);
    for (bool log : {false, true})  // the volume bound stops the first M-step
      with_em(m, log, f.n, f.p, f.g, [&](auto c) {
        c.x.assign(f.x), c.z.assign(f.z), c.eps[0] = 1e6;
        c.run();
        EXPECT_EQ(c.maxi[0], 1);
        EXPECT_LE(c.eps[0], 1e6);
        for (size_t e = 0; e < f.z.size(); ++e) ASSERT_EQ(c.z[e], f.z[e]);
      });
    Vec plain, logged;  // the two spaces agree to rounding
    for (bool log : {false, true})
      with_em(m, log, f.n, f.p, f.g, [&](auto c) {
        c.x.assign(f.x), c.z.assign(f.z);
        c.run();
        (log ? logged : plain).assign(c.z.begin(), c.z.end());
      });
    for (size_t e = 0; e < plain.size(); ++e) EXPECT_NEAR(plain[e], logged[e], 1e-9);
  }
}

}  // namespace
}  // namespace zor_test
