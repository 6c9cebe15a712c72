// Value-argument wrappers over the BLAS and LAPACK routines of abi.h.
//
// The Fortran interface wants every scalar by address and each option letter
// with its hidden length; these wrappers take scalars by value and supply the
// lengths (always 1), so the routines read like their mathematics. They add
// no checking and no copying: each is exactly one call.
#ifndef ZOR_FRAME_BLAS_H
#define ZOR_FRAME_BLAS_H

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
  dtrsv_(&uplo, &trans, &diag, &n, a, &lda, x, &incx, 1, 1, 1);
}
inline void gemv(char trans, int m, int n, double alpha, const double* a, int lda, const double* x,
                 int incx, double beta, double* y, int incy) {
  dgemv_(&trans, &m, &n, &alpha, a, &lda, x, &incx, &beta, y, &incy, 1);
}
inline void syrk(char uplo, char trans, int n, int k, double alpha, const double* a, int lda,
                 double beta, double* c, int ldc) {
  dsyrk_(&uplo, &trans, &n, &k, &alpha, a, &lda, &beta, c, &ldc, 1, 1);
}

}  // namespace zor::blas

namespace zor::lapack {

inline int potrf(char uplo, int n, double* a, int lda) {
  int info = 0;
  dpotrf_(&uplo, &n, a, &lda, &info, 1);
  return info;
}
inline int gesvd(char jobu, char jobvt, int m, int n, double* a, int lda, double* s, double* u,
                 int ldu, double* vt, int ldvt, double* work, int lwork) {
  int info = 0;
  dgesvd_(&jobu, &jobvt, &m, &n, a, &lda, s, u, &ldu, vt, &ldvt, work, &lwork, &info, 1, 1);
  return info;
}

}  // namespace zor::lapack

#endif
