// Value-argument wrappers over the BLAS and LAPACK routines of abi.h.
//
// The Fortran interface wants every scalar by address and each option letter
// with its hidden length; these wrappers take scalars by value and supply the
// lengths (always 1), so the routines read like their mathematics. They add
// no copying and, except for gesvd's tests (see there), no checking: each is
// one call, or none when an order is 0. BLAS and LAPACK return at once on
// an empty matrix too, but only after rejecting its leading dimension if it
// is below 1 (as it is for p = 0 or n = 0 variables or observations), an
// illegal argument that R turns into an error and reference LAPACK's own
// xerbla into the end of the process. An empty problem is no error here.
#ifndef ZOR_FRAME_BLAS_H
#define ZOR_FRAME_BLAS_H

#include <cmath>
#include <cstddef>

#include "abi.h"

namespace zor::blas {

inline void copy(int n, const double* x, int incx, double* y, int incy) {
  dcopy_(&n, x, &incx, y, &incy);
}
inline void axpy(int n, double alpha, const double* x, int incx, double* y, int incy) {
  daxpy_(&n, &alpha, x, &incx, y, &incy);
}
inline void scal(int n, double alpha, double* x, int incx) { dscal_(&n, &alpha, x, &incx); }
inline double dot(int n, const double* x, int incx, const double* y, int incy) {
  return ddot_(&n, x, &incx, y, &incy);
}
inline void swap(int n, double* x, int incx, double* y, int incy) {
  dswap_(&n, x, &incx, y, &incy);
}
inline void rotg(double* a, double* b, double* c, double* s) { drotg_(a, b, c, s); }
inline void rot(int n, double* x, int incx, double* y, int incy, double c, double s) {
  drot_(&n, x, &incx, y, &incy, &c, &s);
}
inline double nrm2(int n, const double* x, int incx) { return dnrm2_(&n, x, &incx); }

inline void trsv(char uplo, char trans, char diag, int n, const double* a, int lda, double* x,
                 int incx) {
  if (n == 0) return;
  dtrsv_(&uplo, &trans, &diag, &n, a, &lda, x, &incx, 1, 1, 1);
}
inline void gemv(char trans, int m, int n, double alpha, const double* a, int lda, const double* x,
                 int incx, double beta, double* y, int incy) {
  if (m == 0 || n == 0) return;  // BLAS leaves y unscaled then as well
  dgemv_(&trans, &m, &n, &alpha, a, &lda, x, &incx, &beta, y, &incy, 1);
}
inline void syrk(char uplo, char trans, int n, int k, double alpha, const double* a, int lda,
                 double beta, double* c, int ldc) {
  if (n == 0) return;
  dsyrk_(&uplo, &trans, &n, &k, &alpha, a, &lda, &beta, c, &ldc, 1, 1);
}

}  // namespace zor::blas

namespace zor::lapack {

inline int potrf(char uplo, int n, double* a, int lda) {
  if (n == 0) return 0;
  int info = 0;
  dpotrf_(&uplo, &n, a, &lda, &info, 1);
  return info;
}
// True when every entry of the m-by-n matrix a (leading dimension lda) is a
// finite number.
inline bool all_finite(int m, int n, const double* a, int lda) {
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i)
      if (!std::isfinite(a[i + static_cast<std::ptrdiff_t>(j) * lda])) return false;
  return true;
}

// Singular value decomposition. On a matrix holding a NaN or an infinity the
// reference LAPACK either never returns (its bidiagonal QR iteration loops
// for ever when singular vectors are asked for: a hung host) or reports an
// illegal argument of its own internal scaling (dlascl, which R turns into
// an error thrown through the library). Such a matrix has no decomposition
// to speak of, so it is reported as one that did not converge (INFO =
// min(m, n) > 0) without calling LAPACK.
//
// No routine of the library asks LAPACK for a workspace size: the caller's
// length is the workspace. A length below 1 is reported as dgesvd's illegal
// workspace (INFO = -13) without calling it, since lwork = -1 would make
// dgesvd answer a size query and return INFO = 0 with nothing decomposed, a
// failure reported as success.
constexpr int kGesvdWorkspaceTooSmall = -13;

inline int gesvd(char jobu, char jobvt, int m, int n, double* a, int lda, double* s, double* u,
                 int ldu, double* vt, int ldvt, double* work, int lwork) {
  if (lwork < 1) return kGesvdWorkspaceTooSmall;
  if (m == 0 || n == 0) {  // LAPACK's quick return, optimal length 1
    work[0] = 1.0;
    return 0;
  }
  if (!all_finite(m, n, a, lda)) return m < n ? m : n;
  int info = 0;
  dgesvd_(&jobu, &jobvt, &m, &n, a, &lda, s, u, &ldu, vt, &ldvt, work, &lwork, &info, 1, 1);
  return info;
}

}  // namespace zor::lapack

#endif
