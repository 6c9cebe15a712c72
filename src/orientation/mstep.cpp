// M-steps of the equal-shape, varying-orientation models:
//   eev  Sigma_k = lambda   D_k A D_k^T  (one volume, one shape),
//   vev  Sigma_k = lambda_k D_k A D_k^T  (a volume each, one shape),
// with and without a uniform noise component.
//
// Per component the weighted scatter W_k is kept as a Givens factor U_k and
// decomposed once; its eigenvalues omega_kj (decreasing) and eigenvectors
// D_k give everything else. eev pools the eigenvalues by rank,
// h_j = sum_k omega_kj, and has the closed form lambda = (prod h_j)^(1/p) / n,
// A_j = h_j / (prod h)^(1/p). vev has no closed form: it starts from the eev
// values and iterates the volume and shape updates on omega alone.
//
// On success each slice of O holds the full covariance matrix, in the form
// the E-steps esxev_/esnxev_ take, and the log-likelihood under the new
// parameters is returned in hood.
#include <cmath>

#include "frame/blas.h"
#include "frame/covariance.h"
#include "frame/machine.h"
#include "frame/shape.h"
#include "frame/views.h"
#include "orientation/decomposition.h"
#include "orientation/density.h"
#include "zor.h"

namespace {

using zor::Matrix;
namespace orient = zor::orientation;

// A bound read from eps: a negative value or a NaN becomes 0.
double bound(double e) { return e >= 0.0 ? e : 0.0; }

double log_likelihood_start(bool equal, int n, int count) {
  return equal ? -static_cast<double>(n) * std::log(static_cast<double>(count)) : 0.0;
}

// Rotates the rows of the square matrix B (in place) to upper triangular
// form R by Givens rotations: orthogonal row operations keep B^T B = R^T R.
// Entries below the diagonal are left holding drotg's reconstruction values.
void triangularise_rows(const Matrix<double>& B) {
  const int p = B.cols;
  double c = 0.0;
  double s = 0.0;
  for (int j = 0; j + 1 < p; ++j) {
    for (int i = j + 1; i < p; ++i) {
      zor::blas::rotg(B.at(j, j), B.at(i, j), &c, &s);
      zor::blas::rot(p - j - 1, B.at(j, j + 1), B.ld, B.at(i, j + 1), B.ld, c, s);
    }
  }
}

// Slice k := B_k^T B_k in full for every k, where slice k holds
// B_k = diag(sqrt(lambda_k A_j)) V_k^T. The product is formed by dsyrk in
// the leading p-by-p block of x (leading dimension n), mirrored into its
// lower triangle and copied into the slice. With n < p that block does not
// exist: the slice is then triangularised in place and the product formed
// from the triangle, and x is left as it was.
void form_covariances(double* x, int n, int p, int g, double* O) {
  for (int k = 0; k < g; ++k) {
    const Matrix<double> B = orient::slice(O, p, k);
    if (n >= p) {
      const auto block = zor::matrix(x, p, p, n);
      zor::blas::syrk('U', 'T', p, p, 1.0, B.data, p, 0.0, x, n);
      for (int j = 0; j < p; ++j)
        for (int i = 0; i < j; ++i) block(j, i) = block(i, j);
      zor::copy_block(block, B);
    } else {
      triangularise_rows(B);
      zor::form_covariance_from_factor(B, B);
    }
  }
}

// z(i,k) := sum_j ((V_k^T (x_i - mu_k))_j / root_shape(j))^2 for all i, k:
// the volume times the squared Mahalanobis distance (eev).
void scaled_distances(const Matrix<const double>& X, const Matrix<double>& M, double* O,
                      const double* root_shape, double* scratch, const Matrix<double>& Z) {
  const int p = X.cols;
  for (int k = 0; k < M.cols; ++k) {
    orient::store_distances(X, M.col(k), orient::slice(O, p, k).data, root_shape, scratch,
                            Z.col(k));
  }
}

enum class Noise { without, with };

// The eev M-step; the noise variant differs in the weight that divides the
// pooled volume, in pro(G+1), and in the row totals starting at the noise
// term.
template <Noise noise>
void eev_mstep(double* x, double* z, int n, int p, int* G, double* eps, double* shape, double* s,
               double* w, int lwork, double* hood, double* mu, double* O, double* pro,
               double Vinv) {
  constexpr bool with_noise = noise == Noise::with;
  const double eps1 = bound(eps[0]);
  const double q = std::sqrt(bound(eps[1]));
  *hood = 0.0;
  const double tiny = zor::tiny_value();
  const double big = zor::big_value();
  const bool equal = *G < 0;
  if (equal) *G = -*G;
  const int g = *G;
  const Matrix<const double> X = zor::matrix(static_cast<const double*>(x), n, p);
  const auto Z = zor::matrix(z, n, with_noise ? g + 1 : g);
  const auto M = zor::matrix(mu, p, g);

  zor::fill(p, 0.0, shape);
  double gaussian_weight = 0.0;
  for (int k = 0; k < g; ++k) {
    const Matrix<double> U = orient::slice(O, p, k);
    const double nk = orient::factor_weighted_scatter(X, Z.col(k), M.col(k), U, w);
    gaussian_weight += nk;
    if (!equal) pro[k] = nk / n;
    if (std::fabs(*hood) != tiny) {  // after a failure: factors only
      const int info = orient::decompose_factor(U, s, w, lwork);
      if (info == 0) {
        zor::add_squares(p, s, shape);
      } else {
        *hood = orient::decomposition_status(info, tiny);
      }
    }
  }
  double noise_term = 0.0;
  if (with_noise) {
    if (equal) {
      noise_term = Vinv;
    } else {
      pro[g] = orient::column_mean(Z, g);
      noise_term = pro[g] * Vinv;
    }
  }
  if (std::fabs(*hood) == tiny) return;  // eps unchanged

  if (zor::value_range(p, shape).smin == 0.0) {  // every component singular
    eps[0] = 0.0;
    eps[1] = 0.0;
    *hood = big;
    return;
  }
  const double gm = zor::geometric_mean(p, shape);
  // The noise model's volume is per unit of Gaussian weight.
  const double lambda = gm / (with_noise ? gaussian_weight : static_cast<double>(n));
  if (eps1 >= lambda) {  // equality fails
    eps[0] = lambda;
    eps[1] = big;
    *hood = big;
    return;
  }
  for (int j = 0; j < p; ++j) shape[j] = std::sqrt(shape[j] / gm);
  const double r = zor::value_range(p, shape).ratio_plus_one();
  if (q >= r) {  // equality fails
    eps[0] = lambda;
    eps[1] = r * r;
    *hood = -big;
    return;
  }

  scaled_distances(X, M, O, shape, w, Z);
  for (int k = 0; k < g; ++k) zor::scale_orientation_rows(p, orient::slice(O, p, k).data, shape, lambda);
  form_covariances(x, n, p, g, O);

  const double c = p * (std::log(lambda) + zor::L2PI);
  double loglik = log_likelihood_start(equal, n, with_noise ? g + 1 : g);
  for (int i = 0; i < n; ++i) {
    double t = noise_term;
    for (int k = 0; k < g; ++k) {
      const double term = std::exp(-(Z(i, k) / lambda + c) * 0.5);
      t += equal ? term : pro[k] * term;
    }
    loglik += std::log(t);
  }
  *hood = loglik;  // z keeps the scaled distances
  eps[0] = lambda;
  eps[1] = r * r;
}

// Writes the outputs of an early return of the vev M-step.
void vev_stop(double* eps, double e1, double e2, double* tol, double err, int* maxi, int passes,
              double* hood, double code) {
  eps[0] = e1;
  eps[1] = e2;
  *tol = err;
  *maxi = passes;
  *hood = code;
}

// The vev M-step. Four variants (noise or not, estimated or equal
// proportions) differ in the ratio formulas, the volume test of a pass, the
// ratio returned and the proportions returned; each is marked where it acts.
template <Noise noise>
void vev_mstep(double* x, double* z, int n, int p, int* G, double* eps, double* tol, int* maxi,
               double* scale, double* shape, double* shape0, double* omega, double* w, int lwork,
               double* hood, double* mu, double* O, double* pro, double Vinv) {
  constexpr bool with_noise = noise == Noise::with;
  const double eps1 = bound(eps[0]);
  const double e2 = bound(eps[1]);  // compared unsquared
  const double tiny = zor::tiny_value();
  const double big = zor::big_value();
  double err = big;
  int passes = 0;
  *hood = 0.0;
  const bool equal = *G < 0;
  if (equal) *G = -*G;
  const int g = *G;
  const Matrix<const double> X = zor::matrix(static_cast<const double*>(x), n, p);
  const auto Z = zor::matrix(z, n, with_noise ? g + 1 : g);
  const auto M = zor::matrix(mu, p, g);
  const auto Omega = zor::matrix(omega, p, g);
  // The variants, as named in the header of each routine.
  const bool pass_volume_test = !with_noise && !equal;
  const bool plain_initial_ratio = !(with_noise && equal);
  const bool plain_pass_ratio = !with_noise && equal;

  zor::fill(p, 0.0, shape);
  for (int k = 0; k < g; ++k) {
    const Matrix<double> U = orient::slice(O, p, k);
    pro[k] = orient::factor_weighted_scatter(X, Z.col(k), M.col(k), U, w);  // raw weight n_k
    if (std::fabs(*hood) != tiny) {  // after a failure: factors only
      const int info = orient::decompose_factor(U, Omega.col(k), w, lwork);
      if (info == 0) {
        zor::square_in_place(p, Omega.col(k));
        for (int j = 0; j < p; ++j) shape[j] += Omega(j, k);
      } else {
        *hood = orient::decomposition_status(info, tiny);
      }
    }
  }
  double noise_term = 0.0;
  if (with_noise) {
    if (equal) {
      noise_term = Vinv;
    } else {
      pro[g] = orient::column_mean(Z, g);
      noise_term = pro[g] * Vinv;
    }
  }
  if (std::fabs(*hood) == tiny) {
    zor::blas::scal(g, 1.0 / n, pro, 1);  // proportions in both modes
    vev_stop(eps, big, big, tol, big, maxi, 0, hood, *hood);
    return;
  }
  if (zor::value_range(p, shape).smin == 0.0) {
    vev_stop(eps, 0.0, 0.0, tol, big, maxi, 0, hood, -big);
    return;
  }
  double gm = zor::geometric_mean(p, shape);
  const double lambda0 = gm / n;  // n also with noise
  if (eps1 >= lambda0) {  // equality fails
    vev_stop(eps, lambda0, 0.0, tol, big, maxi, 0, hood, -big);
    return;
  }
  zor::scale_by_reciprocal(p, gm, shape);  // shape values A_j, product 1
  const zor::ValueRange initial = zor::value_range(p, shape);
  const double r0 = plain_initial_ratio ? initial.ratio() : initial.ratio_plus_one();
  if (e2 >= r0) {  // equality fails
    vev_stop(eps, lambda0, r0, tol, big, maxi, 0, hood, -big);
    return;
  }

  zor::fill(g, lambda0, scale);
  double vmin = lambda0;
  double last_ratio = r0;
  double smallest_ratio = r0;
  const double tolerance = *tol;  // not clamped: a negative tol acts as 0
  const int limit = *maxi;
  if (limit >= 1) {
    for (;;) {
      zor::blas::copy(p, shape, 1, shape0, 1);
      zor::blas::copy(g, scale, 1, w, 1);
      vmin = orient::update_volumes(p, g, omega, pro, shape0, eps1, big, scale, shape);
      ++passes;
      if (pass_volume_test && eps1 >= vmin) {  // equality fails
        vev_stop(eps, vmin, r0, tol, err, maxi, passes, hood, -big);
        return;
      }
      if (zor::value_range(p, shape).smin == 0.0) {
        vev_stop(eps, pass_volume_test ? vmin : 0.0, 0.0, tol, err, maxi, passes, hood, -big);
        return;
      }
      gm = zor::geometric_mean(p, shape);
      zor::scale_by_reciprocal(p, gm, shape);
      const zor::ValueRange range = zor::value_range(p, shape);
      const double r = plain_pass_ratio ? range.ratio() : range.ratio_plus_one();
      if (e2 > r) {  // strict: equality passes
        vev_stop(eps, vmin, r, tol, err, maxi, passes, hood, -big);
        return;
      }
      last_ratio = r;
      if (r < smallest_ratio) smallest_ratio = r;
      err = orient::pass_change(p, shape0, shape, g, scale, w);
      if (tolerance > err || passes >= limit) break;  // strict convergence test
    }
  }

  zor::blas::copy(p, shape, 1, shape0, 1);
  zor::square_root_in_place(p, shape);
  if (!equal) zor::blas::scal(g, 1.0 / n, pro, 1);

  for (int k = 0; k < g; ++k) {
    const double c = (std::log(scale[k]) + zor::L2PI) * p;
    orient::store_terms(X, M.col(k), orient::slice(O, p, k).data, shape, scale[k], c,
                        equal ? nullptr : &pro[k], w, Z.col(k));
  }
  for (int k = 0; k < g; ++k)
    zor::scale_orientation_rows(p, orient::slice(O, p, k).data, shape, scale[k]);
  form_covariances(x, n, p, g, O);

  double loglik = log_likelihood_start(equal, n, with_noise ? g + 1 : g);
  for (int i = 0; i < n; ++i) {
    double t = noise_term;
    for (int k = 0; k < g; ++k) t += Z(i, k);
    loglik += std::log(t);  // rows of z stay unnormalised
  }
  *hood = loglik;
  // With noise and estimated proportions the smallest ratio met is reported.
  const double reported_ratio = (with_noise && !equal) ? smallest_ratio : last_ratio;
  vev_stop(eps, vmin, reported_ratio, tol, err, maxi, passes, hood, loglik);
}

}  // namespace

// mseev_: M-step of eev (one volume and shape, an orientation per
//   component) from weights z, and the log-likelihood under the result.
//   x     (in/out) n by p data; on success rows 1..p (leading dimension n)
//                  hold component G's covariance; untouched on failure and
//                  whenever n < p.
//   z     (in/out) n by G weights; on success z(i,k) := lambda times the
//                  squared Mahalanobis distance of x_i from component k.
//   G     (in/out) |G| stored before the first component; G < 0: equal
//                  proportions, pro untouched.
//   eps   (in/out) in: volume bound, bound on the squared shape ratio
//                  (negatives and NaN read as 0); out (lambda, r^2), r =
//                  min/(max + 1) of sqrt(A_j).
//   shape (out)    p: sqrt(A_j), decreasing, squares multiplying to 1.
//   s, w  (work)   p; max(lwork, p). lwork: dgesvd workspace length.
//   hood  (out)    log-likelihood, or: +-TINY (a dgesvd failure, after all
//                  components; eps unchanged), BIG with eps = (0, 0) (a zero
//                  pooled eigenvalue), BIG with eps = (lambda, BIG)
//                  (lambda <= bound), -BIG with eps = (lambda, r^2) (r at or
//                  below the bound). z and x are untouched on failure.
//   mu, O, pro (out) means; slice k the covariance Sigma_k (V_k^T after a
//                  degeneracy failure); proportions n_k / n.
//   Differs from msneev_: the volume divides by n; no noise column.
void mseev_(double* x, double* z, const int* n, const int* p, int* G, double* eps, double* shape,
            double* s, double* w, const int* lwork, double* hood, double* mu, double* O,
            double* pro) noexcept {
  eev_mstep<Noise::without>(x, z, *n, *p, G, eps, shape, s, w, *lwork, hood, mu, O, pro, 0.0);
}

// msneev_: mseev_ with a uniform noise component of density Vinv (column
//   G+1 of z, entry G+1 of pro).
//   Differs from mseev_: lambda divides by the Gaussian weight total
//   n_1 + ... + n_G; with estimated proportions pro(G+1) := mean of column
//   G+1 (written even on failure) and the noise term is pro(G+1) Vinv,
//   Vinv alone with equal proportions (constant -n log(G+1)); column G+1 of
//   z is not changed.
void msneev_(double* x, double* z, const int* n, const int* p, int* G, double* eps, double* shape,
             double* s, double* w, const int* lwork, double* hood, double* mu, double* O,
             double* pro, const double* Vinv) noexcept {
  eev_mstep<Noise::with>(x, z, *n, *p, G, eps, shape, s, w, *lwork, hood, mu, O, pro, *Vinv);
}

// msvev_: M-step of vev (a volume per component, one shape, an orientation
//   per component), the volumes and shape by a fixed-point iteration started
//   from the eev estimate, and the log-likelihood under the result.
//   x, G, mu  as mseev_ (x scratch on success when n >= p).
//   z     (in/out) n by G weights; on success the weighted densities
//                  pro(k) N(x_i; mu_k, Sigma_k) (not normalised).
//   eps   (in/out) in: volume bound, ratio bound (unsquared; negatives and
//                  NaN read as 0); out: smallest volume of the last pass
//                  (lambda0 with none) and the ratio of the last pass (r0).
//   tol   (in/out) in: tolerance of the passes (stop when tol > change);
//                  out: last change (BIG when no pass completed).
//   maxi  (in/out) in: largest number of passes; out: passes made.
//   scale, shape, shape0, omega (out) volumes; sqrt(A_j); A_j; eigenvalues
//                  of W_k by column.
//   w     (work)   max(lwork, 2p, G). lwork: dgesvd workspace length.
//   hood  (out)    log-likelihood, +-TINY after a dgesvd failure (eps =
//                  (BIG, BIG)), or -BIG for every degeneracy: zero pooled
//                  eigenvalue (0, 0), lambda0 <= bound (lambda0, 0),
//                  r0 <= bound (lambda0, r0); in a pass: smallest volume <=
//                  bound (vmin, r0), zero shape sum (vmin, 0), r < bound
//                  (vmin, r). z and x untouched on failure.
//   O     (out)    slice k: Sigma_k on success, V_k^T after a degeneracy.
//   pro   (out)    n_k / n on success with estimated proportions and after
//                  a dgesvd failure; the weight totals n_k otherwise.
//   Ratios: r0 = min/max of A; a pass: min/(max + 1) of A, or min/max with
//   equal proportions.
//   Differs from msnvev_: the pass volume test (estimated proportions only);
//   the pass ratio min/max with equal proportions; lambda0 and the
//   volumes per weight n; no noise column.
void msvev_(double* x, double* z, const int* n, const int* p, int* G, double* eps, double* tol,
            int* maxi, double* scale, double* shape, double* shape0, double* omega, double* w,
            const int* lwork, double* hood, double* mu, double* O, double* pro) noexcept {
  vev_mstep<Noise::without>(x, z, *n, *p, G, eps, tol, maxi, scale, shape, shape0, omega, w,
                            *lwork, hood, mu, O, pro, 0.0);
}

// msnvev_: msvev_ with a uniform noise component of density Vinv (column
//   G+1 of z, entry G+1 of pro; pro(G+1) := mean of column G+1 on every
//   return with estimated proportions; column G+1 of z not changed).
//   Differs from msvev_: no volume test in the passes, and a zero shape sum
//   in a pass reports eps = (0, 0); the pass ratio is min/(max + 1) in both
//   modes, and the initial ratio too with equal proportions; with estimated
//   proportions eps(2) on success is the smallest ratio met (r0 and every
//   pass); rows start at the noise term pro(G+1) Vinv (Vinv, and constant
//   -n log(G+1), with equal proportions).
void msnvev_(double* x, double* z, const int* n, const int* p, int* G, double* eps, double* tol,
             int* maxi, double* scale, double* shape, double* shape0, double* omega, double* w,
             const int* lwork, double* hood, double* mu, double* O, double* pro,
             const double* Vinv) noexcept {
  vev_mstep<Noise::with>(x, z, *n, *p, G, eps, tol, maxi, scale, shape, shape0, omega, w, *lwork,
                         hood, mu, O, pro, *Vinv);
}
