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
 * proportions and is replaced by |G|; G = INT_MIN, whose |G| is no int, is
 * replaced by 0 (no Gaussian component). Noise variants (a letter n after the
 * family) add a uniform component of density Vinv as column G+1 of z and
 * entry G+1 of pro.
 *
 * Routines that take a workspace length lwork for dgesvd treat lwork < 1 as
 * a workspace too small (dgesvd's INFO = -13, reported as each routine
 * reports an illegal argument); none performs a workspace-size query. A
 * matrix with a NaN or an infinity handed to dgesvd is reported as a
 * decomposition that did not converge (INFO = its smaller dimension).
 * svdlwk_ gives the length the R and Python packages pass to all of them,
 * max(64, 5p + 64, p^2 + 8p) for p variables: a fixed formula rather than
 * LAPACK's answer, so that every caller hands dgesvd the same length
 * whatever LAPACK is installed (its blocking, and so the last bits of its
 * results, may depend on the length).
 *
 * The host supplies d1mach_ and intpr_ (R does; libzorhost provides them for
 * programs without R).
 *
 * Threads. By default no routine creates a thread. A caller asks for
 * threads inside a call with the environment variable ZOR_THREADS = T (an
 * integer 1..64; unset, empty, or anything else means one thread), read at
 * every call, so the choice is the caller's and nothing is kept between
 * calls: every routine stays reentrant. ZOR_THREAD_ROWS = R (default 4096)
 * is the fewest rows a thread is given: a call on n rows uses at most
 * min(T, n / R) threads, one thread when that is below 2. Results are the
 * same bits for every T: only independent work is shared (rows of an E-step
 * or of a row pass, the components of a per-component M-step), and every
 * sum whose order is fixed is formed in that order on the caller's thread.
 * Where threads are used: the row passes of the E-steps, M-steps and EM
 * of ei, vi, eee, vvv and the diagonal models and of the eev and vev EM;
 * the components of the vvv M-steps and EM, of the diagonal models' and the
 * vi EM's M-steps, and of the eev/vev EM's factor loop; the row passes and
 * the components' scatter matrices of eve, vee, vve, evv. The log-space
 * routines (les*_, lme*_) share their row passes and component loops in
 * the same way. In hcei_ and hcvi_ the pairs of the initial table of costs
 * are shared (each pair counting as a row for ZOR_THREAD_ROWS), and the
 * cheapest pair taken from the threads' parts in table order; the stages
 * run on one thread. The threads are created for one parallel
 * stretch of a call and joined before it returns; each has a stack of its
 * own (mapped by the system's thread library at creation, with the scratch
 * the thread needs plus 8 MB, touched only as used), and signals blocked.
 * Set the variables before starting threads of your own that call the
 * library (the environment is not safe to change while another thread
 * reads it). When the system refuses a thread the call uses fewer; the
 * results do not change.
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

/* lwork := max(64, 5p + 64, p^2 + 8p) (p < 0 counts as 0; INT_MAX when that
 * is no int): a dgesvd workspace length for the routines that take lwork. */
ZOR_API void svdlwk_(const int* p, int* lwork) ZOR_NOEXCEPT;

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
 * after the dsyevx fallback); info is LAPACK's status (dsyevd's when the
 * scatter matrix is not finite: no fallback then). Needs lwork >=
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

/* M-steps. hood in: a bound eps (a NaN counts as 0), out: the log-likelihood
 * at the new parameters or BIG. Overwrite z (see each), G (|G|, first), mu,
 * sigsq, pro (1..G only when G >= 0 on entry), hood; rows of z are not
 * normalised. Except in msnei_: eps >= 0 fails (BIG) when a variance falls
 * to eps; eps < 0 never fails, the densities use variances floored at |eps|
 * and the unfloored ones are returned. */
/* ei: sigsq = sum z d / (n p); z out: squared distances d(i,k). */
ZOR_API void msei_(const double* x, double* z, const int* n, const int* p, int* G, double* hood,
                   double* mu, double* sigsq, double* pro) ZOR_NOEXCEPT;
/* vi: sigsq(k) = (sum_i z d / s_k) / p; BIG when eps >= min_k sigsq(k); z out:
 * pro-weighted terms, distances in columns reached after the running minimum
 * fell to eps. */
ZOR_API void msvi_(const double* x, double* z, const int* n, const int* p, int* G, double* hood,
                   double* mu, double* sigsq, double* pro) ZOR_NOEXCEPT;
/* ei with noise column G+1: sigsq = sum z d / (p S), S the Gaussian weight;
 * floor |eps|: BIG at sigsq <= |eps| when G >= 0, sigsq := |eps| stored when
 * G < 0; writes pro(G+1); z out: terms and noise term (distances on failure,
 * column G+1 kept). */
ZOR_API void msnei_(const double* x, double* z, const int* n, const int* p, int* G,
                    double* hood, double* mu, double* sigsq, double* pro,
                    const double* Vinv) ZOR_NOEXCEPT;
/* vi with noise column G+1: as msvi_; writes pro(G+1) and column G+1 on
 * success only. */
ZOR_API void msnvi_(const double* x, double* z, const int* n, const int* p, int* G,
                    double* hood, double* mu, double* sigsq, double* pro,
                    const double* Vinv) ZOR_NOEXCEPT;

/* EM. maxi < 1: nothing written. Otherwise overwrite z (probabilities of the
 * last completed E-step; kept as they were on a degeneracy stop), G (|G|),
 * tol (clamped at 0 and written back; out the last relative change, or the
 * clamped entry value when the first M-step stops), maxi (iterations
 * performed), eps (the variance measure of the last M-step: a stop by
 * degeneracy returns it <= the entry floor), mu (p: the mean of component G
 * of the last M-step). w (n by G) is work for the stopping mode only. A NaN
 * eps counts as 0. The convergence measure omits -n log G with G < 0. */
/* ei: eps clamped at 0 and written back; eps > 0 stops when sigsq <= eps;
 * eps = 0 no test; pro (G) out when G >= 0. */
ZOR_API void meei_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
                   double* tol, int* maxi, double* w, double* mu, double* pro) ZOR_NOEXCEPT;
/* vi: eps > 0 stops when min_k sigsq(k) <= eps; eps <= 0 floors at -eps
 * (written back), never stops; eps out min_k sigsq(k) unfloored. */
ZOR_API void mevi_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
                   double* tol, int* maxi, double* w, double* mu) ZOR_NOEXCEPT;
/* ei with noise column G+1: eps >= 0 stops when sigsq <= eps; eps < 0 floors
 * at -eps (written back); eps out sigsq after the floor; pro(1..G) out when
 * G >= 0, pro(G+1) never written. */
ZOR_API void menei_(const double* x, double* z, const int* n, const int* p, int* G,
                    double* eps, double* tol, int* maxi, double* w, double* mu, double* pro,
                    const double* Vinv) ZOR_NOEXCEPT;
/* vi with noise column G+1: modes and eps as mevi_. */
ZOR_API void menvi_(const double* x, double* z, const int* n, const int* p, int* G,
                    double* eps, double* tol, int* maxi, double* w, double* mu,
                    const double* Vinv) ZOR_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Log-space E-steps and EM (prefix l): every routine of this section takes
 * the arguments of the routine named without the l, checks and fails as it
 * does and writes back what it writes back; they differ in the arithmetic of
 * the terms only. Each term is kept as its logarithm and each row is shifted
 * by its largest log-term (the noise term's included) before the
 * exponentials are summed, so that hood = sum_i (m_i + log s_i) and
 * z(i,k) = exp(l(i,k) - m_i) / s_i are finite for every finite row however
 * far it lies from every component (the siblings give hood = -inf, z NaN)
 * or however concentrated the components are (the siblings overflow). Where
 * a sibling neither underflows nor overflows, both agree to rounding. Where
 * a sibling leaves unnormalised terms in z (or in w, dens) these hold
 * log-terms. Spherical models.
 * ------------------------------------------------------------------------ */

/* Differs from esei_, esnei_, esvi_, esnvi_: log-space terms and row pass. */
ZOR_API void lesei_(const double* x, const double* mu, const double* sigsq, const double* pro,
                    const int* n, const int* p, int* G, double* z, double* hood) ZOR_NOEXCEPT;
ZOR_API void lesvi_(const double* x, const double* mu, const double* sigsq, const double* pro,
                    const int* n, const int* p, int* G, double* z, double* hood) ZOR_NOEXCEPT;
ZOR_API void lesnei_(const double* x, const double* mu, const double* sigsq, const double* pro,
                     const int* n, const int* p, int* G, double* z, double* hood,
                     const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void lesnvi_(const double* x, const double* mu, const double* sigsq, const double* pro,
                     const int* n, const int* p, int* G, double* z, double* hood,
                     const double* Vinv) ZOR_NOEXCEPT;
/* Differs from meei_, mevi_, menei_, menvi_: the E-steps in log space. */
ZOR_API void lmeei_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
                    double* tol, int* maxi, double* w, double* mu, double* pro) ZOR_NOEXCEPT;
ZOR_API void lmevi_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
                    double* tol, int* maxi, double* w, double* mu) ZOR_NOEXCEPT;
ZOR_API void lmenei_(const double* x, double* z, const int* n, const int* p, int* G,
                     double* eps, double* tol, int* maxi, double* w, double* mu, double* pro,
                     const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void lmenvi_(const double* x, double* z, const int* n, const int* p, int* G,
                     double* eps, double* tol, int* maxi, double* w, double* mu,
                     const double* Vinv) ZOR_NOEXCEPT;

/* Single-component fits; x is centred in place and its rows then hold the
 * Givens rotation values of the factor (onexxx_, onexev_). */
/* Spherical: mu, sigsq, hood (BIG when sigsq = 0). */
ZOR_API void onexi_(double* x, const int* n, const int* p, double* mu, double* sigsq,
                    double* hood) ZOR_NOEXCEPT;
/* Unrestricted: mu, Sigma (the covariance), hood (BIG at a zero factor
 * diagonal), rc = (min/(max+1))^2 of the factor's |diagonal|. When n >= p the
 * leading p-by-p block of x also receives the covariance; when n < p it does
 * not fit there and the covariance is formed in Sigma directly. */
ZOR_API void onexxx_(double* x, const int* n, const int* p, double* mu, double* Sigma,
                     double* hood, double* rc) ZOR_NOEXCEPT;
/* Volume, shape, orientation: shape (square roots of the shape values,
 * decreasing), mu, O (the covariance), hood (TINY/-TINY when dgesvd's info
 * > 0/< 0, BIG at a zero eigenvalue; early return), rc = min/(max+1) of the
 * scatter's eigenvalues; w, lwork: dgesvd's workspace. When n >= p the
 * leading p-by-p block of x also receives the covariance; when n < p the
 * covariance is formed in O directly, using x(1..p) as scratch. */
ZOR_API void onexev_(double* x, const int* n, const int* p, double* shape, double* w,
                     const int* lwork, double* mu, double* O, double* hood,
                     double* rc) ZOR_NOEXCEPT;


/* ------------------------------------------------------------------------
 * Ellipsoidal models eee, vvv: E-steps, M-steps, EM.
 * ------------------------------------------------------------------------ */

/* E-steps. Factor Sigma (each slice for vvv) in place by Cholesky (lower
 * triangle) and overwrite z with conditional probabilities, hood with the
 * log-likelihood. hood in: eps, failure when sqrt(eps) >= smin/(smax+1) of
 * the factor's |diagonal|. hood out on failure: TINY (not positive definite),
 * -TINY (illegal argument), BIG (ill-conditioned). */
/* eee: w(1:2) := smin, smax on success; on failure z, w, G untouched. */
ZOR_API void eseee_(const double* x, const double* mu, double* Sigma, const double* pro,
                    const int* n, const int* p, int* G, double* w, double* z,
                    double* hood) ZOR_NOEXCEPT;
/* eee with noise column G+1 (density Vinv); as eseee_. */
ZOR_API void esneee_(const double* x, const double* mu, double* Sigma, const double* pro,
                     const int* n, const int* p, int* G, double* w, double* z, double* hood,
                     const double* Vinv) ZOR_NOEXCEPT;
/* vvv: |G| written at entry; a negative eps disables the test; on failure at
 * slice k, columns 1..k-1 of z hold unnormalised terms. */
ZOR_API void esvvv_(const double* x, const double* mu, double* Sigma, const double* pro,
                    const int* n, const int* p, int* G, double* w, double* z,
                    double* hood) ZOR_NOEXCEPT;
/* vvv with noise column G+1; a negative eps counts as 0; otherwise as esvvv_. */
ZOR_API void esnvvv_(const double* x, const double* mu, double* Sigma, const double* pro,
                     const int* n, const int* p, int* G, double* w, double* z, double* hood,
                     const double* Vinv) ZOR_NOEXCEPT;

/* M-steps. Overwrite G (|G|), eps, hood, mu, Sigma, pro (unless G < 0), z
 * (weighted densities, not normalised) and, when n >= p, the leading p-by-p
 * block of x (a copy of the last covariance formed). When n < p that block
 * does not fit: the covariance is formed in Sigma itself and x is untouched.
 * eps in: >= 0 checking mode (failure, hood = BIG, when sqrt(eps) >= the
 * conditioning ratio r), < 0 regularising mode (the diagonal of the factor is
 * shifted to raise r to sqrt(-eps)); eps out: r^2 before any shift. On
 * failure Sigma holds the factor U (Sigma = U^T U) in its upper triangle. */
/* eee, covariance pooled over components and scaled by 1/n; the returned
 * Sigma is that of the unshifted factor. */
ZOR_API void mseee_(double* x, double* z, const int* n, const int* p, int* G, double* eps,
                    double* w, double* hood, double* mu, double* Sigma,
                    double* pro) ZOR_NOEXCEPT;
/* eee with noise column G+1: scaled by 1/(total Gaussian weight); writes
 * pro(G+1); the returned Sigma is that of the shifted factor. */
ZOR_API void msneee_(double* x, double* z, const int* n, const int* p, int* G, double* eps,
                     double* w, double* hood, double* mu, double* Sigma, double* pro,
                     const double* Vinv) ZOR_NOEXCEPT;
/* vvv, one factor per slice of Sigma scaled by 1/s_k; eps out: the smallest
 * r_k squared; on failure only the passing components' columns of z hold
 * densities. A NaN eps disables the test, as in mseee_. */
ZOR_API void msvvv_(double* x, double* z, const int* n, const int* p, int* G, double* eps,
                    double* w, double* hood, double* mu, double* Sigma,
                    double* pro) ZOR_NOEXCEPT;
/* vvv with noise column G+1; writes pro(G+1); a shifted factor stays shifted. */
ZOR_API void msnvvv_(double* x, double* z, const int* n, const int* p, int* G, double* eps,
                     double* w, double* hood, double* mu, double* Sigma, double* pro,
                     const double* Vinv) ZOR_NOEXCEPT;

/* EM. Overwrite z (last E-step), G (|G|), tol (clamped at 0, then the last
 * relative change; the clamped entry value when the first M-step fails its
 * check), maxi (iterations performed), eps (a squared conditioning ratio:
 * stop by failure when it returns <= its entry value). maxi < 1: nothing
 * written. eps < 0 regularising mode (mevvv_: eps <= 0), else checking mode. */
/* eee: eps out the smallest r^2 of all M-steps; mu, pro and the factor U of
 * the last M-step (upper triangle of Sigma, shifted if it was) returned. */
ZOR_API void meeee_(const double* x, double* z, const int* n, const int* p, int* G,
                    double* eps, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* w) ZOR_NOEXCEPT;
/* eee with noise: eps out r^2 of the last M-step; pro(G+1) not written. */
ZOR_API void meneee_(const double* x, double* z, const int* n, const int* p, int* G,
                     double* eps, double* tol, int* maxi, double* mu, double* Sigma,
                     double* pro, double* w, const double* Vinv) ZOR_NOEXCEPT;
/* vvv: regularising for eps <= 0; eps out the smallest r_k^2 of the last
 * M-step; dens (n by G), mk (p), U (p by p), w (p) are scratch. */
ZOR_API void mevvv_(const double* x, double* z, const int* n, const int* p, int* G,
                    double* eps, double* tol, int* maxi, double* dens, double* mk, double* U,
                    double* w) ZOR_NOEXCEPT;
/* vvv with noise: eps out the smallest r_k^2 of all M-steps. */
ZOR_API void menvvv_(const double* x, double* z, const int* n, const int* p, int* G,
                     double* eps, double* tol, int* maxi, double* dens, double* mk, double* U,
                     double* w, const double* Vinv) ZOR_NOEXCEPT;


/* ------------------------------------------------------------------------
 * Log-space E-steps and EM (prefix l): every routine of this section takes
 * the arguments of the routine named without the l, checks and fails as it
 * does and writes back what it writes back; they differ in the arithmetic of
 * the terms only. Each term is kept as its logarithm and each row is shifted
 * by its largest log-term (the noise term's included) before the
 * exponentials are summed, so that hood = sum_i (m_i + log s_i) and
 * z(i,k) = exp(l(i,k) - m_i) / s_i are finite for every finite row however
 * far it lies from every component (the siblings give hood = -inf, z NaN)
 * or however concentrated the components are (the siblings overflow). Where
 * a sibling neither underflows nor overflows, both agree to rounding. Where
 * a sibling leaves unnormalised terms in z (or in w, dens) these hold
 * log-terms. Ellipsoidal models.
 * ------------------------------------------------------------------------ */

/* Differs from eseee_, esneee_, esvvv_, esnvvv_: log-space terms and row pass. */
ZOR_API void leseee_(const double* x, const double* mu, double* Sigma, const double* pro,
                     const int* n, const int* p, int* G, double* w, double* z,
                     double* hood) ZOR_NOEXCEPT;
ZOR_API void lesneee_(const double* x, const double* mu, double* Sigma, const double* pro,
                      const int* n, const int* p, int* G, double* w, double* z, double* hood,
                      const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void lesvvv_(const double* x, const double* mu, double* Sigma, const double* pro,
                     const int* n, const int* p, int* G, double* w, double* z,
                     double* hood) ZOR_NOEXCEPT;
ZOR_API void lesnvvv_(const double* x, const double* mu, double* Sigma, const double* pro,
                      const int* n, const int* p, int* G, double* w, double* z, double* hood,
                      const double* Vinv) ZOR_NOEXCEPT;
/* Differs from meeee_, meneee_, mevvv_, menvvv_: the E-steps in log space. */
ZOR_API void lmeeee_(const double* x, double* z, const int* n, const int* p, int* G,
                     double* eps, double* tol, int* maxi, double* mu, double* Sigma,
                     double* pro, double* w) ZOR_NOEXCEPT;
ZOR_API void lmeneee_(const double* x, double* z, const int* n, const int* p, int* G,
                      double* eps, double* tol, int* maxi, double* mu, double* Sigma,
                      double* pro, double* w, const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void lmevvv_(const double* x, double* z, const int* n, const int* p, int* G,
                     double* eps, double* tol, int* maxi, double* dens, double* mk, double* U,
                     double* w) ZOR_NOEXCEPT;
ZOR_API void lmenvvv_(const double* x, double* z, const int* n, const int* p, int* G,
                      double* eps, double* tol, int* maxi, double* dens, double* mk, double* U,
                      double* w, const double* Vinv) ZOR_NOEXCEPT;


/* ------------------------------------------------------------------------
 * Equal-shape, varying-orientation models eev, vev: E-steps, M-steps, EM.
 * ------------------------------------------------------------------------ */

/* E-step of eev and vev from full covariances (dpotrf, then dgesvd of the
 * factor). eps: in (volume bound, bound on squared ratio), out (smallest
 * volume, squared smallest ratio). Overwrites mu (scaled singular values),
 * Sigma (V^T with the volume in element (1,1)), z, hood, eps, s, w. */
ZOR_API void esxev_(const double* x, double* mu, double* Sigma, const double* pro, const int* n,
                    const int* p, int* G, double* eps, double* s, double* w, const int* lwork,
                    double* z, double* hood) ZOR_NOEXCEPT;
/* esxev_ with a noise column G+1 in z (density Vinv). */
ZOR_API void esnxev_(const double* x, double* mu, double* Sigma, const double* pro, const int* n,
                     const int* p, int* G, double* eps, double* s, double* w, const int* lwork,
                     double* z, double* hood, const double* Vinv) ZOR_NOEXCEPT;
/* M-step of eev and its log-likelihood in hood. Overwrites z (scaled
 * distances), eps, shape, mu, O (covariances), pro, hood, and on success
 * rows 1..p of x as scratch; when n < p the covariances are formed in O
 * itself and x is left untouched. */
ZOR_API void mseev_(double* x, double* z, const int* n, const int* p, int* G, double* eps,
                    double* shape, double* s, double* w, const int* lwork, double* hood,
                    double* mu, double* O, double* pro) ZOR_NOEXCEPT;
/* mseev_ with a noise column G+1 (density Vinv); writes pro(G+1). */
ZOR_API void msneev_(double* x, double* z, const int* n, const int* p, int* G, double* eps,
                     double* shape, double* s, double* w, const int* lwork, double* hood,
                     double* mu, double* O, double* pro, const double* Vinv) ZOR_NOEXCEPT;
/* M-step of vev: volumes and shape by inner passes (tol, maxi in-out), then
 * weighted densities in z and the log-likelihood in hood. Overwrites z, eps,
 * tol, maxi, scale, shape, shape0, omega, mu, O, pro, hood, and rows 1..p of
 * x on success (x untouched when n < p, as mseev_). */
ZOR_API void msvev_(double* x, double* z, const int* n, const int* p, int* G, double* eps,
                    double* tol, int* maxi, double* scale, double* shape, double* shape0,
                    double* omega, double* w, const int* lwork, double* hood, double* mu,
                    double* O, double* pro) ZOR_NOEXCEPT;
/* msvev_ with a noise column G+1 (density Vinv). */
ZOR_API void msnvev_(double* x, double* z, const int* n, const int* p, int* G, double* eps,
                     double* tol, int* maxi, double* scale, double* shape, double* shape0,
                     double* omega, double* w, const int* lwork, double* hood, double* mu,
                     double* O, double* pro, const double* Vinv) ZOR_NOEXCEPT;
/* EM for eev. Overwrites z, G, eps, tol, maxi, mu, O (V^T), pro, shape.
 * After a stop in the first M-step tol keeps max(tol, 0) and, if no ratio
 * was computed, eps(2) keeps its entry value. */
ZOR_API void meeev_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
                    double* tol, int* maxi, double* mu, double* O, double* pro, double* shape,
                    double* s, double* w, const int* lwork) ZOR_NOEXCEPT;
/* meeev_ with a noise column G+1 (density Vinv); the same entry values are
 * kept after a stop in the first M-step. */
ZOR_API void meneev_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
                     double* tol, int* maxi, double* mu, double* O, double* pro, double* shape,
                     double* s, double* w, const int* lwork, const double* Vinv) ZOR_NOEXCEPT;
/* EM for vev; tol and maxi have two entries (EM, inner passes). Overwrites
 * z, G, eps, tol, maxi, mu, O, pro, scale, shape, shape0, omega. After a
 * stop in the first M-step tol(1) keeps its entry value. */
ZOR_API void mevev_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
                    double* tol, int* maxi, double* mu, double* O, double* pro, double* scale,
                    double* shape, double* shape0, double* omega, double* w,
                    const int* lwork) ZOR_NOEXCEPT;
/* mevev_ with a noise column G+1 (density Vinv). */
ZOR_API void menvev_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
                     double* tol, int* maxi, double* mu, double* O, double* pro, double* scale,
                     double* shape, double* shape0, double* omega, double* w, const int* lwork,
                     const double* Vinv) ZOR_NOEXCEPT;


/* ------------------------------------------------------------------------
 * Log-space E-steps and EM (prefix l): every routine of this section takes
 * the arguments of the routine named without the l, checks and fails as it
 * does and writes back what it writes back; they differ in the arithmetic of
 * the terms only. Each term is kept as its logarithm and each row is shifted
 * by its largest log-term (the noise term's included) before the
 * exponentials are summed, so that hood = sum_i (m_i + log s_i) and
 * z(i,k) = exp(l(i,k) - m_i) / s_i are finite for every finite row however
 * far it lies from every component (the siblings give hood = -inf, z NaN)
 * or however concentrated the components are (the siblings overflow). Where
 * a sibling neither underflows nor overflows, both agree to rounding. Where
 * a sibling leaves unnormalised terms in z (or in w, dens) these hold
 * log-terms. Equal-shape, varying-orientation models.
 * ------------------------------------------------------------------------ */

/* Differs from esxev_, esnxev_: log-space terms and row pass. */
ZOR_API void lesxev_(const double* x, double* mu, double* Sigma, const double* pro, const int* n,
                     const int* p, int* G, double* eps, double* s, double* w, const int* lwork,
                     double* z, double* hood) ZOR_NOEXCEPT;
ZOR_API void lesnxev_(const double* x, double* mu, double* Sigma, const double* pro,
                      const int* n, const int* p, int* G, double* eps, double* s, double* w,
                      const int* lwork, double* z, double* hood, const double* Vinv) ZOR_NOEXCEPT;
/* Differs from meeev_, meneev_, mevev_, menvev_: the E-steps in log space. */
ZOR_API void lmeeev_(const double* x, double* z, const int* n, const int* p, int* G,
                     double* eps, double* tol, int* maxi, double* mu, double* O, double* pro,
                     double* shape, double* s, double* w, const int* lwork) ZOR_NOEXCEPT;
ZOR_API void lmeneev_(const double* x, double* z, const int* n, const int* p, int* G,
                      double* eps, double* tol, int* maxi, double* mu, double* O, double* pro,
                      double* shape, double* s, double* w, const int* lwork,
                      const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void lmevev_(const double* x, double* z, const int* n, const int* p, int* G,
                     double* eps, double* tol, int* maxi, double* mu, double* O, double* pro,
                     double* scale, double* shape, double* shape0, double* omega, double* w,
                     const int* lwork) ZOR_NOEXCEPT;
ZOR_API void lmenvev_(const double* x, double* z, const int* n, const int* p, int* G,
                      double* eps, double* tol, int* maxi, double* mu, double* O, double* pro,
                      double* scale, double* shape, double* shape0, double* omega, double* w,
                      const int* lwork, const double* Vinv) ZOR_NOEXCEPT;


/* ------------------------------------------------------------------------
 * Axis-aligned (diagonal) models eei, vei, evi, vvi: E-steps, M-steps, EM,
 * single-component fit. The covariance of component k is diag(sigsq(.,k)) =
 * lambda_k A_k with A_k diagonal, det A_k = 1: eei lambda, A common; vei
 * lambda_k per component, A common; evi lambda common, A_k per component;
 * vvi any diagonal per component. Every routine passes the variances as
 * sigsq, p by G (column k the diagonal of component k, the same column
 * repeated where the model shares it), the form an M-step returns and an
 * E-step takes. The degeneracy measure is the smallest variance
 * min_{j,k} sigsq(j,k) (a NaN variance does not lower it).
 * ------------------------------------------------------------------------ */

/* E-steps (one arithmetic for the four models; each takes its M-step's
 * sigsq). hood in: the variance floor (a negative or NaN floor counts as 0),
 * out: the log-likelihood, or BIG when some sigsq(j,k) <= floor. G := |G|
 * first; on failure z is untouched. Overwrite z, hood, G. */
ZOR_API void eseei_(const double* x, const double* mu, const double* sigsq, const double* pro,
                    const int* n, const int* p, int* G, double* z, double* hood) ZOR_NOEXCEPT;
ZOR_API void esvei_(const double* x, const double* mu, const double* sigsq, const double* pro,
                    const int* n, const int* p, int* G, double* z, double* hood) ZOR_NOEXCEPT;
ZOR_API void esevi_(const double* x, const double* mu, const double* sigsq, const double* pro,
                    const int* n, const int* p, int* G, double* z, double* hood) ZOR_NOEXCEPT;
ZOR_API void esvvi_(const double* x, const double* mu, const double* sigsq, const double* pro,
                    const int* n, const int* p, int* G, double* z, double* hood) ZOR_NOEXCEPT;
/* With noise column G+1 of z and entry G+1 of pro (density Vinv). */
ZOR_API void esneei_(const double* x, const double* mu, const double* sigsq, const double* pro,
                     const int* n, const int* p, int* G, double* z, double* hood,
                     const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void esnvei_(const double* x, const double* mu, const double* sigsq, const double* pro,
                     const int* n, const int* p, int* G, double* z, double* hood,
                     const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void esnevi_(const double* x, const double* mu, const double* sigsq, const double* pro,
                     const int* n, const int* p, int* G, double* z, double* hood,
                     const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void esnvvi_(const double* x, const double* mu, const double* sigsq, const double* pro,
                     const int* n, const int* p, int* G, double* z, double* hood,
                     const double* Vinv) ZOR_NOEXCEPT;

/* M-steps. s_k = sum_i z(i,k), mu_k the weighted mean, W(j,k) = sum_i z(i,k)
 * (x(i,j) - mu(j,k))^2, S = sum_k s_k; vvi sigsq(j,k) = W(j,k)/s_k; eei
 * sigsq(j,.) = sum_k W(j,k)/S; evi sigsq(.,k) = lambda W(.,k)/d_k with d_k
 * the geometric mean of W(.,k) and lambda = sum_k d_k / S; vei by the inner
 * iteration below. evi: a d_k = 0 from a zero W(j,k) in some but not all j
 * gives component k zero variances (the likelihood is unbounded there); a
 * component with W(.,k) = 0 in every j (its weight on one point) has d_k = 0
 * in lambda and, its shape not being determined by the likelihood, the shape
 * of the pooled scatter: sigsq(j,k) = lambda B(j)/b, B(j) = sum_k W(j,k), b
 * the geometric mean of B (zero variances when b = 0). hood in: eps
 * (a NaN counts as 0), out: the log-likelihood at the new parameters or BIG.
 * eps >= 0: BIG when the smallest variance is <= eps; eps < 0 never fails,
 * the densities use every variance floored at -eps and sigsq returns them
 * unfloored. Overwrite G (|G|, first), mu (p by G), sigsq, pro (1..G: s_k/n,
 * also when G < 0; G+1 with noise on success), hood, and z: the
 * weighted terms (rows not normalised) and the noise term in column G+1 on
 * success, unchanged on failure. */
ZOR_API void mseei_(const double* x, double* z, const int* n, const int* p, int* G, double* hood,
                    double* mu, double* sigsq, double* pro) ZOR_NOEXCEPT;
ZOR_API void msevi_(const double* x, double* z, const int* n, const int* p, int* G, double* hood,
                    double* mu, double* sigsq, double* pro) ZOR_NOEXCEPT;
ZOR_API void msvvi_(const double* x, double* z, const int* n, const int* p, int* G, double* hood,
                    double* mu, double* sigsq, double* pro) ZOR_NOEXCEPT;
/* vei: from A = I, lambda_k = sum_j W(j,k)/(p s_k), each pass sets A(j) :=
 * sum_k W(j,k)/lambda_k scaled to det A = 1, then lambda_k := sum_j
 * (W(j,k)/A(j))/(p s_k); c = sum_k s_k log lambda_k, err = |c_prev - c| /
 * (1 + |c|) after each pass (c_prev of the start before the first); stop
 * when err <= tol or after maxi passes; no pass when a component's or a
 * variable's scatter is all zero. tol in: tolerance (clamped at 0),
 * out: err of the last pass (BIG when none); maxi in: the pass limit (< 1:
 * none), out: passes made. scale (G) = lambda, shape (p) = A;
 * sigsq(j,k) = lambda_k A(j). */
ZOR_API void msvei_(const double* x, double* z, const int* n, const int* p, int* G, double* hood,
                    double* tol, int* maxi, double* scale, double* shape, double* mu,
                    double* sigsq, double* pro) ZOR_NOEXCEPT;
/* With noise column G+1 (density Vinv): S is the Gaussian weight; pro(G+1) =
 * the mean of column G+1 on entry. */
ZOR_API void msneei_(const double* x, double* z, const int* n, const int* p, int* G,
                     double* hood, double* mu, double* sigsq, double* pro,
                     const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void msnevi_(const double* x, double* z, const int* n, const int* p, int* G,
                     double* hood, double* mu, double* sigsq, double* pro,
                     const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void msnvvi_(const double* x, double* z, const int* n, const int* p, int* G,
                     double* hood, double* mu, double* sigsq, double* pro,
                     const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void msnvei_(const double* x, double* z, const int* n, const int* p, int* G,
                     double* hood, double* tol, int* maxi, double* scale, double* shape,
                     double* mu, double* sigsq, double* pro, const double* Vinv) ZOR_NOEXCEPT;

/* EM: the M-step above and the E-step, iteration after iteration, in the
 * frame of the spherical EM. maxi < 1: nothing written. tol clamped at 0 and
 * written back, out the last relative change (the clamped value after a stop
 * in the first M-step); maxi out: iterations performed. eps > 0 stops, before
 * that iteration's E-step, when the smallest variance is <= eps; eps <= 0
 * (NaN: 0) floors every variance of the densities at -eps (written back) and
 * never stops; eps out: the smallest unfloored variance of the last M-step.
 * Overwrite z (the last completed E-step: kept on a stop), G (|G|), mu (p by
 * G), sigsq (p by G) and pro (G: s_k/n; G+1 with noise: the mean of column
 * G+1 before it) of the last M-step. No work array: z is not written before
 * the stop test. The convergence measure omits -n log G with G < 0. */
ZOR_API void meeei_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
                    double* tol, int* maxi, double* mu, double* sigsq, double* pro) ZOR_NOEXCEPT;
ZOR_API void meevi_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
                    double* tol, int* maxi, double* mu, double* sigsq, double* pro) ZOR_NOEXCEPT;
ZOR_API void mevvi_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
                    double* tol, int* maxi, double* mu, double* sigsq, double* pro) ZOR_NOEXCEPT;
/* vei: tol and maxi have two entries (EM, inner passes as msvei_); tol(2) is
 * clamped at 0 and not written back on entry; out tol(2) the largest final
 * pass err over the M-steps (BIG when no pass was made), maxi(2) the largest
 * number of passes in one M-step; scale, shape of the last M-step. */
ZOR_API void mevei_(const double* x, double* z, const int* n, const int* p, int* G, double* eps,
                    double* tol, int* maxi, double* scale, double* shape, double* mu,
                    double* sigsq, double* pro) ZOR_NOEXCEPT;
/* With noise column G+1 (density Vinv). */
ZOR_API void meneei_(const double* x, double* z, const int* n, const int* p, int* G,
                     double* eps, double* tol, int* maxi, double* mu, double* sigsq,
                     double* pro, const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void menevi_(const double* x, double* z, const int* n, const int* p, int* G,
                     double* eps, double* tol, int* maxi, double* mu, double* sigsq,
                     double* pro, const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void menvvi_(const double* x, double* z, const int* n, const int* p, int* G,
                     double* eps, double* tol, int* maxi, double* mu, double* sigsq,
                     double* pro, const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void menvei_(const double* x, double* z, const int* n, const int* p, int* G,
                     double* eps, double* tol, int* maxi, double* scale, double* shape,
                     double* mu, double* sigsq, double* pro, const double* Vinv) ZOR_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Log-space E-steps and EM (prefix l): every routine of this section takes
 * the arguments of the routine named without the l, checks and fails as it
 * does and writes back what it writes back; they differ in the arithmetic of
 * the terms only. Each term is kept as its logarithm and each row is shifted
 * by its largest log-term (the noise term's included) before the
 * exponentials are summed, so that hood = sum_i (m_i + log s_i) and
 * z(i,k) = exp(l(i,k) - m_i) / s_i are finite for every finite row however
 * far it lies from every component (the siblings give hood = -inf, z NaN)
 * or however concentrated the components are (the siblings overflow). Where
 * a sibling neither underflows nor overflows, both agree to rounding. Where
 * a sibling leaves unnormalised terms in z (or in w, dens) these hold
 * log-terms. Diagonal models.
 * ------------------------------------------------------------------------ */

/* Differs from eseei_, esvei_, esevi_, esvvi_ and their noise variants: log-space
 * terms and row pass. */
ZOR_API void leseei_(const double* x, const double* mu, const double* sigsq, const double* pro,
                     const int* n, const int* p, int* G, double* z, double* hood) ZOR_NOEXCEPT;
ZOR_API void lesvei_(const double* x, const double* mu, const double* sigsq, const double* pro,
                     const int* n, const int* p, int* G, double* z, double* hood) ZOR_NOEXCEPT;
ZOR_API void lesevi_(const double* x, const double* mu, const double* sigsq, const double* pro,
                     const int* n, const int* p, int* G, double* z, double* hood) ZOR_NOEXCEPT;
ZOR_API void lesvvi_(const double* x, const double* mu, const double* sigsq, const double* pro,
                     const int* n, const int* p, int* G, double* z, double* hood) ZOR_NOEXCEPT;
ZOR_API void lesneei_(const double* x, const double* mu, const double* sigsq,
                      const double* pro, const int* n, const int* p, int* G, double* z,
                      double* hood, const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void lesnvei_(const double* x, const double* mu, const double* sigsq,
                      const double* pro, const int* n, const int* p, int* G, double* z,
                      double* hood, const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void lesnevi_(const double* x, const double* mu, const double* sigsq,
                      const double* pro, const int* n, const int* p, int* G, double* z,
                      double* hood, const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void lesnvvi_(const double* x, const double* mu, const double* sigsq,
                      const double* pro, const int* n, const int* p, int* G, double* z,
                      double* hood, const double* Vinv) ZOR_NOEXCEPT;
/* Differs from meeei_, mevei_, meevi_, mevvi_ and their noise variants: the
 * E-steps in log space. */
ZOR_API void lmeeei_(const double* x, double* z, const int* n, const int* p, int* G,
                     double* eps, double* tol, int* maxi, double* mu, double* sigsq,
                     double* pro) ZOR_NOEXCEPT;
ZOR_API void lmeevi_(const double* x, double* z, const int* n, const int* p, int* G,
                     double* eps, double* tol, int* maxi, double* mu, double* sigsq,
                     double* pro) ZOR_NOEXCEPT;
ZOR_API void lmevvi_(const double* x, double* z, const int* n, const int* p, int* G,
                     double* eps, double* tol, int* maxi, double* mu, double* sigsq,
                     double* pro) ZOR_NOEXCEPT;
ZOR_API void lmevei_(const double* x, double* z, const int* n, const int* p, int* G,
                     double* eps, double* tol, int* maxi, double* scale, double* shape,
                     double* mu, double* sigsq, double* pro) ZOR_NOEXCEPT;
ZOR_API void lmeneei_(const double* x, double* z, const int* n, const int* p, int* G,
                      double* eps, double* tol, int* maxi, double* mu, double* sigsq,
                      double* pro, const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void lmenevi_(const double* x, double* z, const int* n, const int* p, int* G,
                      double* eps, double* tol, int* maxi, double* mu, double* sigsq,
                      double* pro, const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void lmenvvi_(const double* x, double* z, const int* n, const int* p, int* G,
                      double* eps, double* tol, int* maxi, double* mu, double* sigsq,
                      double* pro, const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void lmenvei_(const double* x, double* z, const int* n, const int* p, int* G,
                      double* eps, double* tol, int* maxi, double* scale, double* shape,
                      double* mu, double* sigsq, double* pro, const double* Vinv) ZOR_NOEXCEPT;

/* Single-component diagonal fit (x is read only): mu the column means,
 * sigsq(j) = sum_i (x(i,j) - mu(j))^2 / n, hood the log-likelihood, BIG
 * when some sigsq(j) is 0. */
ZOR_API void onexxi_(const double* x, const int* n, const int* p, double* mu, double* sigsq,
                     double* hood) ZOR_NOEXCEPT;


/* ------------------------------------------------------------------------
 * Posterior modes under a conjugate prior (every model): M-steps and EM.
 * ------------------------------------------------------------------------ */

/* The prior: mu_k | Sigma_k ~ N(mean, Sigma_k / shrink); the covariances of
 * eee, vvv, eev, vev carry the inverse-Wishart density IW_p(dof, scale)
 * restricted to the model's set, each variance of the diagonal and
 * spherical models its marginal IW_1(dof - p + 1, scale(j,j)) (an inverse
 * gamma) restricted to the model's set; once for the shared covariance of
 * ei, eee, eei, once per component for the other models. With n_k = sum_i
 * z(i,k), ybar_k, W_k the weighted mean and scatter, S_k = scale + W_k +
 * (shrink n_k / (shrink + n_k)) (ybar_k - mean)(ybar_k - mean)' and a_k =
 * n_k + nu_b + d + 2, where d = p, nu_b = dof for the full models and d = 1,
 * nu_b = dof - p + 1 for the others (shared: S = scale + sum_k (S_k -
 * scale), a = sum_k n_k + nu_b + d + 1 + G), the mode is mu_k = (n_k ybar_k + shrink mean) / (n_k + shrink) and
 * the covariances of the model maximising -sum_k [a_k log|Sigma_k| +
 * tr(Sigma_k^-1 S_k)] / 2: vvv S_k/a_k, eee S/a, vi tr S_k/(p a_k), ei
 * tr S/(p a), vvi diag S_k / a_k, eei diag S / a; evi, eev in closed form;
 * vei, vev by inner passes (tol, maxi). The log posterior returned is the
 * log-likelihood plus the log prior density up to a constant of the
 * hyperparameters. E-steps are in log space (each row shifted by its
 * largest log-term), so no finite row underflows. Covariances are always
 * returned in full, p by p by G (repeated where shared); proportions are
 * n_k / n (noise: the mean of column G+1), or all 1/G (1/(G+1) with noise)
 * when G < 0 on entry. Work w: n p + p (p + G + 4) + 3 G doubles. */
/* M-step to the mode, then the log-space E-step at it: z in weights, out
 * the conditional probabilities (unchanged on failure); hood (2) out: the
 * log-likelihood and the log posterior, BIG both when a covariance has no
 * Cholesky factor; tol, maxi: the inner passes (vei, vev), in tolerance and
 * limit, out err and passes; other models leave them. Differs from ms<model>_:
 * the posterior mode; covariances in full; probabilities in z; no eps. */
ZOR_API void mspei_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w) ZOR_NOEXCEPT;
ZOR_API void mspvi_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w) ZOR_NOEXCEPT;
ZOR_API void mspeee_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w) ZOR_NOEXCEPT;
ZOR_API void mspvvv_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w) ZOR_NOEXCEPT;
ZOR_API void mspeev_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w) ZOR_NOEXCEPT;
ZOR_API void mspvev_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w) ZOR_NOEXCEPT;
ZOR_API void mspeei_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w) ZOR_NOEXCEPT;
ZOR_API void mspvei_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w) ZOR_NOEXCEPT;
ZOR_API void mspevi_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w) ZOR_NOEXCEPT;
ZOR_API void mspvvi_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w) ZOR_NOEXCEPT;
ZOR_API void mspnei_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w, const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void mspnvi_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w, const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void mspneee_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w, const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void mspnvvv_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w, const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void mspneev_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w, const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void mspnvev_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w, const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void mspneei_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w, const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void mspnvei_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w, const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void mspnevi_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w, const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void mspnvvi_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w, const double* Vinv) ZOR_NOEXCEPT;
/* EM to the mode from the probabilities in z: maxi(1) < 1 writes nothing;
 * stops when |L - L_prev| / (1 + |L|) <= tol(1) for the log posterior L, or
 * after maxi(1) iterations. tol (2), maxi (2) in: EM and inner-pass controls
 * (clamped at 0), out: tol(1) the last relative change (BIG before a second
 * iteration), maxi(1) iterations performed; for vei and vev tol(2), maxi(2)
 * the largest final pass err and the most passes of one M-step. z out: the
 * last E-step's (kept on failure); mu, Sigma, pro: the last M-step's; hood
 * (2): the last log-likelihood and log posterior, BIG both after a failed
 * M-step. The log posterior never decreases. Differs from me<model>_: the
 * posterior mode, log-space E-steps, the stop on the log posterior,
 * covariances in full, no eps. */
ZOR_API void mepei_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w) ZOR_NOEXCEPT;
ZOR_API void mepvi_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w) ZOR_NOEXCEPT;
ZOR_API void mepeee_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w) ZOR_NOEXCEPT;
ZOR_API void mepvvv_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w) ZOR_NOEXCEPT;
ZOR_API void mepeev_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w) ZOR_NOEXCEPT;
ZOR_API void mepvev_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w) ZOR_NOEXCEPT;
ZOR_API void mepeei_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w) ZOR_NOEXCEPT;
ZOR_API void mepvei_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w) ZOR_NOEXCEPT;
ZOR_API void mepevi_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w) ZOR_NOEXCEPT;
ZOR_API void mepvvi_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w) ZOR_NOEXCEPT;
ZOR_API void mepnei_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w, const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void mepnvi_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w, const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void mepneee_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w, const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void mepnvvv_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w, const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void mepneev_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w, const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void mepnvev_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w, const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void mepneei_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w, const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void mepnvei_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w, const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void mepnevi_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w, const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void mepnvvi_(const double* x, double* z, const int* n, const int* p, int* G,
                    const double* shrink, const double* mean, const double* dof,
                    const double* scale, double* tol, int* maxi, double* mu, double* Sigma,
                    double* pro, double* hood, double* w, const double* Vinv) ZOR_NOEXCEPT;


/* ------------------------------------------------------------------------
 * Hierarchical agglomeration: ei, vi, eee.
 * ------------------------------------------------------------------------ */

/* Shared by every hc routine: labels in ic run 1..ng numbered by first
 * appearance, 2 <= ng <= n, 1 <= ns <= ng-1 and, where d exists, nd >=
 * max(ng(ng-1)/2, 3 ns); x has at least two columns. These are checked in
 * O(n) before anything is written; a call that fails them writes only the
 * impossible merge pair (0, 0) into x(1,1), x(1,2) (when n >= 1). On success
 * x(s,1) < x(s,2) are the labels merged at stage s (a merged group keeps the
 * smaller label) and d(s) the cost; x, ic, v, d are overwritten as work.
 * Beyond d(ns), d holds what the run left there: pair costs of the packed
 * table, a cache of the best pair of every table column (cost and row, in
 * the gap between the table and the stage record at the end of d), and the
 * record itself; none of it is a result. */

/* Ward's agglomeration (model ei); d(s) = increase of the within-group sum of
 * squares. Overwrites x, ic, v, d. */
ZOR_API void hcei_(double* x, const int* n, const int* p, int* ic, const int* ng, const int* ns,
                   double* v, const int* nd, double* d) ZOR_NOEXCEPT;
/* Agglomeration under model vi; alpha := max(alpha, 2^-52), written back.
 * ng = 1 returns at once writing nothing. Overwrites x, ic, alpha, v, d. */
ZOR_API void hcvi_(double* x, const int* n, const int* p, int* ic, const int* ng, const int* ns,
                   double* alpha, double* v, const int* nd, double* d) ZOR_NOEXCEPT;
/* Agglomeration under model eee, by trace, blend, then log det of the pooled
 * scatter / n. Out: x(1,1..2) log det and trace of the initial partition,
 * x(s+1,1..2) after stage s; labels of stage s in x(s+1,3) < x(s+1,4) (p >=
 * 4), x(s+1,3) < jo(s) (p = 3), io(s) < jo(s) (p <= 2); v(1), v(2) first
 * blend and last determinant stage; s(1), s(2) log det and trace of the
 * whole data / (n p). A stage where no pair's value is <= BIG (all NaN or
 * +inf) merges positions (1, 2), and later stages build on that merge's
 * scatter. Stores BIG in zormch_. Rejected input (no nd here): only x(1,1) =
 * x(1,2) = 0. Overwrites x, ic, io, jo, v, s, ut, u. */
ZOR_API void hceee_(double* x, const int* n, const int* p, int* ic, const int* ng, const int* ns,
                    int* io, int* jo, double* v, double* s, double* ut, double* u) ZOR_NOEXCEPT;


/* ------------------------------------------------------------------------
 * Hierarchical agglomeration: vvv, efv, vfv.
 * ------------------------------------------------------------------------ */

/* Every group keeps the triangular factor of its scatter in its own member
 * rows; the preconditions and the rejection marker are those of the section
 * above (p >= 1 is required too). */

/* Term of a group of l observations from its p by p factor r (leading
 * dimension p) and trace w, with alpha, beta from vvvzor_ (an earlier hcvvv_
 * must have stored them and zormch_). Writes nothing. */
ZOR_API double vvvtij_(const int* l, const int* p, const double* r, const double* s,
                       const double* w) ZOR_NOEXCEPT;
/* Agglomeration under model vvv; x is n by p+1 (column p+1 work); alpha :=
 * max(alpha, 2^-52), written back; stores BIG in zormch_ and (beta, alpha,
 * log(alpha beta)) in vvvzor_. Two merged singletons take the term
 * 2 log(beta (alpha + e'e)/2) for every p, p = 1 included (where vvvtij_
 * would add det = e'e/2). ng = 1 stores BIG only; p < 1 writes nothing.
 * Overwrites x, ic, alpha, v, ut, uw, uc, d. */
ZOR_API void hcvvv_(double* x, const int* n, const int* p, int* ic, const int* ng, const int* ns,
                    double* alpha, const double* beta, double* v, double* ut, double* uw,
                    double* uc, const int* nd, double* d) ZOR_NOEXCEPT;
/* Agglomeration under model efv (shape fixed by the caller, equal volume);
 * needs nd >= max(ng(ng+1)/2, 3 ns). shape := 1/shape at entry (also for
 * ng = 1, not for a rejected call); nd := 0 on success and when ng = 1, or
 * dgesvd's INFO after "SVD fails" (INFO < 0; also reported, as -13, for
 * lwork < 1) or "SVD does not converge" (INFO > 0) printed through intpr_;
 * lwork := the largest optimal workspace seen on success. Overwrites x, ic,
 * lwork, shape, v, work, us, ut, uw, uc, nd, d. */
ZOR_API void hcefv_(double* x, const int* n, const int* p, int* ic, const int* ng, const int* ns,
                    int* lwork, double* shape, double* v, double* work, double* us, double* ut,
                    double* uw, double* uc, int* nd, double* d) ZOR_NOEXCEPT;
/* As hcefv_ under model vfv (a volume per group); alpha := max(alpha,
 * 2^-52), written back unless ng = 1. */
ZOR_API void hcvfv_(double* x, const int* n, const int* p, int* ic, const int* ng, const int* ns,
                    int* lwork, double* alpha, double* shape, double* v, double* work,
                    double* us, double* ut, double* uw, double* uc, int* nd,
                    double* d) ZOR_NOEXCEPT;


/* ------------------------------------------------------------------------
 * Classification log-likelihood along a merge sequence.
 * ------------------------------------------------------------------------ */

/* Shared by every lik routine: ij(1,s), ij(2,s) are the labels merged at
 * stage s (the merged group keeps ij(1,s)); loglik(1) is the value of the
 * initial partition, loglik(s+1) the value after stage s, nsize(s) the size
 * of the group formed; ns = 0 writes loglik(1) only. Checked before anything
 * is written: 1 <= ng <= n, labels in ic 1..ng by first appearance, ns >= 0,
 * and for every stage two different labels in 1..ng, neither merged away at
 * an earlier stage (p >= 1 too for vvv, efv, vfv). A call that fails the
 * checks writes nothing at all. x, ic and the work arrays are overwritten. */

/* -(n p/2) ln(sum of within-group sums of squares); -BIG when 0. */
ZOR_API void likei_(const int* ij, const int* ns, double* x, const int* n, const int* p, int* ic,
                    const int* ng, double* v, int* nsize, double* loglik) ZOR_NOEXCEPT;
/* sum_g -(p/2) n_g ln(W_g/n_g), n_g ln(alpha) when W_g = 0. */
ZOR_API void likvi_(const int* ij, const int* ns, double* x, const int* n, const int* p, int* ic,
                    const int* ng, const double* alpha, double* v, int* nsize,
                    double* loglik) ZOR_NOEXCEPT;
/* -(n/2) ln det(W/n) of the pooled scatter once more than p rows are in its
 * factor and it is nonsingular; -BIG otherwise. Stores BIG in zormch_. */
ZOR_API void likeee_(const int* ij, const int* ns, double* x, const int* n, const int* p, int* ic,
                     const int* ng, double* v, double* u, int* nsize, double* loglik) ZOR_NOEXCEPT;
/* sum_g -(n_g/2)(ln det W_g - p ln n_g) for n_g > p and W_g nonsingular,
 * n_g ln(alpha) otherwise. Stores BIG in zormch_. */
ZOR_API void likvvv_(const int* ij, const int* ns, double* x, const int* n, const int* p, int* ic,
                     const int* ng, const double* alpha, double* v, double* u, int* nsize,
                     double* loglik) ZOR_NOEXCEPT;
/* -(n p/2) ln(sum_g S_g), S_g = sum_i (sigma_i/a_i)^2 over the singular
 * values of group g's factor; -BIG when the sum is 0. shape := 1/shape;
 * lwork := largest optimal dgesvd workspace (0 if none; unchanged after a
 * failure); info := dgesvd's INFO (untouched when no decomposition is made).
 * A failed decomposition prints "SVD fails" (INFO < 0; lwork < 1 is reported
 * as -13) or "SVD does not converge" through intpr_ and returns. Stores BIG
 * in zormch_. */
ZOR_API void likefv_(const int* ij, const int* ns, double* x, const int* n, const int* p, int* ic,
                     const int* ng, double* shape, int* lwork, double* work, double* v,
                     double* us, double* u, double* su, double* svt, int* nsize, double* loglik,
                     int* info) ZOR_NOEXCEPT;
/* As likefv_ with sum_g -(p/2) n_g ln(S_g/n_g), n_g ln(alpha) when S_g <= 0. */
ZOR_API void likvfv_(const int* ij, const int* ns, double* x, const int* n, const int* p, int* ic,
                     const int* ng, const double* alpha, double* shape, int* lwork, double* work,
                     double* v, double* us, double* u, double* su, double* svt, int* nsize,
                     double* loglik, int* info) ZOR_NOEXCEPT;


/* ------------------------------------------------------------------------
 * Principal-axes models eve, vee, vve, evv: E-steps, M-steps, EM. The
 * covariance of component k is Sigma_k = lambda_k D_k A_k D_k^T, lambda_k =
 * det(Sigma_k)^(1/p) the volume, A_k diagonal with det A_k = 1 the shape,
 * D_k orthogonal the orientation: eve lambda and D common, A_k per
 * component; vee lambda_k per component, A and D common; vve lambda_k and
 * A_k per component, D common; evv lambda common, A_k and D_k per
 * component. Every routine passes the parameters as mu (p by G), scale (G)
 * the volumes, shape (p by G) the shape values, O (p by p by G) the
 * orientations as columns, an entry the model shares repeated in every
 * component; the variances on the axes, scale(k) shape(j,k), are the
 * eigenvalues of Sigma_k. At G = 1 every one of them is eee.
 *
 * eps (2) of the M-steps and EM: eps(1) guards the volume, eps(2) the shape.
 * Each is clamped at 0 (a NaN counts as 0); a fit fails (M-step: hood = BIG;
 * EM: stops before that iteration's E-step) when the smallest volume
 * min_k scale(k) is <= eps(1), or else when the smallest shape ratio
 * min_k min_j shape(j,k) / max_j shape(j,k) (the conditioning of Sigma_k)
 * is <= eps(2); a NaN measure counts as 0. There is no floor or
 * regularising mode. A component of weight sum_i z(i,k) = 0 fails (BIG,
 * both measures 0) before anything but the means and weights is written; a
 * scatter matrix that is not finite or a decomposition LAPACK does not
 * complete fails with hood = TINY (EM: eps(1) = -BIG).
 *
 * Inner passes (eve, vee, vve): the M-step minimises F = sum_k [n_k log
 * det Sigma_k + tr(Sigma_k^-1 W_k)] (W_k the weighted scatter about mu_k)
 * by exact block updates (vee: lambda_k = tr(W_k C^-1) / (p n_k), then C =
 * D A D^T = T / det(T)^(1/p), T = sum_k W_k / lambda_k; eve, vve: the
 * variances on the axes in closed form given D, then D by one step of each
 * of the two majorise-minimise updates of the common principal components
 * problem and one sweep of exact rotations in the planes of two axes), so F
 * never rises; err = |F_prev - F| / (1 + |F|) after each
 * pass; the passes stop when err <= tol or after maxi of them. tol in: the
 * tolerance (clamped at 0), out: err of the last pass (BIG when none); maxi
 * in: the pass limit (< 1: none), out: passes made. A single M-step starts
 * from the eigenvectors (and, vee, the normalised eigenvalues) of the
 * pooled scatter sum_k W_k; inside EM each M-step after the first starts
 * from the previous one's estimates. evv is a closed form: D_k, omega_k the
 * eigen decomposition of W_k, A_k = omega_k / det(W_k)^(1/p), lambda =
 * sum_k det(W_k)^(1/p) / sum_k n_k.
 *
 * Work w of the M-steps and EM: p^2 (2 G + 3) + p (G + 266) + 2 G + 8
 * doubles (|G|), no n-long part: W_k is summed by blocks of 256 rows
 * (dsyrk). Threads (ZOR_THREADS) share the rows of the E-steps and of EM's
 * E-steps, and the components' scatter matrices of the M-steps.
 * No posterior-mode variant exists for these models.
 * ------------------------------------------------------------------------ */

/* E-steps. x, mu, scale, shape, O, pro in (eve, vee, vve read slice 1 of O
 * only); hood in: floor on the variances (a negative or NaN floor counts as
 * 0), out: the log-likelihood, or BIG when some scale(k) shape(j,k) <=
 * floor (z untouched then). G := |G| first. Overwrite z, hood, G.
 * Differs from eseei_: the rotation onto the axes. */
ZOR_API void eseve_(const double* x, const double* mu, const double* scale,
                    const double* shape, const double* O, const double* pro, const int* n,
                    const int* p, int* G, double* z, double* hood) ZOR_NOEXCEPT;
ZOR_API void esvee_(const double* x, const double* mu, const double* scale,
                    const double* shape, const double* O, const double* pro, const int* n,
                    const int* p, int* G, double* z, double* hood) ZOR_NOEXCEPT;
ZOR_API void esvve_(const double* x, const double* mu, const double* scale,
                    const double* shape, const double* O, const double* pro, const int* n,
                    const int* p, int* G, double* z, double* hood) ZOR_NOEXCEPT;
ZOR_API void esevv_(const double* x, const double* mu, const double* scale,
                    const double* shape, const double* O, const double* pro, const int* n,
                    const int* p, int* G, double* z, double* hood) ZOR_NOEXCEPT;
/* With noise column G+1 of z and entry G+1 of pro (density Vinv). */
ZOR_API void esneve_(const double* x, const double* mu, const double* scale,
                    const double* shape, const double* O, const double* pro, const int* n,
                    const int* p, int* G, double* z, double* hood,
                     const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void esnvee_(const double* x, const double* mu, const double* scale,
                    const double* shape, const double* O, const double* pro, const int* n,
                    const int* p, int* G, double* z, double* hood,
                     const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void esnvve_(const double* x, const double* mu, const double* scale,
                    const double* shape, const double* O, const double* pro, const int* n,
                    const int* p, int* G, double* z, double* hood,
                     const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void esnevv_(const double* x, const double* mu, const double* scale,
                    const double* shape, const double* O, const double* pro, const int* n,
                    const int* p, int* G, double* z, double* hood,
                     const double* Vinv) ZOR_NOEXCEPT;

/* M-steps. z in: probabilities, out: pro-weighted terms (rows not
 * normalised; noise term in column G+1), unchanged on failure; G := |G|
 * first; eps (2) in: bounds, out: the measures (untouched after TINY); hood
 * out: the log-likelihood at the new parameters, BIG or TINY; mu, scale,
 * shape, O out (as far as the estimate got on failure); pro (1..G) out: n_k
 * / n, also with equal proportions; pro(G+1) with noise: the mean of column
 * G+1 on entry, on success only. eve, vee, vve: tol, maxi the inner passes
 * (in-out, above). Differs from msevi_, msvei_: the orientation; two bounds
 * and no floor mode; a work array; a component of weight 0 fails. */
ZOR_API void mseve_(const double* x, double* z, const int* n, const int* p, int* G,
                    double* eps, double* tol, int* maxi, double* w, double* hood, double* mu,
                    double* scale, double* shape, double* O, double* pro) ZOR_NOEXCEPT;
ZOR_API void msvee_(const double* x, double* z, const int* n, const int* p, int* G,
                    double* eps, double* tol, int* maxi, double* w, double* hood, double* mu,
                    double* scale, double* shape, double* O, double* pro) ZOR_NOEXCEPT;
ZOR_API void msvve_(const double* x, double* z, const int* n, const int* p, int* G,
                    double* eps, double* tol, int* maxi, double* w, double* hood, double* mu,
                    double* scale, double* shape, double* O, double* pro) ZOR_NOEXCEPT;
ZOR_API void msevv_(const double* x, double* z, const int* n, const int* p, int* G,
                    double* eps, double* w, double* hood, double* mu, double* scale, double* shape,
                    double* O, double* pro) ZOR_NOEXCEPT;
ZOR_API void msneve_(const double* x, double* z, const int* n, const int* p, int* G,
                    double* eps, double* tol, int* maxi, double* w, double* hood, double* mu,
                    double* scale, double* shape, double* O, double* pro,
                     const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void msnvee_(const double* x, double* z, const int* n, const int* p, int* G,
                    double* eps, double* tol, int* maxi, double* w, double* hood, double* mu,
                    double* scale, double* shape, double* O, double* pro,
                     const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void msnvve_(const double* x, double* z, const int* n, const int* p, int* G,
                    double* eps, double* tol, int* maxi, double* w, double* hood, double* mu,
                    double* scale, double* shape, double* O, double* pro,
                     const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void msnevv_(const double* x, double* z, const int* n, const int* p, int* G,
                    double* eps, double* w, double* hood, double* mu, double* scale, double* shape,
                    double* O, double* pro,
                     const double* Vinv) ZOR_NOEXCEPT;

/* EM. maxi < 1: nothing written. tol (1), maxi (1) as every EM's: tol
 * clamped at 0 and written back, out the last relative change (the clamped
 * value after a stop in the first M-step); maxi out: iterations performed.
 * eve, vee, vve: tol (2), maxi (2), the second entries the inner passes as
 * mevei_'s (tol(2) clamped, not written back on entry; out tol(2) the
 * largest final pass err over the M-steps, maxi(2) the most passes in one
 * M-step). eps (2) in: bounds, out: the last M-step's measures (eps(1) =
 * -BIG after an undecomposed scatter). Overwrite z (the last completed
 * E-step: kept on a stop), G (|G|), mu, scale, shape, O and pro (G: n_k /
 * n; G+1 with noise: the mean of column G+1 before it) of the last M-step.
 * The convergence measure omits -n log G with G < 0. Differs from mevei_:
 * as the M-steps; the warm start of the inner passes. */
ZOR_API void meeve_(const double* x, double* z, const int* n, const int* p, int* G,
                    double* eps, double* tol, int* maxi, double* w, double* mu, double* scale,
                    double* shape, double* O, double* pro) ZOR_NOEXCEPT;
ZOR_API void mevee_(const double* x, double* z, const int* n, const int* p, int* G,
                    double* eps, double* tol, int* maxi, double* w, double* mu, double* scale,
                    double* shape, double* O, double* pro) ZOR_NOEXCEPT;
ZOR_API void mevve_(const double* x, double* z, const int* n, const int* p, int* G,
                    double* eps, double* tol, int* maxi, double* w, double* mu, double* scale,
                    double* shape, double* O, double* pro) ZOR_NOEXCEPT;
ZOR_API void meevv_(const double* x, double* z, const int* n, const int* p, int* G,
                    double* eps, double* tol, int* maxi, double* w, double* mu, double* scale,
                    double* shape, double* O, double* pro) ZOR_NOEXCEPT;
ZOR_API void meneve_(const double* x, double* z, const int* n, const int* p, int* G,
                    double* eps, double* tol, int* maxi, double* w, double* mu, double* scale,
                    double* shape, double* O, double* pro,
                     const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void menvee_(const double* x, double* z, const int* n, const int* p, int* G,
                    double* eps, double* tol, int* maxi, double* w, double* mu, double* scale,
                    double* shape, double* O, double* pro,
                     const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void menvve_(const double* x, double* z, const int* n, const int* p, int* G,
                    double* eps, double* tol, int* maxi, double* w, double* mu, double* scale,
                    double* shape, double* O, double* pro,
                     const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void menevv_(const double* x, double* z, const int* n, const int* p, int* G,
                    double* eps, double* tol, int* maxi, double* w, double* mu, double* scale,
                    double* shape, double* O, double* pro,
                     const double* Vinv) ZOR_NOEXCEPT;

/* Log space (prefix l): each takes the arguments of the routine named
 * without the l, checks and fails as it does and writes back what it writes
 * back; the terms are kept as logarithms and each row shifted by its
 * largest log-term (the noise term's included) before the exponentials are
 * summed, as in the log-space sections above. Differs from es*_, esn*_,
 * me*_, men*_ of these models: log-space terms and row pass. */
ZOR_API void leseve_(const double* x, const double* mu, const double* scale,
                     const double* shape, const double* O, const double* pro, const int* n,
                     const int* p, int* G, double* z, double* hood) ZOR_NOEXCEPT;
ZOR_API void lesvee_(const double* x, const double* mu, const double* scale,
                     const double* shape, const double* O, const double* pro, const int* n,
                     const int* p, int* G, double* z, double* hood) ZOR_NOEXCEPT;
ZOR_API void lesvve_(const double* x, const double* mu, const double* scale,
                     const double* shape, const double* O, const double* pro, const int* n,
                     const int* p, int* G, double* z, double* hood) ZOR_NOEXCEPT;
ZOR_API void lesevv_(const double* x, const double* mu, const double* scale,
                     const double* shape, const double* O, const double* pro, const int* n,
                     const int* p, int* G, double* z, double* hood) ZOR_NOEXCEPT;
ZOR_API void lesneve_(const double* x, const double* mu, const double* scale,
                      const double* shape, const double* O, const double* pro, const int* n,
                      const int* p, int* G, double* z, double* hood,
                        const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void lesnvee_(const double* x, const double* mu, const double* scale,
                      const double* shape, const double* O, const double* pro, const int* n,
                      const int* p, int* G, double* z, double* hood,
                        const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void lesnvve_(const double* x, const double* mu, const double* scale,
                      const double* shape, const double* O, const double* pro, const int* n,
                      const int* p, int* G, double* z, double* hood,
                        const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void lesnevv_(const double* x, const double* mu, const double* scale,
                      const double* shape, const double* O, const double* pro, const int* n,
                      const int* p, int* G, double* z, double* hood,
                        const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void lmeeve_(const double* x, double* z, const int* n, const int* p, int* G,
                     double* eps, double* tol, int* maxi, double* w, double* mu, double* scale,
                     double* shape, double* O, double* pro) ZOR_NOEXCEPT;
ZOR_API void lmevee_(const double* x, double* z, const int* n, const int* p, int* G,
                     double* eps, double* tol, int* maxi, double* w, double* mu, double* scale,
                     double* shape, double* O, double* pro) ZOR_NOEXCEPT;
ZOR_API void lmevve_(const double* x, double* z, const int* n, const int* p, int* G,
                     double* eps, double* tol, int* maxi, double* w, double* mu, double* scale,
                     double* shape, double* O, double* pro) ZOR_NOEXCEPT;
ZOR_API void lmeevv_(const double* x, double* z, const int* n, const int* p, int* G,
                     double* eps, double* tol, int* maxi, double* w, double* mu, double* scale,
                     double* shape, double* O, double* pro) ZOR_NOEXCEPT;
ZOR_API void lmeneve_(const double* x, double* z, const int* n, const int* p, int* G,
                      double* eps, double* tol, int* maxi, double* w, double* mu, double* scale,
                      double* shape, double* O, double* pro,
                        const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void lmenvee_(const double* x, double* z, const int* n, const int* p, int* G,
                      double* eps, double* tol, int* maxi, double* w, double* mu, double* scale,
                      double* shape, double* O, double* pro,
                        const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void lmenvve_(const double* x, double* z, const int* n, const int* p, int* G,
                      double* eps, double* tol, int* maxi, double* w, double* mu, double* scale,
                      double* shape, double* O, double* pro,
                        const double* Vinv) ZOR_NOEXCEPT;
ZOR_API void lmenevv_(const double* x, double* z, const int* n, const int* p, int* G,
                      double* eps, double* tol, int* maxi, double* w, double* mu, double* scale,
                      double* shape, double* O, double* pro,
                        const double* Vinv) ZOR_NOEXCEPT;


#ifdef __cplusplus
}
#endif

#endif /* ZOR_H */
