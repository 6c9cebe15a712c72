// Plain reference computations for the eev/vev tests: a cyclic Jacobi
// eigen solver, weighted scatter matrices formed as sums of outer products,
// Gaussian densities through an explicit inverse, and the eev and vev
// parameter estimates written directly from their formulas. Nothing here
// calls BLAS or LAPACK, so agreement with the library is a real check.
#ifndef ZOR_TESTS_ORIENTATION_REFERENCE_H
#define ZOR_TESTS_ORIENTATION_REFERENCE_H

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace ref {

using Vec = std::vector<double>;

constexpr double kL2PI = 1.837877066409345;  // the library's stored ln(2 pi)

// Square p-by-p matrix, column-major.
struct Mat {
  int p = 0;
  Vec a;
  explicit Mat(int n = 0) : p(n), a(static_cast<size_t>(n) * n, 0.0) {}
  double& operator()(int i, int j) { return a[i + static_cast<size_t>(j) * p]; }
  double operator()(int i, int j) const { return a[i + static_cast<size_t>(j) * p]; }
};

// Eigenvalues in decreasing order and eigenvectors as columns, by cyclic
// Jacobi rotations until the off-diagonal part is negligible.
struct Eigen {
  Vec values;
  Mat vectors;
};
inline Eigen jacobi(Mat A) {
  const int p = A.p;
  Mat V(p);
  for (int i = 0; i < p; ++i) V(i, i) = 1.0;
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0;
    for (int i = 0; i < p; ++i)
      for (int j = i + 1; j < p; ++j) off += A(i, j) * A(i, j);
    if (off < 1e-32) break;
    for (int i = 0; i < p; ++i) {
      for (int j = i + 1; j < p; ++j) {
        if (A(i, j) == 0.0) continue;
        const double theta = (A(j, j) - A(i, i)) / (2.0 * A(i, j));
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (int k = 0; k < p; ++k) {  // A := A J, then J^T A
          const double aki = A(k, i), akj = A(k, j);
          A(k, i) = c * aki - s * akj;
          A(k, j) = s * aki + c * akj;
        }
        for (int k = 0; k < p; ++k) {
          const double aik = A(i, k), ajk = A(j, k);
          A(i, k) = c * aik - s * ajk;
          A(j, k) = s * aik + c * ajk;
        }
        for (int k = 0; k < p; ++k) {
          const double vki = V(k, i), vkj = V(k, j);
          V(k, i) = c * vki - s * vkj;
          V(k, j) = s * vki + c * vkj;
        }
      }
    }
  }
  std::vector<int> order(p);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int a, int b) { return A(a, a) > A(b, b); });
  Eigen e{Vec(p), Mat(p)};
  for (int j = 0; j < p; ++j) {
    e.values[j] = A(order[j], order[j]);
    for (int i = 0; i < p; ++i) e.vectors(i, j) = V(i, order[j]);
  }
  return e;
}

// Inverse and log-determinant of a symmetric positive definite matrix from
// its eigen decomposition.
struct Inverse {
  Mat inv;
  double logdet;
};
inline Inverse inverse(const Mat& S) {
  const Eigen e = jacobi(S);
  const int p = S.p;
  Inverse r{Mat(p), 0.0};
  for (int j = 0; j < p; ++j) r.logdet += std::log(e.values[j]);
  for (int a = 0; a < p; ++a)
    for (int b = 0; b < p; ++b) {
      double v = 0.0;
      for (int j = 0; j < p; ++j) v += e.vectors(a, j) * e.vectors(b, j) / e.values[j];
      r.inv(a, b) = v;
    }
  return r;
}

inline double x_at(const Vec& x, int n, int i, int j) { return x[i + static_cast<size_t>(j) * n]; }

// (x_i - mu)^T S^-1 (x_i - mu).
inline double mahalanobis(const Vec& x, int n, int i, const Vec& mu, const Mat& inv) {
  const int p = inv.p;
  double d = 0.0;
  for (int a = 0; a < p; ++a)
    for (int b = 0; b < p; ++b)
      d += (x_at(x, n, i, a) - mu[a]) * inv(a, b) * (x_at(x, n, i, b) - mu[b]);
  return d;
}

// log N(x_i; mu, S) with the library's ln(2 pi).
inline double log_density(const Vec& x, int n, int i, const Vec& mu, const Inverse& s) {
  const int p = s.inv.p;
  return -0.5 * (mahalanobis(x, n, i, mu, s.inv) + s.logdet + p * kL2PI);
}

// Weighted mean and scatter sum_i w_i (x_i - mu)(x_i - mu)^T of column k of z.
struct Scatter {
  double total = 0.0;
  Vec mean;
  Mat W;
};
inline Scatter scatter(const Vec& x, int n, int p, const Vec& z, int k) {
  Scatter s{0.0, Vec(p, 0.0), Mat(p)};
  for (int i = 0; i < n; ++i) s.total += z[i + static_cast<size_t>(k) * n];
  for (int j = 0; j < p; ++j) {
    for (int i = 0; i < n; ++i) s.mean[j] += z[i + static_cast<size_t>(k) * n] * x_at(x, n, i, j);
    s.mean[j] /= s.total;
  }
  for (int i = 0; i < n; ++i) {
    const double w = z[i + static_cast<size_t>(k) * n];
    for (int a = 0; a < p; ++a)
      for (int b = 0; b < p; ++b)
        s.W(a, b) += w * (x_at(x, n, i, a) - s.mean[a]) * (x_at(x, n, i, b) - s.mean[b]);
  }
  return s;
}

// S = sum_j values_j v_j v_j^T for the columns v_j of V.
inline Mat compose(const Mat& V, const Vec& values) {
  const int p = V.p;
  Mat S(p);
  for (int a = 0; a < p; ++a)
    for (int b = 0; b < p; ++b)
      for (int j = 0; j < p; ++j) S(a, b) += values[j] * V(a, j) * V(b, j);
  return S;
}

// Per-component means, weights, eigenvalues and eigenvectors of the
// weighted scatter matrices for the first G columns of z.
struct Components {
  std::vector<Scatter> scatter;
  std::vector<Eigen> eigen;
};
inline Components components(const Vec& x, int n, int p, const Vec& z, int G) {
  Components c;
  for (int k = 0; k < G; ++k) {
    c.scatter.push_back(scatter(x, n, p, z, k));
    c.eigen.push_back(jacobi(c.scatter.back().W));
  }
  return c;
}

inline double geometric_mean(const Vec& v) {
  double s = 0.0;
  for (double e : v) s += std::log(e);
  return std::exp(s / v.size());
}

// eev: pooled eigenvalues h_j, volume lambda = gm(h) / divisor, shape
// A_j = h_j / gm(h).
struct Eev {
  Vec h;
  double lambda;
  Vec A;
};
inline Eev eev(const Components& c, int p, double divisor) {
  Eev e{Vec(p, 0.0), 0.0, Vec(p)};
  for (const auto& eig : c.eigen)
    for (int j = 0; j < p; ++j) e.h[j] += eig.values[j];
  const double g = geometric_mean(e.h);
  e.lambda = g / divisor;
  for (int j = 0; j < p; ++j) e.A[j] = e.h[j] / g;
  return e;
}

inline double vmin_of(const Vec& v) { return *std::min_element(v.begin(), v.end()); }
inline double vmax_of(const Vec& v) { return *std::max_element(v.begin(), v.end()); }

// Mixture log-likelihood sum_i log(t0 + sum_k pro_k N(x_i; mu_k, S_k)),
// minus n log(count) for equal proportions (pro empty).
inline double mixture_loglik(const Vec& x, int n, const std::vector<Vec>& mu,
                             const std::vector<Mat>& S, const Vec& pro, double t0,
                             double equal_count) {
  std::vector<Inverse> inv;
  for (const auto& s : S) inv.push_back(inverse(s));
  double L = pro.empty() ? -n * std::log(equal_count) : 0.0;
  for (int i = 0; i < n; ++i) {
    double t = t0;
    for (size_t k = 0; k < S.size(); ++k)
      t += (pro.empty() ? 1.0 : pro[k]) * std::exp(log_density(x, n, i, mu[k], inv[k]));
    L += std::log(t);
  }
  return L;
}

}  // namespace ref

#endif
