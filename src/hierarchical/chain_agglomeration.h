// The agglomeration shared by the models whose groups keep a factor each
// (vvv, efv, vfv). A group's term T_g is a function of its factor; the cost
// of merging a and b is T_(a u b) - (T_a + T_b), the merged factor being that
// of W_a + W_b + e e^T. Only the term and where it is kept differ between
// the models; the Criterion supplies them:
//
//   void   singleton(int k)                     preparation of a singleton
//   bool   prepared(int k, ChainRows, int size, double trace, const Matrix<double>& F)
//                                               term of a prepared group (F its factor)
//   double initial_term(int k, int size)        term used by the initial table
//   double group_term(int k, int size)          term of a group during the stages
//   double trace(int k)                         its trace (0 where unused)
//   double singletons_term(const double* e, double ee)   term of two singletons
//   bool   trial_term(const Matrix<double>& F, int size, double trace, double& T)
//   void   moved(int j, int m)                  the group at m is about to move to j
//   void   stored(int i, ChainRows, int size, double trace, double T)
//
// prepared and trial_term return false on a failure that ends the call.
#ifndef ZOR_HIERARCHICAL_CHAIN_AGGLOMERATION_H
#define ZOR_HIERARCHICAL_CHAIN_AGGLOMERATION_H

#include <cmath>
#include <cstddef>

#include "frame/blas.h"
#include "frame/pairs.h"
#include "hierarchical/chains.h"
#include "hierarchical/frame.h"
#include "zor.h"

namespace zor::hc {

// Work arrays of the caller: v (p), and three p by p factors.
struct FactorWork {
  double* v;
  Matrix<double> ut;  // trial factor
  Matrix<double> uw;  // a group's factor, or the best trial of an update pass
  Matrix<double> uc;  // factor of the chosen merge
};

// A group taking part in a trial merge.
struct Side {
  int position;
  int size;
  double trace;
  double term;
};

// What the chosen merge carries into the stage that performs it.
struct MergeValues {
  int ni;  // size of the lower position
  int nj;  // size of the higher position
  double trace;
  double term;
};

inline void copy_factor(const Matrix<const double>& from, const Matrix<double>& to) {
  blas::copy(to.rows * to.cols, from.data, 1, to.data, 1);
}

// Completes in F the trial factor of `base` and `other`: F already holds the
// base group's factor (nothing, if a singleton); other's rows go in with
// counter n_base + 1, then the merge vector with counter N. Two singletons
// give the single row e = (x_lower - x_higher) sqrt(1/2). Returns the merged
// trace; with `want_term`, also the merged term in `term`. v is scratch.
template <class Criterion>
bool complete_trial(const Chains& G, Criterion& crit, double* v, const Matrix<double>& F,
                    const Side& base, const Side& other, bool want_term, double& trace,
                    double& term) {
  const int total = base.size + other.size;
  const bool base_lower = base.position < other.position;
  const Side& low = base_lower ? base : other;
  const Side& high = base_lower ? other : base;
  if (total == 2) {
    G.singleton_merge_vector(low.position, high.position, v);
    const double ee = blas::dot(G.p, v, 1, v, 1);
    trace = ee;
    if (want_term) term = crit.singletons_term(v, ee);
    zorrup_(&total, &G.p, v, F.data, &F.ld);  // copies e into row 1
    return true;
  }
  if (other.size > 1) G.add_rows(other.position, base.size + 1, F, v);
  G.merge_vector(low.position, high.position, low.size, high.size, v);
  const double ee = blas::dot(G.p, v, 1, v, 1);
  trace = base.trace + other.trace + ee;
  zorrup_(&total, &G.p, v, F.data, &F.ld);
  return !want_term || crit.trial_term(F, total, trace, term);
}

// Runs the agglomeration on groups already put heads first and linked
// (Chains::link_members): preparation of the groups, the initial table, the
// stages and the unpacking of the merge sequence (or the single best pair
// when ns = 1). Returns false when the Criterion reports a failure; x, ic and
// d then hold intermediate values.
template <class Criterion>
bool agglomerate_factors(Chains& G, int ng, int ns, const FactorWork& w, double* d, int nd,
                         double big, Criterion& crit) {
  for (int k = 1; k <= ng; ++k) {
    const GroupScatter g = G.accumulate(k, w.v, w.uc);
    if (g.size == 1) {
      crit.singleton(k);
      continue;
    }
    const ChainRows rows = G.store_prepared(k, g.size, read_only(w.uc));
    if (!crit.prepared(k, rows, g.size, g.trace, w.uc)) return false;
  }

  // Initial table: j outer, i inner (packed order); ties go to the later pair.
  BestPair best(big);
  MergeValues chosen{1, 1, 0.0, 0.0};
  for (int j = 2; j <= ng; ++j) {
    const int nj = G.read_factor(j, w.uw);  // read once per j
    const Side high{j, nj, crit.trace(j), crit.initial_term(j, nj)};
    for (int i = 1; i < j; ++i) {
      const int ni = G.size(i);
      const Side low{i, ni, crit.trace(i), crit.initial_term(i, ni)};
      if (nj > 1) copy_factor(read_only(w.uw), w.ut);
      double trace = 0.0;
      double term = 0.0;
      if (!complete_trial(G, crit, w.v, w.ut, high, low, true, trace, term)) return false;
      const double cost = term - (low.term + high.term);
      d[pair_position(i, j)] = cost;
      // The search starts on the pair (1, 2), which stays chosen when no
      // cost is within BIG (all NaN or +inf): its trial factor is kept as
      // well, so the first merge never reads a factor it did not form.
      const bool first_pair = i == 1 && j == 2;
      if (best.offer(cost, i, j) || first_pair) {
        chosen = {ni, nj, trace, term};
        copy_factor(read_only(w.ut), w.uc);
      }
    }
  }
  if (ns == 1) {
    report_single(G.X.data, G.n, best, d);
    return true;
  }

  const StageRecord record{d, nd};
  for (int m = ng, stage = 1;;) {
    const int i = best.i;
    const int j = best.j;
    const int total = chosen.ni + chosen.nj;
    const double si = std::sqrt(static_cast<double>(chosen.ni) / total);
    const double sj = std::sqrt(static_cast<double>(chosen.nj) / total);
    G.merged_sum(i, j, si, sj, w.v);  // before row j is overwritten by the move
    const int chain_i = G.ic[i - 1];
    const int chain_j = G.ic[j - 1];
    if (j != m) {
      crit.moved(j, m);
      move_last_group<TableMove::copy>(j, m, d, G.ic);
      blas::copy(G.p, G.X.at(m - 1, 0), G.X.ld, G.X.at(j - 1, 0), G.X.ld);
    }
    // Row m no longer heads a group: it starts the merged group's chain.
    const ChainRows rows = G.store_merged(m, chain_i, chain_j, total, read_only(w.uc));
    G.ic[i - 1] = m;
    crit.stored(i, rows, total, chosen.trace, chosen.term);
    blas::copy(G.p, w.v, 1, G.X.at(i - 1, 0), G.X.ld);
    record.push(stage, best.cost, i, j);
    --m;

    // Costs of the merged group with every other group, on the merged factor.
    const Side merged{i, total, chosen.trace, chosen.term};
    BestPair near(big);
    bool near_found = false;
    MergeValues near_values = chosen;
    for (int k = 1; k <= m; ++k) {
      if (k == i) continue;
      const int nk = G.size(k);
      const Side other{k, nk, crit.trace(k), crit.group_term(k, nk)};
      copy_factor(read_only(w.uc), w.ut);
      double trace = 0.0;
      double term = 0.0;
      if (!complete_trial(G, crit, w.v, w.ut, merged, other, true, trace, term)) return false;
      const double cost = term - (merged.term + other.term);
      const int lo = k < i ? k : i;
      const int hi = k < i ? i : k;
      d[pair_position(lo, hi)] = cost;
      if (near.offer(cost, lo, hi)) {  // k ascending is packed order: ties to the later pair
        near_found = true;
        near_values = k < i ? MergeValues{nk, total, trace, term}
                            : MergeValues{total, nk, trace, term};
        copy_factor(read_only(w.ut), w.uw);
      }
    }

    if (m == 2) {
      best = BestPair::first_of(d);
      break;
    }
    best = cheapest_pair(d, m);
    if (++stage == ns) break;

    // The next merge's values: from the pass above when it chose the pair,
    // otherwise rebuilt from the two groups, the term recovered from the
    // tabled cost.
    if (near_found && best.i == near.i && best.j == near.j) {
      chosen = near_values;
      copy_factor(read_only(w.uw), w.uc);
    } else {
      const int ni = G.size(best.i);
      const int nj = G.read_factor(best.j, w.uc);
      const Side high{best.j, nj, crit.trace(best.j), crit.group_term(best.j, nj)};
      const Side low{best.i, ni, crit.trace(best.i), crit.group_term(best.i, ni)};
      double trace = 0.0;
      double unused = 0.0;
      complete_trial(G, crit, w.v, w.uc, high, low, false, trace, unused);
      chosen = {ni, nj, trace, (best.cost + low.term) + high.term};
    }
  }
  record.push(ns, best.cost, best.i, best.j);
  unpack_merges(G.X.data, G.n, G.ic, ng, ns, d, nd);
  return true;
}

}  // namespace zor::hc

#endif
