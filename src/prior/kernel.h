// Posterior modes of the mixture parameters under a conjugate prior: the
// M-step, a log-space E-step and EM of every covariance model, in one kernel
// templated on the routine's Variant.
//
// Prior. Component k's mean is normal given its covariance, mu_k | Sigma_k ~
// N(m, Sigma_k / kappa). The covariances of the full models (eee, vvv, eev,
// vev) carry the inverse-Wishart density IW_p(nu, Lambda), proportional to
// |Sigma|^-(nu+p+1)/2 exp(-tr(Sigma^-1 Lambda)/2), restricted to the model's
// set of covariances. Each variance of the diagonal and spherical models
// carries the marginal of that prior for one diagonal entry, the inverse
// gamma IW_1(nu - p + 1, Lambda(j,j)) (shape (nu - p + 1)/2), restricted to
// the model's set (sigma^2 I: equal variances): a variance sees one
// dimension, so its prior weighs like one dimension's rather than like p's.
// The prior counts once for the one covariance of ei, eee, eei (all
// components share it), once per component for the other models. No prior
// is put on the mixing proportions.
//
// Posterior mode. With n_k = sum_i z(i,k), ybar_k the weighted mean, W_k the
// weighted scatter about it, the mean's mode is
//   mu_k = (n_k ybar_k + kappa m) / (n_k + kappa)
// whatever the covariance, and what remains of the log posterior in the
// covariances is  -1/2 sum_k [a_k log|Sigma_k| + tr(Sigma_k^-1 S_k)]  (log|.|
// and tr over the diagonal only for the diagonal and spherical models) with
//   S_k = Lambda + W_k + (kappa n_k / (kappa + n_k)) (ybar_k - m)(ybar_k - m)',
//   a_k = n_k + nu_b + d + 2                       (a prior per component),
// d = p and nu_b = nu for the full models, d = 1 and nu_b = nu - p + 1 for
// the others; for one shared covariance S = Lambda + sum_k (S_k - Lambda)
// and a = sum_k n_k + nu_b + d + 1 + G. That is the maximum-likelihood M-step's
// problem with the augmented scatter S_k in place of W_k and a_k in place of
// n_k, so each model's mode follows from its usual estimates:
//   ei  sigma^2 = tr S / (p a)          vi  sigma_k^2 = tr S_k / (p a_k)
//   eee Sigma = S / a                   vvv Sigma_k = S_k / a_k
//   eei diag S / a                      vvi diag S_k / a_k
//   evi lambda d(.,k)/g_k, d(.,k) = diag S_k, g_k its geometric mean,
//       lambda = sum_k g_k / sum_k a_k
//   vei lambda_k A: inner passes over lambda_k and the common shape A
//   eev lambda D_k A D_k' with D_k the eigenvectors of S_k (eigenvalues
//       w(.,k) in decreasing order) and lambda A = sum_k w(.,k) / sum_k a_k
//   vev lambda_k D_k A D_k': the inner passes of vei on w(.,k)
// The eigenvectors are the exact orientation step: for any decreasing shape,
// tr(D A^-1 D' S_k) is least when D pairs S_k's largest eigenvalue with A's
// largest (von Neumann's trace inequality), so eev's mode is in closed form
// and vev's passes are block ascent on one objective.
//
// E-step. Each row's terms are kept as logarithms, l(i,k) = log pro(k) -
// (p log 2 pi + log|Sigma_k| + q(i,k)) / 2 and l(i,G+1) = log pro(G+1) +
// log Vinv, and each row is shifted by its largest before the exponentials
// are summed, so that no finite row underflows: the prior is for data (many
// sparse integer columns) whose components sit thousands of log-units from
// some rows.
#ifndef ZOR_PRIOR_KERNEL_H
#define ZOR_PRIOR_KERNEL_H

#include <cmath>
#include <cstddef>

#include "frame/abi.h"
#include "frame/blas.h"
#include "frame/machine.h"
#include "frame/mixture.h"
#include "frame/variant.h"
#include "frame/views.h"

namespace zor::prior {

enum class Model { ei, vi, eee, vvv, eev, vev, eei, vei, evi, vvi };

struct Variant {
  Model model;
  Noise noise;
};

// fitted, or some covariance has no Cholesky factor (a scale that is not
// positive definite, or data that are not finite).
enum class Status { fitted, not_positive_definite };

constexpr bool shares_covariance(Model m) {
  return m == Model::ei || m == Model::eee || m == Model::eei;
}
constexpr bool spherical(Model m) { return m == Model::ei || m == Model::vi; }
constexpr bool diagonal(Model m) {
  return m == Model::eei || m == Model::vei || m == Model::evi || m == Model::vvi;
}
// Covariances with off-diagonal entries: the scatter is formed in full.
constexpr bool full(Model m) { return !spherical(m) && !diagonal(m); }
constexpr bool has_inner_passes(Model m) { return m == Model::vei || m == Model::vev; }

// Each inverse-Wishart block of the prior: p by p with nu degrees of freedom
// for the full models, one variance with the marginal's nu - p + 1 otherwise.
constexpr int block_dimension(Model m, int p) { return full(m) ? p : 1; }
constexpr double block_dof(Model m, double nu, int p) { return full(m) ? nu : nu - p + 1.0; }

// The hyperparameters, as the caller passes them.
struct Hyper {
  double shrink;        // kappa > 0
  const double* mean;   // m (p)
  double dof;           // nu
  const double* scale;  // Lambda (p by p; only its diagonal for diagonal models,
                        // its trace for spherical ones)
};

// Controls and record of the inner passes of vei and vev.
struct Inner {
  double tol;   // clamped at 0
  int maxi;     // pass limit (< 1: none)
  double err;   // out: relative change of the last pass, BIG when none
  int passes;   // out: passes made
};

// Caller's work array, carved into its pieces. Length
//   n p + p (p + G + 4) + 3 G
// (work_length below). `shape` carries vei's and vev's common shape from one
// M-step of an EM run to the next.
struct Work {
  double* centred;  // n by p
  double* factor;   // p by p
  double* values;   // p by G: diagonals of S_k, or eigenvalues
  double* weight;   // G: n_k
  double* dof;      // G: a_k
  double* volume;   // G: lambda_k
  double* shape;    // p
  double* lapack;   // 3p
  Work(double* w, int n, int p, int G)
      : centred(w),
        factor(centred + std::ptrdiff_t(n) * p),
        values(factor + std::ptrdiff_t(p) * p),
        weight(values + std::ptrdiff_t(p) * G),
        dof(weight + G),
        volume(dof + G),
        shape(volume + G),
        lapack(shape + p) {}
};
inline std::ptrdiff_t work_length(int n, int p, int G) {
  return std::ptrdiff_t(n) * p + std::ptrdiff_t(p) * (p + G + 4) + 3 * std::ptrdiff_t(G);
}

// Everything but the data and the work: pointers to the caller's results.
struct Fit {
  int n, p, G;
  bool equal;          // equal mixing proportions (G < 0 on entry)
  const double* x;     // n by p
  double* z;           // n by G (+1)
  double* mu;          // p by G
  double* Sigma;       // p by p by G
  double* pro;         // G (+1)
  double vinv;
  double log_prior;    // out of mstep_core
};

inline std::ptrdiff_t at(int i, int j, int ld) { return i + std::ptrdiff_t(j) * ld; }

// Upper Cholesky factor of Sigma (p by p) into U; false when there is none.
inline bool cholesky(const double* Sigma, int p, double* U) {
  for (std::ptrdiff_t e = 0; e < std::ptrdiff_t(p) * p; ++e) U[e] = Sigma[e];
  if (!lapack::all_finite(p, p, U, p)) return false;
  return lapack::potrf('U', p, U, p) == 0;
}
inline double log_det_of_factor(const double* U, int p) {
  double s = 0.0;
  for (int j = 0; j < p; ++j) s += std::log(U[at(j, j, p)]);
  return 2.0 * s;
}

// Eigenvalues of the symmetric A (p by p, overwritten by its eigenvectors) in
// decreasing order, the eigenvectors' columns permuted to match.
inline bool eigen_decreasing(double* A, int p, double* values, double* lapack_work) {
  if (p == 0) return true;
  if (!lapack::all_finite(p, p, A, p)) return false;
  const char jobz = 'V', uplo = 'U';
  const int lwork = 3 * p;
  int info = 0;
  dsyev_(&jobz, &uplo, &p, A, &p, values, lapack_work, &lwork, &info, 1, 1);
  if (info != 0) return false;
  for (int lo = 0, hi = p - 1; lo < hi; ++lo, --hi) {
    const double t = values[lo];
    values[lo] = values[hi], values[hi] = t;
    blas::swap(p, A + at(0, lo, p), 1, A + at(0, hi, p), 1);
  }
  return true;
}

// vei's and vev's inner passes on the p by G values d(j,k) with weights a_k:
// the common shape A (det A = 1, entering as the previous M-step's or 1) and
// the volumes lambda_k by turns, each the exact maximiser given the other:
//   lambda_k = sum_j d(j,k)/A(j) / (p a_k),   A(j) ∝ sum_k d(j,k)/lambda_k.
// The objective sum_k p a_k (log lambda_k + 1) falls at every pass; the
// passes stop when its relative change is <= tol.
inline void volumes_and_shape(const double* d, const double* a, int p, int G, double* volume,
                              double* shape, Inner& inner) {
  auto volumes = [&]() {
    double objective = 0.0;
    for (int k = 0; k < G; ++k) {
      double s = 0.0;
      for (int j = 0; j < p; ++j) s += d[at(j, k, p)] / shape[j];
      volume[k] = s / (p * a[k]);
      objective += p * a[k] * (std::log(volume[k]) + 1.0);
    }
    return objective;
  };
  double previous = volumes();
  inner.err = big_value();
  inner.passes = 0;
  while (inner.passes < inner.maxi) {
    double log_sum = 0.0;
    for (int j = 0; j < p; ++j) {
      double s = 0.0;
      for (int k = 0; k < G; ++k) s += d[at(j, k, p)] / volume[k];
      shape[j] = s;
      log_sum += std::log(s);
    }
    const double geometric_mean = std::exp(log_sum / p);
    for (int j = 0; j < p; ++j) shape[j] /= geometric_mean;
    const double objective = volumes();
    ++inner.passes;
    inner.err = std::fabs(previous - objective) / (1.0 + std::fabs(objective));
    previous = objective;
    if (inner.err <= inner.tol) break;
  }
}

// Sigma_k := D diag(values) D' for eigenvectors D (p by p) into out.
inline void from_eigen(const double* D, const double* values, int p, double* out) {
  for (int b = 0; b < p; ++b)
    for (int a = 0; a < p; ++a) {
      double s = 0.0;
      for (int j = 0; j < p; ++j) s += D[at(a, j, p)] * values[j] * D[at(b, j, p)];
      out[at(a, b, p)] = s;
    }
}

// Log prior density of the parameters in f (mu, Sigma) up to a constant
// that depends on the hyperparameters only; `factor` is p by p work.
template <Model M>
Outcome<Status> log_prior(const Fit& f, const Hyper& h, double* factor, double* solve) {
  const int p = f.p;
  const double wishart_power = block_dof(M, h.dof, p) + block_dimension(M, p) + 1.0;
  double total = 0.0;
  for (int k = 0; k < f.G; ++k) {
    const double* S = f.Sigma + std::ptrdiff_t(k) * p * p;
    if (!cholesky(S, p, factor)) return {Status::not_positive_definite, 0.0};
    const double log_det = log_det_of_factor(factor, p);
    // tr(Sigma^-1 Lambda), over the part of Lambda the model's set sees.
    double trace = 0.0;
    for (int j = 0; j < p; ++j) {
      for (int i = 0; i < p; ++i) {
        const bool seen = full(M) || i == j;
        solve[i] = seen ? h.scale[at(i, j, p)] : 0.0;
      }
      blas::trsv('U', 'T', 'N', p, factor, p, solve, 1);
      blas::trsv('U', 'N', 'N', p, factor, p, solve, 1);
      trace += solve[j];
    }
    if (!shares_covariance(M) || k == 0) total += -0.5 * (wishart_power * log_det + trace);
    for (int j = 0; j < p; ++j) solve[j] = f.mu[at(j, k, p)] - h.mean[j];
    blas::trsv('U', 'T', 'N', p, factor, p, solve, 1);
    double quad = 0.0;
    for (int j = 0; j < p; ++j) quad += solve[j] * solve[j];
    total += -0.5 * (log_det + h.shrink * quad);
  }
  return {Status::fitted, total};
}

// The posterior mode from z: mu, Sigma, pro, and the log prior at them
// (also the outcome's value when it fitted).
template <const Variant& v>
Outcome<Status> mstep_core(Fit& f, const Hyper& h, Work& w, Inner* inner) {
  constexpr Model M = v.model;
  const int n = f.n, p = f.p, G = f.G;
  const double* x = f.x;
  // Weights, weighted means, and the augmented scatters: in full into the
  // slices of Sigma, or their diagonals into w.values.
  double gaussian_weight = 0.0;
  for (int k = 0; k < G; ++k) {
    const double* zk = f.z + std::ptrdiff_t(k) * n;
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += zk[i];
    w.weight[k] = s;
    gaussian_weight += s;
    double* mk = f.mu + std::ptrdiff_t(k) * p;
    for (int j = 0; j < p; ++j) {
      double t = 0.0;
      const double* xj = x + std::ptrdiff_t(j) * n;
      for (int i = 0; i < n; ++i) t += zk[i] * xj[i];
      mk[j] = s > 0.0 ? t / s : h.mean[j];
    }
    // Rows centred at ybar_k, scaled by sqrt z(i,k).
    for (int j = 0; j < p; ++j) {
      const double* xj = x + std::ptrdiff_t(j) * n;
      double* cj = w.centred + std::ptrdiff_t(j) * n;
      for (int i = 0; i < n; ++i) cj[i] = std::sqrt(zk[i]) * (xj[i] - mk[j]);
    }
    const double between = s > 0.0 ? h.shrink * s / (h.shrink + s) : 0.0;
    if constexpr (full(M)) {
      double* Sk = f.Sigma + std::ptrdiff_t(k) * p * p;
      blas::syrk('U', 'T', p, n, 1.0, w.centred, n > 0 ? n : 1, 0.0, Sk, p);
      for (int b = 0; b < p; ++b)
        for (int a = 0; a <= b; ++a) {
          double e = Sk[at(a, b, p)] + between * (mk[a] - h.mean[a]) * (mk[b] - h.mean[b]);
          if (!shares_covariance(M)) e += h.scale[at(a, b, p)];
          Sk[at(a, b, p)] = e;
          Sk[at(b, a, p)] = e;
        }
    } else {
      for (int j = 0; j < p; ++j) {
        const double* cj = w.centred + std::ptrdiff_t(j) * n;
        double t = 0.0;
        for (int i = 0; i < n; ++i) t += cj[i] * cj[i];
        t += between * (mk[j] - h.mean[j]) * (mk[j] - h.mean[j]);
        if (!shares_covariance(M)) t += h.scale[at(j, j, p)];
        w.values[at(j, k, p)] = t;
      }
    }
    if (s > 0.0)
      for (int j = 0; j < p; ++j) mk[j] = (s * mk[j] + h.shrink * h.mean[j]) / (s + h.shrink);
  }
  const double prior_weight = block_dof(M, h.dof, p) + block_dimension(M, p);
  for (int k = 0; k < G; ++k) w.dof[k] = w.weight[k] + prior_weight + 2.0;

  // The covariances.
  const std::ptrdiff_t pp = std::ptrdiff_t(p) * p;
  auto diagonal_into_sigma = [&](int k, const double* d) {
    double* Sk = f.Sigma + k * pp;
    for (std::ptrdiff_t e = 0; e < pp; ++e) Sk[e] = 0.0;
    for (int j = 0; j < p; ++j) Sk[at(j, j, p)] = d[j];
  };
  if (G == 0) {
    // no component: nothing to estimate
  } else if constexpr (shares_covariance(M)) {
    const double a = gaussian_weight + prior_weight + 1.0 + G;
    if constexpr (M == Model::eee) {
      double* S0 = f.Sigma;
      for (int k = 1; k < G; ++k)
        for (std::ptrdiff_t e = 0; e < pp; ++e) S0[e] += f.Sigma[k * pp + e];
      for (std::ptrdiff_t e = 0; e < pp; ++e) S0[e] = (S0[e] + h.scale[e]) / a;
    } else {
      for (int j = 0; j < p; ++j) {
        double t = h.scale[at(j, j, p)];
        for (int k = 0; k < G; ++k) t += w.values[at(j, k, p)];
        w.values[j] = t;
      }
      if constexpr (M == Model::ei) {
        double t = 0.0;
        for (int j = 0; j < p; ++j) t += w.values[j];
        for (int j = 0; j < p; ++j) w.values[j] = t / (p * a);
      } else {
        for (int j = 0; j < p; ++j) w.values[j] /= a;
      }
      diagonal_into_sigma(0, w.values);
    }
    for (int k = 1; k < G; ++k)
      for (std::ptrdiff_t e = 0; e < pp; ++e) f.Sigma[k * pp + e] = f.Sigma[e];
  } else if constexpr (M == Model::vvv) {
    for (int k = 0; k < G; ++k)
      for (std::ptrdiff_t e = 0; e < pp; ++e) f.Sigma[k * pp + e] /= w.dof[k];
  } else if constexpr (M == Model::vi || M == Model::vvi) {
    for (int k = 0; k < G; ++k) {
      double* d = w.values + std::ptrdiff_t(k) * p;
      if constexpr (M == Model::vi) {
        double t = 0.0;
        for (int j = 0; j < p; ++j) t += d[j];
        for (int j = 0; j < p; ++j) d[j] = t / (p * w.dof[k]);
      } else {
        for (int j = 0; j < p; ++j) d[j] /= w.dof[k];
      }
      diagonal_into_sigma(k, d);
    }
  } else if constexpr (M == Model::evi) {
    double sum_g = 0.0, sum_a = 0.0;
    for (int k = 0; k < G; ++k) {
      double log_sum = 0.0;
      for (int j = 0; j < p; ++j) log_sum += std::log(w.values[at(j, k, p)]);
      w.volume[k] = std::exp(log_sum / p);
      sum_g += w.volume[k];
      sum_a += w.dof[k];
    }
    const double lambda = sum_g / sum_a;
    for (int k = 0; k < G; ++k) {
      double* d = w.values + std::ptrdiff_t(k) * p;
      for (int j = 0; j < p; ++j) d[j] = lambda * d[j] / w.volume[k];
      diagonal_into_sigma(k, d);
    }
  } else {
    // vei, eev, vev: eev and vev work on the eigenvalues of S_k, whose
    // eigenvectors replace S_k in Sigma.
    if constexpr (M == Model::eev || M == Model::vev)
      for (int k = 0; k < G; ++k)
        if (!eigen_decreasing(f.Sigma + k * pp, p, w.values + std::ptrdiff_t(k) * p, w.lapack))
          return {Status::not_positive_definite, 0.0};
    if constexpr (M == Model::eev) {
      double sum_a = 0.0;
      for (int k = 0; k < G; ++k) sum_a += w.dof[k];
      for (int j = 0; j < p; ++j) {
        double t = 0.0;
        for (int k = 0; k < G; ++k) t += w.values[at(j, k, p)];
        w.shape[j] = t / sum_a;
      }
      for (int k = 0; k < G; ++k) {
        double* Sk = f.Sigma + k * pp;
        from_eigen(Sk, w.shape, p, w.factor);
        for (std::ptrdiff_t e = 0; e < pp; ++e) Sk[e] = w.factor[e];
      }
    } else {
      volumes_and_shape(w.values, w.dof, p, G, w.volume, w.shape, *inner);
      for (int k = 0; k < G; ++k) {
        double* d = w.values + std::ptrdiff_t(k) * p;
        for (int j = 0; j < p; ++j) d[j] = w.volume[k] * w.shape[j];
        if constexpr (M == Model::vei) {
          diagonal_into_sigma(k, d);
        } else {
          double* Sk = f.Sigma + k * pp;
          from_eigen(Sk, d, p, w.factor);
          for (std::ptrdiff_t e = 0; e < pp; ++e) Sk[e] = w.factor[e];
        }
      }
    }
  }

  // Proportions: n_k / n, the noise's the mean of column G+1; or all equal.
  const int terms = G + (v.noise == Noise::with ? 1 : 0);
  for (int k = 0; k < G; ++k) f.pro[k] = f.equal || n == 0 ? 1.0 / terms : w.weight[k] / n;
  if constexpr (v.noise == Noise::with) {
    double s = 0.0;
    const double* zn = f.z + std::ptrdiff_t(G) * n;
    for (int i = 0; i < n; ++i) s += zn[i];
    f.pro[G] = f.equal || n == 0 ? 1.0 / terms : s / n;
  }

  const Outcome<Status> prior = log_prior<M>(f, h, w.factor, w.lapack);
  f.log_prior = prior.value;
  return prior;
}

// Log-space E-step at the parameters in f: z := conditional probabilities,
// returns the log-likelihood. The covariances' factors are known to exist
// (log_prior formed them).
template <const Variant& v>
double estep_log(Fit& f, Work& w) {
  const int n = f.n, p = f.p, G = f.G;
  const std::ptrdiff_t pp = std::ptrdiff_t(p) * p;
  for (int k = 0; k < G; ++k) {
    cholesky(f.Sigma + k * pp, p, w.factor);
    const double constant = std::log(f.pro[k]) - 0.5 * (p * L2PI + log_det_of_factor(w.factor, p));
    const double* mk = f.mu + std::ptrdiff_t(k) * p;
    double* zk = f.z + std::ptrdiff_t(k) * n;
    for (int j = 0; j < p; ++j) {
      const double* xj = f.x + std::ptrdiff_t(j) * n;
      double* cj = w.centred + std::ptrdiff_t(j) * n;
      for (int i = 0; i < n; ++i) cj[i] = xj[i] - mk[j];
    }
    if constexpr (full(v.model)) {
      if (n > 0 && p > 0) {
        const char side = 'R', uplo = 'U', trans = 'N', diag = 'N';
        const double one = 1.0;
        dtrsm_(&side, &uplo, &trans, &diag, &n, &p, &one, w.factor, &p, w.centred, &n, 1, 1, 1, 1);
      }
    } else {
      for (int j = 0; j < p; ++j) {
        const double r = 1.0 / w.factor[at(j, j, p)];
        double* cj = w.centred + std::ptrdiff_t(j) * n;
        for (int i = 0; i < n; ++i) cj[i] *= r;
      }
    }
    for (int i = 0; i < n; ++i) zk[i] = 0.0;
    for (int j = 0; j < p; ++j) {
      const double* cj = w.centred + std::ptrdiff_t(j) * n;
      for (int i = 0; i < n; ++i) zk[i] += cj[i] * cj[i];
    }
    for (int i = 0; i < n; ++i) zk[i] = constant - 0.5 * zk[i];
  }
  // The noise log-term log pro(G+1) + log Vinv joins the others in column
  // G+1, and the rows are normalised in the log-space pass's order that
  // takes it last and divides by the total.
  if constexpr (v.noise == Noise::with) {
    const double noise = std::log(f.pro[G]) + std::log(f.vinv);
    double* zn = f.z + std::ptrdiff_t(G) * n;
    for (int i = 0; i < n; ++i) zn[i] = noise;
  }
  const Mixture<v.noise> m{matrix(f.z, n, v.noise == Noise::with ? G + 1 : G), G,
                           Proportions::estimated, f.pro, f.vinv};
  return pass_rows_in_log_space<LogOrder::noise_last_divided>(m, 0.0, 0, n, 0.0,
                                                              [](int, int) {});
}

// One M-step and the E-step at its parameters. hood(1) := log-likelihood,
// hood(2) := log posterior (BIG both on failure, z then unchanged).
template <const Variant& v>
void mstep(Fit& f, const Hyper& h, double* w, Inner* inner, double* hood) {
  Work work(w, f.n, f.p, f.G);
  for (int j = 0; j < f.p; ++j) work.shape[j] = 1.0;
  const Outcome<Status> fit = mstep_core<v>(f, h, work, inner);
  if (fit.status != Status::fitted) {
    hood[0] = hood[1] = big_value();
    return;
  }
  hood[0] = estep_log<v>(f, work);
  hood[1] = hood[0] + f.log_prior;
}

// EM from the probabilities in z: M-step, log-space E-step, until the
// relative change of the log posterior, |L - L_prev| / (1 + |L|), is <= tol
// or maxi iterations are done. The log posterior never decreases (each step
// maximises it given the other, vev's and vei's passes starting from the
// previous M-step's shape).
template <const Variant& v>
void em(Fit& f, const Hyper& h, double* w, double* tol, int* maxi, double* hood) {
  if (maxi[0] < 1) return;
  Work work(w, f.n, f.p, f.G);
  for (int j = 0; j < f.p; ++j) work.shape[j] = 1.0;
  Inner inner{clamped_at_zero(tol[1]), maxi[1], 0.0, 0};
  double largest_err = 0.0;
  int most_passes = 0;
  bool any_pass = false;
  const double tolerance = clamped_at_zero(tol[0]);
  double previous = 0.0, err = big_value();
  int iterations = 0;
  bool failed = false;
  while (iterations < maxi[0]) {
    const Outcome<Status> fit = mstep_core<v>(f, h, work, &inner);
    ++iterations;
    if (has_inner_passes(v.model)) {
      any_pass = true;
      largest_err = std::fmax(largest_err, inner.err);
      if (inner.passes > most_passes) most_passes = inner.passes;
    }
    if (fit.status != Status::fitted) {
      failed = true;
      break;
    }
    hood[0] = estep_log<v>(f, work);
    hood[1] = hood[0] + f.log_prior;
    if (iterations > 1) {
      err = std::fabs(hood[1] - previous) / (1.0 + std::fabs(hood[1]));
      if (err <= tolerance) break;
    }
    previous = hood[1];
  }
  if (failed) hood[0] = hood[1] = big_value();
  tol[0] = err;
  maxi[0] = iterations;
  if (has_inner_passes(v.model) && any_pass) tol[1] = largest_err, maxi[1] = most_passes;
}

}  // namespace zor::prior

#endif
