// Member chains: group factors spread over the groups' own member rows.
#include "hierarchical/chains.h"

#include <cmath>
#include <cstddef>

#include "frame/blas.h"
#include "hierarchical/short_vectors.h"
#include "frame/givens.h"
#include "zor.h"

namespace zor::hc {

namespace {

// A factor row d (1-based) from its diagonal on: p - d + 1 entries.
int row_length(int p, int d) { return p - d + 1; }

void clear(const Matrix<double>& F) {
  const double zero = 0.0;
  blas::copy(F.rows * F.cols, &zero, 0, F.data, 1);
}

// Calls visit(d, r) for the stored factor rows d = 1..L of the group at
// position k, in order, r the chain row holding row d; returns the group's
// size, read from the value that ends the chain (1 for a singleton, which
// has no rows to visit).
template <class Visit>
int walk_stored_rows(const Chains& G, int k, Visit visit) {
  if (G.singleton(k)) return 1;
  int r = G.ic[k - 1];
  for (int d = 1;; ++d) {
    visit(d, r);
    if (G.ic[r - 1] > G.n) return G.ic[r - 1] - G.n;
    r = G.ic[r - 1];
  }
}

}  // namespace

void Chains::link_members(int ng) {
  for (int r = n; r > ng; --r) {
    const int k = ic[r - 1];
    ic[r - 1] = ic[k - 1] == k ? r : ic[k - 1];  // the first member points to itself
    ic[k - 1] = r;
  }
}

GroupScatter Chains::accumulate(int k, double* v, const Matrix<double>& F) {
  if (ic[k - 1] == k) {
    ic[k - 1] = 1;
    return {1, 0.0};
  }
  clear(F);
  double w = 0.0;
  int c = 1;
  for (int r = ic[k - 1];; r = ic[r - 1]) {
    const double a = std::sqrt(1.0 / (c + 1));
    const double b = std::sqrt(static_cast<double>(c) / (c + 1));
    // v = sqrt(c/(c+1)) (x_r - mean_k): the row's contribution to the scatter
    blas::copy(p, X.at(r - 1, 0), X.ld, v, 1);
    blas::scal(p, b, v, 1);
    blas::axpy(p, -a, X.at(k - 1, 0), X.ld, v, 1);
    w += blas::dot(p, v, 1, v, 1);
    blas::scal(p, b, X.at(k - 1, 0), X.ld);
    blas::axpy(p, a, X.at(r - 1, 0), X.ld, X.at(k - 1, 0), X.ld);
    const int l = c + 1;
    zor::givens::add_row(l, p, v, F.data, F.ld);
    ++c;
    if (ic[r - 1] == r) break;
  }
  return {c, w};
}

ChainRows Chains::store_prepared(int k, int size, const Matrix<const double>& F) {
  const int rows_kept = p < size - 1 ? p : size - 1;
  ChainRows kept{ic[k - 1], 0};
  int r = ic[k - 1];
  for (int d = 1;; ++d) {
    blas::copy(row_length(p, d), F.at(d - 1, d - 1), F.ld, X.at(r - 1, d - 1), X.ld);
    if (d == 2) kept.second = r;
    if (d == rows_kept) break;
    r = ic[r - 1];
  }
  const int last = r;
  for (;;) {  // members beyond the factor hold no data
    const int next = ic[r - 1];
    ic[r - 1] = -k;
    if (next == r) break;
    r = next;
  }
  ic[last - 1] = n + size;
  return kept;
}

int Chains::size(int k) const {
  if (singleton(k)) return 1;
  int r = ic[k - 1];
  while (ic[r - 1] <= n) r = ic[r - 1];
  return ic[r - 1] - n;
}

ChainRows Chains::rows(int k) const {
  if (singleton(k)) return {0, 0};
  const int first = ic[k - 1];
  const int next = ic[first - 1];
  return {first, next <= n ? next : 0};
}

int Chains::read_factor(int k, const Matrix<double>& F) const {
  return walk_stored_rows(*this, k, [&](int d, int r) {
    rows::copy(row_length(p, d), X.at(r - 1, d - 1), X.ld, F.at(d - 1, d - 1), F.ld);
  });
}

int Chains::add_rows(int k, int counter, const Matrix<double>& F, double* v) const {
  return walk_stored_rows(*this, k, [&](int d, int r) {
    const int m = row_length(p, d);
    rows::copy(m, X.at(r - 1, d - 1), X.ld, v, 1);  // the update destroys its input
    zor::givens::add_row(counter, m, v, F.at(d - 1, d - 1), F.ld);
  });
}

ChainRows Chains::store_merged(int first, int chain_a, int chain_b, int size,
                               const Matrix<const double>& F) {
  const int rows_kept = p < size - 1 ? p : size - 1;
  blas::copy(p, F.data, F.ld, X.at(first - 1, 0), X.ld);
  // Rows of a's chain first, then b's; 0 once both are used up.
  int source = chain_a != 1 ? chain_a : (chain_b != 1 ? chain_b : 0);
  bool on_b = chain_a == 1;
  ChainRows kept{first, 0};
  int link = first;
  for (int d = 2; d <= rows_kept && source != 0; ++d) {
    const int r = source;
    const int after = ic[r - 1];  // read before the link below overwrites it
    if (after >= 1 && after <= n) {
      source = after;
    } else if (!on_b && chain_b != 1) {
      source = chain_b;
      on_b = true;
    } else {
      source = 0;
    }
    ic[link - 1] = r;
    link = r;
    blas::copy(row_length(p, d), F.at(d - 1, d - 1), F.ld, X.at(r - 1, d - 1), X.ld);
    if (d == 2) kept.second = r;
  }
  ic[link - 1] = n + size;
  return kept;
}

void Chains::merge_vector(int i, int j, int ni, int nj, double* e) const {
  const double total = static_cast<double>(ni) + nj;
  rows::copy(p, X.at(i - 1, 0), X.ld, e, 1);
  rows::scal(p, std::sqrt(nj / total), e, 1);
  rows::axpy(p, -std::sqrt(ni / total), X.at(j - 1, 0), X.ld, e, 1);
}

void Chains::singleton_merge_vector(int i, int j, double* e) const {
  rows::copy(p, X.at(i - 1, 0), X.ld, e, 1);
  rows::axpy(p, -1.0, X.at(j - 1, 0), X.ld, e, 1);
  rows::scal(p, 0.7071067811865476, e, 1);
}

void Chains::merged_sum(int i, int j, double si, double sj, double* v) const {
  blas::copy(p, X.at(i - 1, 0), X.ld, v, 1);
  blas::scal(p, si, v, 1);
  blas::axpy(p, sj, X.at(j - 1, 0), X.ld, v, 1);
}

}  // namespace zor::hc
