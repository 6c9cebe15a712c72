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

double smallest_entry(const double* d, int count) {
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
    const double low = smallest_entry(d + start, length);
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

int threads_for_pairs(std::ptrdiff_t pairs) {
  const int asked = threads::requested();
  if (asked <= 1) return 1;
  const std::ptrdiff_t most = pairs / threads::rows_per_thread();
  if (most <= 1) return 1;
  return asked < most ? asked : static_cast<int>(most);
}

int part_first_column(int ng, int t, int count) {
  if (t <= 0) return 2;
  if (t >= count) return ng + 1;
  // The smallest c with pair_count(c - 1) >= t P / count: c - 1 is about
  // sqrt(2 t P / count) (as a real, then corrected by the two loops).
  const std::ptrdiff_t target = static_cast<std::ptrdiff_t>(
      static_cast<long double>(pair_count(ng)) * t / count);
  int c = static_cast<int>(std::sqrt(2.0 * static_cast<double>(target))) + 1;
  if (c < 2) c = 2;
  if (c > ng + 1) c = ng + 1;
  while (c > 2 && pair_count(c - 2) >= target) --c;
  while (c <= ng && pair_count(c - 1) < target) ++c;
  return c;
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
