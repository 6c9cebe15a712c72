// Spherical mixture computations written plainly from their formulas, as
// the expected values of the M-step, EM and property tests: weighted means
// and variances, Gaussian densities with the normalising constant written
// out, and one EM iteration built from them.
#ifndef ZOR_TESTS_SPHERICAL_REFERENCE_H
#define ZOR_TESTS_SPHERICAL_REFERENCE_H

#include <cmath>
#include <vector>

#include "support/sample.h"

namespace zor_test {

// The library's stored ln(2 pi) (two ulps below the rounded value), so that
// comparisons can be tight.
constexpr double kLog2Pi = 1.837877066409345;

enum class Spherical { ei, vi, nei, nvi };

inline bool has_noise(Spherical m) { return m == Spherical::nei || m == Spherical::nvi; }
inline bool per_component(Spherical m) { return m == Spherical::vi || m == Spherical::nvi; }

using calls::Sample;

// Maximum-likelihood parameters from conditional probabilities z (n by G,
// plus a noise column for the noise models).
struct Parameters {
  std::vector<double> mu;     // p by G
  std::vector<double> sigsq;  // 1 (ei) or G (vi), unfloored
  std::vector<double> pro;    // G (+1): s_k / n; noise: mean of column G+1
};

inline double squared_distance(const Sample& d, int i, const std::vector<double>& mu, int k) {
  double sum = 0;
  for (int j = 0; j < d.p; ++j) {
    const double diff = d.at(i, j) - mu[j + k * d.p];
    sum += diff * diff;
  }
  return sum;
}

inline Parameters mstep(Spherical m, const Sample& d, const std::vector<double>& z, int G) {
  Parameters out;
  out.mu.assign(static_cast<size_t>(d.p) * G, 0.0);
  std::vector<double> s(G, 0.0), W(G, 0.0);
  for (int k = 0; k < G; ++k) {
    for (int i = 0; i < d.n; ++i) s[k] += z[i + k * d.n];
    for (int j = 0; j < d.p; ++j) {
      double sum = 0;
      for (int i = 0; i < d.n; ++i) sum += z[i + k * d.n] * d.at(i, j);
      out.mu[j + k * d.p] = sum / s[k];
    }
    for (int i = 0; i < d.n; ++i) W[k] += z[i + k * d.n] * squared_distance(d, i, out.mu, k);
    out.pro.push_back(s[k] / d.n);
  }
  double Wsum = 0, S = 0;
  for (int k = 0; k < G; ++k) {
    Wsum += W[k];
    S += s[k];
  }
  switch (m) {
    case Spherical::ei: out.sigsq = {Wsum / (d.n * d.p)}; break;
    case Spherical::nei: out.sigsq = {Wsum / (d.p * S)}; break;
    default:
      for (int k = 0; k < G; ++k) out.sigsq.push_back(W[k] / s[k] / d.p);
  }
  if (has_noise(m)) {
    double noise = 0;
    for (int i = 0; i < d.n; ++i) noise += z[i + G * d.n];
    out.pro.push_back(noise / d.n);
  }
  return out;
}

// Normal density of a spherical Gaussian, constant written out.
inline double density(const Sample& d, int i, const std::vector<double>& mu, int k, double v) {
  return std::exp(-0.5 * squared_distance(d, i, mu, k) / v) *
         std::exp(-0.5 * d.p * (std::log(v) + kLog2Pi));
}

// Unnormalised terms (n by G(+1)) under the parameters: weighted by pro,
// or unweighted when equal (the noise term is then Vinv alone). variances
// gives the variance each component's density uses.
inline std::vector<double> terms(Spherical m, const Sample& d, const Parameters& par,
                                 const std::vector<double>& variances, int G, bool equal,
                                 double Vinv) {
  const int cols = G + (has_noise(m) ? 1 : 0);
  std::vector<double> t(static_cast<size_t>(d.n) * cols);
  for (int i = 0; i < d.n; ++i) {
    for (int k = 0; k < G; ++k) {
      const double v = variances[per_component(m) ? k : 0];
      t[i + k * d.n] = (equal ? 1.0 : par.pro[k]) * density(d, i, par.mu, k, v);
    }
    if (has_noise(m)) t[i + G * d.n] = (equal ? 1.0 : par.pro[G]) * Vinv;
  }
  return t;
}

// Sum over rows of log(row total of t).
inline double log_row_totals(const std::vector<double>& t, int n, int cols) {
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    double s = 0;
    for (int k = 0; k < cols; ++k) s += t[i + k * n];
    sum += std::log(s);
  }
  return sum;
}

// t with each row divided by its total.
inline std::vector<double> normalised(std::vector<double> t, int n, int cols) {
  for (int i = 0; i < n; ++i) {
    double s = 0;
    for (int k = 0; k < cols; ++k) s += t[i + k * n];
    for (int k = 0; k < cols; ++k) t[i + k * n] /= s;
  }
  return t;
}

// Result of an EM run written from the mathematics: iterate the M-step and
// the E-step from z, stop on |L_prev - L| / (1 + |L|) <= tol or after maxi
// iterations, or (when stop_at > 0) before the E-step of an iteration whose
// variance measure is <= stop_at. L is the sum of log row totals without
// the -n log G constant of equal proportions. floor > 0 raises each density's
// variance to at least floor.
struct EmResult {
  std::vector<double> z;
  int iterations = 0;
  double err = 0;
  double measure = 0;  // variance (ei) or smallest variance (vi), unfloored
  Parameters last;
};

inline EmResult em(Spherical m, const Sample& d, std::vector<double> z, int G, bool equal,
                   double Vinv, double tol, int maxi, double stop_at, double floor,
                   double err_before = 0) {
  const int cols = G + (has_noise(m) ? 1 : 0);
  EmResult r;
  r.err = err_before;
  double previous = 1.7976931348623157e308 / 2;
  for (int it = 1;; ++it) {
    r.iterations = it;
    r.last = mstep(m, d, z, G);  // the noise proportion is that of the current z
    double smallest = 1.7976931348623157e308;
    for (double v : r.last.sigsq) smallest = std::fmin(smallest, v);
    r.measure = smallest;
    if (stop_at > 0 && smallest <= stop_at) break;
    std::vector<double> variances = r.last.sigsq;
    for (double& v : variances) v = std::fmax(v, floor);
    if (m == Spherical::nei) r.measure = variances[0];
    const auto t = terms(m, d, r.last, variances, G, equal, Vinv);
    const double L = log_row_totals(t, d.n, cols);
    z = normalised(t, d.n, cols);
    r.err = std::fabs(previous - L) / (1 + std::fabs(L));
    if (tol >= r.err || it >= maxi) break;
    previous = L;
  }
  r.z = z;
  return r;
}

}  // namespace zor_test

#endif
