// The one kernel of the general ellipsoidal models, eee (one covariance for
// all components) and vvv (one per component): E-step, M-step and EM, each
// taking a compile-time description of the routine it serves. An exported
// routine names its variant in the table at the top of its file and passes
// its arguments on; every quirk that tells two routines apart is a field of
// the variant there.
//
// E-steps and M-steps return Outcome<Status>; hood_of turns it into the
// value hood receives, the one place the failure values live.
#ifndef ZOR_ELLIPSOIDAL_KERNEL_H
#define ZOR_ELLIPSOIDAL_KERNEL_H

#include <cmath>
#include <cstddef>

#include "ellipsoidal/terms.h"
#include "frame/blas.h"
#include "frame/covariance.h"
#include "frame/iteration.h"
#include "frame/mixture.h"
#include "frame/threads.h"
#include "frame/variant.h"
#include "frame/machine.h"
#include "frame/views.h"

namespace zor::ellipsoidal {

// One covariance for all components (eee) or one per component (vvv).
enum class Model { eee, vvv };
using zor::Noise;
using zor::Reported;
using zor::Shift;

// not_started: an EM call with maxi < 1, which writes nothing.
enum class Status {
  fitted,
  not_positive_definite,
  rejected_argument,
  ill_conditioned,
  not_started
};

// What hood receives: the log-likelihood of a fit; TINY for a covariance
// that is not positive definite, -TINY for an argument dpotrf rejected, BIG
// for a factor whose conditioning ratio fails the bound.
inline double hood_of(const Outcome<Status>& outcome) {
  switch (outcome.status) {
    case Status::not_started:
    case Status::not_positive_definite:
      return tiny_value();
    case Status::rejected_argument:
      return -tiny_value();
    case Status::ill_conditioned:
      return big_value();
    case Status::fitted:
      break;
  }
  return outcome.value;
}

// What eps receives from an EM call: the square of the conditioning ratio
// its outcome carries (of the last M-step or the smallest, as its variant
// reports), whether it converged or stopped at the bound; nothing when no
// iteration ran.
inline void store_em_eps(const Outcome<Status>& outcome, double* eps) {
  if (outcome.status == Status::not_started) return;
  *eps = outcome.value * outcome.value;
}

// c0 + sum_j log|F_jj|: the log-constant of every density with factor F.
inline double log_constant(double c0, const Matrix<const double>& F) {
  return c0 + log_det_from_diagonal(F);
}
inline double gaussian_constant(int p) { return p * L2PI / 2.0; }

// The mixture view of z (n by G, G+1 with noise) for the shared row pass.
template <Noise noise>
Mixture<noise> mixture_view(const Matrix<double>& Z, int g, bool equal, const double* pro,
                            const double* Vinv) {
  return {Z, g, equal ? Proportions::equal : Proportions::estimated, pro,
          noise == Noise::with ? *Vinv : 0.0};
}

// ---------------------------------------------------------------- E-step

// What a negative eps (the bound in hood) means: 0, or a NaN square root
// that disables the conditioning test.
enum class NegativeEps { zero, no_test };
// When |G| is written back: at entry, or only once the factor has passed.
enum class GWrite { at_entry, after_check };

struct EstepVariant {
  Model model;
  Noise noise;
  NegativeEps negative_eps;
  GWrite g_write;
  Space space = Space::plain;  // the terms as logarithms, the log-space pass
};

struct EstepArgs {
  const double* x;
  const double* mu;
  double* Sigma;
  const double* pro;
  int n;
  int p;
  int* G;
  double* w;
  double* z;
  double eps;  // the bound hood carries on entry
  const double* Vinv;  // with noise only
};

// Factors the p-by-p matrix in place (dpotrf, lower triangle) and tests its
// conditioning against root_eps = sqrt(eps): a failure when root_eps >=
// smin / (smax + 1) of the |L_jj| (a NaN on either side passes).
struct FactorCheck {
  Status status;
  ValueRange range;
};
inline FactorCheck cholesky_with_check(double* sigma, int p, double root_eps) {
  const int info = lapack::potrf('L', p, sigma, p);
  if (info != 0) {
    return {info > 0 ? Status::not_positive_definite : Status::rejected_argument, {0.0, 0.0}};
  }
  const ValueRange range = diagonal_range(matrix(sigma, p, p));
  if (root_eps >= range.ratio()) return {Status::ill_conditioned, range};
  return {Status::fitted, range};
}

template <const EstepVariant& v>
Outcome<Status> estep(const EstepArgs& a) {
  const double eps = a.eps;
  const double bound = v.negative_eps == NegativeEps::zero ? (eps >= 0.0 ? eps : 0.0)
                                                                     : eps;
  const double root_eps = std::sqrt(bound);
  const bool equal = proportions_asked(*a.G) == Proportions::equal;
  const int g = component_count(*a.G);
  if constexpr (v.g_write == GWrite::at_entry) *a.G = g;
  constexpr bool with_noise = v.noise == Noise::with;
  const auto X = matrix(a.x, a.n, a.p);
  const auto M = matrix(a.mu, a.p, g);
  const auto Z = matrix(a.z, a.n, with_noise ? g + 1 : g);
  const double* pro = equal ? nullptr : a.pro;
  const double c0 = gaussian_constant(a.p);
  ValueRange range{0.0, 0.0};
  double loglik;
  const auto m = mixture_view<v.noise>(Z, g, equal, a.pro, a.Vinv);
  const double noise_term = with_noise ? m.noise_term() : 0.0;
  if constexpr (v.model == Model::eee) {
    const FactorCheck check = cholesky_with_check(a.Sigma, a.p, root_eps);
    if (check.status != Status::fitted) {
      return {check.status, 0.0};  // z, w and G keep their entry values
    }
    range = check.range;
    const auto L = matrix(static_cast<const double*>(a.Sigma), a.p, a.p);
    const double constant = log_constant(c0, L);
    if constexpr (v.g_write == GWrite::after_check) *a.G = g;
    loglik = threads::normalising_pass_rows<v.space>(
        m, noise_term, m.log_likelihood_start(), a.p, a.w, [&](int first, int last, double* w) {
          common_terms<v.space>(Triangle::lower, threads::rows_of(X, first, last), M, L, constant,
                                 pro, threads::rows_of(Z, first, last), g, w);
        });
  } else {
    // Slice k is factored and checked in increasing k; the columns of the
    // slices before a failing one are filled with their terms (which read
    // only their own slices), and are all that is written.
    const std::ptrdiff_t slice = static_cast<std::ptrdiff_t>(a.p) * a.p;
    int factored = 0;
    Status status = Status::fitted;
    for (; factored < g; ++factored) {
      status = cholesky_with_check(a.Sigma + factored * slice, a.p, root_eps).status;
      if (status != Status::fitted) break;
    }
    const auto fill = [&](int first, int last, double* w) {
      const auto rows = threads::rows_of(X, first, last);
      for (int k = 0; k < factored; ++k) {
        const auto L = matrix(static_cast<const double*>(a.Sigma + k * slice), a.p, a.p);
        double room;
        component_column_terms<v.space>(Triangle::lower, rows, M.col(k), L, log_constant(c0, L),
                                         proportion_factor<v.space>(pro, k, &room),
                                         Z.col(k) + first, w);
      }
    };
    if (status != Status::fitted) {
      threads::for_rows_of(a.n, a.p, a.w, fill);
      return {status, 0.0};
    }
    if constexpr (v.g_write == GWrite::after_check) *a.G = g;
    loglik = threads::normalising_pass_rows<v.space>(m, noise_term, m.log_likelihood_start(), a.p,
                                                    a.w, fill);
  }
  if constexpr (v.model == Model::eee) {
    a.w[0] = range.smin;
    a.w[1] = range.smax;
  }
  return {Status::fitted, loglik};
}

// ---------------------------------------------------------------- M-step

// Shift: whether a regularising shift of a factor is undone once its
// densities are formed (the covariance returned is then unshifted) or kept.

struct MstepVariant {
  Model model;
  Noise noise;
  Shift shift;
};

struct MstepArgs {
  double* x;
  double* z;
  int n;
  int p;
  int* G;
  double* eps;
  double* w;
  double* mu;
  double* Sigma;
  double* pro;
  const double* Vinv;  // with noise only
};

// The covariance U^T U of the factor held in the upper triangle of the p-by-p
// array sigma, returned in full in sigma. It is formed in the leading p-by-p
// block of x (leading dimension n), which keeps a copy, when that block fits
// (n >= p); otherwise directly in sigma, leaving x alone.
inline void store_covariance(double* x, int n, double* sigma, int p) {
  const auto U = matrix(sigma, p, p);
  if (n >= p) {
    const auto block = matrix(x, p, p, n);
    form_covariance_from_factor(U, block);
    copy_block(block, U);
  } else {
    form_covariance_from_factor(U, U);
  }
}

// Checking mode, one factor of several: it passes when r > bound. Written
// as "not bound >= r" so that a NaN bound (or ratio) passes, as it does for
// the common factor, instead of skipping every component and then reporting
// success with the input weights left in z.
inline bool passes_check(double bound, double r) { return !(bound >= r); }

// Column k of z := [weight *] component k's densities under the factor U,
// shifted first when regularising raises its ratio r to the bound; a kept
// shift stays, an undone one is taken back afterwards. In checking mode only
// a passing factor's densities are formed (a failing one keeps its weights).
template <Shift shift, Space space = Space::plain>
void densities_of_component(const Matrix<const double>& X, const double* mean,
                            const Matrix<double>& U, const ValueRange& range, const Mode& mode,
                            double c0, const double* weight, double* out, double* w) {
  const double r = range.ratio();
  if (!mode.regularising) {
    if (passes_check(mode.bound, r))
      component_column_terms<space>(Triangle::upper, X, mean, read_only(U),
                                    log_constant(c0, read_only(U)), weight, out, w);
    return;
  }
  const bool shifted = mode.bound > r;
  const double amount = shifted ? diagonal_shift(range, mode.bound) : 0.0;
  if (shifted) shift_diagonal(U, 1.0, amount);
  component_column_terms<space>(Triangle::upper, X, mean, read_only(U),
                                log_constant(c0, read_only(U)), weight, out, w);
  if (shift == Shift::undone && shifted) shift_diagonal(U, -1.0, amount);
}

template <const MstepVariant& v>
Outcome<Status> mstep(const MstepArgs& a) {
  const double c0 = gaussian_constant(a.p);
  const Mode mode = select_mode(a.eps, ZeroEps::checks);  // eps < 0 regularises
  const bool equal = proportions_asked(*a.G) == Proportions::equal;
  const int g = component_count(*a.G);
  *a.G = g;
  constexpr bool with_noise = v.noise == Noise::with;
  const auto X = matrix(static_cast<const double*>(a.x), a.n, a.p);
  const auto Z = matrix(a.z, a.n, with_noise ? g + 1 : g);
  const auto M = matrix(a.mu, a.p, g);
  double* pro = equal ? nullptr : a.pro;
  const auto m = mixture_view<v.noise>(Z, g, equal, a.pro, a.Vinv);
  double r;  // the ratio reported in eps: the common factor's, or the smallest
  double loglik;
  if constexpr (v.model == Model::eee) {
    const auto U = matrix(a.Sigma, a.p, a.p);
    const double gaussian_weight = pooled_scatter_factor(X, Z, M, pro, U, g, a.w);
    // Without noise the pooled scatter is scaled by 1/sqrt(n), with noise by
    // 1/sqrt(S), S the total Gaussian weight.
    const double scale = with_noise ? 1.0 / std::sqrt(gaussian_weight)
                                    : 1.0 / std::sqrt(static_cast<double>(a.n));
    if (with_noise && !equal) a.pro[g] = m.noise_proportion_of_column();
    scale_factor_columns(U, scale);
    const ValueRange range = diagonal_range(U);
    r = range.ratio();
    *a.eps = r * r;
    if (!mode.regularising && mode.bound >= r) {  // equality fails; a NaN passes
      return {Status::ill_conditioned, 0.0};
    }
    const bool shifted = mode.regularising && mode.bound > r;
    const double amount = shifted ? diagonal_shift(range, mode.bound) : 0.0;
    if (shifted) shift_diagonal(U, 1.0, amount);
    const double constant = log_constant(c0, read_only(U));
    loglik = threads::pass_rows<Rows::unnormalised>(
        m, with_noise ? m.noise_term() : 0.0, m.log_likelihood_start(), a.p, a.w,
        [&](int first, int last, double* w) {
          common_terms(Triangle::upper, threads::rows_of(X, first, last), read_only(M),
                       read_only(U), constant, pro, threads::rows_of(Z, first, last), g, w);
        });
    if (v.shift == Shift::undone && shifted) shift_diagonal(U, -1.0, amount);
    store_covariance(a.x, a.n, a.Sigma, a.p);
  } else {
    // Components in increasing k: slice k of Sigma := its factor scaled by
    // 1/sqrt(s_k), its mean and pro(k) = s_k / n, then column k of z := its
    // densities (see densities_of_component).
    const std::ptrdiff_t slice = static_cast<std::ptrdiff_t>(a.p) * a.p;
    // The components are independent, so they may run on several threads;
    // the smallest ratio (NaNs never taken) is the same in any order.
    double smallest[threads::kMaxThreads];
    const int count = threads::for_components(g, a.n);
    for (int t = 0; t < count; ++t) smallest[t] = big_value();
    threads::for_each_component(g, count, static_cast<std::size_t>(a.p), a.w,
                                [&](int k, int t, double* w) {
      const auto U = matrix(a.Sigma + k * slice, a.p, a.p);
      const double s = component_factor(X, Z.col(k), M.col(k), U, w);
      if (pro) pro[k] = s / a.n;
      const ValueRange range = diagonal_range(U);
      if (range.ratio() < smallest[t]) smallest[t] = range.ratio();
      densities_of_component<v.shift>(X, M.col(k), U, range, mode, c0, pro ? &pro[k] : nullptr,
                                       Z.col(k), w);
    });
    double rcmin = big_value();
    for (int t = count - 1; t >= 0; --t)  // the groups in increasing k
      if (smallest[t] < rcmin) rcmin = smallest[t];
    if (with_noise && !equal) a.pro[g] = m.noise_proportion_of_column();
    r = rcmin;
    *a.eps = r * r;
    if (!mode.regularising && mode.bound >= r) {  // equality fails
      return {Status::ill_conditioned, 0.0};
    }
    loglik = threads::pass_rows<Rows::unnormalised>(m, with_noise ? m.noise_term() : 0.0,
                                                   m.log_likelihood_start(), a.p, a.w,
                                                   [](int, int, double*) {});
    for (int k = 0; k < g; ++k) store_covariance(a.x, a.n, a.Sigma + k * slice, a.p);
  }
  return {Status::fitted, loglik};
}

// ---------------------------------------------------------------- EM

// Reported: which conditioning ratio eps reports, the smallest of all
// M-steps or that of the last M-step performed (for vvv the smallest over
// its components).
struct EmVariant {
  Model model;
  Noise noise;
  ZeroEps zero_eps;
  Reported reported;
  Space space = Space::plain;  // the E-steps' terms as logarithms
};

struct EmArgs {
  const double* x;
  double* z;
  int n;
  int p;
  int* G;
  double* eps;
  double* tol;
  int* maxi;
  double* mu;     // eee: means (p by G); vvv: the mean of the component at hand (p)
  double* Sigma;  // eee: the factor; vvv: the factor of the component at hand
  double* pro;    // eee only
  double* dens;   // vvv only: the terms of the checking mode (n by G)
  double* w;
  const double* Vinv;  // with noise only
};

// Rows [first, last) of column k of to := those of column k of from.
inline void copy_rows(const Matrix<double>& from, int k, const Matrix<double>& to, int first,
                      int last) {
  const double* source = from.col(k);
  double* target = to.col(k);
  for (int i = first; i < last; ++i) target[i] = source[i];
}

// One vvv M-step with its densities. Checking mode: component k's terms go
// to column k of dens when it passes (r_k > bound; a NaN bound passes, so
// dens is never read unwritten), and are skipped otherwise. Regularising
// mode: the factor is shifted when t > r_k and the terms go straight into
// column k of z (which later components do not read). Returns the smallest
// r_k. In log space the terms are logarithms.
template <Space space = Space::plain>
inline double component_mstep(const Matrix<const double>& X, const Matrix<double>& Z,
                              const Matrix<double>& dens, double* mk, const Matrix<double>& U,
                              const Mode& mode, double c0, bool equal, int g, double* w) {
  const int p = X.cols;
  const std::ptrdiff_t pp = static_cast<std::ptrdiff_t>(p) * p;
  double smallest[threads::kMaxThreads];
  const int count = threads::for_components(g, X.rows);
  for (int t = 0; t < count; ++t) smallest[t] = big_value();
  // Each thread has its own mean, factor and p-vector (the caller's arrays
  // on the thread that takes the last components, so that they end holding
  // component G's, as with one thread); r_k is independent of the order.
  threads::for_each_component(
      g, count, static_cast<std::size_t>(pp + 2 * p), nullptr, [&](int k, int t, double* own) {
        double* mean = own ? own : mk;
        const Matrix<double> factor = own ? matrix(own + 2 * p, p, p) : U;
        double* vector = own ? own + p : w;
        const double s = component_factor(X, Z.col(k), mean, factor, vector);
        const ValueRange range = diagonal_range(factor);
        const double r = range.ratio();
        if (r < smallest[t]) smallest[t] = r;
        const double proportion = s / X.rows;
        double room;
        double* out = mode.regularising ? Z.col(k) : dens.col(k);
        densities_of_component<Shift::kept, space>(
            X, mean, factor, range, mode, c0,
            equal ? nullptr : proportion_factor<space>(&proportion, 0, &room), out, vector);
      });
  double rmin = big_value();
  for (int t = count - 1; t >= 0; --t)  // the groups in increasing k
    if (smallest[t] < rmin) rmin = smallest[t];
  return rmin;
}

// The EM iteration; tol and maxi are written here, eps by the caller from
// the outcome's ratio.
template <const EmVariant& v>
Outcome<Status> em(const EmArgs& a) {
  if (!em_runs(*a.maxi)) return {Status::not_started, 0.0};
  *a.tol = clamped_at_zero(*a.tol);
  const double big = big_value();
  const double c0 = gaussian_constant(a.p);
  const Mode mode = select_mode(a.eps, v.zero_eps);
  const bool equal = proportions_asked(*a.G) == Proportions::equal;
  const int g = component_count(*a.G);
  *a.G = g;
  constexpr bool with_noise = v.noise == Noise::with;
  const auto X = matrix(a.x, a.n, a.p);
  const auto Z = matrix(a.z, a.n, with_noise ? g + 1 : g);
  const auto U = matrix(a.Sigma, a.p, a.p);
  const auto m = mixture_view<v.noise>(Z, g, equal, a.pro, a.Vinv);
  double smallest = big;  // of all M-steps
  double last = big;      // of the last M-step
  EmIteration iteration(*a.tol, *a.maxi, big);
  Status status = Status::fitted;
  for (;;) {
    double loglik;
    if constexpr (v.model == Model::eee) {
      const auto M = matrix(a.mu, a.p, g);
      const double gaussian_weight = pooled_scatter_factor(X, Z, M, equal ? nullptr : a.pro, U, g,
                                                           a.w);
      scale_factor_columns(U, with_noise ? 1.0 / std::sqrt(gaussian_weight)
                                         : 1.0 / std::sqrt(static_cast<double>(a.n)));
      const ValueRange range = diagonal_range(U);
      last = range.ratio();
      if (last < smallest) smallest = last;
      if (!mode.regularising && mode.bound >= last) {  // equality stops; a NaN passes
        status = Status::ill_conditioned;
        break;
      }
      if (mode.regularising) regularise(U, range, mode.bound);
      const double noise = with_noise ? m.noise_term_of_column() : 0.0;
      const double constant = log_constant(c0, read_only(U));
      loglik = threads::normalising_pass_rows<v.space>(
          m, noise, 0.0, a.p, a.w, [&](int first, int last, double* w) {
            common_terms<v.space>(Triangle::upper, threads::rows_of(X, first, last),
                                   read_only(M), read_only(U), constant, equal ? nullptr : a.pro,
                                   threads::rows_of(Z, first, last), g, w);
          });
    } else {
      const auto D = matrix(a.dens, a.n, g);
      last = component_mstep<v.space>(X, Z, D, a.mu, U, mode, c0, equal, g, a.w);
      if (last < smallest) smallest = last;
      if (!mode.regularising && smallest <= mode.bound) {  // z keeps the previous E-step
        status = Status::ill_conditioned;
        break;
      }
      const double noise = with_noise ? m.noise_term_of_column() : 0.0;
      // The checking mode's terms wait in dens.
      loglik = threads::normalising_pass_rows<v.space>(
          m, noise, 0.0, a.p, a.w, [&](int first, int last, double*) {
            if (mode.regularising) return;
            for (int k = 0; k < g; ++k) copy_rows(D, k, Z, first, last);
          });
    }
    if (iteration.converged_or_done(loglik)) break;
  }
  iteration.write_back(a.tol, a.maxi);
  return {status, v.reported == Reported::smallest_of_all ? smallest : last};
}

}  // namespace zor::ellipsoidal

#endif
