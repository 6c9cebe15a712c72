// The BLAS level-1 operations the agglomeration applies to short rows (p
// entries) once per pair, inline, with the reference library's arithmetic
// operation for operation: for rows this short the call costs more than the
// work. Where two NaNs meet in one addition the result keeps the operand the
// compiled reference library keeps (see givens::first_plus), so even the
// NaN that comes out is the library's.
#ifndef ZOR_HIERARCHICAL_SHORT_VECTORS_H
#define ZOR_HIERARCHICAL_SHORT_VECTORS_H

#include <cstddef>

#include "frame/givens.h"

namespace zor::hc::rows {

// dcopy: y := x.
inline void copy(int n, const double* x, std::ptrdiff_t incx, double* y, std::ptrdiff_t incy) {
  for (int k = 0; k < n; ++k) y[k * incy] = x[k * incx];
}

// The products are multiplications even by -1 (which a compiler would turn
// into a change of sign, flipping the sign of a NaN), x the first operand.

// dscal: x := a x.
inline void scal(int n, double a, double* x, std::ptrdiff_t inc) {
  for (int k = 0; k < n; ++k) x[k * inc] = givens::first_times(x[k * inc], a);
}

// daxpy: y := a x + y, nothing at all when a = 0 (so 0 times an infinity
// adds no NaN); the product is the first operand of the sum.
inline void axpy(int n, double a, const double* x, std::ptrdiff_t incx, double* y,
                 std::ptrdiff_t incy) {
  if (a == 0.0) return;
  for (int k = 0; k < n; ++k) {
    y[k * incy] = givens::first_plus(givens::first_times(x[k * incx], a), y[k * incy]);
  }
}

// ddot of v (stride 1) with itself: the sum runs from 0 in index order; the
// reference library takes the first n mod 5 terms one by one and then five
// at a time, the running sum first in each addition except the first and
// the last of a group of five.
inline double self_dot(int n, const double* v) {
  double sum = 0.0;
  const int head = n % 5;
  int k = 0;
  for (; k < head; ++k) sum = givens::first_plus(sum, v[k] * v[k]);
  for (; k < n; k += 5) {
    sum = givens::first_plus(v[k] * v[k], sum);
    sum = givens::first_plus(sum, v[k + 1] * v[k + 1]);
    sum = givens::first_plus(sum, v[k + 2] * v[k + 2]);
    sum = givens::first_plus(sum, v[k + 3] * v[k + 3]);
    sum = givens::first_plus(v[k + 4] * v[k + 4], sum);
  }
  return sum;
}

}  // namespace zor::hc::rows

#endif
