// The principal-axes family's arithmetic: E-step, M-step and EM of the
// models whose covariances are written on their principal axes,
// Sigma_k = lambda_k D_k A_k D_k^T (lambda_k = det(Sigma_k)^(1/p) the volume,
// A_k diagonal with det A_k = 1 the shape, D_k orthogonal the orientation),
// where the shapes vary or one orientation is shared:
//   eve  lambda common,  A_k varying, D common
//   vee  lambda_k,       A common,    D common
//   vve  lambda_k,       A_k varying, D common
//   evv  lambda common,  A_k varying, D_k varying
// with or without a uniform noise component, one kernel per step templated
// on the routine's Variant.
//
// Parameters as every routine passes them: mu (p by G), scale (G) the
// volumes, shape (p by G) the shape values of each component, O (p by p by
// G) the orientations as columns; an entry the model shares is repeated in
// every component. The variances on the axes, v(j,k) = scale(k) shape(j,k),
// are the eigenvalues of Sigma_k.
//
// Densities. With y = D_k^T (x_i - mu_k),
//   t(i,k) = exp(-((q(i,k) + c_k) * 0.5)) [* pro(k)],
//   q(i,k) = sum_j y_j^2 * (1 / v(j,k)),  c_k = sum_j log v(j,k) + p L2PI.
// With a common orientation the data are rotated once per block of rows,
// about mu_1, and the rotated offsets D^T (mu_k - mu_1) subtracted per
// component (cost p^2 + G p per row); evv rotates each component's centred
// rows (G p^2 per row). The row pass is the shared one (frame/mixture.h,
// plain or in log space, its rows shared among threads when asked).
//
// M-step. From the weights n_k, means mu_k and weighted scatter matrices
// W_k = sum_i z(i,k) (x_i - mu_k)(x_i - mu_k)^T, the covariances minimise
//   F = sum_k [ n_k log det Sigma_k + tr(Sigma_k^-1 W_k) ],
// which is -2 times the covariance part of the complete-data log-likelihood:
//   evv  closed form: W_k = D_k diag(omega_k) D_k^T, d_k = det(W_k)^(1/p),
//        A_k = omega_k / d_k, lambda = sum_k d_k / S  (S = sum_k n_k);
//   vee  alternating exact updates (Celeux and Govaert 1995): with C = D A D^T,
//        lambda_k = tr(W_k C^-1) / (p n_k), then C = T / det(T)^(1/p) with
//        T = sum_k W_k / lambda_k;
//   vve, eve  given D the variances on the axes are closed forms in
//        e(j,k) = d_j^T W_k d_j (vve v = e / n_k; eve evi's estimate on e);
//        given the variances D minimises sum_k tr(D L_k D^T W_k), L_k =
//        diag(1 / v(.,k)), over orthogonal D (Flury's common principal
//        components problem), for which no closed form exists. The update is
//        the majorise-minimise step of Browne and McNicholas (2014): with
//        B_k = W_k - a_k I, a_k the largest eigenvalue of W_k, the function
//        D -> tr(D^T B_k D L_k) is concave, so it lies below its tangent at
//        the current D0 and tr(D L_k D^T W_k) <= const + 2 tr(H^T D) with
//        H = sum_k B_k D0 L_k; the tangent is least over orthogonal D at
//        D = -P Q^T for the singular value decomposition H = P Sigma Q^T.
//        The second majoriser of that paper bounds L_k by b_k I instead
//        (b_k = max_j 1/v(j,k)), H = sum_k W_k D0 (L_k - b_k I). Where the
//        axes are weakly determined (nearly equal variances along some of
//        them) those steps crawl, so every pass also sweeps the planes of
//        two axes (a, b), rotating d_a, d_b by the angle that minimises F
//        exactly in that plane: with m_k = D^T W_k D, F changes by
//        B cos 2t + C sin 2t + const, B = sum_k (1/v_a - 1/v_b)(m_aa - m_bb)/2,
//        C = sum_k (1/v_a - 1/v_b) m_ab, least at (cos 2t, sin 2t) =
//        -(B, C) / |(B, C)| (coordinate descent over the rotations, as in
//        Jacobi's method). A pass: one step of each majoriser, one sweep, then
//        the variances.
// Every update is the exact minimiser of F in its block, or a majoriser's
// minimiser, so F never rises from one pass to the next. The inner passes
// stop when err = |F_prev - F| / (1 + |F|) <= tol or after maxi passes, as
// vei's do. A single M-step starts from the orientation (and, for vee, the
// shape) of the pooled scatter sum_k W_k, eee's; inside EM each M-step after
// the first starts from the previous one's estimates.
//
// Degeneracy. The bounds eps(1) (volume) and eps(2) (shape), each clamped
// at 0, are compared with the smallest volume min_k lambda_k and the
// smallest shape ratio min_k (min_j A(j,k) / max_j A(j,k)), the
// conditioning of Sigma_k; a measure at or below its bound fails (a NaN
// measure counts as 0). A component of weight 0 fails before any covariance is
// estimated; a scatter matrix that is not finite, or a decomposition LAPACK
// does not complete, fails as undecomposed.
#ifndef ZOR_AXES_KERNEL_H
#define ZOR_AXES_KERNEL_H

#include <cmath>
#include <cstddef>

#include "frame/abi.h"
#include "frame/blas.h"
#include "frame/centring.h"
#include "frame/iteration.h"
#include "frame/machine.h"
#include "frame/mixture.h"
#include "frame/threads.h"
#include "frame/variant.h"
#include "frame/views.h"

namespace zor::axes {

enum class Model { eve, vee, vve, evv };

constexpr bool common_orientation(Model m) { return m != Model::evv; }
constexpr bool common_volume(Model m) { return m == Model::eve || m == Model::evv; }
constexpr bool has_inner_passes(Model m) { return m != Model::evv; }

struct Variant {
  Model model;
  Noise noise;
  Space space = Space::plain;  // E-step and EM: the terms as logarithms
};

// not_started: an EM call with maxi < 1, which writes nothing.
enum class Status {
  fitted,
  empty,         // a component of weight n_k = 0
  volume,        // the smallest volume (an E-step: variance) at or below its bound
  shape,         // the smallest shape ratio at or below its bound
  undecomposed,  // a scatter matrix not finite, or LAPACK's decomposition failed
  not_started,
};

// The one map from a status to the value hood receives.
inline double hood_of(const Outcome<Status>& outcome) {
  switch (outcome.status) {
    case Status::fitted: return outcome.value;
    case Status::undecomposed: return tiny_value();
    case Status::empty:
    case Status::volume:
    case Status::shape:
    case Status::not_started: break;
  }
  return big_value();
}

// The caller's parameter arrays.
struct Axes {
  double* mu;     // p by G
  double* scale;  // G volumes
  double* shape;  // p by G shape values
  double* O;      // p by p by G orientations
};

// Bounds in (each clamped at 0), measures out.
struct Bounds {
  double volume;
  double shape;
};
struct Measures {
  double volume = 0.0;  // smallest volume
  double shape = 0.0;   // smallest shape ratio
};

// What eps receives from an EM call: the measures of its last M-step, or
// -BIG in eps(1) after an undecomposed scatter (eps(2) kept); nothing when
// EM did not start.
inline void store_em_eps(const Outcome<Status>& outcome, const Measures& measures, double* eps) {
  if (outcome.status == Status::not_started) return;
  if (outcome.status == Status::undecomposed) {
    eps[0] = -big_value();
    return;
  }
  eps[0] = measures.volume;
  eps[1] = measures.shape;
}

// The inner passes of eve, vee, vve: controls in, record out.
struct Inner {
  double tol;  // clamped at 0
  int maxi;    // pass limit; < 1 makes no pass
  double err;  // out: err of the last pass, BIG when none
  int passes;  // out: passes made
};

// The caller's work array w, carved into its pieces; work_length doubles.
struct Work {
  double* scatter;  // p by p by G: W_k
  double* H;        // p by p: pooled scatter, majoriser gradient
  double* P;        // p by p: left singular vectors
  double* Qt;       // p by p: right singular vectors, transposed
  double* e;        // p by G: diagonals of D^T W_k D, or eigenvalues
  double* y;        // p
  double* values;   // p
  double* rotated;  // p by p by G: D^T W_k D during a sweep
  double* top;      // G: largest eigenvalue of W_k
  double* means;    // G: eve's geometric means g_k
  double* lapack;   // 8 (p + 1)
  double* tile;     // kScatterRows by p: weighted centred rows
  int lwork;
  Work(double* w, int p, int G)
      : scatter(w),
        H(scatter + std::ptrdiff_t(p) * p * G),
        P(H + std::ptrdiff_t(p) * p),
        Qt(P + std::ptrdiff_t(p) * p),
        e(Qt + std::ptrdiff_t(p) * p),
        y(e + std::ptrdiff_t(p) * G),
        values(y + p),
        rotated(values + p),
        top(rotated + std::ptrdiff_t(p) * p * G),
        means(top + G),
        lapack(means + G),
        tile(lapack + 8 * (std::ptrdiff_t(p) + 1)),
        lwork(8 * (p + 1)) {}
};
// Rows of a block of the scatter: the block's weighted centred rows are
// added to W_k by one dsyrk.
constexpr int kScatterRows = 256;

// p^2 (2 G + 3) + p (G + 266) + 2 G + 8.
inline std::ptrdiff_t work_length(int p, int G) {
  return std::ptrdiff_t(p) * p * (2 * std::ptrdiff_t(G) + 3) +
         std::ptrdiff_t(p) * (G + 10 + kScatterRows) + 2 * std::ptrdiff_t(G) + 8;
}

inline std::ptrdiff_t at(int i, int j, int ld) { return i + std::ptrdiff_t(j) * ld; }

// W := sum_i z_i (x_i - mean)(x_i - mean)^T in full (p by p), by blocks of
// kScatterRows rows in increasing order: the block's rows sqrt(z_i) (x_i -
// mean) into tile, then W += tile^T tile (dsyrk, upper triangle), mirrored
// at the end.
inline void scatter_matrix(const Matrix<const double>& X, const double* z, const double* mean,
                           double* W, double* tile) {
  const int n = X.rows, p = X.cols;
  for (std::ptrdiff_t e = 0; e < std::ptrdiff_t(p) * p; ++e) W[e] = 0.0;
  for (int i0 = 0; i0 < n; i0 += kScatterRows) {
    const int b = n - i0 < kScatterRows ? n - i0 : kScatterRows;
    for (int j = 0; j < p; ++j) {
      const double* xj = X.col(j) + i0;
      double* tj = tile + at(0, j, b);
      const double m = mean[j];
      for (int r = 0; r < b; ++r) tj[r] = std::sqrt(z[i0 + r]) * (xj[r] - m);
    }
    blas::syrk('U', 'T', p, b, 1.0, tile, b, 1.0, W, p);
  }
  for (int j = 0; j < p; ++j)
    for (int i = 0; i < j; ++i) W[at(j, i, p)] = W[at(i, j, p)];
}

// ------------------------------------------------------------- small algebra

// Geometric mean of v(0..p): exp of the mean of the logarithms (0 when an
// entry is 0).
inline double geometric_mean(const double* v, int p) {
  double sum = 0.0;
  for (int j = 0; j < p; ++j) sum += std::log(v[j]);
  return std::exp(sum / p);
}

// y := A x for the symmetric p-by-p A (full storage), in increasing column.
inline void symmetric_times(const double* A, int p, const double* x, double* y) {
  for (int i = 0; i < p; ++i) y[i] = 0.0;
  for (int l = 0; l < p; ++l) {
    const double c = x[l];
    const double* column = A + at(0, l, p);
    for (int i = 0; i < p; ++i) y[i] += column[i] * c;
  }
}

inline double dot(const double* a, const double* b, int p) {
  double s = 0.0;
  for (int j = 0; j < p; ++j) s += a[j] * b[j];
  return s;
}

// e(j) := d_j^T W d_j for the columns d_j of D: the diagonal of D^T W D.
inline void rotated_diagonal(const double* W, const double* D, int p, double* e, double* y) {
  for (int j = 0; j < p; ++j) {
    symmetric_times(W, p, D + at(0, j, p), y);
    e[j] = dot(D + at(0, j, p), y, p);
  }
}

// Eigenvalues of the symmetric A (p by p, overwritten by its eigenvectors)
// in decreasing order, the eigenvectors' columns permuted to match; false
// when A is not finite or LAPACK fails. Eigenvalues a rounding below zero
// (a positive semidefinite scatter) are returned as 0.
inline bool eigen_decreasing(double* A, int p, double* values, double* work, int lwork,
                             bool vectors = true) {
  if (p == 0) return true;
  if (!lapack::all_finite(p, p, A, p)) return false;
  const char jobz = vectors ? 'V' : 'N', uplo = 'U';
  int info = 0;
  dsyev_(&jobz, &uplo, &p, A, &p, values, work, &lwork, &info, 1, 1);
  if (info != 0) return false;
  for (int lo = 0, hi = p - 1; lo < hi; ++lo, --hi) {
    const double t = values[lo];
    values[lo] = values[hi], values[hi] = t;
    if (vectors) blas::swap(p, A + at(0, lo, p), 1, A + at(0, hi, p), 1);
  }
  for (int j = 0; j < p; ++j) values[j] = values[j] > 0.0 ? values[j] : 0.0;
  return true;
}

// D := -P Q^T from the singular value decomposition H = P S Q^T (H
// destroyed): the orthogonal D that minimises tr(H^T D).
inline bool least_rotation(Work& w, int p, double* D) {
  if (lapack::gesvd('A', 'A', p, p, w.H, p, w.values, w.P, p, w.Qt, p, w.lapack, w.lwork) != 0)
    return false;
  for (int j = 0; j < p; ++j) {
    for (int i = 0; i < p; ++i) {
      double s = 0.0;
      for (int l = 0; l < p; ++l) s += w.P[at(i, l, p)] * w.Qt[at(l, j, p)];
      D[at(i, j, p)] = -s;
    }
  }
  return true;
}

// Smallest entry of v(0..count) from BIG, a NaN counting as 0 (a measure
// that is not a number fails its bound).
inline double smallest_measure(const double* v, std::ptrdiff_t count, std::ptrdiff_t stride,
                               double big) {
  double smallest = big;
  for (std::ptrdiff_t e = 0; e < count; ++e) {
    const double m = v[e * stride] == v[e * stride] ? v[e * stride] : 0.0;
    if (m < smallest) smallest = m;
  }
  return smallest;
}

// min_j A(j) / max_j A(j) of one shape (0 when its largest is 0 or the ratio
// is not a number; 1 for p = 0).
inline double shape_ratio(const double* A, int p) {
  if (p == 0) return 1.0;
  double lo = A[0], hi = A[0];
  for (int j = 1; j < p; ++j) {
    lo = A[j] < lo ? A[j] : lo;
    hi = A[j] > hi ? A[j] : hi;
  }
  const double r = lo / hi;
  return r == r ? r : 0.0;
}

// ---------------------------------------------------------------- the terms

// The per-block fill of the row pass: z(i0.., k) := the weighted terms (their
// logarithms in log space) of the b rows from i0, for every component.
template <Space space, Model model, Noise noise>
auto terms_filler(const Matrix<const double>& X, const Mixture<noise>& m, const double* mu,
                  const double* scale, const double* shape, const double* O) {
  const int p = X.cols;
  return [&X, &m, mu, scale, shape, O, p](int i0, int b) {
    double t[kRowBlock];
    const std::ptrdiff_t pp = std::ptrdiff_t(p) * p;
    for (int k = 0; k < m.g; ++k) {
      double* zk = m.z.col(k) + i0;
      for (int r = 0; r < b; ++r) zk[r] = 0.0;
    }
    if constexpr (common_orientation(model)) {
      if (m.g > 0) {
        const double* D = O;
        for (int j = 0; j < p; ++j) {
          for (int r = 0; r < b; ++r) t[r] = 0.0;
          for (int l = 0; l < p; ++l) {
            const double c = D[at(l, j, p)];
            const double centre = mu[l];
            const double* xl = X.col(l) + i0;
            for (int r = 0; r < b; ++r) t[r] += (xl[r] - centre) * c;
          }
          for (int k = 0; k < m.g; ++k) {
            const double* mk = mu + at(0, k, p);
            double offset = 0.0;
            if (k > 0)
              for (int l = 0; l < p; ++l) offset += (mk[l] - mu[l]) * D[at(l, j, p)];
            const double precision = 1.0 / (scale[k] * shape[at(j, k, p)]);
            double* zk = m.z.col(k) + i0;
            for (int r = 0; r < b; ++r) {
              const double d = t[r] - offset;
              zk[r] += d * d * precision;
            }
          }
        }
      }
    } else {
      for (int k = 0; k < m.g; ++k) {
        const double* D = O + k * pp;
        const double* mk = mu + at(0, k, p);
        double* zk = m.z.col(k) + i0;
        for (int j = 0; j < p; ++j) {
          for (int r = 0; r < b; ++r) t[r] = 0.0;
          for (int l = 0; l < p; ++l) {
            const double c = D[at(l, j, p)];
            const double centre = mk[l];
            const double* xl = X.col(l) + i0;
            for (int r = 0; r < b; ++r) t[r] += (xl[r] - centre) * c;
          }
          const double precision = 1.0 / (scale[k] * shape[at(j, k, p)]);
          for (int r = 0; r < b; ++r) zk[r] += t[r] * t[r] * precision;
        }
      }
    }
    for (int k = 0; k < m.g; ++k) {
      double constant = 0.0;
      for (int j = 0; j < p; ++j) constant += std::log(scale[k] * shape[at(j, k, p)]);
      constant += p * L2PI;
      const double weight = m.template factor<space>(k);
      double* zk = m.z.col(k) + i0;
      for (int r = 0; r < b; ++r) zk[r] = weighted_term<space>(-((zk[r] + constant) * 0.5), weight);
    }
  };
}

// ------------------------------------------------------------ the estimates

// F = sum_k [n_k sum_j log v(j,k) + sum_j e(j,k) / v(j,k)] for variances v
// on axes where W_k has the diagonal e(., k).
inline double objective(const double* e, const double* v, const double* nk, int p, int g) {
  double F = 0.0;
  for (int k = 0; k < g; ++k) {
    double logs = 0.0, ratios = 0.0;
    for (int j = 0; j < p; ++j) {
      logs += std::log(v[at(j, k, p)]);
      ratios += e[at(j, k, p)] / v[at(j, k, p)];
    }
    F += nk[k] * logs + ratios;
  }
  return F;
}

// The variances of vve or eve on the common axes D (columns), into v (p by
// g, the caller's shape array): w.e := the diagonals of D^T W_k D, then vve
// v = e / n_k, eve evi's estimate lambda e(.,k) / g_k with g_k the geometric
// mean of e(.,k) and lambda = sum_k g_k / S. Returns F at them.
template <Model model>
double variances_on_axes(Work& w, const double* D, const double* nk, double S, int p, int g,
                         double* v) {
  const std::ptrdiff_t pp = std::ptrdiff_t(p) * p;
  for (int k = 0; k < g; ++k) rotated_diagonal(w.scatter + k * pp, D, p, w.e + at(0, k, p), w.y);
  if constexpr (model == Model::vve) {
    for (int k = 0; k < g; ++k)
      for (int j = 0; j < p; ++j) v[at(j, k, p)] = w.e[at(j, k, p)] / nk[k];
  } else {
    double volume = 0.0;
    for (int k = 0; k < g; ++k) {
      w.means[k] = geometric_mean(w.e + at(0, k, p), p);
      volume += w.means[k];
    }
    const double lambda = volume / S;
    for (int k = 0; k < g; ++k)
      for (int j = 0; j < p; ++j)
        v[at(j, k, p)] = w.means[k] == 0.0 ? 0.0 : lambda * (w.e[at(j, k, p)] / w.means[k]);
  }
  return objective(w.e, v, nk, p, g);
}

// True when every v(j,k) is positive and finite: the axes' variances an
// orientation update can divide by.
inline bool usable(const double* v, std::ptrdiff_t count) {
  for (std::ptrdiff_t e = 0; e < count; ++e)
    if (!(v[e] > 0.0) || !std::isfinite(v[e])) return false;
  return true;
}

// One majorise-minimise step of the common orientation D (in place) for the
// variances v: first == true the bound through the largest eigenvalues of
// W_k, false the bound through the largest precisions 1/v(j,k).
inline bool orientation_step(Work& w, double* D, const double* v, int p, int g, bool first) {
  const std::ptrdiff_t pp = std::ptrdiff_t(p) * p;
  for (std::ptrdiff_t e = 0; e < pp; ++e) w.H[e] = 0.0;
  for (int k = 0; k < g; ++k) {
    const double* W = w.scatter + k * pp;
    double b = 0.0;
    if (!first)
      for (int j = 0; j < p; ++j) b = 1.0 / v[at(j, k, p)] > b ? 1.0 / v[at(j, k, p)] : b;
    for (int j = 0; j < p; ++j) {
      const double* d = D + at(0, j, p);
      symmetric_times(W, p, d, w.y);
      double* h = w.H + at(0, j, p);
      const double precision = 1.0 / v[at(j, k, p)];
      if (first) {
        const double a = w.top[k];
        for (int i = 0; i < p; ++i) h[i] += (w.y[i] - a * d[i]) * precision;
      } else {
        const double c = precision - b;
        for (int i = 0; i < p; ++i) h[i] += w.y[i] * c;
      }
    }
  }
  return least_rotation(w, p, D);
}

// One sweep over the planes of two axes (a < b, in increasing a then b):
// each rotation of d_a, d_b by the angle that minimises sum_k sum_j
// d_j^T W_k d_j / v(j,k) in that plane (see the top of this file), with
// m_k = D^T W_k D kept up to date by the same rotation.
inline void plane_sweep(Work& w, double* D, const double* v, int p, int g) {
  const std::ptrdiff_t pp = std::ptrdiff_t(p) * p;
  for (int k = 0; k < g; ++k) {
    double* m = w.rotated + k * pp;
    for (int j = 0; j < p; ++j) {
      symmetric_times(w.scatter + k * pp, p, D + at(0, j, p), w.y);
      for (int i = 0; i < p; ++i) m[at(i, j, p)] = dot(D + at(0, i, p), w.y, p);
    }
  }
  for (int a = 0; a < p; ++a) {
    for (int b = a + 1; b < p; ++b) {
      double B = 0.0, C = 0.0;
      for (int k = 0; k < g; ++k) {
        const double* m = w.rotated + k * pp;
        const double d = 1.0 / v[at(a, k, p)] - 1.0 / v[at(b, k, p)];
        B += d * (m[at(a, a, p)] - m[at(b, b, p)]) * 0.5;
        C += d * m[at(a, b, p)];
      }
      const double r = std::hypot(B, C);
      if (!(r > 0.0)) continue;
      const double angle = 0.5 * std::atan2(-C / r, -B / r);
      const double c = std::cos(angle), s = std::sin(angle);
      for (int i = 0; i < p; ++i) {  // d_a := c d_a + s d_b, d_b := -s d_a + c d_b
        const double da = D[at(i, a, p)], db = D[at(i, b, p)];
        D[at(i, a, p)] = c * da + s * db;
        D[at(i, b, p)] = -s * da + c * db;
      }
      for (int k = 0; k < g; ++k) {  // m_k := J^T m_k J
        double* m = w.rotated + k * pp;
        for (int i = 0; i < p; ++i) {
          const double ia = m[at(i, a, p)], ib = m[at(i, b, p)];
          m[at(i, a, p)] = c * ia + s * ib;
          m[at(i, b, p)] = -s * ia + c * ib;
        }
        for (int j = 0; j < p; ++j) {
          const double aj = m[at(a, j, p)], bj = m[at(b, j, p)];
          m[at(a, j, p)] = c * aj + s * bj;
          m[at(b, j, p)] = -s * aj + c * bj;
        }
      }
    }
  }
}

// The start of the common orientation: the eigenvectors of the pooled
// scatter sum_k W_k into D, its eigenvalues into w.values.
inline bool pooled_axes(Work& w, int p, int g, double* D) {
  const std::ptrdiff_t pp = std::ptrdiff_t(p) * p;
  for (std::ptrdiff_t e = 0; e < pp; ++e) {
    double s = 0.0;
    for (int k = 0; k < g; ++k) s += w.scatter[k * pp + e];
    D[e] = s;
  }
  return eigen_decreasing(D, p, w.values, w.lapack, w.lwork);
}

// Records a pass: F_prev -> F.
inline bool record_pass(Inner& inner, double previous, double F) {
  ++inner.passes;
  inner.err = EmIteration::relative_change(previous, F);
  return inner.err <= inner.tol;  // a NaN err goes on to the limit
}

// vee: volumes and the common C = D A D^T. D and A into slice 0 of O and
// column 0 of shape; volumes into scale. warm: start from those.
inline Status estimate_vee(Work& w, const Axes& a, const double* nk, int p, int g, Inner& inner,
                           bool warm) {
  double* D = a.O;
  double* A = a.shape;
  double* lambda = a.scale;
  if (!warm) {
    if (!pooled_axes(w, p, g, D)) return Status::undecomposed;
    const double gm = geometric_mean(w.values, p);
    for (int j = 0; j < p; ++j) A[j] = gm > 0.0 ? w.values[j] / gm : 0.0;
  }
  const std::ptrdiff_t pp = std::ptrdiff_t(p) * p;
  // lambda_k = tr(W_k C^-1) / (p n_k); F = sum_k n_k p (log lambda_k + 1).
  const auto volumes = [&]() {
    double F = 0.0;
    for (int k = 0; k < g; ++k) {
      rotated_diagonal(w.scatter + k * pp, D, p, w.e + at(0, k, p), w.y);
      double trace = 0.0;
      for (int j = 0; j < p; ++j) trace += w.e[at(j, k, p)] / A[j];
      lambda[k] = trace / (p * nk[k]);
      F += nk[k] * p * (std::log(lambda[k]) + 1.0);
    }
    return F;
  };
  double F = volumes();
  inner.err = big_value();
  inner.passes = 0;
  while (inner.passes < inner.maxi) {
    if (!usable(lambda, g) || !usable(A, p)) break;
    for (std::ptrdiff_t e = 0; e < pp; ++e) {
      double s = 0.0;
      for (int k = 0; k < g; ++k) s += w.scatter[k * pp + e] / lambda[k];
      D[e] = s;
    }
    if (!eigen_decreasing(D, p, w.values, w.lapack, w.lwork)) return Status::undecomposed;
    const double gm = geometric_mean(w.values, p);
    for (int j = 0; j < p; ++j) A[j] = gm > 0.0 ? w.values[j] / gm : 0.0;
    const double previous = F;
    F = volumes();
    if (record_pass(inner, previous, F)) break;
  }
  return Status::fitted;
}

// vve, eve: variances on common axes and the orientation by turns. D into
// slice 0 of O, the variances v(j,k) into shape (split into volume and
// shape afterwards). warm: start from slice 0 of O.
template <Model model>
Status estimate_common_axes(Work& w, const Axes& a, const double* nk, double S, int p, int g,
                            Inner& inner, bool warm) {
  double* D = a.O;
  double* v = a.shape;
  const std::ptrdiff_t pp = std::ptrdiff_t(p) * p;
  if (!warm && !pooled_axes(w, p, g, D)) return Status::undecomposed;
  for (int k = 0; k < g; ++k) {  // the largest eigenvalue of each W_k
    for (std::ptrdiff_t e = 0; e < pp; ++e) w.H[e] = w.scatter[k * pp + e];
    if (!eigen_decreasing(w.H, p, w.values, w.lapack, w.lwork, false))
      return Status::undecomposed;
    w.top[k] = p > 0 ? w.values[0] : 0.0;
  }
  double F = variances_on_axes<model>(w, D, nk, S, p, g, v);
  inner.err = big_value();
  inner.passes = 0;
  const std::ptrdiff_t count = std::ptrdiff_t(p) * g;
  while (inner.passes < inner.maxi) {
    if (!usable(v, count)) break;
    if (!orientation_step(w, D, v, p, g, true)) return Status::undecomposed;
    if (!orientation_step(w, D, v, p, g, false)) return Status::undecomposed;
    plane_sweep(w, D, v, p, g);
    const double previous = F;
    F = variances_on_axes<model>(w, D, nk, S, p, g, v);
    if (record_pass(inner, previous, F)) break;
  }
  return Status::fitted;
}

// evv: each W_k decomposed; the volume pooled.
inline Status estimate_evv(Work& w, const Axes& a, double S, int p, int g) {
  const std::ptrdiff_t pp = std::ptrdiff_t(p) * p;
  double volume = 0.0;
  for (int k = 0; k < g; ++k) {
    double* D = a.O + k * pp;
    for (std::ptrdiff_t e = 0; e < pp; ++e) D[e] = w.scatter[k * pp + e];
    double* omega = a.shape + at(0, k, p);
    if (!eigen_decreasing(D, p, omega, w.lapack, w.lwork)) return Status::undecomposed;
    const double d = geometric_mean(omega, p);
    volume += d;
    for (int j = 0; j < p; ++j) omega[j] = d > 0.0 ? omega[j] / d : 0.0;
  }
  const double lambda = volume / S;
  for (int k = 0; k < g; ++k) a.scale[k] = lambda;
  return Status::fitted;
}

// The parameters of `model` from the probabilities in columns 0..g-1 of z
// (read only): mu, scale, shape, O, pro(0..g) := n_k / n, and the measures.
// inner is read and written for the models with inner passes.
template <Model model>
Status estimate(const Matrix<const double>& X, const Matrix<double>& Z, int g,
                const Axes& a, double* pro, Work& w, Inner* inner, Bounds bounds, bool warm,
                Measures& measures) {
  const int n = X.rows;
  const int p = X.cols;
  const double big = big_value();
  const std::ptrdiff_t pp = std::ptrdiff_t(p) * p;
  // mu_k and n_k of up to kMeansAtOnce components in one pass over x
  // (frame/centring.h: each component's sums are the same however many
  // share the pass), then W_k; the components are independent (threads
  // when asked, each with a tile of its own).
  const bool finite = all_finite(X);
  const auto group = [&](int first, int c, double* tile) {
    const double* weights[kMeansAtOnce];
    for (int kk = 0; kk < c; ++kk) weights[kk] = Z.col(first + kk);
    weighted_means_of_rows(X, finite, weights, c, a.mu + at(0, first, p), p, pro + first);
    for (int k = first; k < first + c; ++k)
      scatter_matrix(X, Z.col(k), a.mu + at(0, k, p), w.scatter + k * pp, tile);
  };
  const int count = threads::for_components(g, n);
  if (count > 1) {
    const std::size_t room = static_cast<std::size_t>(kScatterRows) * (p > 0 ? p : 1);
    threads::for_each_component(g, count, room, w.tile,
                                [&](int k, int, double* tile) { group(k, 1, tile); });
  } else {
    for (int first = 0; first < g; first += kMeansAtOnce)
      group(first, g - first < kMeansAtOnce ? g - first : kMeansAtOnce, w.tile);
  }
  double S = 0.0;
  for (int k = 0; k < g; ++k) {
    if (!(pro[k] > 0.0)) {
      measures = Measures{};
      return Status::empty;
    }
    S += pro[k];
  }
  for (int k = 0; k < g; ++k)
    if (!lapack::all_finite(p, p, w.scatter + k * pp, p)) return Status::undecomposed;
  Status status = Status::fitted;
  if (g == 0) {
    // no Gaussian component: nothing to estimate (a noise-only mixture)
  } else if constexpr (model == Model::evv) {
    status = estimate_evv(w, a, S, p, g);
  } else if constexpr (model == Model::vee) {
    status = estimate_vee(w, a, pro, p, g, *inner, warm);
  } else {
    status = estimate_common_axes<model>(w, a, pro, S, p, g, *inner, warm);
  }
  if (status != Status::fitted) return status;
  // Spread what the model shares, and split vve's and eve's variances.
  if constexpr (model == Model::vee) {
    for (int k = 1; k < g; ++k)
      for (int j = 0; j < p; ++j) a.shape[at(j, k, p)] = a.shape[j];
  } else if constexpr (model != Model::evv) {
    for (int k = 0; k < g; ++k) {
      double* v = a.shape + at(0, k, p);
      const double volume = geometric_mean(v, p);
      a.scale[k] = volume;
      for (int j = 0; j < p; ++j) v[j] = volume > 0.0 ? v[j] / volume : 0.0;
    }
    if constexpr (model == Model::eve)
      for (int k = 1; k < g; ++k) a.scale[k] = a.scale[0];
  }
  if constexpr (common_orientation(model)) {
    for (int k = 1; k < g; ++k)
      for (std::ptrdiff_t e = 0; e < pp; ++e) a.O[k * pp + e] = a.O[e];
  }
  for (int k = 0; k < g; ++k) pro[k] = pro[k] / n;
  measures.volume = smallest_measure(a.scale, g, 1, big);
  measures.shape = big;
  for (int k = 0; k < g; ++k) {
    const double r = shape_ratio(a.shape + at(0, k, p), p);
    measures.shape = r < measures.shape ? r : measures.shape;
  }
  if (measures.volume <= bounds.volume) return Status::volume;
  if (measures.shape <= bounds.shape) return Status::shape;
  return Status::fitted;
}

// ---------------------------------------------------------------- E-step

// The E-step of Variant v; floor on the variances v(j,k) (clamped at 0).
// G := |G| first; every variance is tested before z is touched.
template <const Variant& v>
Outcome<Status> estep(const Matrix<const double>& X, const double* mu, const double* scale,
                      const double* shape, const double* O, const double* pro, int* G, double* z,
                      double floor, double vinv) {
  const int n = X.rows;
  const int p = X.cols;
  const Proportions rule = take_component_count(G);
  const int g = *G;
  double smallest = big_value();
  for (int k = 0; k < g; ++k)
    for (int j = 0; j < p; ++j) {
      const double variance = scale[k] * shape[at(j, k, p)];
      if (variance < smallest) smallest = variance;  // a NaN does not lower it
    }
  if (smallest <= floor) return {Status::volume, 0.0};
  const Mixture<v.noise> m{matrix(z, n, g + (v.noise == Noise::with)), g, rule, pro, vinv};
  const double noise = v.noise == Noise::with ? m.noise_term() : 0.0;
  return {Status::fitted,
          threads::normalising_fused_pass<v.space>(
              m, noise, m.log_likelihood_start(),
              terms_filler<v.space, v.model>(X, m, mu, scale, shape, O))};
}

// ---------------------------------------------------------------- M-step

// The M-step of Variant v from the probabilities in z. mu, scale, shape, O
// and pro(1..G) are written whatever the outcome (as far as the estimate
// got); z and pro(G+1) only on success.
template <const Variant& v>
Outcome<Status> mstep(const Matrix<const double>& X, double* z, int* G, Bounds bounds,
                      const Axes& a, double* pro, double vinv, double* work, Inner* inner,
                      Measures& measures) {
  const int n = X.rows;
  const Proportions rule = take_component_count(G);
  const int g = *G;
  Work w(work, X.cols, g);
  const Mixture<v.noise> m{matrix(z, n, g + (v.noise == Noise::with)), g, rule, pro, vinv};
  const Status status = estimate<v.model>(X, m.z, g, a, pro, w, inner, bounds, false, measures);
  if (status != Status::fitted) return {status, 0.0};
  if constexpr (v.noise == Noise::with) pro[g] = m.noise_proportion_of_column();
  const double noise = v.noise == Noise::with ? m.noise_term() : 0.0;
  return {Status::fitted, threads::fused_pass<Rows::unnormalised>(
                              m, noise, m.log_likelihood_start(),
                              terms_filler<Space::plain, v.model>(X, m, a.mu, a.scale, a.shape,
                                                                  a.O))};
}

// -------------------------------------------------------------------- EM

// The EM iteration of Variant v: stops, before that iteration's E-step, when
// an M-step does not fit (a measure at or below its bound, an empty
// component, an undecomposed scatter). tol and maxi point at two entries for
// the models with inner passes (EM, inner passes). Returns how the last
// M-step ended (its log-likelihood is not kept: value 0) and its measures.
template <const Variant& v>
Outcome<Status> em(const Matrix<const double>& X, double* z, int* G, const double* eps,
                   double* tol, int* maxi, double* work, const Axes& a, double* pro, double vinv,
                   Measures& measures) {
  if (!em_runs(*maxi)) return {Status::not_started, 0.0};
  *tol = clamped_at_zero(*tol);
  const double big = big_value();
  EmIteration iteration(*tol, *maxi, big);
  const Bounds bounds{clamped_at_zero(eps[0]), clamped_at_zero(eps[1])};
  const int n = X.rows;
  const Proportions rule = take_component_count(G);
  const int g = *G;
  Work w(work, X.cols, g);
  const Mixture<v.noise> m{matrix(z, n, g + (v.noise == Noise::with)), g, rule, pro, vinv};
  Inner inner{0.0, 0, big, 0};
  double inner_err = 0.0;  // the largest final pass err over the M-steps
  int inner_passes = 0;    // the most passes in one M-step
  if constexpr (has_inner_passes(v.model)) {
    inner.tol = clamped_at_zero(tol[1]);
    inner.maxi = maxi[1];
  }
  Status status = Status::fitted;
  bool warm = false;
  for (;;) {
    if constexpr (v.noise == Noise::with) pro[g] = m.noise_proportion_of_column();
    const double noise = v.noise == Noise::with ? m.noise_term_of_column() : 0.0;
    status = estimate<v.model>(X, m.z, g, a, pro, w, &inner, bounds, warm, measures);
    if constexpr (has_inner_passes(v.model)) {
      if (inner.err > inner_err) inner_err = inner.err;
      if (inner.passes > inner_passes) inner_passes = inner.passes;
    }
    if (status != Status::fitted) break;  // z is kept
    warm = true;
    const double loglik = threads::normalising_fused_pass<v.space>(
        m, noise, 0.0, terms_filler<v.space, v.model>(X, m, a.mu, a.scale, a.shape, a.O));
    if (iteration.converged_or_done(loglik)) break;
  }
  iteration.write_back(tol, maxi);
  if constexpr (has_inner_passes(v.model)) {
    tol[1] = inner_err;
    maxi[1] = inner_passes;
  }
  return {status, 0.0};
}

}  // namespace zor::axes

#endif
