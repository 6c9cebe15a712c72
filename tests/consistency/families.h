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

// ---------------------------------------------------------------- principal axes

extern "C" void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda,
                       double* w, double* work, const int* lwork, int* info, std::size_t, std::size_t);

// The parts the principal-axes routines pass, from full covariances that
// have them: evv each slice's eigenvectors (LAPACK's dsyev), the others the
// eigenvectors of sum_k (k + 1) Sigma_k (shared by covariances with common
// axes, distinct weights keeping a component's equal eigenvalues from
// leaving them undecided) with the variances diag(D' Sigma_k D) along
// them; volume the geometric mean of those variances.
struct Axes {
  Vec scale, shape, O;
};
inline Axes axes_of(const Vec& Sigma, int p, int g, bool common) {
  Axes a{Vec(g), Vec(static_cast<size_t>(p) * g), Vec(static_cast<size_t>(p) * p * g)};
  const size_t pp = static_cast<size_t>(p) * p;
  Vec values(p), work(8 * (p + 1)), D(pp);
  const int lwork = static_cast<int>(work.size());
  for (int k = 0; k < g; ++k) {
    if (common && k > 0) {
      std::copy(a.O.begin(), a.O.begin() + pp, a.O.begin() + k * pp);
    } else {
      std::fill(D.begin(), D.end(), 0.0);
      for (int l = 0; l < (common ? g : 1); ++l)
        for (size_t e = 0; e < pp; ++e) D[e] += (common ? l + 1.0 : 1.0) * Sigma[(common ? l : k) * pp + e];
      int info = 0;
      if (p > 0) dsyev_("V", "U", &p, D.data(), &p, values.data(), work.data(), &lwork, &info, 1, 1);
      std::copy(D.begin(), D.end(), a.O.begin() + k * pp);
    }
    double logs = 0.0;
    for (int j = 0; j < p; ++j) {
      double v = 0.0;
      for (int r = 0; r < p; ++r)
        for (int c = 0; c < p; ++c)
          v += a.O[k * pp + r + j * static_cast<size_t>(p)] * Sigma[k * pp + r + c * static_cast<size_t>(p)] *
               a.O[k * pp + c + j * static_cast<size_t>(p)];
      a.shape[j + static_cast<size_t>(k) * p] = v;
      logs += std::log(v);
    }
    a.scale[k] = std::exp(logs / p);
    for (int j = 0; j < p; ++j) a.shape[j + static_cast<size_t>(k) * p] /= a.scale[k];
  }
  return a;
}

// Sigma_k = scale_k O_k diag(shape_k) O_k' for every k.
inline Vec covariances_of(const Vec& scale, const Vec& shape, const Vec& O, int p, int g) {
  Vec Sigma(static_cast<size_t>(p) * p * g, 0.0);
  for (int k = 0; k < g; ++k)
    for (int a = 0; a < p; ++a)
      for (int b = 0; b < p; ++b) {
        double t = 0.0;
        for (int j = 0; j < p; ++j)
          t += entry(O, p, a, j, k) * shape[j + static_cast<size_t>(k) * p] * entry(O, p, b, j, k);
        entry(Sigma, p, a, b, k) = scale[k] * t;
      }
  return Sigma;
}

// ---------------------------------------------------------------- E-steps

struct EResult {
  Vec z;
  double hood = 0.0;
  int G = 0;
};

// E-step of model m on means mu (p by |G|) and full covariances Sigma (p by
// p by |G|); the spherical models read the variance off the (1,1) entry of
// each slice, the diagonal ones the diagonal of each slice, eee reads
// slice 1, and the principal-axes models take the slices apart (axes_of).
// pro has |G| (+1 with noise) entries.
inline EResult estep(Model m, bool noise, const Sample& d, const Vec& mu, const Vec& Sigma,
                     const Vec& pro, int G, double Vinv) {
  const int p = d.p;
  return calls::with_estep(m, noise, d.n, p, G, [&](auto c) {
    c.x.assign(d.x);
    c.mu.assign(mu);
    c.pro.assign(pro);
    c.Vinv = Vinv;
    c.hood = 0.0;  // the floor, or bound on the conditioning ratio
    if constexpr (calls::has_scale<decltype(c)>) {
      const Axes a = axes_of(Sigma, p, std::abs(G), m != Model::evv);
      c.scale.assign(a.scale), c.shape.assign(a.shape), c.O.assign(a.O);
    } else if constexpr (calls::has_sigsq<decltype(c)>) {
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

template <class T> struct is_axes_mstep : std::false_type {};
template <calls::Axes M, bool N> struct is_axes_mstep<calls::AxesMstep<M, N>> : std::true_type {};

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
    // The principal-axes models' passes, like vei's, run until a pass changes
    // nothing: their rotations settle to rounding within a few tens.
    if constexpr (calls::has_scale<Call>)
      c.tol = m == Model::vei || calls::form(m) == Form::axes ? 0.0 : 1e-13, c.maxi = passes;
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
    } else if constexpr (is_axes_mstep<Call>::value) {
      r.Sigma = covariances_of(c.scale.vec(), c.shape.vec(), c.O.vec(), p, g);
      r.measure = c.eps.vec();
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
    case Form::axes: return Fit::unrestricted;  // at G = 1 every such model is eee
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
