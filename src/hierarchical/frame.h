// The frame shared by the agglomeration routines (hc*) and the
// classification log-likelihoods (lik*).
//
// Usage, in the order an agglomeration routine takes the pieces:
//
//   if (!hc::valid_agglomeration(ic, n, ng, ns) ||
//       !hc::record_fits(nd, hc::pair_count(ng), ns)) {
//     hc::mark_rejected(x, n);               // merge pair (0, 0) in x(1,1), x(1,2)
//     return;
//   }
//   hc::heads_first(x, n, p, ic, ng);         // row k heads group k, k <= ng
//   ... model: group statistics from the member rows ...
//   hc::BestPair best(big);                   // running minimum, ties to the later pair
//   for j = 2..ng, i = 1..j-1:  d[pair_position(i, j)] = cost; best.offer(cost, i, j);
//   if (ns == 1) { hc::report_single(x, n, best, d); return; }
//   hc::StageRecord record{d, nd};
//   for (int m = ng, stage = 1;; ) {
//     ... merge best.j into best.i; if best.j != m move group m into best.j
//         (hc::move_last_group<hc::TableMove::exchange or ::copy>) ...
//     --m;  ... update the costs of the pairs with best.i ...
//     record.push(stage, best.cost, best.i, best.j);
//     if (m == 2) { best = hc::BestPair::first_of(d); break; }
//     best = hc::cheapest_pair(d, m);
//     if (++stage == ns) break;
//   }
//   record.push(ns, best.cost, best.i, best.j);
//   hc::unpack_merges(x, n, ic, ng, ns, d, nd);
//
// hceee_, which keeps no table and records its stages in rows of x, takes
// the checks, heads_first, BestPair and relabel_stage only.
//
// Positions and labels handled here are 1-based, as they are stored in ic,
// in the record and in the result; table positions are 0-based offsets.
#ifndef ZOR_HIERARCHICAL_FRAME_H
#define ZOR_HIERARCHICAL_FRAME_H

#include <cstddef>

#include "frame/pairs.h"
#include "frame/views.h"
#include "zor.h"

namespace zor::hc {

// ---------------------------------------------------------------- checks

// Number of pairs among m objects, the length of their packed table.
inline std::ptrdiff_t pair_count(int m) {
  const std::ptrdiff_t mm = m;
  return mm * (mm - 1) / 2;
}

// True when ic(1..n) holds labels 1..ng numbered by first appearance: ic(1)
// = 1, and each row carries either a label already seen or the next unused
// one. The preparation indexes ic and the rows of x with these labels, so
// nothing else may pass. O(n), reads only.
bool labels_by_first_appearance(const int* ic, int n, int ng);

// The preconditions of an agglomeration: labels as above, 2 <= ng <= n and
// 1 <= ns <= ng - 1.
bool valid_agglomeration(const int* ic, int n, int ng, int ns);

// True when a real array of nd entries holds both the table (table entries
// from the front) and the stage record (3 ns entries from the back).
bool record_fits(int nd, std::ptrdiff_t table, int ns);

// The marker of a rejected call: the impossible merge pair (0, 0) in x(1,1)
// and x(1,2). Written only when x has a row (n >= 1).
void mark_rejected(double* x, int n);

// ----------------------------------------------------------- preparation

// Reorders the rows of x (all p columns, with dswap) and the entries of ic
// so that ic(k) = k for k = 1..ng: row k becomes the head, the first member,
// of group k. Stops without reordering at a row j with ic(j) = j = ng.
void heads_first(double* x, int n, int p, int* ic, int ng);

// ------------------------------------------------------------ pair table

// 1-based positions i < j of a pair, with its cost.
struct BestPair {
  double cost;
  int i;
  int j;

  // A running minimum from `start` (BIG). It starts on the pair (1, 2), so
  // that a table of costs none of which is <= BIG (NaN or +inf everywhere)
  // still yields a pair of existing positions.
  explicit BestPair(double start) : cost(start), i(1), j(2) {}
  BestPair(double c, int a, int b) : cost(c), i(a), j(b) {}

  // The pair replaces the best one when its cost is less than or equal:
  // among equal costs the pair offered last wins.
  bool offer(double c, int a, int b) {
    if (!(c <= cost)) return false;
    cost = c;
    i = a;
    j = b;
    return true;
  }

  // The pair (1, 2) with its tabled cost, the only pair of two groups.
  static BestPair first_of(const double* d) { return {d[0], 1, 2}; }
};

// The pair at 0-based position k of a packed table (cost 0 when d is null).
BestPair pair_at(const double* d, std::ptrdiff_t k);

// Searches the table of the m current groups: the candidate starts as pair
// (1, 2) and each later entry replaces it when it is <= the candidate's cost,
// so among equal costs the pair latest in packed order wins (and a NaN first
// entry is never replaced). One linear pass.
BestPair cheapest_pair(const double* d, int m);

// How the entries of the last group are moved to the position freed by a
// merge: exchanged with those of the freed position (zorswp_, hcei_, whose
// cost update still reads the freed group's entries at the last position), or
// copied over them (zorcpy_, the routines that recompute the merged costs).
enum class TableMove { exchange, copy };

// The group at the last position m takes position j < m: its table entries
// (as the TableMove says) and its entry of ic (ic(j) and ic(m) exchanged).
// Rows of x belong to the model and are moved by the caller.
template <TableMove move>
void move_last_group(int j, int m, double* d, int* ic) {
  if constexpr (move == TableMove::exchange) {
    zorswp_(&j, &m, d);
  } else {
    zorcpy_(&j, &m, d);
  }
  const int t = ic[j - 1];
  ic[j - 1] = ic[m - 1];
  ic[m - 1] = t;
}

// ---------------------------------------------------------- stage record

// Three reals per stage, growing down from the end of d: d(nd) is the cost of
// stage 1, d(nd-1) its position i, d(nd-2) its position j, d(nd-3) the cost
// of stage 2, and so on.
struct StageRecord {
  double* d;
  int nd;
  void push(int stage, double cost, int i, int j) const {
    double* top = d + (static_cast<std::ptrdiff_t>(nd) - 3 * (static_cast<std::ptrdiff_t>(stage) - 1));
    top[-1] = cost;
    top[-2] = i;
    top[-3] = j;
  }
};

// ns = 1: the best first pair in x(1,1) < x(1,2) and its cost in d(1);
// nothing has been merged, so positions are labels.
void report_single(double* x, int n, const BestPair& best, double* d);

// The label rule of one stage s merging positions i and j: with labels
// a = ic(i), b = ic(j), the merged group at i keeps min(a, b), and position j
// takes the label of the group that sat at the last position, ng - s + 1,
// and moved into j. Returns the pair of labels, the smaller first.
struct LabelPair {
  int low;
  int high;
};
inline LabelPair relabel_stage(int* ic, int ng, int s, int i, int j) {
  const int a = ic[i - 1];
  const int b = ic[j - 1];
  const LabelPair labels{a < b ? a : b, a < b ? b : a};
  ic[i - 1] = labels.low;
  ic[j - 1] = ic[ng - s];
  return labels;
}

// -------------------------------------------------- decomposition failures

// The message of a failed singular value decomposition, through the host's
// printer with INFO: "SVD fails" for INFO < 0 (an argument rejected, a
// workspace length below 1 among them), "SVD does not converge" for INFO > 0.
void report_svd_failure(int info);

// Turns the record of ns stages into the merge sequence: labels of stage s
// in x(s,1) < x(s,2), its cost in d(s). Labels: group k starts with label k,
// a merged group keeps the smaller one, and the group that moved from the
// last position into j_s keeps its own. ic(1..ng) is overwritten.
void unpack_merges(double* x, int n, int* ic, int ng, int ns, double* d, int nd);

}  // namespace zor::hc

#endif
