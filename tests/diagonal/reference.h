// Diagonal mixture computations written plainly from their formulas, as the
// expected values of the tests: the diagonal normal density as a product of
// univariate normal densities (with pi from <cmath>, not the library's
// stored ln 2 pi), weighted means and weighted variances, and the
// maximum-likelihood variances of each model derived in closed form.
#ifndef ZOR_TESTS_DIAGONAL_REFERENCE_H
#define ZOR_TESTS_DIAGONAL_REFERENCE_H

#include <cmath>
#include <vector>

#include "support/calls.h"
#include "support/sample.h"
#include "testing.h"

namespace zor_test {

using calls::Diagonal;
using Vec = std::vector<double>;

using calls::Sample;

// Rows from g groups with different spreads per variable and group.
inline Sample sample(int n, int p, int g, std::uint64_t seed) {
  Random rng(seed);
  Sample s{n, p, Vec(static_cast<size_t>(n) * p)};
  for (int i = 0; i < n; ++i) {
    const int k = i % g;
    for (int j = 0; j < p; ++j) {
      const double spread = 0.5 + 0.4 * ((j + 2 * k) % 3);
      s.x[i + static_cast<size_t>(j) * n] = 4.0 * k * ((j % 2) ? -1 : 1) + spread * rng.normal();
    }
  }
  return s;
}

// Probabilities leaning to each row's own group (g columns, plus a noise
// column of weight `noise` when noise > 0), rows summing to 1.
inline Vec probabilities(int n, int g, double noise, std::uint64_t seed) {
  Random rng(seed);
  const int cols = g + (noise > 0);
  Vec z(static_cast<size_t>(n) * cols);
  for (int i = 0; i < n; ++i) {
    double total = 0;
    for (int k = 0; k < g; ++k) {
      z[i + static_cast<size_t>(k) * n] = (k == i % g ? 3.0 : 0.5) + rng.uniform();
      total += z[i + static_cast<size_t>(k) * n];
    }
    for (int k = 0; k < g; ++k) z[i + static_cast<size_t>(k) * n] *= (1 - noise) / total;
    if (noise > 0) z[i + static_cast<size_t>(g) * n] = noise;
  }
  return z;
}

// Normal density of row i under mean mu(.,k) and variances v(.,k), the
// product of its univariate densities.
inline double density(const Sample& s, int i, const Vec& mu, const Vec& v, int k) {
  double f = 1.0;
  for (int j = 0; j < s.p; ++j) {
    const double var = v[j + k * s.p];
    const double d = s.at(i, j) - mu[j + k * s.p];
    f *= std::exp(-d * d / (2 * var)) / std::sqrt(2 * M_PI * var);
  }
  return f;
}

// sum_i log(sum_k pro_k f_k(x_i) [+ pro_{G+1} Vinv]).
inline double log_likelihood(const Sample& s, const Vec& mu, const Vec& v, const Vec& pro, int g,
                             bool noise, double vinv) {
  double L = 0;
  for (int i = 0; i < s.n; ++i) {
    double t = noise ? pro[g] * vinv : 0.0;
    for (int k = 0; k < g; ++k) t += pro[k] * density(s, i, mu, v, k);
    L += std::log(t);
  }
  return L;
}

struct Fit {
  Vec mu, sigsq, pro, W, s;  // W p by G: diagonal weighted scatter
};

// Weighted means, scatter diagonals and weight sums, then the model's
// maximum-likelihood variances: vvi W/s_k; eei pooled W / S; evi lambda
// W_k / det(W_k)^(1/p), lambda = sum_k det(W_k)^(1/p) / S. vei is left to
// the fixed-point checks of the tests (sigsq stays empty).
inline Fit fit(Diagonal m, const Sample& x, const Vec& z, int g, bool noise) {
  const int n = x.n, p = x.p;
  Fit f{Vec(p * g, 0.0), Vec(), Vec(g + noise, 0.0), Vec(p * g, 0.0), Vec(g, 0.0)};
  double S = 0;
  for (int k = 0; k < g; ++k) {
    for (int i = 0; i < n; ++i) f.s[k] += z[i + k * n];
    for (int j = 0; j < p; ++j) {
      double sum = 0;
      for (int i = 0; i < n; ++i) sum += z[i + k * n] * x.at(i, j);
      f.mu[j + k * p] = sum / f.s[k];
      double w = 0;
      for (int i = 0; i < n; ++i) w += z[i + k * n] * std::pow(x.at(i, j) - f.mu[j + k * p], 2);
      f.W[j + k * p] = w;
    }
    f.pro[k] = f.s[k] / n;
    S += f.s[k];
  }
  if (noise) {
    double c = 0;
    for (int i = 0; i < n; ++i) c += z[i + g * n];
    f.pro[g] = c / n;
  }
  if (m == Diagonal::vei) return f;
  f.sigsq.assign(p * g, 0.0);
  double lambda = 0;
  std::vector<double> det(g);
  for (int k = 0; k < g; ++k) {
    double prod = 1;
    for (int j = 0; j < p; ++j) prod *= f.W[j + k * p];
    det[k] = std::pow(prod, 1.0 / p);
    lambda += det[k] / S;
  }
  for (int k = 0; k < g; ++k) {
    for (int j = 0; j < p; ++j) {
      double pooled = 0;
      for (int l = 0; l < g; ++l) pooled += f.W[j + l * p];
      double& v = f.sigsq[j + k * p];
      switch (m) {
        case Diagonal::vvi: v = f.W[j + k * p] / f.s[k]; break;
        case Diagonal::eei: v = pooled / S; break;
        case Diagonal::evi: v = lambda * f.W[j + k * p] / det[k]; break;
        case Diagonal::vei: break;
      }
    }
  }
  return f;
}

}  // namespace zor_test

#endif
