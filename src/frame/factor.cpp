// Log-determinants of triangular factors, strided ranges, the Givens row
// update of a factor, packed pair-table moves and data centring.
#include "centring.h"
#include "givens.h"
#include "pairs.h"
#include "views.h"

#include <cmath>

#include "blas.h"
#include "zor.h"

namespace {

// 2 sum_j log|a_j| over the diagonal values a_j = diagonal(j), j = 0..n-1 in
// increasing order, and -big at the first a_j exactly 0.
template <class Diagonal>
double twice_log_abs_product(int n, double big, Diagonal diagonal) {
  double sum = 0.0;
  for (int j = 0; j < n; ++j) {
    const double a = diagonal(j);
    if (a == 0.0) return -big;
    sum += std::log(std::fabs(a));
  }
  return sum + sum;
}

}  // namespace

// det2zr_ / detzr2_: log-determinant of (sR)^T (sR) or R^T R from the
// diagonal of the triangular factor R (leading dimension n).
//   Returns 2 sum_j log|s R(j,j)|, 0 for n < 1, and -BIG (as stored in
//   zormch_ by the caller) at the first exactly zero diagonal element. A NaN
//   passes the zero test and makes the sum NaN.
//   Differs from detzr2_: scales every diagonal element by s first.
double det2zr_(const int* n, const double* R, const double* s) noexcept {
  if (*n < 1) return 0.0;
  const auto U = zor::matrix(R, *n, *n);
  return twice_log_abs_product(*n, zormch_.big, [&](int j) { return *s * U(j, j); });
}

double detzr2_(const int* n, const double* R) noexcept {
  if (*n < 1) return 0.0;
  const auto U = zor::matrix(R, *n, *n);
  return twice_log_abs_product(*n, zormch_.big, [&](int j) { return U(j, j); });
}

// drnge_: smallest and largest absolute value of v(1), v(1+inc), ...
//   v(1) is read for every n. Each update replaces the current extreme unless
//   it is already at least as extreme, so a NaN element replaces both.
void drnge_(const int* n, const double* v, const int* inc, double* vmin, double* vmax) noexcept {
  const zor::Strided<const double> vec{v, *n, *inc};
  double lo = std::fabs(vec[0]);
  double hi = lo;
  for (int k = 1; k < *n; ++k) {
    const double a = std::fabs(vec[k]);
    if (!(a >= lo)) lo = a;
    if (!(hi >= a)) hi = a;
  }
  *vmin = lo;
  *vmax = hi;
}

// zorrup_: adds the row v (m entries, destroyed) to the upper triangular (or,
// while incomplete, trapezoidal) factor R of a group that now has l-1 rows.
//   While the factor has fewer than m rows the added row is copied in as row
//   l-1 and rotated against rows 1..l-2; its entries left of the diagonal
//   then hold drotg's reconstruction values, not zeros. Once the factor is
//   complete, v is rotated into it and left holding reconstruction values.
//   Diagonal elements may come out negative; users take absolute values.
void zorrup_(const int* l, const int* m, double* v, double* R, const int* ldr) noexcept {
  zor::givens::add_row(*l, *m, v, R, *ldr);
}

// zorswp_: exchanges the entries of objects i < j in the packed table d, for
// all partners r < j. Pair (i, j) and pairs of objects above j stay put.
void zorswp_(const int* i, const int* j, double* d) noexcept {
  const int a = *i;
  const int b = *j;
  zor::blas::swap(a - 1, d + zor::first_pair_of(b), 1, d + zor::first_pair_of(a), 1);
  for (int r = a + 1; r < b; ++r) {
    const double t = d[zor::pair_position(a, r)];
    d[zor::pair_position(a, r)] = d[zor::pair_position(r, b)];
    d[zor::pair_position(r, b)] = t;
  }
}

// zorcpy_: as zorswp_ with copies from object j onto object i; object j's
// entries and pair (i, j) keep their values.
void zorcpy_(const int* i, const int* j, double* d) noexcept {
  const int a = *i;
  const int b = *j;
  zor::blas::copy(a - 1, d + zor::first_pair_of(b), 1, d + zor::first_pair_of(a), 1);
  for (int r = a + 1; r < b; ++r) d[zor::pair_position(a, r)] = d[zor::pair_position(r, b)];
}

// zortrw_: column means into xbar (the sum of the rows each scaled by 1/n),
// x centred in place, ss := sum of squares of the centred data.
//   n = 0 leaves xbar = 0 and ss = 0.
void zortrw_(double* x, const int* n, const int* p, double* xbar, double* ss) noexcept {
  const auto X = zor::matrix(x, *n, *p);
  zor::mean_of_rows(X, xbar);
  *ss = zor::centre_and_sum_squares(X, xbar);
}
