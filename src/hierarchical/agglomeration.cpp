// The agglomeration frame: precondition checks, the reordering that puts
// group heads first, the packed table search, and the unpacking of the stage
// record into the merge sequence.
#include "hierarchical/agglomeration.h"

#include <cmath>

#include "frame/abi.h"
#include "frame/blas.h"

namespace zor::hc {

bool labels_by_first_appearance(const int* ic, int n, int ng) {
  int next = 1;  // the smallest label not yet used
  for (int i = 0; i < n; ++i) {
    const int label = ic[i];
    if (label < 1 || label > next) return false;
    if (label == next) ++next;
  }
  return next - 1 == ng;
}

bool valid_agglomeration(const int* ic, int n, int ng, int ns) {
  if (ng < 2 || ng > n) return false;
  if (ns < 1 || ns > ng - 1) return false;
  return labels_by_first_appearance(ic, n, ng);
}

bool record_fits(int nd, std::ptrdiff_t table, int ns) {
  return nd >= table && nd >= 3 * static_cast<std::ptrdiff_t>(ns);
}

void mark_rejected(double* x, int n) {
  if (n < 1) return;
  x[0] = 0.0;
  x[n] = 0.0;
}

void heads_first(double* x, int n, int p, int* ic, int ng) {
  const auto X = matrix(x, n, p);
  int j = 2;
  for (;; ++j) {
    if (j > n) return;
    if (ic[j - 1] != j) break;
    if (j == ng) return;  // rows 1..ng already head their groups
  }
  // Rows 1..j-1 head groups 1..j-1; each later row carrying a label not yet
  // seen (the next one, by first appearance) is brought up to row k.
  int k = j - 1;
  for (int r = j + 1; r <= n; ++r) {
    if (ic[r - 1] > k) {
      ++k;
      blas::swap(p, X.at(k - 1, 0), X.ld, X.at(r - 1, 0), X.ld);
      const int t = ic[k - 1];
      ic[k - 1] = ic[r - 1];
      ic[r - 1] = t;
    }
  }
}

BestPair pair_at(const double* d, std::ptrdiff_t k) {
  // Object c's pairs occupy positions (c-1)(c-2)/2 .. c(c-1)/2 - 1; the
  // square root gives c up to rounding, which the two loops correct.
  std::ptrdiff_t c = static_cast<std::ptrdiff_t>((1.0 + std::sqrt(1.0 + 8.0 * k)) / 2.0) + 1;
  while (c > 2 && (c - 1) * (c - 2) / 2 > k) --c;
  while (c * (c - 1) / 2 <= k) ++c;
  const std::ptrdiff_t r = k - (c - 1) * (c - 2) / 2 + 1;
  return {d ? d[k] : 0.0, static_cast<int>(r), static_cast<int>(c)};
}

namespace {

// The smallest non-NaN entry of d[0..count), +inf when there is none; four
// independent running minima, so the comparisons do not wait on one another.
double block_minimum(const double* d, int count) {
  constexpr int kLanes = 4;
  double low[kLanes] = {INFINITY, INFINITY, INFINITY, INFINITY};
  int k = 0;
  for (; k + kLanes <= count; k += kLanes) {
    for (int l = 0; l < kLanes; ++l) low[l] = d[k + l] < low[l] ? d[k + l] : low[l];
  }
  for (; k < count; ++k) low[0] = d[k] < low[0] ? d[k] : low[0];
  double value = low[0];
  for (int l = 1; l < kLanes; ++l) value = low[l] < value ? low[l] : value;
  return value;
}

}  // namespace

BestPair cheapest_pair(const double* d, int m) {
  const std::ptrdiff_t count = pair_count(m);
  // The sequential rule (candidate d(1), replaced by every later entry <= it)
  // yields the last position holding the smallest non-NaN entry, or position
  // 1 when d(1) is NaN. The table is read once, in blocks small enough to
  // stay in cache: a block whose minimum is <= the best so far holds the new
  // best, at the last position equal to that minimum, and only such a block
  // (rare once the minimum has settled) is read a second time.
  if (d[0] != d[0]) return pair_at(d, 0);
  constexpr std::ptrdiff_t kBlock = 256;
  double best = d[0];
  std::ptrdiff_t at = 0;
  for (std::ptrdiff_t start = 1; start < count; start += kBlock) {
    const int length = static_cast<int>(count - start < kBlock ? count - start : kBlock);
    const double low = block_minimum(d + start, length);
    if (low <= best) {
      // low is an entry of the block, unless the block is all NaN (low is
      // then +inf, which the search does not find).
      std::ptrdiff_t k = start + length - 1;
      while (k >= start && !(d[k] == low)) --k;
      if (k >= start) {
        best = low;
        at = k;
      }
    }
  }
  return pair_at(d, at);
}

namespace {

// Column c of the table: the costs of the pairs (1, c) .. (c - 1, c).
const double* column(const double* d, int c) { return d + pair_position(1, c); }

// The best row of column c: the last one holding the smallest non-NaN
// entry; row 1 when every entry is NaN.
int best_row(const double* d, int c) {
  const double* col = column(d, c);
  const double low = block_minimum(col, c - 1);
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
  // Column 2 is the pair (1, 2) alone: the candidate d(1), kept when NaN.
  BestPair best{d_[0], 1, 2};
  if (best.cost != best.cost) return best;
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
  // The new place: the last column of the old table, now out of use.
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

void report_single(double* x, int n, const BestPair& best, double* d) {
  x[0] = best.i;
  x[n] = best.j;
  d[0] = best.cost;
}

void report_svd_failure(int info) {
  const int whole_label = -1;
  const int one = 1;
  if (info < 0) {
    intpr_("SVD fails", &whole_label, &info, &one, 9);
  } else {
    intpr_("SVD does not converge", &whole_label, &info, &one, 21);
  }
}

void unpack_merges(double* x, int n, int* ic, int ng, int ns, double* d, int nd) {
  for (int k = 1; k <= ng; ++k) ic[k - 1] = k;
  double* const last = d + (nd - 1);  // d(nd), 0-based pointer
  for (int s = 1; s <= ns; ++s) {
    const std::ptrdiff_t top = 3 * (static_cast<std::ptrdiff_t>(s) - 1);
    const double cost = last[-top];
    const int i = static_cast<int>(last[-top - 1]);
    const int j = static_cast<int>(last[-top - 2]);
    // Stage s's cost goes to d(nd - s + 1), a slot of an earlier stage
    // already read.
    if (s >= 2) last[-(s - 1)] = cost;
    const LabelPair labels = relabel_stage(ic, ng, s, i, j);
    x[s - 1] = labels.low;
    x[s - 1 + static_cast<std::ptrdiff_t>(n)] = labels.high;
  }
  for (int s = 1; s <= ns; ++s) {
    const double t = d[s - 1];
    d[s - 1] = last[-(s - 1)];
    last[-(s - 1)] = t;
  }
}

}  // namespace zor::hc
