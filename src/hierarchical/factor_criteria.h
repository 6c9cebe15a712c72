// The agglomeration shared by the models whose groups keep a factor each
// (vvv, efv, vfv). A group's term T_g is a function of its factor; the cost
// of merging a and b is T_(a u b) - (T_a + T_b), the merged factor being that
// of W_a + W_b + e e^T. Only the term and where it is kept differ between
// the models; the Terms supply them:
//
//   double singleton(int k)                     term of a singleton at preparation
//   bool   prepared(int k, ChainRows, int size, double trace, const Matrix<double>& F,
//                   double& T)                  term of a prepared group (F its factor), kept
//   double initial_term(int k, int size)        term used by the initial table
//   double group_term(int k, int size)          term of a group during the stages
//   double trace(int k)                         its trace (0 where unused)
//   double singletons_term(const double* e, double ee)   term of two singletons
//   bool   trial_term(const Matrix<double>& F, int size, double trace, double& T)
//   void   moved(int j, int m)                  the group at m is about to move to j
//   void   stored(int i, ChainRows, int size, double trace, double T)
//
// prepared and trial_term return false on a failure that ends the call. The
// classification likelihoods replay given merges on Terms of their own
// (their values in place of the agglomeration's terms), through
// prepare_groups, group_term, trial_term and stored.
#ifndef ZOR_HIERARCHICAL_FACTOR_CRITERIA_H
#define ZOR_HIERARCHICAL_FACTOR_CRITERIA_H

#include <cmath>
#include <cstddef>

#include "frame/blas.h"
#include "frame/pairs.h"
#include "hierarchical/short_vectors.h"
#include "hierarchical/chains.h"
#include "hierarchical/agglomeration.h"
#include "frame/givens.h"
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
  rows::copy(to.rows * to.cols, from.data, 1, to.data, 1);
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
    const double ee = rows::self_dot(G.p, v);
    trace = ee;
    if (want_term) term = crit.singletons_term(v, ee);
    zor::givens::add_row(total, G.p, v, F.data, F.ld);  // copies e into row 1
    return true;
  }
  if (other.size > 1) G.add_rows(other.position, base.size + 1, F, v);
  G.merge_vector(low.position, high.position, low.size, high.size, v);
  const double ee = rows::self_dot(G.p, v);
  trace = base.trace + other.trace + ee;
  zor::givens::add_row(total, G.p, v, F.data, F.ld);
  return !want_term || crit.trial_term(F, total, trace, term);
}

// The criterion of agglomerate() for the models whose groups keep a factor
// each, on the model's Terms. The initial table reads the factor of group j
// once per j; the best pair's trial factor and values are kept (in uc) for
// its merge. A merge stores the merged factor in the chains and computes the
// costs of the merged group with every other group on it, keeping the best
// of these (in uw); when the search then chooses one of them its values are
// reused, otherwise they are rebuilt from the two groups, the term recovered
// from the tabled cost.
template <class Terms>
struct FactorCriterion {
  Chains& G;
  Terms& terms;
  FactorWork w;
  double big;
  MergeValues chosen{1, 1, 0.0, 0.0};
  Side high{0, 0, 0.0, 0.0};  // group j of the initial pair being costed
  MergeValues trial{1, 1, 0.0, 0.0};
  BestPair near{0.0, 0, 0};  // the best pair with the merged group, from BIG
  bool near_found = false;
  MergeValues near_values{1, 1, 0.0, 0.0};

  // The best pair's trial factor is kept as the table is formed, in order.
  static constexpr bool kSharedInitialTable = false;

  bool initial_cost(int i, int j, double& cost) {
    if (i == 1) {
      const int nj = G.read_factor(j, w.uw);  // read once per j
      high = {j, nj, terms.trace(j), terms.initial_term(j, nj)};
    }
    const int ni = G.size(i);
    const Side low{i, ni, terms.trace(i), terms.initial_term(i, ni)};
    if (high.size > 1) copy_factor(read_only(w.uw), w.ut);
    double trace = 0.0;
    double term = 0.0;
    if (!complete_trial(G, terms, w.v, w.ut, high, low, true, trace, term)) return false;
    cost = term - (low.term + high.term);
    trial = {ni, high.size, trace, term};
    return true;
  }

  // Also for the pair (1, 2) when no cost is within BIG: the first merge
  // never reads a factor it did not form.
  void keep_initial(int, int) {
    chosen = trial;
    copy_factor(read_only(w.ut), w.uc);
  }

  bool merge(const BestPair& pair, int m, double* d) {
    const int i = pair.i;
    const int j = pair.j;
    const int total = chosen.ni + chosen.nj;
    const double si = std::sqrt(static_cast<double>(chosen.ni) / total);
    const double sj = std::sqrt(static_cast<double>(chosen.nj) / total);
    G.merged_sum(i, j, si, sj, w.v);  // before row j is overwritten by the move
    const int chain_i = G.ic[i - 1];
    const int chain_j = G.ic[j - 1];
    if (j != m) {
      terms.moved(j, m);
      move_last_group<TableMove::copy>(j, m, d, G.ic);
      blas::copy(G.p, G.X.at(m - 1, 0), G.X.ld, G.X.at(j - 1, 0), G.X.ld);
    }
    // Row m no longer heads a group: it starts the merged group's chain.
    const ChainRows rows = G.store_merged(m, chain_i, chain_j, total, read_only(w.uc));
    G.ic[i - 1] = m;
    terms.stored(i, rows, total, chosen.trace, chosen.term);
    blas::copy(G.p, w.v, 1, G.X.at(i - 1, 0), G.X.ld);

    // Costs of the merged group with every other group, on the merged factor.
    const Side merged{i, total, chosen.trace, chosen.term};
    near = BestPair(big);
    near_found = false;
    for (int k = 1; k < m; ++k) {
      if (k == i) continue;
      const int nk = G.size(k);
      const Side other{k, nk, terms.trace(k), terms.group_term(k, nk)};
      copy_factor(read_only(w.uc), w.ut);
      double trace = 0.0;
      double term = 0.0;
      if (!complete_trial(G, terms, w.v, w.ut, merged, other, true, trace, term)) return false;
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
    return true;
  }

  void next(const BestPair& best) {
    if (near_found && best.i == near.i && best.j == near.j) {
      chosen = near_values;
      copy_factor(read_only(w.uw), w.uc);
      return;
    }
    const int ni = G.size(best.i);
    const int nj = G.read_factor(best.j, w.uc);
    const Side hi{best.j, nj, terms.trace(best.j), terms.group_term(best.j, nj)};
    const Side lo{best.i, ni, terms.trace(best.i), terms.group_term(best.i, ni)};
    double trace = 0.0;
    double unused = 0.0;
    complete_trial(G, terms, w.v, w.uc, hi, lo, false, trace, unused);
    chosen = {ni, nj, trace, (best.cost + lo.term) + hi.term};
  }
};

// Prepares the groups 1..ng (heads first, members linked): each group's
// scaled sum, factor (formed in F, stored in its chain) and term, which
// goes to each(term). Returns false when the Terms report a failure.
template <class Terms, class Each>
bool prepare_groups(Chains& G, int ng, double* v, const Matrix<double>& F, Terms& terms,
                    Each each) {
  for (int k = 1; k <= ng; ++k) {
    const GroupScatter g = G.accumulate(k, v, F);
    if (g.size == 1) {
      each(terms.singleton(k));
      continue;
    }
    const ChainRows rows = G.store_prepared(k, g.size, read_only(F));
    double term = 0.0;
    if (!terms.prepared(k, rows, g.size, g.trace, F, term)) return false;
    each(term);
  }
  return true;
}

// Runs the agglomeration on groups already put heads first and linked
// (Chains::link_members): preparation of the groups, then agglomerate().
// Returns false when the Terms report a failure; x, ic and d then hold
// intermediate values.
template <class Terms>
bool agglomerate_factors(Chains& G, int ng, int ns, const FactorWork& w, double* d, int nd,
                         double big, Terms& terms) {
  if (!prepare_groups(G, ng, w.v, w.uc, terms, [](double) {})) return false;
  FactorCriterion<Terms> criterion{G, terms, w, big};
  return agglomerate(criterion, G.X.data, G.n, G.ic, ng, ns, d, nd, big);
}

}  // namespace zor::hc

#endif
