// Group statistics of the spherical criteria, shared by the agglomeration
// routines hcei_, hcvi_ and the classification log-likelihoods.
//
// A group of n_g members keeps its scaled sum y_g = (sum of rows)/sqrt(n_g)
// in its head row of x. With this scaling the merge of groups a and b
// (N = n_a + n_b) needs no division by sizes:
//   merged sum   sqrt(n_a/N) y_a + sqrt(n_b/N) y_b,
//   merge vector u = sqrt(n_b/N) y_a - sqrt(n_a/N) y_b, with
//   u'u = (n_a n_b / N) |mean_a - mean_b|^2, the increase of the within-group
//   sum of squares.
#ifndef ZOR_HIERARCHICAL_EI_VI_H
#define ZOR_HIERARCHICAL_EI_VI_H

#include <cmath>

#include "frame/blas.h"
#include "frame/views.h"
#include "hierarchical/short_vectors.h"

namespace zor::hc {

// The two merge weights sqrt(n_a/N) and sqrt(n_b/N).
struct MergeWeights {
  double a;
  double b;
};
inline MergeWeights merge_weights(int na, int nb) {
  const double total = static_cast<double>(na) + static_cast<double>(nb);
  return {std::sqrt(na / total), std::sqrt(nb / total)};
}

// v := w.b y_a - w.a y_b (copy of row a, dscal, daxpy of row b), and v'v.
// Positions are 1-based.
inline double merge_vector(const Matrix<double>& X, int a, int b, MergeWeights w, double* v) {
  rows::copy(X.cols, X.at(a - 1, 0), X.ld, v, 1);
  rows::scal(X.cols, w.b, v, 1);
  rows::axpy(X.cols, -w.a, X.at(b - 1, 0), X.ld, v, 1);
  return rows::self_dot(X.cols, v);
}

// Row a := w.a y_a + w.b y_b, the scaled sum of the merged group.
inline void merge_sums(const Matrix<double>& X, int a, int b, MergeWeights w) {
  blas::scal(X.cols, w.a, X.at(a - 1, 0), X.ld);
  blas::axpy(X.cols, w.b, X.at(b - 1, 0), X.ld, X.at(a - 1, 0), X.ld);
}

// Groups kept as hcvi_ keeps them: ic(k) = 1 marks a singleton; otherwise
// ic(k) = r, a storage row (no longer a head) with ic(r) = n_k,
// x(r,1) = W_k (within-group sum of squares) and x(r,2) the group's term.
// The second column exists whatever p is (x has max(p, 2) columns).
struct StoredGroups {
  Matrix<double> X;  // n by p: scaled sums in the head rows
  double* w;         // column 1 of x
  double* term;      // column 2 of x
  int* ic;
  double singleton_term;

  bool singleton(int k) const { return ic[k - 1] == 1; }
  int storage(int k) const { return ic[k - 1]; }
  int size(int k) const { return singleton(k) ? 1 : ic[storage(k) - 1]; }
  double scatter(int k) const { return singleton(k) ? 0.0 : w[storage(k) - 1]; }
  double group_term(int k) const { return singleton(k) ? singleton_term : term[storage(k) - 1]; }
  void store(int k, int row, int count, double scatter_value, double term_value) const {
    ic[k - 1] = row;
    ic[row - 1] = count;
    w[row - 1] = scatter_value;
    term[row - 1] = term_value;
  }
};

inline StoredGroups stored_groups(double* x, int n, int p, int* ic, double singleton_term) {
  const std::ptrdiff_t ld = n;
  return {matrix(x, n, p), x, x + ld, ic, singleton_term};
}

// Preparation of hcei_: scans rows 1..n with heads in rows 1..ng. Heads
// become singletons (ic = 1); each member row i of group k sets ic(i) = 0,
// ic(k) := ic(k) + 1 and folds x_i into y_k.
void accumulate_sizes(const Matrix<double>& X, int* ic);

// Preparation of hcvi_ (and of the spherical likelihoods): as above, but the
// second member of a group makes its own row the group's storage row, and
// every member adds its contribution to W_k in x(r,1). Terms are not set.
void accumulate_scatters(const StoredGroups& g, double* v);

}  // namespace zor::hc

#endif
