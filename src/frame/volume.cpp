// zorvol_: ranges of the data along the principal axes of its scatter
// matrix. The product of the p ranges is the volume of the smallest
// axis-aligned box (in the principal frame) holding the data; its reciprocal
// is a density for a uniform noise component.
#include <cmath>

#include "frame/abi.h"
#include "frame/blas.h"
#include "frame/centring.h"
#include "frame/machine.h"
#include "frame/views.h"
#include "zor.h"

// zorvol_(x, n, p, v, A, S, w, lwork, iwork, liwork, info)
//   x      n by p, in: data; out: centred data.
//   v      p, out: the range of the projections on each eigenvector, in the
//          order of increasing eigenvalue.
//   A      p by p, out: eigenvectors of the scatter matrix x^T x.
//   S      p by p, work: upper triangle of the scatter matrix.
//   w      lwork, work: LAPACK workspace, then the n projections on one axis.
//   lwork  in: length of w; out: the optimal length LAPACK reports.
//   iwork  liwork, work; liwork in: its length; out: LAPACK's optimal length,
//          or -1 after the dsyevx fallback.
//   info   out: 0, or the status of the failing LAPACK driver. On failure no
//          range is computed and lwork, liwork keep their entry values.
// The divide-and-conquer driver dsyevd runs first; only if it fails to
// converge (info > 0) on a finite scatter matrix does the bisection driver
// dsyevx run on S, with the first p entries of iwork receiving its failure
// indices. A non-finite scatter matrix keeps dsyevd's failure status.
void zorvol_(double* x, const int* n, const int* p, double* v, double* A, double* S, double* w,
             int* lwork, int* iwork, int* liwork, int* info) noexcept {
  const int rows = *n;
  const int cols = *p;
  const auto X = zor::matrix(x, rows, cols);
  const auto Scatter = zor::matrix(S, cols, cols);
  const auto Vectors = zor::matrix(A, cols, cols);

  zor::mean_of_rows(X, v);
  for (int j = 0; j < cols; ++j) zor::blas::axpy(rows, -1.0, &v[j], 0, X.col(j), 1);

  // x is addressed with leading dimension n; BLAS also insists on at least
  // 1, which for n = 0 (no element of x is read) changes nothing else.
  const int ldx = rows > 1 ? rows : 1;
  zor::blas::syrk('U', 'T', cols, rows, 1.0, x, ldx, 0.0, S, cols);
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i <= j; ++i) Vectors(i, j) = Scatter(i, j);

  const char jobz = 'V', uplo = 'U', range = 'A';
  dsyevd_(&jobz, &uplo, p, A, p, v, w, lwork, iwork, liwork, info, 1, 1);
  if (*info < 0) return;
  if (*info > 0) {
    // A scatter matrix with an infinite or NaN entry (the data overflow when
    // squared) has no eigenvectors to find: bisection would hand dstein
    // block indices it rejects as illegal, so the divide-and-conquer
    // failure stands.
    for (int j = 0; j < cols; ++j)
      for (int i = 0; i <= j; ++i)
        if (!std::isfinite(Scatter(i, j))) return;
    const double abstol = std::sqrt(zor::machine_epsilon());
    const double vl = 0.0, vu = 0.0;
    const int il = 0, iu = 0;
    int found = 0;
    dsyevx_(&jobz, &range, &uplo, p, S, p, &vl, &vu, &il, &iu, &abstol, &found, v, A, p, w,
            lwork, iwork + cols, iwork, info, 1, 1, 1);
    if (*info != 0) return;
    *lwork = static_cast<int>(w[0]);
    *liwork = -1;
  } else {
    *lwork = static_cast<int>(w[0]);
    *liwork = iwork[0];
  }

  const double big = zor::big_value();
  for (int j = 0; j < cols; ++j) {
    zor::blas::gemv('N', rows, cols, 1.0, x, ldx, Vectors.col(j), 1, 0.0, w, 1);
    double lo = big;
    double hi = -big;
    for (int i = 0; i < rows; ++i) {  // a NaN projection fails both tests
      if (w[i] > hi) hi = w[i];
      if (w[i] < lo) lo = w[i];
    }
    v[j] = hi - lo;
  }
}
