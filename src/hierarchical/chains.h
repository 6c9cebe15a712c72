// Member chains: per-group triangular scatter factors kept inside the data
// matrix, for the agglomeration routines and classification likelihoods of
// the models with a covariance per group (vvv, efv, vfv).
//
// After the heads-first reordering, row k (k <= ng) heads group k. Every
// other row of a group serves as storage for one row of the group's upper
// triangular factor R (R^T R = W, the group's scatter about its mean), kept
// from its diagonal on: factor row d sits in x(r_d, d..p). For the group at
// position k:
//   ic(k) = 1                    a singleton: no factor;
//   ic(k) = r_1                  otherwise the first chain row, and
//   ic(r_d) = r_(d+1), d < L,    L = min(p, n_k - 1) rows,
//   ic(r_L) = n + n_k            a value above n ends the chain with the size.
// Chain rows are never heads (they lie beyond the current number of groups),
// and column 1 of r_2 is free, since factor row 2 starts in column 2.
//
// Usage (positions, rows and sizes are 1-based, as stored in ic):
//
//   hc::heads_first(x, n, p, ic, ng);
//   hc::Chains G{zor::matrix(x, n, p), ic, n, p};
//   G.link_members(ng);
//   for (int k = 1; k <= ng; ++k) {
//     const auto g = G.accumulate(k, v, F);       // y_k in row k, R_k in F, trace
//     if (g.size > 1) G.store_prepared(k, g.size, F);
//   }
//   ... merge groups a < b (e of the merge from G.merge_vector) ...
//   G.read_factor(b, F);                           // base: b's factor
//   G.add_rows(a, n_b + 1, F, v);                  // a's rows into trailing blocks
//   G.merge_vector(a, b, n_a, n_b, v);  givens::add_row(N, p, v, F, p)   // then e
//   const int second = G.store_merged(row, ic[a-1], ic[b-1], N, F);
//   ic[a-1] = row;                                 // the merged chain starts at `row`
//
// F is a p by p array with leading dimension p (only its upper triangle,
// rows 1..min(p, size - 1), carries the factor; other entries are scratch).
#ifndef ZOR_HIERARCHICAL_CHAINS_H
#define ZOR_HIERARCHICAL_CHAINS_H

#include "frame/views.h"

namespace zor::hc {

// Size and trace of a group whose factor accumulate() has just formed.
struct GroupScatter {
  int size;
  double trace;
};

// The first two rows of a stored chain (0 where the chain has no such row).
struct ChainRows {
  int first;
  int second;
};

struct Chains {
  Matrix<double> X;  // n by p data columns, leading dimension n
  int* ic;
  int n;
  int p;

  bool singleton(int k) const { return ic[k - 1] == 1; }

  // Links every non-head row to its group: each head then leads a chain of
  // its members in increasing row order, the last member pointing to
  // itself, and a head without members still has ic(k) = k. Rows are
  // visited from n down to ng + 1.
  void link_members(int ng);

  // Walks the member chain of head k: y_k := (sum of rows)/sqrt(n_k) in row
  // k, F := the factor of the group's scatter (F cleared first, one Givens
  // update per member), and its trace. A head without members becomes a
  // singleton (ic(k) := 1). v (p entries) is scratch.
  GroupScatter accumulate(int k, double* v, const Matrix<double>& F);

  // Stores rows 1..L of F (from the diagonal on) in the first L member rows
  // of head k's chain and closes it there with n + size; the members beyond
  // carry no data and are marked -k.
  ChainRows store_prepared(int k, int size, const Matrix<const double>& F);

  // Size of the group at position k (1 for a singleton).
  int size(int k) const;

  // First and second chain rows of the group at position k.
  ChainRows rows(int k) const;

  // Where a group whose chain starts with `rows` may keep a value of its
  // own: column 1 of its second chain row (free, since factor row 2 starts
  // in column 2), or, for a chain of one row (p = 1), column 2 of its first
  // row (x has at least two columns).
  double& kept_value(ChainRows rows) const {
    return rows.second != 0 ? X(rows.second - 1, 0) : X(rows.first - 1, 1);
  }

  // Copies the stored factor of the group at position k into rows 1..L of F
  // (from their diagonal on); returns the group's size. F is untouched for a
  // singleton.
  int read_factor(int k, const Matrix<double>& F) const;

  // Adds the stored factor rows of the group at position k to F: row d,
  // zero before column d, goes into the trailing block that starts at
  // F(d,d) (p - d + 1 columns) with the same Givens counter for every row,
  // `counter` = (size of the group F belongs to) + 1. The stored rows are
  // copied to v first, since the update destroys its input. Returns the
  // group's size.
  int add_rows(int k, int counter, const Matrix<double>& F, double* v) const;

  // Stores the factor F of a merged group of `size` members: row 1 in
  // x(first, 1..p), rows 2..L in the chain rows of one group (chain_a, the
  // value its position had in ic) and, once they are used up, of the other
  // (chain_b); a chain value of 1 (a singleton) contributes no rows. The
  // last row used gets ic = n + size. Returns the chain's first two rows.
  ChainRows store_merged(int first, int chain_a, int chain_b, int size,
                         const Matrix<const double>& F);

  // The merge vector of positions i < j with sizes ni, nj (N = ni + nj):
  // e := sqrt(nj/N) y_i - sqrt(ni/N) y_j, whose outer product is what the
  // merge adds to the scatter.
  void merge_vector(int i, int j, int ni, int nj, double* e) const;

  // The merge vector of two singletons: e := (x_i - x_j) * sqrt(1/2).
  void singleton_merge_vector(int i, int j, double* e) const;

  // The merged scaled sum s_i y_i + s_j y_j into v.
  void merged_sum(int i, int j, double si, double sj, double* v) const;
};

}  // namespace zor::hc

#endif
