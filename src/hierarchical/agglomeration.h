// The agglomeration shared by the hc routines of the table-based models (ei,
// vi, vvv, efv, vfv), and the pieces hceee_ and the classification
// log-likelihoods (lik*) take from it: the checks, the heads-first order of
// the groups, the packed table of pair costs and its search, the stage
// record and the label rule of the merge sequence.
//
// A routine checks its arguments, puts the heads first, prepares its groups
// and hands one criterion object to agglomerate() (below), which runs the
// initial table, the stages and the unpacking:
//
//   if (!hc::valid_agglomeration(ic, n, ng, ns) ||
//       !hc::record_fits(nd, hc::pair_count(ng), ns)) {
//     hc::mark_rejected(x, n);               // merge pair (0, 0) in x(1,1), x(1,2)
//     return;
//   }
//   hc::heads_first(x, n, p, ic, ng);         // row k heads group k, k <= ng
//   ... model: group statistics from the member rows ...
//   hc::agglomerate(criterion, x, n, ic, ng, ns, d, nd, big);
//
// hceee_, which keeps no table and records its stages in rows of x, takes
// the checks, heads_first, BestPair and relabel_stage only.
//
// Positions and labels handled here are 1-based, as they are stored in ic,
// in the record and in the result; table positions are 0-based offsets.
#ifndef ZOR_HIERARCHICAL_AGGLOMERATION_H
#define ZOR_HIERARCHICAL_AGGLOMERATION_H

#include <cstddef>

#include "frame/pairs.h"
#include "frame/threads.h"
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
  BestPair() : BestPair(0.0, 0, 0) {}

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

// The smallest non-NaN entry of d[0..count), +inf when there is none; four
// independent running minima, so the comparisons do not wait on one another.
double smallest_entry(const double* d, int count);

// Searches the table of the m current groups: the candidate starts as pair
// (1, 2) and each later entry replaces it when it is <= the candidate's cost,
// so among equal costs the pair latest in packed order wins (and a NaN first
// entry is never replaced). One linear pass.
BestPair cheapest_pair(const double* d, int m);

// The search of every stage after the first, equal in its choice to
// cheapest_pair but without reading the whole table: the best entry of every
// column of the table (the pairs (r, c), r < c, of one object c) is cached,
// and a merge changes only a few columns. The best of a column is its last
// row holding the smallest non-NaN entry (any row when all are NaN), so the
// last column whose best is <= the candidate holds the pair cheapest_pair
// finds; a NaN first entry keeps the pair (1, 2) as there.
//
// The cache lives in d, in the gap between the live table (at its start) and
// the stage record (growing down from its end): two reals per column c =
// 2..m, its best cost and its best row, from d(m(m-1)/2 + 1) on, just above
// the table of m objects. After a merge the table loses its last column and
// the cache moves down into it, once the costs of the stage have been
// updated (hcei_'s update reads that column). Where the gap is too short
// (the first stages, or a short d) the stage searches the whole table, and
// the cache is built anew by one pass once it fits.
class PairSearch {
 public:
  PairSearch(double* d, int nd) : d_(d), nd_(nd) {}

  // The best pair of the table of m - 1 objects after the merge of positions
  // i < j among m (the group at m moved into j when j < m). Of the table,
  // only the pairs containing i or j may have changed since the last call.
  // `records` is the number of stages the record will hold before the next
  // call: the cache must stay below them.
  BestPair after_merge(int i, int j, int m, int records);

 private:
  double* cache(int m) const { return d_ + pair_count(m); }
  void rescan(double* cache, int c) const;
  void offer(double* cache, int c, int r) const;
  BestPair best_of_columns(const double* cache, int m) const;

  double* d_;
  std::ptrdiff_t nd_;
  bool cached_ = false;
};

// Asks the processor to fetch the pair (r, c) of the table d ahead of its
// use. Loops along a row of the packed table (the pairs (r, c) of one r,
// c = r+1, r+2, ...) step over ever longer columns, a pattern the hardware
// does not foresee: on a large table every entry would otherwise wait for
// memory.
inline void prefetch_pair(const double* d, int r, int c) {
  __builtin_prefetch(d + pair_position(r, c));
}
constexpr int kPrefetchAhead = 16;  // columns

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

// ---------------------------------------------------- initial table, shared

// Threads for an initial table of `pairs` pairs: as asked (ZOR_THREADS), each
// pair counting as one of the rows a thread must at least be given
// (ZOR_THREAD_ROWS); a pair's cost is about as much work as a row's terms.
int threads_for_pairs(std::ptrdiff_t pairs);

// The first column (2..ng+1) of part t of count of the table of ng objects:
// parts of whole columns, in increasing order, of about equal numbers of
// pairs.
int part_first_column(int ng, int t, int count);

// The initial table of a criterion whose pair costs depend on nothing but
// the two groups and a p-vector of scratch (initial_cost_in(i, j, v)), and
// whose keep_initial does nothing: the columns shared among threads, the
// caller's v on the caller's thread and a p-vector of its own on every
// other. Each part keeps its own running minimum by BestPair's rule, from
// BIG; taken in table order, a part replaces the minimum of the parts before
// it when it found a pair and its cost is <= theirs. That is the pair the
// single pass finds: within a part, the pass from any earlier minimum m ends
// on the last pair whose cost equals the part's own smallest non-NaN cost c
// when c <= m, and keeps m otherwise; and a part's minimum from BIG is that
// same pair.
template <class Criterion>
BestPair shared_initial_table(const Criterion& criterion, int ng, int p, double* v, double* d,
                              double big) {
  const int wanted = threads_for_pairs(pair_count(ng));
  BestPair part_best[threads::kMaxThreads] = {};
  bool part_found[threads::kMaxThreads] = {};
  const std::size_t pw = static_cast<std::size_t>(p > 0 ? p : 1);
  const int count = threads::run(wanted, pw, [&](int t, int count, double* scratch) {
    double* own = t == 0 ? v : scratch;
    BestPair best(big);
    bool found = false;
    const int last = part_first_column(ng, t + 1, count);
    for (int j = part_first_column(ng, t, count); j < last; ++j) {
      for (int i = 1; i < j; ++i) {
        const double cost = criterion.initial_cost_in(i, j, own);
        d[pair_position(i, j)] = cost;
        if (best.offer(cost, i, j)) found = true;
      }
    }
    part_best[t] = best;
    part_found[t] = found;
  });
  BestPair best(big);
  for (int t = 0; t < count; ++t) {
    if (part_found[t] && part_best[t].cost <= best.cost) best = part_best[t];
  }
  return best;
}

// ------------------------------------------------------------ stage loop

// The agglomeration of ng prepared groups under one criterion, which knows
// the model's statistics and costs:
//
//   bool initial_cost(int i, int j, double& cost)
//       the cost of the pair (i, j) of the initial groups, asked in packed
//       order (j outer, i inner);
//   void keep_initial(int i, int j)
//       that pair is now the best one of the initial table (or is the pair
//       (1, 2), on which the search starts even when no cost is within BIG);
//   bool merge(const BestPair& pair, int m, double* d)
//       merges pair.j into pair.i among the m current groups, moves the group
//       at position m into pair.j when pair.j < m (TableMove and
//       move_last_group), and stores in the table of m - 1 groups the costs
//       of every pair with pair.i;
//   void next(const BestPair& pair)
//       the search chose the pair that the next merge joins;
//   static constexpr bool kSharedInitialTable
//       true when the initial costs may be formed in any order, on several
//       threads (shared_initial_table): the criterion then offers
//       initial_cost_in(i, j, v) on a scratch p-vector v, columns() (p)
//       and v (the caller's p-vector), in place of initial_cost and
//       keep_initial.
//
// A criterion returning false (a failed decomposition) ends the run; x, ic
// and d then hold intermediate values. Costs are chosen by BestPair's rule
// (<=, ties to the later pair), from BIG in the initial table and from d(1)
// at every stage (PairSearch). Each stage pushes its cost and positions on
// the record; the last selected pair is recorded without being merged, and
// the record is unpacked into the merge sequence (ns = 1: the best initial
// pair, nothing merged).
template <class Criterion>
bool agglomerate(Criterion& criterion, double* x, int n, int* ic, int ng, int ns, double* d,
                 int nd, double big) {
  BestPair best(big);
  if constexpr (Criterion::kSharedInitialTable) {
    best = shared_initial_table(criterion, ng, criterion.columns(), criterion.v, d, big);
  } else {
    for (int j = 2; j <= ng; ++j) {
      for (int i = 1; i < j; ++i) {
        double cost = 0.0;
        if (!criterion.initial_cost(i, j, cost)) return false;
        d[pair_position(i, j)] = cost;
        if (best.offer(cost, i, j) || (i == 1 && j == 2)) criterion.keep_initial(i, j);
      }
    }
  }
  if (ns == 1) {
    report_single(x, n, best, d);
    return true;
  }
  const StageRecord record{d, nd};
  PairSearch search{d, nd};
  for (int m = ng, stage = 1;; --m) {
    const BestPair merged = best;
    if (!criterion.merge(merged, m, d)) return false;
    best = m == 3 ? BestPair::first_of(d) : search.after_merge(merged.i, merged.j, m, stage);
    record.push(stage, merged.cost, merged.i, merged.j);
    if (m == 3 || ++stage == ns) break;
    criterion.next(best);
  }
  record.push(ns, best.cost, best.i, best.j);
  unpack_merges(x, n, ic, ng, ns, d, nd);
  return true;
}

}  // namespace zor::hc


#endif
