/*
 * zor: model-based clustering with finite mixtures of multivariate Gaussians.
 *
 * The whole exported interface. Every routine has C linkage and a Fortran
 * calling convention: lower-case name with one trailing underscore, every
 * argument by address, 32-bit int, double, column-major arrays (x is n by p
 * with leading dimension n), 1-based index values. The caller owns all
 * storage, work arrays included; no routine allocates, checks its sizes
 * (except where a comment below says so), or stops the process. Failures are
 * reported through output values (BIG, -BIG, +-TINY, +-2^-53 in hood, an EM
 * stop visible in eps, LAPACK's INFO).
 *
 * BIG = d1mach(2), TINY = d1mach(1). G < 0 on entry asks for equal mixing
 * proportions and is replaced by |G|. Noise variants (a letter n after the
 * family) add a uniform component of density Vinv as column G+1 of z and
 * entry G+1 of pro.
 *
 * The host supplies d1mach_ and intpr_ (R does; libzorhost provides them for
 * programs without R).
 */
#ifndef ZOR_H
#define ZOR_H

#if defined(__GNUC__)
#define ZOR_API __attribute__((visibility("default")))
#else
#define ZOR_API
#endif

#ifdef __cplusplus
#define ZOR_NOEXCEPT noexcept
extern "C" {
#else
#define ZOR_NOEXCEPT
#endif

/* ------------------------------------------------------------------------
 * Records (Fortran common blocks), zero at load.
 * ------------------------------------------------------------------------ */

/* BIG, stored by hceee_, hcvvv_, likeee_, likvvv_, likefv_, likvfv_ at their
 * start; read by det2zr_, detzr2_ and vvvtij_. */
typedef struct {
  double big;
} zor_machine_record;

/* Written by hcvvv_ at its start for vvvtij_: beta, alpha (raised to at
 * least the machine epsilon) and log(alpha * beta), the term of a singleton. */
typedef struct {
  double beta;
  double alpha;
  double log_alpha_beta;
} zor_vvv_record;

ZOR_API extern zor_machine_record zormch_;
ZOR_API extern zor_vvv_record vvvzor_;

/* ------------------------------------------------------------------------
 * Triangular factors, ranges, packed pair tables, centring.
 * ------------------------------------------------------------------------ */

/* 2 sum log|s R(j,j)|, or -BIG (from zormch_) at the first zero. */
ZOR_API double det2zr_(const int* n, const double* R, const double* s) ZOR_NOEXCEPT;
/* 2 sum log|R(j,j)|, or -BIG (from zormch_) at the first zero. */
ZOR_API double detzr2_(const int* n, const double* R) ZOR_NOEXCEPT;
/* vmin, vmax := smallest and largest |v(1 + k inc)|, k < n; reads v(1) always. */
ZOR_API void drnge_(const int* n, const double* v, const int* inc, double* vmin,
                    double* vmax) ZOR_NOEXCEPT;
/* Adds row v (destroyed) to the m-column factor R (leading dimension ldr) of a
 * group that, with v, has l-1 rows; Givens rotations. Does nothing when m < 1. */
ZOR_API void zorrup_(const int* l, const int* m, double* v, double* R,
                     const int* ldr) ZOR_NOEXCEPT;
/* Exchanges the packed-table entries of objects i < j with partners r < j. */
ZOR_API void zorswp_(const int* i, const int* j, double* d) ZOR_NOEXCEPT;
/* Copies object j's packed-table entries onto object i's (i < j, partners r < j). */
ZOR_API void zorcpy_(const int* i, const int* j, double* d) ZOR_NOEXCEPT;
/* Column means into xbar, x centred in place, ss := total sum of squares. */
ZOR_API void zortrw_(double* x, const int* n, const int* p, double* xbar,
                     double* ss) ZOR_NOEXCEPT;

/* Ranges of the data along the eigenvectors of its scatter matrix (ascending
 * eigenvalue order) into v; eigenvectors into A; x centred. Overwrites v, A,
 * S, w, iwork, x; lwork/liwork return LAPACK's optimal lengths (liwork = -1
 * after the dsyevx fallback); info is LAPACK's status. Needs lwork >=
 * max(n, 1 + 6p + 2p^2), liwork >= 3 + 6p. */
ZOR_API void zorvol_(double* x, const int* n, const int* p, double* v, double* A, double* S,
                     double* w, int* lwork, int* iwork, int* liwork, int* info) ZOR_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Spherical models ei, vi: E-steps. hood: in the variance floor, out the
 * log-likelihood or BIG. Overwrite z, hood, and G when G < 0.
 * ------------------------------------------------------------------------ */

ZOR_API void esei_(const double* x, const double* mu, const double* sigsq, const double* pro,
                   const int* n, const int* p, int* G, double* z, double* hood) ZOR_NOEXCEPT;
ZOR_API void esvi_(const double* x, const double* mu, const double* sigsq, const double* pro,
                   const int* n, const int* p, int* G, double* z, double* hood) ZOR_NOEXCEPT;
ZOR_API void esnei_(const double* x, const double* mu, const double* sigsq, const double* pro,
                    const int* n, const int* p, int* G, double* z, double* hood,
                    const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void esnvi_(const double* x, const double* mu, const double* sigsq, const double* pro,
                    const int* n, const int* p, int* G, double* z, double* hood,
                    const double* Vinv) ZOR_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Spherical models: M-steps, EM, single-component fits.
 * ------------------------------------------------------------------------ */

/* (spherical M-steps, EM and single-component fits go here) */


/* ------------------------------------------------------------------------
 * Ellipsoidal models eee, vvv: E-steps, M-steps, EM.
 * ------------------------------------------------------------------------ */

/* (eee/vvv routines go here) */


/* ------------------------------------------------------------------------
 * Equal-shape, varying-orientation models eev, vev: E-steps, M-steps, EM.
 * ------------------------------------------------------------------------ */

/* (eev/vev routines go here) */


/* ------------------------------------------------------------------------
 * Hierarchical agglomeration: ei, vi, eee.
 * ------------------------------------------------------------------------ */

/* (hcei_, hcvi_, hceee_ go here) */


/* ------------------------------------------------------------------------
 * Hierarchical agglomeration: vvv, efv, vfv.
 * ------------------------------------------------------------------------ */

/* (hcvvv_, vvvtij_, hcefv_, hcvfv_ go here) */


/* ------------------------------------------------------------------------
 * Classification log-likelihood along a merge sequence.
 * ------------------------------------------------------------------------ */

/* (lik routines go here) */


#ifdef __cplusplus
}
#endif

#endif /* ZOR_H */
