// The factor update of the agglomeration and the likelihoods, inline: the
// arithmetic of zorrup_ (one Givens rotation per column, generated and
// applied as the reference drotg and drot do) without a library call per
// rotation, which for the short rows of these routines costs more than the
// rotation itself.
#ifndef ZOR_HIERARCHICAL_ROTATIONS_H
#define ZOR_HIERARCHICAL_ROTATIONS_H

#include "frame/givens.h"
#include "frame/views.h"

namespace zor::hc {

// As zorrup_(counter, m, v, R, ldr): adds the row v (m entries, destroyed)
// to the factor R (leading dimension ldr) that has counter - 2 rows before
// the call. While it has fewer than m rows the added row is copied in as row
// counter - 1 and rotated against the rows above it; once complete, v is
// rotated into it.
inline void add_row(int counter, int m, double* v, double* R, int ldr) {
  const int rows = counter - 1;
  if (rows < 1 || m < 1) return;
  const auto U = matrix(R, rows <= m ? rows : m, m, ldr);
  if (rows > m) {
    givens::fold_row(U, v, 1);
    return;
  }
  const int last = rows - 1;
  for (int k = 0; k < m; ++k) U(last, k) = v[k];
  for (int k = 0; k < last; ++k) {
    const givens::Rotation rotation = givens::generate(U(k, k), U(last, k));
    givens::apply(m - k - 1, U.at(k, k + 1), U.ld, U.at(last, k + 1), U.ld, rotation);
  }
}

}  // namespace zor::hc

#endif
