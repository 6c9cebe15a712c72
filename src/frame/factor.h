// Small shared pieces: packed pair table positions, row normalisation, the
// equal-proportion start of a log-likelihood, column sums, the mean of the
// rows, centring and squared distances.
// The exported factor routines (det2zr_, zorrup_, ...) are declared in zor.h.
#ifndef ZOR_FRAME_FACTOR_H
#define ZOR_FRAME_FACTOR_H

#include <cmath>
#include <cstddef>

#include "blas.h"
#include "views.h"

namespace zor {

// 0-based position in a packed pair table of the 1-based pair (r, c), r < c:
// object c's pairs with lower objects are contiguous, from (c-1)(c-2)/2.
inline std::ptrdiff_t pair_position(int r, int c) {
  const std::ptrdiff_t cc = c;
  return (cc - 1) * (cc - 2) / 2 + r - 1;
}

// 0-based position of object c's first pair (1, c).
inline std::ptrdiff_t first_pair_of(int c) { return pair_position(1, c); }

// Row i of z (count entries, stride ld) multiplied by the reciprocal of its
// total: the reciprocal is formed once, so each entry becomes t * (1/s).
inline void normalise_row(const Matrix<double>& z, int i, int count, double total) {
  blas::scal(count, 1.0 / total, z.at(i, 0), z.ld);
}

// What a pass over the rows does with each row of terms once its total is
// known: the E-steps normalise it into probabilities, the M-steps leave the
// terms in z as they are.
enum class Rows { normalised, unnormalised };

// Over rows of unnormalised terms z(i,1..g): z(i,g+1) := noise first when
// with_noise. Returns start + sum_i log(row total), each total starting at
// the noise term (0 without noise) and adding k = 1..g.
template <Rows rows>
double log_likelihood_of_terms(const Matrix<double>& Z, int g, bool with_noise, double noise,
                               double start) {
  const int count = with_noise ? g + 1 : g;
  double loglik = start;
  for (int i = 0; i < Z.rows; ++i) {
    double total = 0.0;
    if (with_noise) {
      Z(i, g) = noise;
      total = noise;
    }
    for (int k = 0; k < g; ++k) total += Z(i, k);
    loglik += std::log(total);
    if constexpr (rows == Rows::normalised) normalise_row(Z, i, count, total);
  }
  return loglik;
}

// Start of a log-likelihood with equal proportions: the terms carry no
// factor 1/count, so -n log(count) is added once.
inline double log_likelihood_start(bool equal, int n, int count) {
  return equal ? -static_cast<double>(n) * std::log(static_cast<double>(count)) : 0.0;
}

// Sum of column j over the rows, in increasing i.
inline double column_sum(const Matrix<double>& Z, int j) {
  double sum = 0.0;
  for (int i = 0; i < Z.rows; ++i) sum += Z(i, j);
  return sum;
}

// mean := the sum of the rows of X each scaled by 1/n, added by daxpy in
// increasing row order to a cleared mean (n = 0 leaves it 0).
inline void mean_of_rows(const Matrix<double>& X, double* mean) {
  const double scale = 1.0 / X.rows;
  const double zero = 0.0;
  blas::copy(X.cols, &zero, 0, mean, 1);
  for (int i = 0; i < X.rows; ++i) blas::axpy(X.cols, scale, X.at(i, 0), X.ld, mean, 1);
}

// Column j of X minus mean(j) for every j (daxpy from the scalar with a zero
// increment); returns the sum of squares of the centred data, column by
// column in increasing j, each column's own by ddot.
inline double centre_and_sum_squares(const Matrix<double>& X, const double* mean) {
  double total = 0.0;
  for (int j = 0; j < X.cols; ++j) {
    blas::axpy(X.rows, -1.0, &mean[j], 0, X.col(j), 1);
    total += blas::dot(X.rows, X.col(j), 1, X.col(j), 1);
  }
  return total;
}

// Squared Euclidean distance between a strided row of x and a mean vector,
// summed over the variables in increasing order.
inline double squared_distance(const Strided<const double>& row, const double* mean) {
  double sum = 0.0;
  for (int j = 0; j < row.size; ++j) {
    const double diff = row[j] - mean[j];
    sum += diff * diff;
  }
  return sum;
}

}  // namespace zor

#endif
