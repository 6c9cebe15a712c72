// Volume, shape and orientation of a covariance matrix.
//
// A covariance (or a scatter matrix) is written Sigma = lambda D A D^T with
// D orthogonal (the orientation: eigenvectors as columns), A diagonal with
// det A = 1 (the shape) and lambda the geometric mean of the eigenvalues
// (the volume). The models with a shape common to all components pool the
// eigenvalues of several scatter matrices by rank (largest with largest) and
// normalise the pooled sums to determinant 1; the helpers here do those small
// steps on vectors of p values, in the order the models rely on.
#ifndef ZOR_FRAME_SHAPE_H
#define ZOR_FRAME_SHAPE_H

#include <cmath>

#include "blas.h"
#include "covariance.h"
#include "views.h"
#include "zor.h"

namespace zor {

// v := value in all count entries (dcopy of one scalar with increment 0).
inline void fill(int count, double value, double* v) { blas::copy(count, &value, 0, v, 1); }

// drnge_ over count consecutive values. With count < 1 nothing is read and
// the range is (0, 0): drnge_ itself would read v(1) of an empty vector.
inline ValueRange value_range(int count, const double* v) {
  ValueRange range{0.0, 0.0};
  if (count < 1) return range;
  const int inc = 1;
  drnge_(&count, v, &inc, &range.smin, &range.smax);
  return range;
}

// sums(j) := sums(j) + s(j)^2: eigenvalues of U^T U from the singular values
// of U, pooled by rank.
inline void add_squares(int p, const double* s, double* sums) {
  for (int j = 0; j < p; ++j) sums[j] += s[j] * s[j];
}

// s(j) := s(j)^2 in place.
inline void square_in_place(int p, double* s) {
  for (int j = 0; j < p; ++j) s[j] = s[j] * s[j];
}

// sum_j log v(j), in increasing j.
inline double sum_of_logs(int p, const double* v) {
  double sum = 0.0;
  for (int j = 0; j < p; ++j) sum += std::log(v[j]);
  return sum;
}

// (prod_j v(j))^(1/p) as exp(sum_j log v(j) / p): the volume of a set of
// eigenvalues, and the normaliser that brings their product to 1.
inline double geometric_mean(int p, const double* v) { return std::exp(sum_of_logs(p, v) / p); }

// v := v * (1/g) (dscal): values of product g^p brought to product 1.
inline void scale_by_reciprocal(int p, double g, double* v) { blas::scal(p, 1.0 / g, v, 1); }

// v := v / g, each value divided: the same normalisation where it is
// written as a division rather than a scaling (the results may differ from
// scale_by_reciprocal in the last bit).
inline void divide_by(int p, double g, double* v) {
  for (int j = 0; j < p; ++j) v[j] /= g;
}

// v(j) := sqrt(v(j)).
inline void square_root_in_place(int p, double* v) {
  for (int j = 0; j < p; ++j) v[j] = std::sqrt(v[j]);
}

// Row j of the p-by-p orientation V^T (slice with leading dimension p)
// multiplied by factor(j) = sqrt(scale) * root_shape(j), so that the slice
// becomes B = diag(sqrt(scale A_j)) V^T and B^T B = scale V A V^T.
inline void scale_orientation_rows(int p, double* slice, const double* root_shape, double scale) {
  const double root_scale = std::sqrt(scale);
  for (int j = 0; j < p; ++j) blas::scal(p, root_shape[j] * root_scale, slice + j, p);
}

}  // namespace zor

#endif
