// The pooled within-group scatter of the eee model, shared by hceee_ and the
// eee classification log-likelihood.
//
// The data are first scaled by 1/sqrt(n), so W below is the pooled scatter
// divided by n. Its upper triangular factor U (U'U = W) grows by one Givens
// update per observation joined to a group; the row counter c, one more than
// the rows added, is the first argument of add_row (as of zorrup_) and tells
// when the factor has p rows and its determinant means something.
#ifndef ZOR_HIERARCHICAL_EEE_H
#define ZOR_HIERARCHICAL_EEE_H

#include "frame/views.h"

namespace zor::hc {

// x := x / sqrt(n), every entry.
void scale_by_root_n(double* x, int n, int p);

struct PooledScatter {
  double trace;  // trace of W
  int counter;   // add_row's row counter: 1 + rows in the factor
};

// Groups from the member rows (heads in rows 1..ng): ic(k) := n_k for heads,
// ic = 0 for members, y_k in the head rows, and u (p by p, cleared here) the
// factor of the pooled scatter, one row per member joined.
PooledScatter accumulate_pooled_scatter(const Matrix<double>& X, int* ic, double* v, double* u);

}  // namespace zor::hc

#endif
