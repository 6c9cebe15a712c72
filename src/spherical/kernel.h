// The spherical family's arithmetic: E-step, M-step and EM of the models ei
// (one variance sigsq for all components) and vi (a variance sigsq(k) per
// component), with or without a uniform noise component, in one kernel per
// step templated on the routine's Variant.
//
// Component k with mean mu_k and variance v gives observation i the term
//   t(i,k) = exp(-((d(i,k) / v + c_k) * 0.5)) [* pro(k)],  c_k = p (log v + L2PI),
// d(i,k) = ||x_i - mu_k||^2 summed over j = 1..p in increasing j, the factor
// pro(k) applied after the exponential (not at all with equal proportions).
// Rows are summed as plain exponentials (frame/mixture.h): no shifting, so a
// row far from every mean gives log(0) = -inf. The log-space variants
// (Space::log) form log t(i,k) = -((d / v + c_k) * 0.5) [+ log pro(k)] instead
// and end with the log-space pass, which shifts each row by its largest.
//
// How the arithmetic is executed: the distances of a block of rows are
// formed column by column of x across the block (each row still sums its
// variables in increasing j), the exponentials and the row pass follow on
// the same block, and the weighted means of up to eight components are one
// pass down the columns of x (frame/centring.h), as are, for vi, their
// distances. No BLAS call is made per row; each replaced call's operation
// order (daxpy, dscal) is kept.
#ifndef ZOR_SPHERICAL_KERNEL_H
#define ZOR_SPHERICAL_KERNEL_H

#include <cmath>

#include "frame/centring.h"
#include "frame/iteration.h"
#include "frame/machine.h"
#include "frame/mixture.h"
#include "frame/threads.h"
#include "frame/variant.h"
#include "frame/views.h"

namespace zor::spherical {

// One variance for all components (ei) or one per component (vi).
enum class Model { ei, vi };
// E-steps: whether a variance equal to the floor fails.
enum class AtFloor { fails, passes };
// M-steps: whether the sign of eps selects failing or flooring, or the
// proportions do (estimated fail, equal store the floor).
enum class ModeBy { eps_sign, proportions };
// ei: the pooled variance divides by n p, or by p times the Gaussian weight.
enum class Divisor { observations, gaussian_weight };
// M-steps: what z holds on success, the weighted terms or the distances.
enum class Kept { terms, distances };
// EM: eps read with its sign, or clamped at 0 and written back first.
enum class EpsEntry { signed_bound, clamped };

// A routine's description. Built as Variant(model, noise) and refined with
// with(...), one quirk at a time, so each table entry reads as the routine's
// differences from the plain case.
struct Variant {
  Model model;
  Noise noise;
  AtFloor at_floor = AtFloor::fails;
  ModeBy mode_by = ModeBy::eps_sign;
  Divisor divisor = Divisor::observations;
  Kept kept = Kept::terms;
  EpsEntry eps_entry = EpsEntry::signed_bound;
  ZeroEps zero_eps = ZeroEps::regularises;
  Space space = Space::plain;  // E-step and EM: the terms as logarithms

  constexpr Variant(Model m, Noise z) : model(m), noise(z) {}
  constexpr Variant with(AtFloor a) const { Variant v = *this; v.at_floor = a; return v; }
  constexpr Variant with(ModeBy a) const { Variant v = *this; v.mode_by = a; return v; }
  constexpr Variant with(Divisor a) const { Variant v = *this; v.divisor = a; return v; }
  constexpr Variant with(Kept a) const { Variant v = *this; v.kept = a; return v; }
  constexpr Variant with(EpsEntry a) const { Variant v = *this; v.eps_entry = a; return v; }
  constexpr Variant with(ZeroEps a) const { Variant v = *this; v.zero_eps = a; return v; }
  constexpr Variant with(Space a) const { Variant v = *this; v.space = a; return v; }
};

// How a step ended; hood_of maps it to what hood receives. not_started: an
// EM call with maxi < 1, which writes nothing.
enum class Status { fitted, degenerate, not_started };

inline double hood_of(const Outcome<Status>& outcome) {
  return outcome.status == Status::fitted ? outcome.value : big_value();
}

// What eps receives from an EM call: the variance its outcome carries,
// whether it converged or stopped at the bound.
inline void store_em_eps(const Outcome<Status>& outcome, double* eps) {
  if (outcome.status != Status::not_started) *eps = outcome.value;
}

// ------------------------------------------------------------- row pieces

// The variance a density uses under the floor f: v itself when v >= f, else
// f (a NaN variance becomes f).
inline double floored(double v, double f) { return v >= f ? v : f; }

inline double log_constant(int p, double v) { return p * (std::log(v) + L2PI); }

// The weighted term, or in log space its logarithm (weight then log pro(k)).
template <Space space = Space::plain>
inline double term(double distance, double v, double constant, double weight) {
  return weighted_term<space>(-((distance / v + constant) * 0.5), weight);
}

// d(r) := ||x_{i0+r} - mean||^2 for the b rows of a block: column j of the
// block is read once for all rows, each row adding its j-th square in turn.
inline void squared_distances(const Matrix<const double>& X, int i0, int b, const double* mean,
                              double* d) {
  for (int r = 0; r < b; ++r) d[r] = 0.0;
  for (int j = 0; j < X.cols; ++j) {
    const double* column = X.col(j) + i0;
    const double m = mean[j];
    int r = 0;
    for (; r + 4 <= b; r += 4) {  // four rows side by side, which the compiler pairs
      const double d0 = column[r] - m;
      const double d1 = column[r + 1] - m;
      const double d2 = column[r + 2] - m;
      const double d3 = column[r + 3] - m;
      d[r] += d0 * d0;
      d[r + 1] += d1 * d1;
      d[r + 2] += d2 * d2;
      d[r + 3] += d3 * d3;
    }
    for (; r < b; ++r) {
      const double diff = column[r] - m;
      d[r] += diff * diff;
    }
  }
}

// out(r) := the weighted terms of the block's rows under mean and variance v.
template <Space space = Space::plain>
inline void block_terms(const Matrix<const double>& X, int i0, int b, const double* mean,
                        double v, double constant, double weight, double* out) {
  double d[kRowBlock];
  squared_distances(X, i0, b, mean, d);
  for (int r = 0; r < b; ++r) out[r] = term<space>(d[r], v, constant, weight);
}

// column(i) := the weighted term of the distance column(i), every row.
template <Space space = Space::plain>
inline void distances_to_terms(double* column, int n, int p, double v, double weight) {
  const double constant = log_constant(p, v);
  for (int i = 0; i < n; ++i) column[i] = term<space>(column[i], v, constant, weight);
}

// out(i) := d(i) = ||x_i - mean||^2 with weighted += weights(i) d(i) in
// increasing i; weights(i) is read before out(i) is written, so out may be
// the weights themselves.
inline void distances_and_weighted(const Matrix<const double>& X, const double* weights,
                                   const double* mean, double* out, double& weighted) {
  double d[kRowBlock];
  for (int i0 = 0; i0 < X.rows; i0 += kRowBlock) {
    const int b = X.rows - i0 < kRowBlock ? X.rows - i0 : kRowBlock;
    squared_distances(X, i0, b, mean, d);
    for (int r = 0; r < b; ++r) {
      weighted += weights[i0 + r] * d[r];
      out[i0 + r] = d[r];
    }
  }
}

// The components of an M-step in groups of `size` (at most kMeansAtOnce),
// so that one pass over x forms the means of a whole group: into
// means_of(first), p entries per component one after the other; then
// group(first, c, means, s) finishes the group's c components (s their
// weight sums). finite: all_finite(X). The weights of a group are all read for its means before
// any of its components may overwrite its column of z.
template <class MeansOf, class Group>
void by_groups(const Matrix<const double>& X, bool finite, const Matrix<double>& Z, int g,
               int size, MeansOf means_of, Group group) {
  for (int first = 0; first < g; first += size) {
    const int c = g - first < size ? g - first : size;
    const double* weights[kMeansAtOnce];
    for (int kk = 0; kk < c; ++kk) weights[kk] = Z.col(first + kk);
    double s[kMeansAtOnce];
    double* means = means_of(first);
    weighted_means_of_rows(X, finite, weights, c, means, X.cols, s);
    group(first, c, means, s);
  }
}

// The distances of a group's c components in one pass over x: for k =
// first..first+c-1 with mean means + (k - first) p, D(i,k) := d(i,k) and
// weighted[k - first] += z(i,k) d(i,k), each sum in increasing i (z(i,k) is
// read before D(i,k) is written: D may be z).
inline void group_distances(const Matrix<const double>& X, const Matrix<double>& Z,
                            const Matrix<double>& D, int first, int c, const double* means,
                            double* weighted) {
  double d[kRowBlock];
  for (int i0 = 0; i0 < X.rows; i0 += kRowBlock) {
    const int b = X.rows - i0 < kRowBlock ? X.rows - i0 : kRowBlock;
    for (int kk = 0; kk < c; ++kk) {
      squared_distances(X, i0, b, means + static_cast<std::ptrdiff_t>(kk) * X.cols, d);
      const double* z = Z.col(first + kk) + i0;
      double* out = D.col(first + kk) + i0;
      double sum = weighted[kk];
      for (int r = 0; r < b; ++r) {
        sum += z[r] * d[r];
        out[r] = d[r];
      }
      weighted[kk] = sum;
    }
  }
}

// Room on the stack for the means of a group in an EM routine, whose mu
// holds one mean only.
constexpr int kMeanRoom = 512;

// Components per group when the means go into room of `room` entries.
inline int group_size(int p, int room) {
  const int fit = room / (p > 1 ? p : 1);
  return fit < 1 ? 1 : fit < kMeansAtOnce ? fit : kMeansAtOnce;
}

// ei: every component's distances into D (D may be z) and the pooled
// variance, by groups as by_groups forms their means (means_of, size;
// after(means, c) sees each finished group). The weighted sum is one chain
// over the components in increasing k, each over its rows in increasing i;
// pro(k) := s_k / n with estimated proportions (pro null otherwise).
template <const Variant& v, class MeansOf, class After>
double ei_pooled_variance(const Matrix<const double>& X, bool finite, const Matrix<double>& Z,
                          const Matrix<double>& D, int g, int size, MeansOf means_of,
                          After after, double* pro) {
  const int n = X.rows;
  const int p = X.cols;
  double weighted = 0.0;
  double gaussian_weight = 0.0;
  by_groups(X, finite, Z, g, size, means_of,
            [&](int first, int c, const double* means, const double* s) {
              for (int kk = 0; kk < c; ++kk) {
                const int k = first + kk;
                distances_and_weighted(X, Z.col(k), means + kk * p, D.col(k), weighted);
                if (pro) pro[k] = s[kk] / n;
                gaussian_weight += s[kk];
              }
              after(means, c);
            });
  return v.divisor == Divisor::observations ? weighted / (static_cast<double>(n) * p)
                                            : weighted / (p * gaussian_weight);
}

// Rows i0 .. i0+b-1 of z(., 1..G) := the weighted terms of the distances
// D(i, k) under the one variance v with constant c (D may be z).
template <Space space = Space::plain, Noise noise>
void terms_of_distances(const Mixture<noise>& m, const Matrix<double>& D, int i0, int b, double v,
                        double c) {
  for (int k = 0; k < m.g; ++k) {
    const double* d = D.col(k) + i0;
    double* t = m.z.col(k) + i0;
    const double weight = m.template factor<space>(k);
    for (int r = 0; r < b; ++r) t[r] = term<space>(d[r], v, c, weight);
  }
}

// ---------------------------------------------------------------- E-step

// The E-step of Variant v. eps is the floor (hood read as non-negative).
// ei: the variance is tested first, and only a passing call stores |G|;
// rows outer, each block's terms, totals and normalisation together.
// vi: |G| stored first; sigsq(k) tested in increasing k, and at the first
// failing k the columns before it hold their terms (rows unnormalised; in
// log space their logarithms) and the rest of z is untouched; otherwise one
// fused pass as for ei.
template <const Variant& v>
Outcome<Status> estep(const Matrix<const double>& X, const double* mu, const double* sigsq,
                      const double* pro, int* G, double* z, double eps, double vinv) {
  const auto fails = [&](double s) {
    return v.at_floor == AtFloor::fails ? s <= eps : s < eps;  // a NaN variance passes
  };
  const int n = X.rows;
  const int p = X.cols;
  if (v.model == Model::ei && fails(*sigsq)) return {Status::degenerate, 0.0};
  const Proportions rule = take_component_count(G);
  const int g = *G;
  const Mixture<v.noise> m{matrix(z, n, g + (v.noise == Noise::with)), g, rule, pro, vinv};
  const auto M = matrix(mu, p, g);
  const auto variance = [&](int k) { return v.model == Model::ei ? *sigsq : sigsq[k]; };
  if constexpr (v.model == Model::vi) {
    for (int k = 0; k < g; ++k) {
      if (!fails(sigsq[k])) continue;
      for (int passed = 0; passed < k; ++passed) {  // the columns before k
        const double constant = log_constant(p, sigsq[passed]);
        for (int i0 = 0; i0 < n; i0 += kRowBlock) {
          const int b = n - i0 < kRowBlock ? n - i0 : kRowBlock;
          block_terms<v.space>(X, i0, b, M.col(passed), sigsq[passed], constant,
                               m.template factor<v.space>(passed), m.z.col(passed) + i0);
        }
      }
      return {Status::degenerate, 0.0};
    }
  }
  const double ei_constant = v.model == Model::ei ? log_constant(p, *sigsq) : 0.0;
  const auto fill = [&](int i0, int b) {
    for (int k = 0; k < g; ++k) {
      const double constant = v.model == Model::ei ? ei_constant : log_constant(p, sigsq[k]);
      block_terms<v.space>(X, i0, b, M.col(k), variance(k), constant,
                           m.template factor<v.space>(k), m.z.col(k) + i0);
    }
  };
  const double noise = v.noise == Noise::with ? m.noise_term() : 0.0;
  return {Status::fitted,
          threads::normalising_fused_pass<v.space>(m, noise, m.log_likelihood_start(), fill)};
}

// ---------------------------------------------------------------- M-step

// The M-step of Variant v from the probabilities in z; eps as hood carries
// it (a NaN read as 0). Means, variances and (estimated) proportions are
// written for every component whatever the outcome.
template <const Variant& v>
Outcome<Status> mstep(const Matrix<const double>& X, double* z, int* G, double eps, double* mu,
                      double* sigsq, double* pro, double vinv) {
  const int n = X.rows;
  const int p = X.cols;
  const Proportions rule = take_component_count(G);
  const int g = *G;
  const Mixture<v.noise> m{matrix(z, n, g + (v.noise == Noise::with)), g, rule, pro, vinv};
  const auto M = matrix(mu, p, g);
  const bool estimated = !m.equal();
  const bool finite = all_finite(X);
  if constexpr (v.model == Model::ei) {
    // Column k of z becomes the distances of component k.
    *sigsq = ei_pooled_variance<v>(
        X, finite, m.z, m.z, g, kMeansAtOnce, [&](int first) { return M.col(first); },
        [](const double*, int) {}, estimated ? pro : nullptr);
    double density_variance = *sigsq;
    if constexpr (v.mode_by == ModeBy::eps_sign) {
      if (eps < 0.0) {
        density_variance = floored(*sigsq, -eps);  // never fails; sigsq stays unfloored
      } else if (*sigsq <= eps) {
        return {Status::degenerate, 0.0};
      }
    } else {
      const double floor = std::fabs(eps);  // the sign selects nothing here
      if (estimated) {
        if (*sigsq <= floor) return {Status::degenerate, 0.0};
      } else if (*sigsq < floor) {
        *sigsq = floor;  // equal proportions: the floor replaces the estimate
      }
      density_variance = *sigsq;
    }
    if (v.noise == Noise::with && estimated) pro[g] = m.noise_proportion_of_column();
    const double noise = v.noise == Noise::with ? m.noise_term() : 0.0;
    const double constant = log_constant(p, density_variance);
    if constexpr (v.kept == Kept::distances) {
      // The terms are summed as they are formed from the distances, which z
      // keeps.
      return {Status::fitted,
              sum_rows(m, noise, m.log_likelihood_start(), [&](int k, double d) {
                return term(d, density_variance, constant, m.weight(k));
              })};
    } else {
      const auto fill = [&](int i0, int b) {
        terms_of_distances(m, m.z, i0, b, density_variance, constant);
      };
      return {Status::fitted,
              threads::fused_pass<Rows::unnormalised>(m, noise, m.log_likelihood_start(), fill)};
    }
  } else {
    // vi: each component's terms replace its distances in column k as soon
    // as its variance is known, always with the floor |eps| when eps < 0,
    // and otherwise only while the running minimum of the variances (from
    // BIG) is above eps.
    const bool floor_mode = eps < 0.0;
    double smallest = big_value();
    by_groups(X, finite, m.z, g, kMeansAtOnce, [&](int first) { return M.col(first); },
              [&](int first, int c, const double* means, const double* s) {
                double weighted[kMeansAtOnce] = {};
                group_distances(X, m.z, m.z, first, c, means, weighted);
                for (int kk = 0; kk < c; ++kk) {
                  const int k = first + kk;
                  if (estimated) pro[k] = s[kk] / n;
                  sigsq[k] = weighted[kk] / s[kk] / p;
                  if (floor_mode) {
                    distances_to_terms(m.z.col(k), n, p, floored(sigsq[k], -eps), m.weight(k));
                    continue;
                  }
                  if (sigsq[k] < smallest) smallest = sigsq[k];  // a NaN variance leaves it
                  if (smallest > eps) distances_to_terms(m.z.col(k), n, p, sigsq[k], m.weight(k));
                }
              });
    if (!floor_mode && eps >= smallest) return {Status::degenerate, 0.0};
    if (v.noise == Noise::with && estimated) pro[g] = m.noise_proportion_of_column();
    const double noise = v.noise == Noise::with ? m.noise_term() : 0.0;
    return {Status::fitted, threads::fused_pass<Rows::unnormalised>(
                                m, noise, m.log_likelihood_start(), [](int, int) {})};
  }
}

// -------------------------------------------------------------------- EM

// The EM iteration of Variant v (see em.cpp for the modes). pro is null for
// vi, whose proportions live only inside an iteration. tol and maxi are
// written here, eps by the caller from the outcome.
template <const Variant& v>
Outcome<Status> em(const Matrix<const double>& X, double* z, int* G, double* eps, double* tol, int* maxi,
        double* w, double* mu, double* pro, double vinv) {
  if (!em_runs(*maxi)) return {Status::not_started, 0.0};
  *tol = clamped_at_zero(*tol);
  if (v.eps_entry == EpsEntry::clamped) *eps = clamped_at_zero(*eps);
  const double big = big_value();
  EmIteration iteration(*tol, *maxi, big);
  double bound = v.eps_entry == EpsEntry::clamped ? *eps : nan_as_zero(*eps);
  const bool stopping = v.zero_eps == ZeroEps::checks ? bound >= 0.0 : bound > 0.0;
  if (!stopping && v.eps_entry == EpsEntry::signed_bound) {
    bound = -bound;
    *eps = bound;
  }
  const int n = X.rows;
  const int p = X.cols;
  const Proportions rule = take_component_count(G);
  const int g = *G;
  const Mixture<v.noise> m{matrix(z, n, g + (v.noise == Noise::with)), g, rule, pro, vinv};
  const bool finite = all_finite(X);  // x is the same in every iteration
  // The distances (ei) or terms (vi) of an iteration: in w when a stop must
  // leave z as it was, else over z itself.
  const auto D = stopping ? matrix(w, n, g) : matrix(z, n, g);
  double reported = v.model == Model::ei ? 0.0 : big;
  // The means of a group go into stack room when p of them fit, else (one
  // component at a time) into mu itself; mu returns the last component's.
  double room[kMeanRoom];
  const bool in_room = p <= kMeanRoom;
  const int size = in_room ? group_size(p, kMeanRoom) : 1;
  const auto means_of = [&](int) { return in_room ? room : mu; };
  const auto keep_last_mean = [&](const double* mean) {
    if (mean != mu) {
      for (int j = 0; j < p; ++j) mu[j] = mean[j];
    }
  };
  Status status = Status::fitted;
  for (;;) {
    const double noise = v.noise == Noise::with ? m.noise_term_of_column() : 0.0;
    double loglik = 0.0;
    if constexpr (v.model == Model::ei) {
      double sigsq = ei_pooled_variance<v>(
          X, finite, m.z, D, g, size, means_of,
          [&](const double* means, int c) { keep_last_mean(means + (c - 1) * p); },
          m.equal() ? nullptr : pro);
      if (stopping) {
        if (sigsq <= bound) {  // equality stops
          reported = sigsq;
          status = Status::degenerate;
          break;
        }
      } else if (v.eps_entry == EpsEntry::signed_bound) {
        sigsq = floored(sigsq, bound);
      }
      reported = sigsq;  // after the floor, where there is one
      const double constant = log_constant(p, sigsq);
      const auto fill = [&](int i0, int b) {
        terms_of_distances<v.space>(m, D, i0, b, sigsq, constant);
      };
      loglik = threads::normalising_fused_pass<v.space>(m, noise, 0.0, fill);
    } else {
      // Component k from its weight sum s and weighted distance sum; its
      // smallest variance so far is kept in `smallest` (NaNs never taken,
      // so the order of the components does not matter).
      const auto finish = [&](int k, double s, double weighted, double& smallest) {
        const double proportion = s / n;
        const double sigsq = weighted / s / p;
        if (sigsq < smallest) smallest = sigsq;
        const double weight = v.space == Space::log ? (m.equal() ? 0.0 : std::log(proportion))
                                                    : (m.equal() ? 1.0 : proportion);
        if (!stopping) {
          distances_to_terms<v.space>(D.col(k), n, p, floored(sigsq, bound), weight);
        } else if (sigsq > bound) {  // a component at the bound stops the loop below
          distances_to_terms<v.space>(D.col(k), n, p, sigsq, weight);
        }
      };
      double smallest = big;
      const int count = in_room ? threads::for_components(g, n) : 1;
      if (count > 1) {
        // One component per pass on each thread, its mean in the thread's
        // own room (each component's sums are those of a group's pass).
        double smallest_of[threads::kMaxThreads];
        for (int t = 0; t < count; ++t) smallest_of[t] = big;
        threads::for_each_component(g, count, 0, nullptr, [&](int k, int t, double*) {
          double own_room[kMeanRoom];
          const double* weights[1] = {m.z.col(k)};
          double s[1];
          weighted_means_of_rows(X, finite, weights, 1, own_room, p, s);
          double weighted[1] = {};
          group_distances(X, m.z, D, k, 1, own_room, weighted);
          finish(k, s[0], weighted[0], smallest_of[t]);
          if (k == g - 1) keep_last_mean(own_room);
        });
        for (int t = count - 1; t >= 0; --t)  // the groups in increasing k
          if (smallest_of[t] < smallest) smallest = smallest_of[t];
      } else {
        by_groups(X, finite, m.z, g, size, means_of, [&](int first, int c, const double* means,
                                                   const double* s) {
          double weighted[kMeansAtOnce] = {};
          group_distances(X, m.z, D, first, c, means, weighted);
          for (int kk = 0; kk < c; ++kk) finish(first + kk, s[kk], weighted[kk], smallest);
          keep_last_mean(means + (c - 1) * p);
        });
      }
      reported = smallest;  // unfloored
      if (stopping && smallest <= bound) {  // equality stops
        status = Status::degenerate;
        break;
      }
      const auto copy = [&](int i0, int b) {
        if (D.data == m.z.data) return;  // the terms are in z already
        for (int k = 0; k < g; ++k) {
          for (int r = 0; r < b; ++r) m.z(i0 + r, k) = D(i0 + r, k);
        }
      };
      loglik = threads::normalising_fused_pass<v.space>(m, noise, 0.0, copy);
    }
    if (iteration.converged_or_done(loglik)) break;
  }
  iteration.write_back(tol, maxi);
  return {status, reported};
}

}  // namespace zor::spherical

#endif
