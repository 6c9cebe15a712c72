// Plain reference computations for the eee and vvv tests: weighted means
// and scatter matrices summed as outer products, Gaussian log-densities by
// Gaussian elimination, a Cholesky factor by the textbook loops. None of
// this goes through BLAS, LAPACK or the library's helpers, so agreement with
// the library is evidence that both are right.
#ifndef ZOR_TESTS_ELLIPSOIDAL_REFERENCE_H
#define ZOR_TESTS_ELLIPSOIDAL_REFERENCE_H

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace ref {

using Vec = std::vector<double>;

constexpr double kBig = DBL_MAX;
constexpr double kTiny = DBL_MIN;
// The library's log(2 pi), two units in the last place below the correctly
// rounded value.
constexpr double kL2pi = 1.837877066409345;

// One of the four routines of a family under test: its name, and whether it
// is the vvv variant and the one with a noise component.
struct Model {
  const char* name;
  bool vvv;
  bool noise;
};

// Column-major n-by-m matrix.
struct Mat {
  int rows = 0;
  int cols = 0;
  Vec v;
  Mat() = default;
  Mat(int r, int c, double fill = 0.0) : rows(r), cols(c), v(static_cast<size_t>(r) * c, fill) {}
  double& operator()(int i, int j) { return v[i + static_cast<size_t>(j) * rows]; }
  double operator()(int i, int j) const { return v[i + static_cast<size_t>(j) * rows]; }
  double* data() { return v.data(); }
};

// splitmix64 with Box-Muller: deterministic data independent of <random>.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  double uniform() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return ((z ^ (z >> 31)) >> 11) * (1.0 / 9007199254740992.0);
  }
  double normal() {
    const double u1 = uniform() + 1e-300;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * uniform());
  }

 private:
  std::uint64_t state_;
};

// n observations from G correlated clusters in p dimensions: cluster
// i % G, centre 4k along every axis, each variable mixed with the previous
// one so the covariances are not diagonal.
inline Mat clustered(int n, int p, int G, std::uint64_t seed) {
  Random rng(seed);
  Mat x(n, p);
  for (int i = 0; i < n; ++i) {
    const int k = i % G;
    double previous = 0.0;
    for (int j = 0; j < p; ++j) {
      const double e = rng.normal() * (1.0 + 0.5 * ((j + k) % 3));
      x(i, j) = 4.0 * k + e + 0.6 * previous;
      previous = e;
    }
  }
  return x;
}

// Soft starting weights: 0.8 on the generating cluster, the rest shared.
inline Mat soft_start(int n, int G, int columns) {
  Mat z(n, columns);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < columns; ++k) z(i, k) = (k == i % G) ? 0.8 : 0.2 / (columns - 1);
  return z;
}

inline double column_sum(const Mat& z, int k) {
  double s = 0.0;
  for (int i = 0; i < z.rows; ++i) s += z(i, k);
  return s;
}

inline Vec weighted_mean(const Mat& x, const Mat& z, int k) {
  Vec m(x.cols, 0.0);
  const double s = column_sum(z, k);
  for (int j = 0; j < x.cols; ++j) {
    for (int i = 0; i < x.rows; ++i) m[j] += z(i, k) * x(i, j);
    m[j] /= s;
  }
  return m;
}

// sum_i z(i,k) (x_i - m)(x_i - m)^T as a plain sum of outer products.
inline Mat weighted_scatter(const Mat& x, const Mat& z, int k, const Vec& m) {
  Mat S(x.cols, x.cols);
  for (int i = 0; i < x.rows; ++i)
    for (int a = 0; a < x.cols; ++a)
      for (int b = 0; b < x.cols; ++b) S(a, b) += z(i, k) * (x(i, a) - m[a]) * (x(i, b) - m[b]);
  return S;
}

inline Mat scaled(Mat S, double f) {
  for (double& e : S.v) e *= f;
  return S;
}

inline Mat added(Mat A, const Mat& B) {
  for (size_t i = 0; i < A.v.size(); ++i) A.v[i] += B.v[i];
  return A;
}

// Solves S y = b by Gaussian elimination with partial pivoting; returns
// log|det S| through logdet.
inline Vec solve(Mat S, Vec b, double* logdet) {
  const int p = S.rows;
  double ld = 0.0;
  for (int c = 0; c < p; ++c) {
    int piv = c;
    for (int r = c + 1; r < p; ++r)
      if (std::fabs(S(r, c)) > std::fabs(S(piv, c))) piv = r;
    if (piv != c) {
      for (int j = 0; j < p; ++j) std::swap(S(c, j), S(piv, j));
      std::swap(b[c], b[piv]);
    }
    ld += std::log(std::fabs(S(c, c)));
    for (int r = c + 1; r < p; ++r) {
      const double f = S(r, c) / S(c, c);
      for (int j = c; j < p; ++j) S(r, j) -= f * S(c, j);
      b[r] -= f * b[c];
    }
  }
  for (int c = p - 1; c >= 0; --c) {
    for (int j = c + 1; j < p; ++j) b[c] -= S(c, j) * b[j];
    b[c] /= S(c, c);
  }
  if (logdet) *logdet = ld;
  return b;
}

// log N(x_i; m, S) with the library's log(2 pi) literal.
inline double log_density(const Mat& x, int i, const Vec& m, const Mat& S) {
  const int p = x.cols;
  Vec d(p);
  for (int j = 0; j < p; ++j) d[j] = x(i, j) - m[j];
  double logdet = 0.0;
  const Vec y = solve(S, d, &logdet);
  double q = 0.0;
  for (int j = 0; j < p; ++j) q += d[j] * y[j];
  return -0.5 * (q + p * kL2pi + logdet);
}

// Diagonal of the Cholesky factor (textbook loops, positive diagonal).
inline Vec cholesky_diagonal(const Mat& S) {
  const int p = S.rows;
  Mat L(p, p);
  for (int j = 0; j < p; ++j) {
    double d = S(j, j);
    for (int l = 0; l < j; ++l) d -= L(j, l) * L(j, l);
    L(j, j) = std::sqrt(d);
    for (int i = j + 1; i < p; ++i) {
      double s = S(i, j);
      for (int l = 0; l < j; ++l) s -= L(i, l) * L(j, l);
      L(i, j) = s / L(j, j);
    }
  }
  Vec diag(p);
  for (int j = 0; j < p; ++j) diag[j] = L(j, j);
  return diag;
}

// smin / (smax + 1) of a nonnegative diagonal.
inline double ratio_of(const Vec& diag) {
  double lo = diag[0], hi = diag[0];
  for (double d : diag) {
    lo = std::fmin(lo, std::fabs(d));
    hi = std::fmax(hi, std::fabs(d));
  }
  return lo / (hi + 1.0);
}

// The parameters an M-step estimates from weights z, written plainly.
struct Fit {
  std::vector<Vec> mu;
  std::vector<Mat> cov;  // per component, scatter / s_k
  Mat pooled;            // sum of scatters / (pooled_by)
  Vec s;                 // component weights
};

// pooled_by_gaussian: divide the pooled scatter by s_1 + ... + s_G instead
// of n (the noise models).
inline Fit fit(const Mat& x, const Mat& z, int G, bool pooled_by_gaussian) {
  Fit f;
  f.pooled = Mat(x.cols, x.cols);
  double total = 0.0;
  for (int k = 0; k < G; ++k) {
    f.s.push_back(column_sum(z, k));
    f.mu.push_back(weighted_mean(x, z, k));
    const Mat W = weighted_scatter(x, z, k, f.mu[k]);
    f.cov.push_back(scaled(W, 1.0 / f.s[k]));
    f.pooled = added(f.pooled, W);
    total += f.s[k];
  }
  f.pooled = scaled(f.pooled, 1.0 / (pooled_by_gaussian ? total : x.rows));
  return f;
}

// Relative closeness |a - b| <= tol (1 + |b|).
inline bool near(double a, double b, double tol) {
  return std::fabs(a - b) <= tol * (1.0 + std::fabs(b));
}

}  // namespace ref

#endif
