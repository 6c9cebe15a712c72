// One calling shape for the E-steps, M-steps and EM routines of every model
// family, so that tests can run several families on the same input and
// compare what they return. Each wrapper copies the arrays a routine
// overwrites, sizes the work storage and returns the outputs the families
// have in common: z, hood, means, proportions and full covariance matrices.
#ifndef ZOR_TESTS_CONSISTENCY_FAMILIES_H
#define ZOR_TESTS_CONSISTENCY_FAMILIES_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/models.h"
#include "support/sample.h"
#include "testing.h"
#include "zor.h"

namespace consistency {

using Vec = std::vector<double>;

using calls::Form;
using calls::Model;
using calls::name;

inline std::string label(Model m, bool noise) { return std::string(noise ? "n" : "") + name(m); }

using calls::Sample;

// Entry (i, j) of slice k of a p-by-p-by-G array.
inline double& entry(Vec& a, int p, int i, int j, int k = 0) {
  return a[i + static_cast<size_t>(j) * p + static_cast<size_t>(k) * p * p];
}
inline double entry(const Vec& a, int p, int i, int j, int k = 0) {
  return a[i + static_cast<size_t>(j) * p + static_cast<size_t>(k) * p * p];
}

// |a - b| <= tol (1 + |a|): relative for large values, absolute near 0.
inline bool close(double a, double b, double tol) {
  return std::fabs(a - b) <= tol * (1.0 + std::fabs(a));
}

// Largest |a - b| / (1 + |a|) over two arrays of one length.
inline double largest_difference(const Vec& a, const Vec& b) {
  double worst = a.size() == b.size() ? 0.0 : HUGE_VAL;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const double d = std::fabs(a[i] - b[i]) / (1.0 + std::fabs(a[i]));
    if (!(d <= worst)) worst = d;  // a NaN makes the difference infinite
  }
  return worst;
}

// ---------------------------------------------------------------- E-steps

struct EResult {
  Vec z;
  double hood = 0.0;
  int G = 0;
};

// E-step of model m on means mu (p by |G|) and full covariances Sigma (p by
// p by |G|); the spherical models read the variance off the (1,1) entry of
// each slice, the diagonal ones the diagonal of each slice, and eee reads
// slice 1. pro has |G| (+1 with noise) entries.
inline EResult estep(Model m, bool noise, const Sample& d, const Vec& mu, const Vec& Sigma,
                     const Vec& pro, int G, double Vinv) {
  const int p = d.p;
  return calls::with_estep(m, noise, d.n, p, G, [&](auto c) {
    c.x.assign(d.x);
    c.mu.assign(mu);
    c.pro.assign(pro);
    c.Vinv = Vinv;
    c.hood = 0.0;  // the floor, or bound on the conditioning ratio
    if constexpr (calls::has_sigsq<decltype(c)>) {
      if (calls::form(m) == Form::diagonal)
        for (int k = 0; k < std::abs(G); ++k)
          for (int j = 0; j < p; ++j) c.sigsq[j + k * p] = entry(Sigma, p, j, j, k);
      else
        for (int k = 0; k < c.sigsq.size(); ++k) c.sigsq[k] = entry(Sigma, p, 0, 0, k);
    } else {
      c.Sigma.assign(Sigma);
    }
    c.run();
    return EResult{c.z.vec(), c.hood, c.G};
  });
}

// ---------------------------------------------------------------- M-steps

struct MResult {
  double hood = 0.0;
  int G = 0;
  Vec mu;     // p by |G|
  Vec pro;    // |G| (+1 with noise); -5 where not written
  Vec Sigma;  // p by p by |G|: the full covariance of every component
  Vec z;      // as the routine leaves it
  Vec x;      // the data as the routine leaves it
  // The degeneracy measures: the variances (ei: one, vi: G, diagonal: p by
  // G), eps out (eee, vvv: a squared ratio), eps(1..2) out (eev, vev).
  Vec measure;
};

// M-step of model m with weights z (n by |G|, +1 column with noise).
// bound: the eps of the spherical, diagonal, eee and vvv M-steps (0: fail
// only at a zero variance or diagonal; < 0: floor or regularise); eev and vev take the
// bounds (0, 0). The vev inner iteration runs to 1e-13 or `passes` passes;
// vei's, which closes in on its fixed point by a steady fraction per pass
// (a stop at a change of 1e-13 leaves it some 1e-8 away), until a pass
// changes nothing or `passes` passes.
inline MResult mstep(Model m, bool noise, const Sample& d, const Vec& z, int G, double Vinv,
                     double bound = 0.0, int passes = 500) {
  const int g = std::abs(G), p = d.p;
  return calls::with_mstep(m, noise, d.n, p, G, [&](auto c) {
    using Call = decltype(c);
    c.x.assign(d.x);
    c.z.assign(z);
    c.mu.fill(-5.0);
    c.pro.fill(-5.0);
    c.Vinv = Vinv;
    if constexpr (calls::has_sigsq<Call>) c.hood = bound;
    if constexpr (!calls::has_sigsq<Call> && !calls::two_bounds<Call>()) c.eps = bound;
    // The inner passes of vev and vei (the other diagonal M-steps take none).
    if constexpr (calls::has_scale<Call>) c.tol = m == Model::vei ? 0.0 : 1e-13, c.maxi = passes;
    c.run();
    MResult r;
    r.hood = c.hood;
    r.G = c.G;
    r.mu = c.mu.vec();
    r.pro = c.pro.vec();
    r.z = c.z.vec();
    r.x = c.x.vec();
    r.Sigma.assign(static_cast<size_t>(p) * p * g, 0.0);
    if constexpr (calls::has_sigsq<Call>) {
      const bool diagonal = calls::form(m) == Form::diagonal;
      for (int k = 0; k < g; ++k)
        for (int j = 0; j < p; ++j)
          entry(r.Sigma, p, j, j, k) = diagonal ? c.sigsq[j + k * p] : c.sigsq[m == Model::ei ? 0 : k];
      r.measure = c.sigsq.vec();
    } else if constexpr (calls::has_O<Call>) {
      r.Sigma = c.O.vec();
      r.measure = c.eps.vec();
    } else {
      if (c.Sigma.size() == static_cast<calls::Index>(r.Sigma.size()))
        r.Sigma = c.Sigma.vec();
      else  // eee: one matrix for every component
        for (int k = 0; k < g; ++k)
          std::copy(c.Sigma.begin(), c.Sigma.end(), r.Sigma.begin() + static_cast<std::ptrdiff_t>(k) * p * p);
      r.measure = {c.eps};
    }
    return r;
  });
}

// ---------------------------------------------------------------- single component

enum class Fit { spherical, unrestricted, decomposed, diagonal };  // onexi_, onexxx_, onexev_, onexxi_

inline const char* name(Fit f) {
  switch (f) {
    case Fit::spherical: return "onexi";
    case Fit::unrestricted: return "onexxx";
    case Fit::decomposed: return "onexev";
    case Fit::diagonal: return "onexxi";
  }
  return "?";
}

// The single-component fit of each model's covariance structure.
inline Fit fit_of(Model m) {
  switch (calls::form(m)) {
    case Form::spherical: return Fit::spherical;
    case Form::full: return Fit::unrestricted;
    case Form::decomposed: return Fit::decomposed;
    case Form::diagonal: return Fit::diagonal;
  }
  return Fit::unrestricted;
}

// A single-component fit on a copy of the data.
struct OneComponent {
  double hood;
  Vec mu;
  Vec Sigma;  // p by p
  Vec shape;  // onexev_ only
};

inline OneComponent one_component(Fit f, const Sample& d) {
  const int p = d.p;
  OneComponent r{0.0, Vec(p), Vec(static_cast<size_t>(p) * p, 0.0), Vec(p)};
  auto finish = [&](auto c) {
    c.x.assign(d.x);
    c.run();
    r.hood = c.hood;
    r.mu = c.mu.vec();
    return c;
  };
  if (f == Fit::spherical) {
    const auto c = finish(calls::onexi(d.n, p));
    for (int j = 0; j < p; ++j) entry(r.Sigma, p, j, j) = c.sigsq;
  } else if (f == Fit::unrestricted) {
    r.Sigma = finish(calls::onexxx(d.n, p)).Sigma.vec();
  } else if (f == Fit::diagonal) {
    const auto c = finish(calls::onexxi(d.n, p));
    for (int j = 0; j < p; ++j) entry(r.Sigma, p, j, j) = c.sigsq[j];
  } else {
    const auto c = finish(calls::onexev(d.n, p));
    r.Sigma = c.O.vec();
    r.shape = c.shape.vec();
  }
  return r;
}

// ---------------------------------------------------------------- data

// n observations on p variables around G centres, with soft weights z
// (n by G, plus a noise column when noise) favouring each row's centre.
struct Weighted {
  Sample data;
  Vec z;
};

inline Weighted weighted_data(int n, int p, int G, bool noise, std::uint64_t seed) {
  zor_test::Random rng(seed);
  Weighted w;
  w.data.n = n;
  w.data.p = p;
  w.data.x.resize(static_cast<size_t>(n) * p);
  const int cols = noise ? G + 1 : G;
  w.z.assign(static_cast<size_t>(n) * cols, 0.0);
  for (int i = 0; i < n; ++i) {
    const int home = i % G;
    for (int j = 0; j < p; ++j)
      w.data.x[i + static_cast<size_t>(j) * n] =
          4.0 * home * (j == 0 ? 1.0 : -0.5) + (1.0 + 0.5 * j + 0.3 * home) * rng.normal();
    double total = 0.0;
    for (int k = 0; k < cols; ++k) {
      const double v = (k == home ? 1.0 : 0.15) + 0.2 * rng.uniform();
      w.z[i + static_cast<size_t>(k) * n] = v;
      total += v;
    }
    for (int k = 0; k < cols; ++k) w.z[i + static_cast<size_t>(k) * n] /= total;
  }
  return w;
}

// Sum of column k of the n-row matrix z.
inline double column_sum(const Vec& z, int n, int k) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += z[i + static_cast<size_t>(k) * n];
  return s;
}

}  // namespace consistency

#endif
