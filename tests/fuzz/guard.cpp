// Bounds guards around the BLAS and LAPACK routines the library calls.
//
// The system BLAS and LAPACK are not built with AddressSanitizer, so an
// access they make outside a caller's array on the library's behalf (a count
// or stride too large, a leading dimension that does not fit) would go
// unseen. Each guard works out, from the arguments, the region of every array
// argument the routine may touch, asks AddressSanitizer whether any byte of
// it is outside a live allocation, and then calls the real routine
// (RTLD_NEXT). An illegal argument, which R's xerbla turns into an error
// longjmp out of the library, is a finding too: xerbla_ here traps.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace {

// Counts elements from the lowest to the highest one touched, both included: n=3 with inc=-2 gives
// 1 + 2*2 = 5. BLAS walks a negative stride from the far end back towards the base pointer, so the
// region starts at the base for either sign, and the magnitude of the stride is enough.
std::ptrdiff_t vector_extent(int n, int inc) {
  // BLAS touches nothing for a count of zero or less, and check() takes an extent of 0 to mean
  // there is nothing to test.
  if (n <= 0) return 0;
  // The cast comes before the minus sign so that the most negative int can be negated without
  // overflow.
  const std::ptrdiff_t step = inc < 0 ? -static_cast<std::ptrdiff_t>(inc) : inc;
  // The product is formed in ptrdiff_t; in int, a large count times a large stride would overflow
  // and could hide the very access being looked for.
  return 1 + (static_cast<std::ptrdiff_t>(n) - 1) * step;
}

// Elements spanned by a rows-by-cols column-major matrix with leading
// dimension ld.
std::ptrdiff_t matrix_extent(int rows, int cols, int ld) {
  // Without this, cols = 0 would give rows - ld, which says nothing about the memory in use.
  if (rows <= 0 || cols <= 0) return 0;
  // The last column counts for its rows, not for the full ld, so an array that ends right after
  // the last entry passes: rows=3, cols=2, ld=5 spans 5*1 + 3 = 8 elements, not 10.
  return static_cast<std::ptrdiff_t>(ld) * (cols - 1) + rows;
}

// Ends the process, and [[noreturn]] lets check() rely on that: after a null base it must not go
// on to the poison test.
[[noreturn]] void report(const char* routine, const char* argument, const void* at,
                         std::ptrdiff_t elements) {
  std::fprintf(stderr, "guard: %s would access %td elements of %s at %p outside its array\n",
               routine, elements, argument, at);
  // Has AddressSanitizer print what it knows of the address, such as the allocation it lies next
  // to, before abort() ends the run.
  __asan_describe_address(const_cast<void*>(at));
  std::abort();
}

// Tests elements * sizeof(T) bytes from base and returns only if they are all addressable. The
// wrappers call it before they forward, because the real routine is not instrumented and would
// leave no trace of a stray access.
template <class T>
void check(const char* routine, const char* argument, const T* base, std::ptrdiff_t elements) {
  // Comes before the null test on purpose: a null pointer is acceptable for an empty array. It
  // also keeps a negative count from turning into a huge unsigned byte count below.
  if (elements <= 0) return;
  if (!base) report(routine, argument, base, elements);
  // Returns the address of the first poisoned byte, or null if there is none, so report() is given
  // the place where the region leaves its allocation and not the start of the array.
  const void* bad = __asan_region_is_poisoned(const_cast<T*>(base), elements * sizeof(T));
  if (bad) report(routine, argument, bad, elements);
}

// Finds the next definition of the symbol after this object in the search order, so a wrapper
// reaches the library's routine and not itself. F has to match the Fortran calling convention
// exactly, since nothing checks the cast: arguments go by pointer, and the hidden lengths of
// character arguments follow by value at the end.
template <class F>
F real_routine(const char* name) {
  void* f = dlsym(RTLD_NEXT, name);
  // Stopping here gives a readable message in place of a call through a null pointer.
  if (!f) {
    std::fprintf(stderr, "guard: %s not found in the system BLAS/LAPACK\n", name);
    std::abort();
  }
  return reinterpret_cast<F>(f);
}

// BLAS and LAPACK accept option letters in either case. Setting bit 0x20 folds ASCII capitals to
// small letters: 'N' (0x4E) becomes 'n' (0x6E). One character is read, as Fortran strings carry no
// terminator.
bool is(const char* option, char letter) { return (*option | 0x20) == (letter | 0x20); }

}  // namespace

extern "C" {

// Default visibility keeps the symbol exported even in a build that hides symbols, which BLAS and
// LAPACK need in order to bind to it. The same holds for the wrappers below.
__attribute__((visibility("default"))) void xerbla_(const char* name, const int* info,
                                                    std::size_t length) {
  // The Fortran name has no terminating null, so its length must bound the print; the precision of
  // %.*s has to be an int, hence the cast.
  std::fprintf(stderr, "guard: illegal argument %d to %.*s\n", *info, static_cast<int>(length),
               name);
  std::abort();
}

// Shows the pattern of the wrappers: work out extents from the caller's own arguments, check them,
// then forward the arguments unchanged.
__attribute__((visibility("default"))) void dcopy_(const int* n, const double* x, const int* incx,
                                                   double* y, const int* incy) {
  check("dcopy", "x", x, vector_extent(*n, *incx));
  check("dcopy", "y", y, vector_extent(*n, *incy));
  // A function-local static runs the lookup once, on the first call that gets past the checks, and
  // its initialization is thread-safe.
  static const auto f = real_routine<void (*)(const int*, const double*, const int*, double*,
                                              const int*)>("dcopy_");
  f(n, x, incx, y, incy);
}

__attribute__((visibility("default"))) void daxpy_(const int* n, const double* alpha,
                                                   const double* x, const int* incx, double* y,
                                                   const int* incy) {
  // Both vectors are checked whatever alpha is, although BLAS can return early for a zero alpha;
  // callers must pass valid arrays in that case too.
  check("daxpy", "x", x, vector_extent(*n, *incx));
  check("daxpy", "y", y, vector_extent(*n, *incy));
  static const auto f = real_routine<void (*)(const int*, const double*, const double*,
                                              const int*, double*, const int*)>("daxpy_");
  f(n, alpha, x, incx, y, incy);
}

__attribute__((visibility("default"))) void dscal_(const int* n, const double* alpha, double* x,
                                                   const int* incx) {
  // The reference routine returns at once for a stride of zero or less, so there is no region to
  // check then.
  if (*incx > 0) check("dscal", "x", x, vector_extent(*n, *incx));
  static const auto f =
      real_routine<void (*)(const int*, const double*, double*, const int*)>("dscal_");
  f(n, alpha, x, incx);
}

__attribute__((visibility("default"))) double ddot_(const int* n, const double* x,
                                                    const int* incx, const double* y,
                                                    const int* incy) {
  check("ddot", "x", x, vector_extent(*n, *incx));
  check("ddot", "y", y, vector_extent(*n, *incy));
  // The double return type in the cast matters: with another type the result would be fetched from
  // the wrong place.
  static const auto f = real_routine<double (*)(const int*, const double*, const int*,
                                                const double*, const int*)>("ddot_");
  return f(n, x, incx, y, incy);
}

__attribute__((visibility("default"))) void dswap_(const int* n, double* x, const int* incx,
                                                   double* y, const int* incy) {
  // Both vectors are read and written here, but the poison test is the same for either kind of
  // access.
  check("dswap", "x", x, vector_extent(*n, *incx));
  check("dswap", "y", y, vector_extent(*n, *incy));
  static const auto f =
      real_routine<void (*)(const int*, double*, const int*, double*, const int*)>("dswap_");
  f(n, x, incx, y, incy);
}

__attribute__((visibility("default"))) void drotg_(double* a, double* b, double* c, double* s) {
  // The four arguments are scalars passed by reference, so one element each.
  check("drotg", "a", a, 1);
  check("drotg", "b", b, 1);
  check("drotg", "c", c, 1);
  check("drotg", "s", s, 1);
  static const auto f = real_routine<void (*)(double*, double*, double*, double*)>("drotg_");
  f(a, b, c, s);
}

__attribute__((visibility("default"))) void drot_(const int* n, double* x, const int* incx,
                                                  double* y, const int* incy, const double* c,
                                                  const double* s) {
  check("drot", "x", x, vector_extent(*n, *incx));
  check("drot", "y", y, vector_extent(*n, *incy));
  static const auto f = real_routine<void (*)(const int*, double*, const int*, double*,
                                              const int*, const double*, const double*)>("drot_");
  f(n, x, incx, y, incy, c, s);
}

__attribute__((visibility("default"))) double dnrm2_(const int* n, const double* x,
                                                     const int* incx) {
  check("dnrm2", "x", x, vector_extent(*n, *incx));
  static const auto f = real_routine<double (*)(const int*, const double*, const int*)>("dnrm2_");
  return f(n, x, incx);
}

// l1, l2 and l3 are the hidden lengths of uplo, trans and diag. They have to be forwarded in the
// same order, after the visible arguments.
__attribute__((visibility("default"))) void dtrsv_(const char* uplo, const char* trans,
                                                   const char* diag, const int* n,
                                                   const double* a, const int* lda, double* x,
                                                   const int* incx, std::size_t l1, std::size_t l2,
                                                   std::size_t l3) {
  if (*lda >= *n) {  // otherwise an illegal argument, which xerbla_ reports
    // The full square is the right region for either triangle: both contain the first and the last
    // diagonal entry, so they span the same addresses.
    check("dtrsv", "a", a, matrix_extent(*n, *n, *lda));
    check("dtrsv", "x", x, vector_extent(*n, *incx));
  }
  static const auto f = real_routine<void (*)(const char*, const char*, const char*, const int*,
                                              const double*, const int*, double*, const int*,
                                              std::size_t, std::size_t, std::size_t)>("dtrsv_");
  f(uplo, trans, diag, n, a, lda, x, incx, l1, l2, l3);
}

__attribute__((visibility("default"))) void dgemv_(const char* trans, const int* m, const int* n,
                                                   const double* alpha, const double* a,
                                                   const int* lda, const double* x,
                                                   const int* incx, const double* beta, double* y,
                                                   const int* incy, std::size_t l1) {
  // For an empty matrix there is nothing to check, and a leading dimension below m is left for the
  // real routine to reject through xerbla_.
  if (*m > 0 && *n > 0 && *lda >= *m) {
    const bool plain = is(trans, 'N');
    // With alpha zero the product drops out and BLAS just scales y, so a and x may then be arrays
    // that cannot be read.
    if (*alpha != 0.0) {
      check("dgemv", "a", a, matrix_extent(*m, *n, *lda));
      // The operand lengths swap with the transpose: for a 3-by-2 matrix, x has 2 entries and y
      // has 3 when plain, and x has 3 and y has 2 when transposed.
      check("dgemv", "x", x, vector_extent(plain ? *n : *m, *incx));
    }
    check("dgemv", "y", y, vector_extent(plain ? *m : *n, *incy));
  }
  static const auto f = real_routine<void (*)(const char*, const int*, const int*, const double*,
                                              const double*, const int*, const double*, const int*,
                                              const double*, double*, const int*, std::size_t)>(
      "dgemv_");
  f(trans, m, n, alpha, a, lda, x, incx, beta, y, incy, l1);
}

__attribute__((visibility("default"))) void dsyrk_(const char* uplo, const char* trans,
                                                   const int* n, const int* k, const double* alpha,
                                                   const double* a, const int* lda,
                                                   const double* beta, double* c, const int* ldc,
                                                   std::size_t l1, std::size_t l2) {
  const bool plain = is(trans, 'N');
  // The matrix a is n by k when plain and k by n when transposed, while c is n by n in both cases.
  const int rows = plain ? *n : *k;
  const int cols = plain ? *k : *n;
  // Mirrors the test BLAS makes itself, lda >= max(1, rows). When it fails, the extents would be
  // meaningless and xerbla_ gets the call instead.
  if (*ldc >= *n && *lda >= (rows > 1 ? rows : 1)) {
    check("dsyrk", "c", c, matrix_extent(*n, *n, *ldc));
    // A zero alpha leaves a unread.
    if (*alpha != 0.0) check("dsyrk", "a", a, matrix_extent(rows, cols, *lda));
  }
  static const auto f = real_routine<void (*)(const char*, const char*, const int*, const int*,
                                              const double*, const double*, const int*,
                                              const double*, double*, const int*, std::size_t,
                                              std::size_t)>("dsyrk_");
  f(uplo, trans, n, k, alpha, a, lda, beta, c, ldc, l1, l2);
}

__attribute__((visibility("default"))) void dpotrf_(const char* uplo, const int* n, double* a,
                                                    const int* lda, int* info, std::size_t l1) {
  // LAPACK stores info on every path, also after a bad argument, so it is checked outside the
  // condition on lda.
  check("dpotrf", "info", info, 1);
  if (*lda >= *n) check("dpotrf", "a", a, matrix_extent(*n, *n, *lda));
  static const auto f = real_routine<void (*)(const char*, const int*, double*, const int*, int*,
                                              std::size_t)>("dpotrf_");
  f(uplo, n, a, lda, info, l1);
}

__attribute__((visibility("default"))) void dgesvd_(const char* jobu, const char* jobvt,
                                                    const int* m, const int* n, double* a,
                                                    const int* lda, double* s, double* u,
                                                    const int* ldu, double* vt, const int* ldvt,
                                                    double* work, const int* lwork, int* info,
                                                    std::size_t l1, std::size_t l2) {
  check("dgesvd", "info", info, 1);
  // A length of -1 asks for the best workspace size, which is returned in work[0]. Otherwise the
  // caller must own as many entries as it declares, not just as many as the routine ends up using.
  check("dgesvd", "work", work, *lwork == -1 ? 1 : *lwork);
  // A size query leaves the other arrays alone, so callers may pass placeholders for them.
  if (*lwork != -1 && *m > 0 && *n > 0 && *lda >= *m) {
    // There are min(m, n) singular values; this also sets the size of the reduced factors below.
    const int mn = *m < *n ? *m : *n;
    check("dgesvd", "a", a, matrix_extent(*m, *n, *lda));
    check("dgesvd", "s", s, mn);
    // 'A' asks for the full square factor and 'S' for its first mn columns (rows for vt). With m=5
    // and n=3, u is 5 by 5 or 5 by 3. Other letters do not use u, so it goes unchecked.
    if (is(jobu, 'A')) check("dgesvd", "u", u, matrix_extent(*m, *m, *ldu));
    if (is(jobu, 'S')) check("dgesvd", "u", u, matrix_extent(*m, mn, *ldu));
    if (is(jobvt, 'A')) check("dgesvd", "vt", vt, matrix_extent(*n, *n, *ldvt));
    if (is(jobvt, 'S')) check("dgesvd", "vt", vt, matrix_extent(mn, *n, *ldvt));
  }
  static const auto f = real_routine<void (*)(const char*, const char*, const int*, const int*,
                                              double*, const int*, double*, double*, const int*,
                                              double*, const int*, double*, const int*, int*,
                                              std::size_t, std::size_t)>("dgesvd_");
  f(jobu, jobvt, m, n, a, lda, s, u, ldu, vt, ldvt, work, lwork, info, l1, l2);
}

__attribute__((visibility("default"))) void dtrsm_(const char* side, const char* uplo,
                                                   const char* transa, const char* diag,
                                                   const int* m, const int* n, const double* alpha,
                                                   const double* a, const int* lda, double* b,
                                                   const int* ldb, std::size_t l1, std::size_t l2,
                                                   std::size_t l3, std::size_t l4) {
  // The triangular matrix multiplies b from the left or the right, so its order is the number of
  // rows of b (m) or of columns (n).
  const int order = is(side, 'L') ? *m : *n;
  if (*m > 0 && *n > 0 && *ldb >= *m && *lda >= order) {
    check("dtrsm", "b", b, matrix_extent(*m, *n, *ldb));
    // With alpha zero, b is set to zero and a is not read.
    if (*alpha != 0.0) check("dtrsm", "a", a, matrix_extent(order, order, *lda));
  }
  static const auto f = real_routine<void (*)(const char*, const char*, const char*, const char*,
                                              const int*, const int*, const double*, const double*,
                                              const int*, double*, const int*, std::size_t,
                                              std::size_t, std::size_t, std::size_t)>("dtrsm_");
  f(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb, l1, l2, l3, l4);
}

__attribute__((visibility("default"))) void dsyev_(const char* jobz, const char* uplo,
                                                   const int* n, double* a, const int* lda,
                                                   double* w, double* work, const int* lwork,
                                                   int* info, std::size_t l1, std::size_t l2) {
  check("dsyev", "info", info, 1);
  check("dsyev", "work", work, *lwork == -1 ? 1 : *lwork);
  // As in dgesvd_, a query touches neither a nor w, and an lda that is too small is left to
  // xerbla_.
  if (*lwork != -1 && *lda >= *n) {
    check("dsyev", "a", a, matrix_extent(*n, *n, *lda));
    check("dsyev", "w", w, *n);
  }
  static const auto f = real_routine<void (*)(const char*, const char*, const int*, double*,
                                              const int*, double*, double*, const int*, int*,
                                              std::size_t, std::size_t)>("dsyev_");
  f(jobz, uplo, n, a, lda, w, work, lwork, info, l1, l2);
}

__attribute__((visibility("default"))) void dsyevd_(const char* jobz, const char* uplo,
                                                    const int* n, double* a, const int* lda,
                                                    double* w, double* work, const int* lwork,
                                                    int* iwork, const int* liwork, int* info,
                                                    std::size_t l1, std::size_t l2) {
  check("dsyevd", "info", info, 1);
  // Either length being -1 turns the call into a query for both, and the answers go into work[0]
  // and iwork[0]; so one entry of each must be valid even if the other length is a real one.
  const bool query = *lwork == -1 || *liwork == -1;
  check("dsyevd", "work", work, query ? 1 : *lwork);
  check("dsyevd", "iwork", iwork, query ? 1 : *liwork);
  if (!query && *lda >= *n) {
    check("dsyevd", "a", a, matrix_extent(*n, *n, *lda));
    check("dsyevd", "w", w, *n);
  }
  static const auto f = real_routine<void (*)(const char*, const char*, const int*, double*,
                                              const int*, double*, double*, const int*, int*,
                                              const int*, int*, std::size_t, std::size_t)>(
      "dsyevd_");
  f(jobz, uplo, n, a, lda, w, work, lwork, iwork, liwork, info, l1, l2);
}

__attribute__((visibility("default"))) void dsyevx_(
    const char* jobz, const char* range, const char* uplo, const int* n, double* a,
    const int* lda, const double* vl, const double* vu, const int* il, const int* iu,
    const double* abstol, int* m, double* w, double* z, const int* ldz, double* work,
    const int* lwork, int* iwork, int* ifail, int* info, std::size_t l1, std::size_t l2,
    std::size_t l3) {
  check("dsyevx", "info", info, 1);
  // Here m is an output, the number of eigenvalues found.
  check("dsyevx", "m", m, 1);
  const bool query = *lwork == -1;
  check("dsyevx", "work", work, query ? 1 : *lwork);
  if (!query && *lda >= *n) {
    check("dsyevx", "a", a, matrix_extent(*n, *n, *lda));
    // How many eigenvalues will be found is not known before the call, so w is checked for n, the
    // largest possible number.
    check("dsyevx", "w", w, *n);
    // LAPACK takes no length for iwork but requires 5n entries; the cast keeps the product out of
    // int.
    check("dsyevx", "iwork", iwork, 5 * static_cast<std::ptrdiff_t>(*n));
    // z and ifail are used when eigenvectors are wanted. z is checked with n columns, the most
    // that can be found.
    if (is(jobz, 'V')) {
      check("dsyevx", "z", z, matrix_extent(*n, *n, *ldz));
      check("dsyevx", "ifail", ifail, *n);
    }
  }
  static const auto f = real_routine<void (*)(
      const char*, const char*, const char*, const int*, double*, const int*, const double*,
      const double*, const int*, const int*, const double*, int*, double*, double*, const int*,
      double*, const int*, int*, int*, int*, std::size_t, std::size_t, std::size_t)>("dsyevx_");
  f(jobz, range, uplo, n, a, lda, vl, vu, il, iu, abstol, m, w, z, ldz, work, lwork, iwork, ifail,
    info, l1, l2, l3);
}

}  // extern "C"
