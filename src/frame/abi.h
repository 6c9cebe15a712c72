// Prototypes of the BLAS, LAPACK and host routines the library calls.
//
// All of them are Fortran routines (or, for d1mach_ and intpr_, routines
// with a Fortran interface supplied by the host): every argument by address,
// and each character argument followed, behind all other arguments, by its
// hidden length passed by value. gfortran (and therefore Debian's reference
// BLAS/LAPACK, OpenBLAS and R) reads that length as a size_t; passing a
// narrower type is undefined behaviour on x86-64 and corrupts the label
// length read by intpr_ when nchar = -1.
#ifndef ZOR_FRAME_ABI_H
#define ZOR_FRAME_ABI_H

#include <cstddef>

extern "C" {

// BLAS level 1
void dcopy_(const int* n, const double* x, const int* incx, double* y, const int* incy);
void daxpy_(const int* n, const double* alpha, const double* x, const int* incx, double* y,
            const int* incy);
void dscal_(const int* n, const double* alpha, double* x, const int* incx);
double ddot_(const int* n, const double* x, const int* incx, const double* y, const int* incy);
void dswap_(const int* n, double* x, const int* incx, double* y, const int* incy);
void drotg_(double* a, double* b, double* c, double* s);
void drot_(const int* n, double* x, const int* incx, double* y, const int* incy, const double* c,
           const double* s);
double dnrm2_(const int* n, const double* x, const int* incx);

// BLAS level 2
void dtrsv_(const char* uplo, const char* trans, const char* diag, const int* n, const double* a,
            const int* lda, double* x, const int* incx, std::size_t, std::size_t, std::size_t);
void dgemv_(const char* trans, const int* m, const int* n, const double* alpha, const double* a,
            const int* lda, const double* x, const int* incx, const double* beta, double* y,
            const int* incy, std::size_t);

// BLAS level 3
void dsyrk_(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* beta, double* c, const int* ldc,
            std::size_t, std::size_t);
void dtrsm_(const char* side, const char* uplo, const char* transa, const char* diag, const int* m,
            const int* n, const double* alpha, const double* a, const int* lda, double* b,
            const int* ldb, std::size_t, std::size_t, std::size_t, std::size_t);

// LAPACK
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t);
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a,
             const int* lda, double* s, double* u, const int* ldu, double* vt, const int* ldvt,
             double* work, const int* lwork, int* info, std::size_t, std::size_t);
void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
            double* work, const int* lwork, int* info, std::size_t, std::size_t);
void dsyevd_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
             double* work, const int* lwork, int* iwork, const int* liwork, int* info, std::size_t,
             std::size_t);
void dsyevx_(const char* jobz, const char* range, const char* uplo, const int* n, double* a,
             const int* lda, const double* vl, const double* vu, const int* il, const int* iu,
             const double* abstol, int* m, double* w, double* z, const int* ldz, double* work,
             const int* lwork, int* iwork, int* ifail, int* info, std::size_t, std::size_t,
             std::size_t);

// Host (R supplies both; src/host/ has stand-ins for processes without R)
double d1mach_(const int* i);
void intpr_(const char* label, const int* nchar, const int* data, const int* ndata, std::size_t);

}  // extern "C"

#endif
