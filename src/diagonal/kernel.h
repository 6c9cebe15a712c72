// The diagonal family's arithmetic: E-step, M-step and EM of the models whose
// covariances are diagonal in the coordinate axes, lambda_k A_k with A_k
// diagonal and det A_k = 1 (eei: lambda and A common; vei: lambda_k, A
// common; evi: lambda common, A_k; vvi: both per component), with or without
// a uniform noise component, in one kernel per step templated on the
// routine's Variant.
//
// Component k with mean mu_k and variances v(.,k) gives observation i the term
//   t(i,k) = exp(-((q(i,k) + c_k) * 0.5)) [* pro(k)],
//   q(i,k) = sum_j (x(i,j) - mu(j,k))^2 * (1 / v(j,k)),  c_k = sum_j log v(j,k) + p L2PI,
// each sum in increasing j. Rows are summed as plain exponentials
// (frame/mixture.h), as in every other family; the log-space variants
// (Space::log) keep the exponent -((q + c_k) * 0.5) [+ log pro(k)] and end
// with the log-space pass.
//
// The M-step works on the diagonals of the weighted scatter matrices,
// W(j,k) = sum_i z(i,k) (x(i,j) - mu(j,k))^2, and the weight sums s_k; the
// eei, evi and vvi estimates are closed forms in them, vei alternates
// between its volumes and its common shape (inner_iteration).
//
// How the arithmetic is executed: the means of up to eight components are
// one pass down the columns of x (frame/centring.h); their scatter diagonals
// one more, in blocks of rows that every (j, k) pair reads while the block is
// in cache, each block sum in four interleaved partial sums
// (scatter_diagonals); the terms of a block of rows are formed column by
// column of x across the block, each squared difference multiplied by the
// reciprocal 1 / v(j,k) formed once per block, and fed straight into the row
// pass. No BLAS call is made.
#ifndef ZOR_DIAGONAL_KERNEL_H
#define ZOR_DIAGONAL_KERNEL_H

#include <cmath>
#include <cstddef>

#include "frame/centring.h"
#include "frame/iteration.h"
#include "frame/machine.h"
#include "frame/mixture.h"
#include "frame/threads.h"
#include "frame/shape.h"
#include "frame/variant.h"
#include "frame/views.h"

namespace zor::diagonal {

enum class Model { eei, vei, evi, vvi };

struct Variant {
  Model model;
  Noise noise;
  Space space = Space::plain;  // E-step and EM: the terms as logarithms
};

// not_started: an EM call with maxi < 1, which writes nothing.
enum class Status { fitted, degenerate, not_started };

inline double hood_of(const Outcome<Status>& outcome) {
  return outcome.status == Status::fitted ? outcome.value : big_value();
}

// What eps receives from an EM call: the smallest variance its outcome
// carries, whether it converged or stopped at the bound.
inline void store_em_eps(const Outcome<Status>& outcome, double* eps) {
  if (outcome.status != Status::not_started) *eps = outcome.value;
}

// The inner iteration of vei: its controls in, its record out.
struct Inner {
  double tol;      // clamped at 0
  int maxi;        // pass limit; < 1 makes no pass
  double* scale;   // G volumes lambda_k
  double* shape;   // p shape values A(j)
  double err;      // out: err of the last pass, BIG when none
  int passes;      // out: passes made
};

// ------------------------------------------------------------- row pieces

// The variances the densities use: as given, or each floored at `floor`
// (a NaN variance becoming the floor) when flooring.
struct Densities {
  bool flooring;
  double floor;
  double operator()(double v) const { return flooring ? (v >= floor ? v : floor) : v; }
};

// c_k = sum_j log v(j,k) + p L2PI for the variances the densities use.
inline double log_constant(const double* variances, int p, Densities use) {
  double sum = 0.0;
  for (int j = 0; j < p; ++j) sum += std::log(use(variances[j]));
  return sum + p * L2PI;
}

// out(r) := the weighted term of row i0 + r under mean and variances, for
// the b rows of a block: column j of the block is read once for all rows.
// In log space out(r) is its logarithm and weight the log of the proportion.
template <Space space = Space::plain>
inline void block_terms(const Matrix<const double>& X, int i0, int b, const double* mean,
                        const double* variances, Densities use, double constant, double weight,
                        double* out) {
  double q[kRowBlock];
  for (int r = 0; r < b; ++r) q[r] = 0.0;
  for (int j = 0; j < X.cols; ++j) {
    const double* column = X.col(j) + i0;
    const double m = mean[j];
    const double precision = 1.0 / use(variances[j]);
    for (int r = 0; r < b; ++r) {
      const double diff = column[r] - m;
      q[r] += diff * diff * precision;
    }
  }
  for (int r = 0; r < b; ++r) out[r] = weighted_term<space>(-((q[r] + constant) * 0.5), weight);
}

// The per-component constants of the densities, computed once per step and
// handed to the row pass: fills z(i0.., k) with the terms of every component.
template <Space space = Space::plain, Noise noise>
auto terms_filler(const Matrix<const double>& X, const Mixture<noise>& m, const double* mu,
                  const double* sigsq, Densities use) {
  const int p = X.cols;
  return [&X, &m, mu, sigsq, use, p](int i0, int b) {
    for (int k = 0; k < m.g; ++k) {
      const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(k) * p;
      const double constant = log_constant(sigsq + at, p, use);
      block_terms<space>(X, i0, b, mu + at, sigsq + at, use, constant,
                         m.template factor<space>(k), m.z.col(k) + i0);
    }
  };
}

// Rows per block of the scatter pass: a block's columns of x and z stay in
// cache while every (variable, component) pair reads them.
constexpr int kScatterBlock = 256;

// sum_r z(r) (x(r) - m)^2 over the b rows of a block, in four interleaved
// partial sums (rows r = 0, 1, 2, 3 mod 4) added (a0 + a1) + (a2 + a3).
inline double weighted_squares(const double* x, const double* z, int b, double m) {
  double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
  int r = 0;
  for (; r + 4 <= b; r += 4) {
    const double d0 = x[r] - m;
    const double d1 = x[r + 1] - m;
    const double d2 = x[r + 2] - m;
    const double d3 = x[r + 3] - m;
    a0 += z[r] * (d0 * d0);
    a1 += z[r + 1] * (d1 * d1);
    a2 += z[r + 2] * (d2 * d2);
    a3 += z[r + 3] * (d3 * d3);
  }
  for (; r < b; ++r) {
    const double d = x[r] - m;
    a0 += z[r] * (d * d);
  }
  return (a0 + a1) + (a2 + a3);
}

// W(j,k) := sum_i z(i,k) (x(i,j) - mu(j,k))^2 for the c components from
// `first`: the sum of the block sums of weighted_squares, blocks of
// kScatterBlock rows in increasing order.
inline void scatter_diagonals(const Matrix<const double>& X, const Matrix<double>& Z, int first,
                              int c, const double* mu, const Matrix<double>& W) {
  const int p = X.cols;
  for (int kk = 0; kk < c; ++kk) {
    for (int j = 0; j < p; ++j) W(j, first + kk) = 0.0;
  }
  for (int i0 = 0; i0 < X.rows; i0 += kScatterBlock) {
    const int b = X.rows - i0 < kScatterBlock ? X.rows - i0 : kScatterBlock;
    for (int kk = 0; kk < c; ++kk) {
      const int k = first + kk;
      const double* z = Z.col(k) + i0;
      const double* mean = mu + static_cast<std::ptrdiff_t>(k) * p;
      for (int j = 0; j < p; ++j) W(j, k) += weighted_squares(X.col(j) + i0, z, b, mean[j]);
    }
  }
}

// Smallest entry of v(0..count), from BIG; a NaN does not lower it.
inline double smallest_of(const double* v, std::ptrdiff_t count, double big) {
  double smallest = big;
  for (std::ptrdiff_t e = 0; e < count; ++e) {
    if (v[e] < smallest) smallest = v[e];
  }
  return smallest;
}

// ------------------------------------------------------- the estimates

// True when column k of W is zero in every variable: a component whose
// weight sits on one point (a single member, or members that coincide).
inline bool scatterless(const Matrix<double>& W, int k) {
  for (int j = 0; j < W.rows; ++j) {
    if (W(j, k) != 0.0) return false;
  }
  return true;
}

// evi's shapes in place of the scatter diagonals W (p by g): A_k = W_k / d_k,
// d_k the geometric mean of W(.,k); returns sum_k d_k in increasing k, so
// that lambda = sum_k d_k / S. A d_k = 0 from a zero entry in some but not
// every variable gives component k zero variances: the likelihood grows
// without bound as A_k(j) -> 0 there. A scatterless component (W(.,k) = 0)
// adds nothing to the likelihood's scatter term whatever A_k is, so with the
// common volume its variances stay bounded but its shape is not determined
// by its own data: it takes the shape of the pooled scatter B(j) = sum_k
// W(j,k), B / geometric mean of B, which (like the whole fit) follows a
// change of units of any one variable. When B has a zero entry (a variable
// without scatter in every component) the scatterless components keep zero
// variances. Column k0, the first scatterless one, holds B while the other
// columns are shaped.
inline double evi_shapes_and_volume(const Matrix<double>& W) {
  const int p = W.rows;
  const int g = W.cols;
  int k0 = -1;
  for (int k = 0; k < g && k0 < 0; ++k) {
    if (scatterless(W, k)) k0 = k;
  }
  if (k0 >= 0) {
    double* pooled = W.col(k0);
    for (int j = 0; j < p; ++j) {
      double sum = 0.0;
      for (int k = 0; k < g; ++k) sum += W(j, k);
      pooled[j] = sum;
    }
  }
  const double pooled_mean = k0 >= 0 ? geometric_mean(p, W.col(k0)) : 0.0;
  const bool pooled_shape = std::isfinite(pooled_mean) && pooled_mean > 0.0;
  double volume = 0.0;  // a scatterless component's d_k = 0 adds nothing
  for (int k = 0; k < g; ++k) {
    double* column = W.col(k);
    if (k == k0) continue;
    if (k0 >= 0 && k > k0 && scatterless(W, k)) {
      for (int j = 0; j < p; ++j) column[j] = pooled_shape ? W(j, k0) / pooled_mean : 0.0;
      continue;
    }
    const double d = geometric_mean(p, column);
    volume += d;
    for (int j = 0; j < p; ++j) column[j] = d == 0.0 ? 0.0 : column[j] / d;
  }
  if (k0 >= 0) {
    double* pooled = W.col(k0);
    for (int j = 0; j < p; ++j) pooled[j] = pooled_shape ? pooled[j] / pooled_mean : 0.0;
  }
  return volume;
}

// vei's volumes and common shape from W (p by g) and the weight sums s.
// lambda_k starts from A = I; each pass forms B(j) = sum_k W(j,k)/lambda_k,
// A := B / geometric mean of B, then lambda_k := sum_j (W(j,k)/A(j)) / (p s_k);
// c = sum_k s_k log lambda_k falls with every pass and err is its relative
// change. When a component's or a variable's scatter is all zero the volumes
// or shape values are 0 and no pass is made. W is left as it was.
inline void inner_iteration(const Matrix<double>& W, const double* s, Inner& inner, double big) {
  const int p = W.rows;
  const int g = W.cols;
  double* scale = inner.scale;
  double* shape = inner.shape;
  bool zero = false;
  for (int j = 0; j < p; ++j) {
    double row = 0.0;
    for (int k = 0; k < g; ++k) row += W(j, k);
    shape[j] = row == 0.0 ? 0.0 : 1.0;
    zero = zero || row == 0.0;
  }
  double c = 0.0;
  for (int k = 0; k < g; ++k) {
    double trace = 0.0;
    for (int j = 0; j < p; ++j) trace += W(j, k);
    scale[k] = trace / (p * s[k]);
    zero = zero || scale[k] == 0.0;
    c += s[k] * std::log(scale[k]);
  }
  inner.err = big;
  inner.passes = 0;
  if (zero) return;
  while (inner.passes < inner.maxi) {
    for (int j = 0; j < p; ++j) {
      double b = 0.0;
      for (int k = 0; k < g; ++k) b += W(j, k) / scale[k];
      shape[j] = b;
    }
    const double mean = geometric_mean(p, shape);
    for (int j = 0; j < p; ++j) shape[j] = shape[j] / mean;
    const double previous = c;
    c = 0.0;
    for (int k = 0; k < g; ++k) {
      double trace = 0.0;
      for (int j = 0; j < p; ++j) trace += W(j, k) / shape[j];
      scale[k] = trace / (p * s[k]);
      c += s[k] * std::log(scale[k]);
    }
    ++inner.passes;
    inner.err = EmIteration::relative_change(previous, c);
    if (inner.err <= inner.tol) break;  // a NaN err goes on to the limit
  }
}

// The parameters of model `model` from the probabilities in columns 0..g-1
// of z (read only): mu (p by g) the weighted means, sigsq (p by g) the
// variances, pro(0..g) := s_k / n. Returns the smallest variance. inner is
// read and written for vei only.
template <Model model>
double estimate(const Matrix<const double>& X, bool finite, const Matrix<double>& Z, int g,
                double* mu, double* sigsq, double* pro, Inner* inner, double big) {
  const int n = X.rows;
  const int p = X.cols;
  const auto W = matrix(sigsq, p, g);  // first the scatter diagonals
  // Means and scatter of the components from `first`, c of them in one pass
  // (each component's sums are the same however many share the pass).
  const auto group = [&](int first, int c) {
    const double* weights[kMeansAtOnce];
    for (int kk = 0; kk < c; ++kk) weights[kk] = Z.col(first + kk);
    weighted_means_of_rows(X, finite, weights, c, mu + static_cast<std::ptrdiff_t>(first) * p, p,
                           pro + first);
    scatter_diagonals(X, Z, first, c, mu, W);
  };
  const int count = threads::for_components(g, n);
  if (count > 1) {
    threads::for_each_component(g, count, 0, nullptr,
                                [&](int k, int, double*) { group(k, 1); });
  } else {
    for (int first = 0; first < g; first += kMeansAtOnce)
      group(first, g - first < kMeansAtOnce ? g - first : kMeansAtOnce);
  }
  double gaussian_weight = 0.0;
  for (int k = 0; k < g; ++k) gaussian_weight += pro[k];
  if constexpr (model == Model::vvi) {
    for (int k = 0; k < g; ++k) {
      for (int j = 0; j < p; ++j) W(j, k) = W(j, k) / pro[k];
    }
  } else if constexpr (model == Model::eei) {
    for (int j = 0; j < p; ++j) {
      double pooled = 0.0;
      for (int k = 0; k < g; ++k) pooled += W(j, k);
      const double v = pooled / gaussian_weight;
      for (int k = 0; k < g; ++k) W(j, k) = v;
    }
  } else if constexpr (model == Model::evi) {
    const double lambda = evi_shapes_and_volume(W) / gaussian_weight;
    for (int k = 0; k < g; ++k) {
      for (int j = 0; j < p; ++j) W(j, k) = lambda * W(j, k);
    }
  } else {
    inner_iteration(W, pro, *inner, big);
    for (int k = 0; k < g; ++k) {
      for (int j = 0; j < p; ++j) W(j, k) = inner->scale[k] * inner->shape[j];
    }
  }
  for (int k = 0; k < g; ++k) pro[k] = pro[k] / n;
  return smallest_of(sigsq, static_cast<std::ptrdiff_t>(p) * g, big);
}

// ---------------------------------------------------------------- E-step

// The E-step of Variant v; floor as hood carries it (clamped at 0). G := |G|
// first; every variance is tested before z is touched.
template <const Variant& v>
Outcome<Status> estep(const Matrix<const double>& X, const double* mu, const double* sigsq,
                      const double* pro, int* G, double* z, double floor, double vinv) {
  const int n = X.rows;
  const int p = X.cols;
  const Proportions rule = take_component_count(G);
  const int g = *G;
  if (smallest_of(sigsq, static_cast<std::ptrdiff_t>(p) * g, big_value()) <= floor) {
    return {Status::degenerate, 0.0};
  }
  const Mixture<v.noise> m{matrix(z, n, g + (v.noise == Noise::with)), g, rule, pro, vinv};
  const double noise = v.noise == Noise::with ? m.noise_term() : 0.0;
  return {Status::fitted,
          threads::normalising_fused_pass<v.space>(
              m, noise, m.log_likelihood_start(),
              terms_filler<v.space>(X, m, mu, sigsq, Densities{false, 0.0}))};
}

// ---------------------------------------------------------------- M-step

// The M-step of Variant v from the probabilities in z; eps as hood carries
// it (a NaN read as 0). mu, sigsq and pro(1..G) are written whatever the
// outcome; z and pro(G+1) only on success.
template <const Variant& v>
Outcome<Status> mstep(const Matrix<const double>& X, double* z, int* G, double eps, double* mu,
                      double* sigsq, double* pro, double vinv, Inner* inner) {
  const int n = X.rows;
  const Proportions rule = take_component_count(G);
  const int g = *G;
  const Mixture<v.noise> m{matrix(z, n, g + (v.noise == Noise::with)), g, rule, pro, vinv};
  const double big = big_value();
  const double smallest = estimate<v.model>(X, all_finite(X), m.z, g, mu, sigsq, pro, inner, big);
  const bool flooring = eps < 0.0;
  if (!flooring && eps >= smallest) return {Status::degenerate, 0.0};
  if constexpr (v.noise == Noise::with) pro[g] = m.noise_proportion_of_column();
  const double noise = v.noise == Noise::with ? m.noise_term() : 0.0;
  return {Status::fitted,
          threads::fused_pass<Rows::unnormalised>(m, noise, m.log_likelihood_start(),
                                        terms_filler(X, m, mu, sigsq, Densities{flooring, -eps}))};
}

// -------------------------------------------------------------------- EM

// The EM iteration of Variant v. eps > 0 stops at a smallest variance <= eps;
// eps <= 0 floors the densities at -eps. tol and maxi point at two entries
// for vei (EM, inner passes), whose scale and shape are then non-null.
// tol and maxi are written here, eps by the caller from the outcome.
template <const Variant& v>
Outcome<Status> em(const Matrix<const double>& X, double* z, int* G, double* eps, double* tol, int* maxi,
        double* mu, double* sigsq, double* pro, double vinv, double* scale, double* shape) {
  if (!em_runs(*maxi)) return {Status::not_started, 0.0};
  *tol = clamped_at_zero(*tol);
  const double big = big_value();
  EmIteration iteration(*tol, *maxi, big);
  double bound = nan_as_zero(*eps);
  const bool stopping = bound > 0.0;
  if (!stopping) {
    bound = -bound;
    *eps = bound;
  }
  const int n = X.rows;
  const Proportions rule = take_component_count(G);
  const int g = *G;
  const Mixture<v.noise> m{matrix(z, n, g + (v.noise == Noise::with)), g, rule, pro, vinv};
  const bool finite = all_finite(X);  // x is the same in every iteration
  Inner inner{0.0, 0, scale, shape, big, 0};
  double inner_err = 0.0;  // the largest final pass err over the M-steps
  int inner_passes = 0;    // the most passes in one M-step
  if constexpr (v.model == Model::vei) {
    inner.tol = clamped_at_zero(tol[1]);
    inner.maxi = maxi[1];
  }
  double reported = big;
  Status status = Status::fitted;
  for (;;) {
    // The noise proportion of the previous E-step (or of the start).
    if constexpr (v.noise == Noise::with) pro[g] = m.noise_proportion_of_column();
    const double noise = v.noise == Noise::with ? m.noise_term_of_column() : 0.0;
    reported = estimate<v.model>(X, finite, m.z, g, mu, sigsq, pro, &inner, big);
    if constexpr (v.model == Model::vei) {
      if (inner.err > inner_err) inner_err = inner.err;
      if (inner.passes > inner_passes) inner_passes = inner.passes;
    }
    if (stopping && reported <= bound) {  // equality stops; z is kept
      status = Status::degenerate;
      break;
    }
    const double loglik = threads::normalising_fused_pass<v.space>(
        m, noise, 0.0, terms_filler<v.space>(X, m, mu, sigsq, Densities{!stopping, bound}));
    if (iteration.converged_or_done(loglik)) break;
  }
  iteration.write_back(tol, maxi);
  if constexpr (v.model == Model::vei) {
    tol[1] = inner_err;
    maxi[1] = inner_passes;
  }
  return {status, reported};
}

}  // namespace zor::diagonal

#endif
