// The Gram matrix A^T A of a square matrix, formed over A itself.
#ifndef ZOR_ORIENTATION_GRAM_H
#define ZOR_ORIENTATION_GRAM_H

#include "frame/blas.h"
#include "frame/views.h"

namespace zor {

// A := A^T A in place (both triangles) with A.cols entries of scratch.
// Entries (i, j), i >= j, need columns i and j of A, never an earlier one;
// entries above the diagonal are the mirror images of earlier columns. So
// column j is formed in scratch from columns j..p and then written over
// column j, which no later column reads. Each entry is the dot product of
// two columns in increasing row order, as dsyrk('U', 'T') forms it.
inline void gram_in_place(const Matrix<double>& A, double* scratch) {
  const int m = A.cols;
  for (int j = 0; j < m; ++j) {
    for (int i = j; i < m; ++i) scratch[i] = blas::dot(A.rows, A.col(i), 1, A.col(j), 1);
    for (int i = 0; i < j; ++i) A(i, j) = A(j, i);
    for (int i = j; i < m; ++i) A(i, j) = scratch[i];
  }
}

}  // namespace zor

#endif
