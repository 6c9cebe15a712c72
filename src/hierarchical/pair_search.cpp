// The stage search of the agglomeration: the cached best entry of every
// table column (see PairSearch in agglomeration.h). Kept apart from the rest
// of the frame so that the tests can build the routines once more on the
// plain scan and compare every output.
#include "hierarchical/agglomeration.h"

#include "zor.h"

namespace zor::hc {

namespace {

// Column c of the table: the costs of the pairs (1, c) .. (c - 1, c).
const double* column(const double* d, int c) { return d + pair_position(1, c); }

// The best row of column c: the last one holding the smallest non-NaN
// entry; row 1 when every entry is NaN.
int best_row(const double* d, int c) {
  const double* col = column(d, c);
  const double low = smallest_entry(col, c - 1);
  for (int r = c - 1; r >= 1; --r) {
    if (col[r - 1] == low) return r;
  }
  return 1;  // all NaN (low is then +inf, found in no row)
}

}  // namespace

// The cache entry of column c sits at cache[2 (c - 2)] (its best cost) and
// cache[2 (c - 2) + 1] (its best row, a small integer held exactly).
void PairSearch::rescan(double* cache, int c) const {
  const int r = best_row(d_, c);
  cache[2 * (c - 2)] = d_[pair_position(r, c)];
  cache[2 * (c - 2) + 1] = r;
}

// Row r of column c has changed, the column's cached best has not: the row
// becomes the best when it is cheaper, or as cheap and later, or when the
// best so far is NaN (the column was all NaN).
void PairSearch::offer(double* cache, int c, int r) const {
  const double cost = d_[pair_position(r, c)];
  if (cost != cost) return;
  double& best = cache[2 * (c - 2)];
  double& row = cache[2 * (c - 2) + 1];
  if (cost < best || (cost == best && r > row) || best != best) {
    best = cost;
    row = r;
  }
}

BestPair PairSearch::best_of_columns(const double* cache, int m) const {
  // Column 2 is the pair (1, 2) alone: the candidate d(1), which nothing
  // replaces when it is NaN.
  BestPair best{d_[0], 1, 2};
  for (int c = 3; c <= m; ++c) {
    const double cost = cache[2 * (c - 2)];
    if (cost <= best.cost) {
      best.cost = cost;
      best.i = static_cast<int>(cache[2 * (c - 2) + 1]);
      best.j = c;
    }
  }
  return best;
}

BestPair PairSearch::after_merge(int i, int j, int m, int records) {
  const int left = m - 1;
  if (cached_) {
    // The columns at the cache's old place, above the table of m objects.
    double* old = cache(m);
    const bool moved = j <= left;  // the group from m now sits at j
    if (i >= 2) rescan(old, i);    // every pair (k, i) has changed
    if (moved) rescan(old, j);     // every pair (k, j) is the moved group's
    for (int c = i + 1; c <= left; ++c) {
      const int ahead = c + kPrefetchAhead;
      if (ahead <= left) {
        prefetch_pair(d_, i, ahead);
        if (moved) prefetch_pair(d_, j, ahead);
      }
      if (c == j) continue;
      // Row i of the column has changed, and row j when the moved group's
      // pair sits there.
      const bool row_j = moved && c > j;
      const int row = static_cast<int>(old[2 * (c - 2) + 1]);
      if (row == i || (row_j && row == j)) {
        rescan(old, c);
      } else {
        offer(old, c, i);
        if (row_j) offer(old, c, j);
      }
    }
  }
  // Its next place: the last column of the old table, now out of use.
  double* now = cache(left);
  const std::ptrdiff_t length = 2 * static_cast<std::ptrdiff_t>(left - 1);
  if (pair_count(left) + length > nd_ - 3 * static_cast<std::ptrdiff_t>(records)) {
    cached_ = false;
    return cheapest_pair(d_, left);
  }
  if (cached_) {
    const double* old = cache(m);
    for (std::ptrdiff_t k = 0; k < length; ++k) now[k] = old[k];  // downwards: safe on overlap
  } else {
    for (int c = 2; c <= left; ++c) rescan(now, c);
    cached_ = true;
  }
  return best_of_columns(now, left);
}

}  // namespace zor::hc
