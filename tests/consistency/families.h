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

#include "testing.h"
#include "zor.h"

namespace consistency {

using Vec = std::vector<double>;

// Workspace length handed to dgesvd: well above its minimum for p <= 8.
constexpr int kLwork = 512;

// The mixture models of the E-, M- and EM families; xev is the E-step
// shared by eev and vev.
enum class Model { ei, vi, eee, vvv, eev, vev, xev };

inline const char* name(Model m) {
  switch (m) {
    case Model::ei:
      return "ei";
    case Model::vi:
      return "vi";
    case Model::eee:
      return "eee";
    case Model::vvv:
      return "vvv";
    case Model::eev:
      return "eev";
    case Model::vev:
      return "vev";
    case Model::xev:
      return "xev";
  }
  return "?";
}

inline std::string label(Model m, bool noise) { return std::string(noise ? "n" : "") + name(m); }

struct Data {
  int n = 0;
  int p = 0;
  Vec x;  // n by p, column-major
  double at(int i, int j) const { return x[i + static_cast<size_t>(j) * n]; }
};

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
// each slice and eee reads slice 1. pro has |G| (+1 with noise) entries.
inline EResult estep(Model m, bool noise, const Data& d, const Vec& mu, const Vec& Sigma,
                     const Vec& pro, int G, double Vinv) {
  const int g = std::abs(G);
  const int p = d.p;
  EResult r;
  r.G = G;
  r.z.assign(static_cast<size_t>(d.n) * (g + 1), -7.0);
  r.hood = 0.0;  // the floor, or bound on the conditioning ratio
  Vec sigsq(g);
  for (int k = 0; k < g; ++k) sigsq[k] = entry(Sigma, p, 0, 0, k);
  Vec S = Sigma;
  Vec M = mu;
  Vec w(std::max({kLwork, 2 * p, 2}));
  Vec s(p);
  Vec eps = {0.0, 0.0};
  switch (m) {
    case Model::ei:
      if (noise)
        esnei_(d.x.data(), mu.data(), sigsq.data(), pro.data(), &d.n, &p, &r.G, r.z.data(), &r.hood,
               &Vinv);
      else
        esei_(d.x.data(), mu.data(), sigsq.data(), pro.data(), &d.n, &p, &r.G, r.z.data(), &r.hood);
      break;
    case Model::vi:
      if (noise)
        esnvi_(d.x.data(), mu.data(), sigsq.data(), pro.data(), &d.n, &p, &r.G, r.z.data(), &r.hood,
               &Vinv);
      else
        esvi_(d.x.data(), mu.data(), sigsq.data(), pro.data(), &d.n, &p, &r.G, r.z.data(), &r.hood);
      break;
    case Model::eee:
      if (noise)
        esneee_(d.x.data(), mu.data(), S.data(), pro.data(), &d.n, &p, &r.G, w.data(), r.z.data(),
                &r.hood, &Vinv);
      else
        eseee_(d.x.data(), mu.data(), S.data(), pro.data(), &d.n, &p, &r.G, w.data(), r.z.data(),
               &r.hood);
      break;
    case Model::vvv:
      if (noise)
        esnvvv_(d.x.data(), mu.data(), S.data(), pro.data(), &d.n, &p, &r.G, w.data(), r.z.data(),
                &r.hood, &Vinv);
      else
        esvvv_(d.x.data(), mu.data(), S.data(), pro.data(), &d.n, &p, &r.G, w.data(), r.z.data(),
               &r.hood);
      break;
    default: {
      const int lwork = kLwork;
      if (noise)
        esnxev_(d.x.data(), M.data(), S.data(), pro.data(), &d.n, &p, &r.G, eps.data(), s.data(),
                w.data(), &lwork, r.z.data(), &r.hood, &Vinv);
      else
        esxev_(d.x.data(), M.data(), S.data(), pro.data(), &d.n, &p, &r.G, eps.data(), s.data(),
               w.data(), &lwork, r.z.data(), &r.hood);
    }
  }
  r.z.resize(static_cast<size_t>(d.n) * (noise ? g + 1 : g));
  return r;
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
  // The degeneracy measures: the variances (ei: one, vi: G), eps out (eee,
  // vvv: a squared ratio), eps(1..2) out (eev, vev).
  Vec measure;
};

// M-step of model m with weights z (n by |G|, +1 column with noise).
// bound: the eps of the spherical, eee and vvv M-steps (0: fail only at a
// zero variance or diagonal; < 0: floor or regularise); eev and vev take the
// bounds (0, 0). The vev inner iteration runs to 1e-13 or `passes` passes.
inline MResult mstep(Model m, bool noise, const Data& d, const Vec& z, int G, double Vinv,
                     double bound = 0.0, int passes = 500) {
  const int g = std::abs(G);
  const int p = d.p;
  const int n = d.n;
  MResult r;
  r.G = G;
  r.z = z;
  r.mu.assign(static_cast<size_t>(p) * g, -5.0);
  r.pro.assign(g + 1, -5.0);
  r.Sigma.assign(static_cast<size_t>(p) * p * g, 0.0);
  Vec x = d.x;  // the matrix routines use its leading block as scratch
  Vec w(std::max({kLwork, 2 * p, g, 2}));
  Vec s(p), shape(p), shape0(p), scale(g), omega(static_cast<size_t>(p) * g);
  Vec eps2 = {0.0, 0.0};
  double eps = bound;
  const int lwork = kLwork;
  switch (m) {
    case Model::ei:
    case Model::vi: {
      Vec sigsq(g);
      r.hood = bound;
      if (m == Model::ei) {
        if (noise)
          msnei_(x.data(), r.z.data(), &n, &p, &r.G, &r.hood, r.mu.data(), sigsq.data(),
                 r.pro.data(), &Vinv);
        else
          msei_(x.data(), r.z.data(), &n, &p, &r.G, &r.hood, r.mu.data(), sigsq.data(),
                r.pro.data());
      } else {
        if (noise)
          msnvi_(x.data(), r.z.data(), &n, &p, &r.G, &r.hood, r.mu.data(), sigsq.data(),
                 r.pro.data(), &Vinv);
        else
          msvi_(x.data(), r.z.data(), &n, &p, &r.G, &r.hood, r.mu.data(), sigsq.data(),
                r.pro.data());
      }
      for (int k = 0; k < g; ++k)
        for (int j = 0; j < p; ++j) entry(r.Sigma, p, j, j, k) = sigsq[m == Model::ei ? 0 : k];
      r.measure = m == Model::ei ? Vec{sigsq[0]} : sigsq;
      break;
    }
    case Model::eee: {
      Vec S(static_cast<size_t>(p) * p, 0.0);
      if (noise)
        msneee_(x.data(), r.z.data(), &n, &p, &r.G, &eps, w.data(), &r.hood, r.mu.data(), S.data(),
                r.pro.data(), &Vinv);
      else
        mseee_(x.data(), r.z.data(), &n, &p, &r.G, &eps, w.data(), &r.hood, r.mu.data(), S.data(),
               r.pro.data());
      for (int k = 0; k < g; ++k)
        std::copy(S.begin(), S.end(), r.Sigma.begin() + static_cast<std::ptrdiff_t>(k) * p * p);
      break;
    }
    case Model::vvv:
      if (noise)
        msnvvv_(x.data(), r.z.data(), &n, &p, &r.G, &eps, w.data(), &r.hood, r.mu.data(),
                r.Sigma.data(), r.pro.data(), &Vinv);
      else
        msvvv_(x.data(), r.z.data(), &n, &p, &r.G, &eps, w.data(), &r.hood, r.mu.data(),
               r.Sigma.data(), r.pro.data());
      break;
    case Model::eev:
      if (noise)
        msneev_(x.data(), r.z.data(), &n, &p, &r.G, eps2.data(), shape.data(), s.data(), w.data(),
                &lwork, &r.hood, r.mu.data(), r.Sigma.data(), r.pro.data(), &Vinv);
      else
        mseev_(x.data(), r.z.data(), &n, &p, &r.G, eps2.data(), shape.data(), s.data(), w.data(),
               &lwork, &r.hood, r.mu.data(), r.Sigma.data(), r.pro.data());
      break;
    default: {
      double tol = 1e-13;
      int maxi = passes;
      if (noise)
        msnvev_(x.data(), r.z.data(), &n, &p, &r.G, eps2.data(), &tol, &maxi, scale.data(),
                shape.data(), shape0.data(), omega.data(), w.data(), &lwork, &r.hood, r.mu.data(),
                r.Sigma.data(), r.pro.data(), &Vinv);
      else
        msvev_(x.data(), r.z.data(), &n, &p, &r.G, eps2.data(), &tol, &maxi, scale.data(),
               shape.data(), shape0.data(), omega.data(), w.data(), &lwork, &r.hood, r.mu.data(),
               r.Sigma.data(), r.pro.data());
    }
  }
  if (!noise) r.pro.resize(g);
  if (m == Model::eee || m == Model::vvv) r.measure = {eps};
  if (m == Model::eev || m == Model::vev) r.measure = eps2;
  r.x = x;
  return r;
}

// ---------------------------------------------------------------- single component

enum class Fit { spherical, unrestricted, decomposed };  // onexi_, onexxx_, onexev_

inline const char* name(Fit f) {
  return f == Fit::spherical ? "onexi" : f == Fit::unrestricted ? "onexxx" : "onexev";
}

// A single-component fit on a copy of the data.
struct OneComponent {
  double hood;
  Vec mu;
  Vec Sigma;  // p by p
  Vec shape;  // onexev_ only
};

inline OneComponent one_component(Fit f, const Data& d) {
  const int p = d.p;
  Vec x = d.x;
  OneComponent r{0.0, Vec(p), Vec(static_cast<size_t>(p) * p, 0.0), Vec(p)};
  double rc = 0.0;
  if (f == Fit::spherical) {
    double sigsq = 0.0;
    onexi_(x.data(), &d.n, &p, r.mu.data(), &sigsq, &r.hood);
    for (int j = 0; j < p; ++j) entry(r.Sigma, p, j, j) = sigsq;
  } else if (f == Fit::unrestricted) {
    onexxx_(x.data(), &d.n, &p, r.mu.data(), r.Sigma.data(), &r.hood, &rc);
  } else {
    Vec w(kLwork);
    const int lwork = kLwork;
    onexev_(x.data(), &d.n, &p, r.shape.data(), w.data(), &lwork, r.mu.data(), r.Sigma.data(),
            &r.hood, &rc);
  }
  return r;
}

// ---------------------------------------------------------------- data

// n observations on p variables around G centres, with soft weights z
// (n by G, plus a noise column when noise) favouring each row's centre.
struct Weighted {
  Data data;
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
