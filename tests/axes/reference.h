// The principal-axes models written plainly from their formulas, as the
// expected values of the tests: weighted means and scatter matrices by
// loops, covariances formed as lambda D diag(A) D^T, a Cholesky factor for
// determinants, inverses and densities, a cyclic Jacobi eigen decomposition
// (no LAPACK), and the complete-data objective
//   Q = sum_k [n_k log pi_k - (n_k / 2) log det Sigma_k
//              - tr(Sigma_k^-1 W_k) / 2] - (S p / 2) log(2 pi).
#ifndef ZOR_TESTS_AXES_REFERENCE_H
#define ZOR_TESTS_AXES_REFERENCE_H

#include <cmath>
#include <vector>

#include "support/calls.h"
#include "testing.h"

namespace zor_test {

using Vec = std::vector<double>;
inline size_t ix(int i, int j, int ld) { return i + static_cast<size_t>(j) * ld; }

// Three groups in p = 3 with different volumes, shapes and orientations,
// and probabilities leaning to each row's own group.
struct Fixture {
  int n, p, g;
  Vec x, z;
};
inline Fixture fixture(int n, int g, std::uint64_t seed, double lean = 3.0) {
  const int p = 3;
  Random rng(seed);
  Fixture f{n, p, g, Vec(static_cast<size_t>(n) * p), Vec(static_cast<size_t>(n) * g)};
  for (int i = 0; i < n; ++i) {
    const int k = i % g;
    const double e0 = (1.0 + k) * rng.normal(), e1 = (0.6 + 0.2 * k) * rng.normal(),
                 e2 = 0.3 * rng.normal();
    const double a = 0.4 + 0.7 * k, c = std::cos(a), s = std::sin(a);
    f.x[ix(i, 0, n)] = 5.0 * k + c * e0 - s * e1;
    f.x[ix(i, 1, n)] = -3.0 * k + s * e0 + c * e1 + 0.2 * e2;
    f.x[ix(i, 2, n)] = 1.0 + k + e2 + 0.3 * e0;
    double total = 0.0;
    for (int l = 0; l < g; ++l) total += f.z[ix(i, l, n)] = (l == k ? lean : 0.5) + rng.uniform();
    for (int l = 0; l < g; ++l) f.z[ix(i, l, n)] /= total;
  }
  return f;
}

// n_k, mu_k, W_k (p by p by g) from z by loops.
struct Scatter {
  Vec nk, mu, W;
};
inline Scatter scatter(const Fixture& f, const Vec& z) {
  const int n = f.n, p = f.p, g = f.g;
  Scatter s{Vec(g, 0.0), Vec(static_cast<size_t>(p) * g, 0.0), Vec(static_cast<size_t>(p) * p * g, 0.0)};
  for (int k = 0; k < g; ++k) {
    for (int i = 0; i < n; ++i) {
      s.nk[k] += z[ix(i, k, n)];
      for (int j = 0; j < p; ++j) s.mu[ix(j, k, p)] += z[ix(i, k, n)] * f.x[ix(i, j, n)];
    }
    for (int j = 0; j < p; ++j) s.mu[ix(j, k, p)] /= s.nk[k];
    for (int i = 0; i < n; ++i)
      for (int a = 0; a < p; ++a)
        for (int b = 0; b < p; ++b)
          s.W[a + p * (b + static_cast<size_t>(p) * k)] += z[ix(i, k, n)] *
              (f.x[ix(i, a, n)] - s.mu[ix(a, k, p)]) * (f.x[ix(i, b, n)] - s.mu[ix(b, k, p)]);
  }
  return s;
}

// Sigma_k = scale_k O_k diag(shape_k) O_k^T for every k.
inline Vec covariances(int p, int g, const Vec& scale, const Vec& shape, const Vec& O) {
  Vec S(static_cast<size_t>(p) * p * g, 0.0);
  for (int k = 0; k < g; ++k)
    for (int a = 0; a < p; ++a)
      for (int b = 0; b < p; ++b) {
        double t = 0.0;
        for (int j = 0; j < p; ++j)
          t += O[a + p * (j + static_cast<size_t>(p) * k)] * shape[ix(j, k, p)] *
               O[b + p * (j + static_cast<size_t>(p) * k)];
        S[a + p * (b + static_cast<size_t>(p) * k)] = scale[k] * t;
      }
  return S;
}

// Lower Cholesky factor L of the p-by-p A (A = L L^T).
inline Vec cholesky(const double* A, int p) {
  Vec L(static_cast<size_t>(p) * p, 0.0);
  for (int j = 0; j < p; ++j) {
    double d = A[ix(j, j, p)];
    for (int l = 0; l < j; ++l) d -= L[ix(j, l, p)] * L[ix(j, l, p)];
    L[ix(j, j, p)] = std::sqrt(d);
    for (int i = j + 1; i < p; ++i) {
      double t = A[ix(i, j, p)];
      for (int l = 0; l < j; ++l) t -= L[ix(i, l, p)] * L[ix(j, l, p)];
      L[ix(i, j, p)] = t / L[ix(j, j, p)];
    }
  }
  return L;
}
inline double log_det(const double* A, int p) {
  const Vec L = cholesky(A, p);
  double s = 0.0;
  for (int j = 0; j < p; ++j) s += 2.0 * std::log(L[ix(j, j, p)]);
  return s;
}
// v^T A^-1 v.
inline double quadratic(const double* A, int p, const double* v) {
  const Vec L = cholesky(A, p);
  Vec y(v, v + p);
  double q = 0.0;
  for (int i = 0; i < p; ++i) {
    for (int l = 0; l < i; ++l) y[i] -= L[ix(i, l, p)] * y[l];
    y[i] /= L[ix(i, i, p)];
    q += y[i] * y[i];
  }
  return q;
}
// tr(A^-1 W) = sum_b e_b^T W ... as sum over columns of W's square root:
// tr(A^-1 W) = sum_{a,b} (A^-1)_{ab} W_{ba}, with A^-1 column by column.
inline double trace_solve(const double* A, int p, const double* W) {
  double t = 0.0;
  for (int b = 0; b < p; ++b) {
    // column b of A^-1: solve A c = e_b by the factor
    const Vec L = cholesky(A, p);
    Vec c(p, 0.0);
    c[b] = 1.0;
    for (int i = 0; i < p; ++i) {
      for (int l = 0; l < i; ++l) c[i] -= L[ix(i, l, p)] * c[l];
      c[i] /= L[ix(i, i, p)];
    }
    for (int i = p - 1; i >= 0; --i) {
      for (int l = i + 1; l < p; ++l) c[i] -= L[ix(l, i, p)] * c[l];
      c[i] /= L[ix(i, i, p)];
    }
    for (int a = 0; a < p; ++a) t += c[a] * W[ix(a, b, p)];
  }
  return t;
}

// The complete-data objective Q for covariances Sigma (p by p by g) and
// proportions pi (g) under the scatter s.
inline double Q(const Scatter& s, int p, int g, const Vec& Sigma, const Vec& pi) {
  double q = 0.0, S = 0.0;
  const size_t pp = static_cast<size_t>(p) * p;
  for (int k = 0; k < g; ++k) {
    q += s.nk[k] * std::log(pi[k]) - 0.5 * s.nk[k] * log_det(&Sigma[k * pp], p) -
         0.5 * trace_solve(&Sigma[k * pp], p, &s.W[k * pp]);
    S += s.nk[k];
  }
  return q - 0.5 * S * p * std::log(2.0 * M_PI);
}

// Cyclic Jacobi: A (p by p symmetric) = V diag(values) V^T, values decreasing.
inline void jacobi(Vec A, int p, Vec& values, Vec& V) {
  V.assign(static_cast<size_t>(p) * p, 0.0);
  for (int j = 0; j < p; ++j) V[ix(j, j, p)] = 1.0;
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0;
    for (int a = 0; a < p; ++a)
      for (int b = a + 1; b < p; ++b) off += A[ix(a, b, p)] * A[ix(a, b, p)];
    if (off < 1e-30) break;
    for (int a = 0; a < p; ++a)
      for (int b = a + 1; b < p; ++b) {
        if (A[ix(a, b, p)] == 0.0) continue;
        const double theta = (A[ix(b, b, p)] - A[ix(a, a, p)]) / (2.0 * A[ix(a, b, p)]);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (int l = 0; l < p; ++l) {  // A := J^T A J, V := V J
          const double la = A[ix(l, a, p)], lb = A[ix(l, b, p)];
          A[ix(l, a, p)] = c * la - s * lb, A[ix(l, b, p)] = s * la + c * lb;
        }
        for (int l = 0; l < p; ++l) {
          const double al = A[ix(a, l, p)], bl = A[ix(b, l, p)];
          A[ix(a, l, p)] = c * al - s * bl, A[ix(b, l, p)] = s * al + c * bl;
        }
        for (int l = 0; l < p; ++l) {
          const double la = V[ix(l, a, p)], lb = V[ix(l, b, p)];
          V[ix(l, a, p)] = c * la - s * lb, V[ix(l, b, p)] = s * la + c * lb;
        }
      }
  }
  values.assign(p, 0.0);
  for (int j = 0; j < p; ++j) values[j] = A[ix(j, j, p)];
  for (int a = 0; a < p; ++a)  // selection sort, decreasing, columns with them
    for (int b = a + 1; b < p; ++b)
      if (values[b] > values[a]) {
        std::swap(values[a], values[b]);
        for (int l = 0; l < p; ++l) std::swap(V[ix(l, a, p)], V[ix(l, b, p)]);
      }
}

// The closed-form covariances of the neighbouring models.
enum class Closed { eee, vvv, eev };
inline Vec closed_form(const Scatter& s, int p, int g, Closed m) {
  const size_t pp = static_cast<size_t>(p) * p;
  Vec Sigma(pp * g, 0.0);
  double S = 0.0;
  for (int k = 0; k < g; ++k) S += s.nk[k];
  if (m == Closed::vvv) {
    for (int k = 0; k < g; ++k)
      for (size_t e = 0; e < pp; ++e) Sigma[k * pp + e] = s.W[k * pp + e] / s.nk[k];
  } else if (m == Closed::eee) {
    for (size_t e = 0; e < pp; ++e) {
      double t = 0.0;
      for (int k = 0; k < g; ++k) t += s.W[k * pp + e];
      for (int k = 0; k < g; ++k) Sigma[k * pp + e] = t / S;
    }
  } else {  // eev: D_k the eigenvectors of W_k, lambda A the pooled eigenvalues / S
    std::vector<Vec> V(g);
    Vec pooled(p, 0.0), values;
    for (int k = 0; k < g; ++k) {
      jacobi(Vec(s.W.begin() + k * pp, s.W.begin() + (k + 1) * pp), p, values, V[k]);
      for (int j = 0; j < p; ++j) pooled[j] += values[j] / S;
    }
    for (int k = 0; k < g; ++k)
      for (int a = 0; a < p; ++a)
        for (int b = 0; b < p; ++b) {
          double t = 0.0;
          for (int j = 0; j < p; ++j) t += V[k][ix(a, j, p)] * pooled[j] * V[k][ix(b, j, p)];
          Sigma[a + p * (b + pp / p * k)] = t;
        }
  }
  return Sigma;
}

// log-likelihood sum_i log sum_k pi_k N(x_i; mu_k, Sigma_k) [+ pi_{G+1} Vinv].
inline double log_likelihood(const Fixture& f, const Vec& mu, const Vec& Sigma, const Vec& pi,
                             bool noise, double vinv) {
  const int n = f.n, p = f.p, g = f.g;
  const size_t pp = static_cast<size_t>(p) * p;
  double L = 0.0;
  for (int i = 0; i < n; ++i) {
    double t = noise ? pi[g] * vinv : 0.0;
    for (int k = 0; k < g; ++k) {
      Vec d(p);
      for (int j = 0; j < p; ++j) d[j] = f.x[ix(i, j, n)] - mu[ix(j, k, p)];
      t += pi[k] * std::exp(-0.5 * (p * std::log(2 * M_PI) + log_det(&Sigma[k * pp], p) +
                                    quadratic(&Sigma[k * pp], p, d.data())));
    }
    L += std::log(t);
  }
  return L;
}

}  // namespace zor_test

#endif
