// Hierarchical agglomeration under the spherical models: ei (one variance for
// all groups, Ward's criterion) and vi (one variance per group).
#include "hierarchical/ei_vi.h"

#include <cmath>

#include "frame/blas.h"
#include "frame/pairs.h"
#include "frame/machine.h"
#include "hierarchical/agglomeration.h"
#include "zor.h"

namespace zor::hc {

void accumulate_sizes(const Matrix<double>& X, int* ic) {
  for (int i = 1; i <= X.rows; ++i) {
    if (ic[i - 1] == i) {  // a head starts its group
      ic[i - 1] = 1;
      continue;
    }
    const int k = ic[i - 1];
    ic[i - 1] = 0;
    const int c = ic[k - 1];
    ic[k - 1] = c + 1;
    // y_k of c members becomes that of c + 1: sqrt(c/(c+1)) y_k + x_i/sqrt(c+1).
    blas::scal(X.cols, std::sqrt(static_cast<double>(c) / (c + 1)), X.at(k - 1, 0), X.ld);
    blas::axpy(X.cols, std::sqrt(1.0 / (c + 1)), X.at(i - 1, 0), X.ld, X.at(k - 1, 0), X.ld);
  }
}

void accumulate_scatters(const StoredGroups& g, double* v) {
  const auto& X = g.X;
  constexpr double half_root = 0.7071067811865476;  // the double nearest sqrt(1/2)
  for (int i = 1; i <= X.rows; ++i) {
    if (g.ic[i - 1] == i) {  // a head starts its group as a singleton
      g.ic[i - 1] = 1;
      continue;
    }
    const int k = g.ic[i - 1];
    if (g.ic[k - 1] == 1) {
      // Second member: row i becomes the storage row. With both rows scaled
      // by sqrt(1/2), their difference has squared length |x_k - x_i|^2 / 2,
      // the scatter of two points about their mean, and their sum is y_k.
      g.ic[k - 1] = i;
      g.ic[i - 1] = 2;
      blas::scal(X.cols, half_root, X.at(k - 1, 0), X.ld);
      blas::scal(X.cols, half_root, X.at(i - 1, 0), X.ld);
      blas::copy(X.cols, X.at(i - 1, 0), X.ld, v, 1);
      blas::axpy(X.cols, -1.0, X.at(k - 1, 0), X.ld, v, 1);
      blas::axpy(X.cols, 1.0, X.at(i - 1, 0), X.ld, X.at(k - 1, 0), X.ld);
      g.w[i - 1] = blas::dot(X.cols, v, 1, v, 1);
      continue;
    }
    const int r = g.ic[k - 1];
    const int c = g.ic[r - 1];
    g.ic[r - 1] = c + 1;
    g.ic[i - 1] = 0;
    const double a = std::sqrt(1.0 / (c + 1));
    const double b = std::sqrt(static_cast<double>(c) / (c + 1));
    // v = b x_i - a y_k = sqrt(c/(c+1)) (x_i - mean_k): its square is what
    // the added member adds to W_k.
    blas::copy(X.cols, X.at(i - 1, 0), X.ld, v, 1);
    blas::scal(X.cols, b, v, 1);
    blas::axpy(X.cols, -a, X.at(k - 1, 0), X.ld, v, 1);
    g.w[r - 1] += blas::dot(X.cols, v, 1, v, 1);
    blas::scal(X.cols, b, X.at(k - 1, 0), X.ld);
    blas::axpy(X.cols, a, X.at(i - 1, 0), X.ld, X.at(k - 1, 0), X.ld);
  }
}

}  // namespace zor::hc

namespace {

using zor::hc::BestPair;
using zor::hc::MergeWeights;
using zor::hc::StoredGroups;
using zor::pair_position;

bool rejected(const int* ic, int n, int ng, int ns, int nd) {
  return !zor::hc::valid_agglomeration(ic, n, ng, ns) ||
         !zor::hc::record_fits(nd, zor::hc::pair_count(ng), ns);
}

// Ward's update: the cost of the merged group (i + j) with group k, from the
// costs D_ki, D_kj before the merge and the cost c of the merge itself.
double ward_update(int ni, int nj, int nk, double dki, double dkj, double c) {
  return (static_cast<double>(ni + nk) * dki + static_cast<double>(nj + nk) * dkj -
          static_cast<double>(nk) * c) /
         static_cast<double>(nk + (ni + nj));
}

// The vi criterion of a pair (a < b): the merged group's size, scatter,
// term T = N ln((W + alpha)/N), weights, and the cost T - (T_a + T_b).
struct ViMerge {
  int size;
  double scatter;
  double term;
  MergeWeights weights;
  double cost;
};

double vi_term(int size, double scatter, double alpha) {
  return size * std::log((scatter + alpha) / size);
}

ViMerge vi_merge(const StoredGroups& g, int a, int b, double alpha, double* v) {
  const int na = g.size(a);
  const int nb = g.size(b);
  const MergeWeights w = zor::hc::merge_weights(na, nb);
  const double uu = zor::hc::merge_vector(g.X, a, b, w, v);
  const double scatter = uu + (g.scatter(a) + g.scatter(b));
  const double term = vi_term(na + nb, scatter, alpha);
  return {na + nb, scatter, term, w, term - (g.group_term(a) + g.group_term(b))};
}

// The ei criterion: sizes in ic, costs u'u from the scaled sums, then
// Ward's update from the table alone; the last group's entries are exchanged
// with the freed ones, which the update still reads at the last position.
struct WardCriterion {
  zor::Matrix<double> X;
  int* ic;
  double* v;

  static constexpr bool kSharedInitialTable = true;
  int columns() const { return X.cols; }
  double initial_cost_in(int i, int j, double* w) const {
    return zor::hc::merge_vector(X, i, j, zor::hc::merge_weights(ic[i - 1], ic[j - 1]), w);
  }
  bool merge(const BestPair& pair, int m, double* d) const {
    const int i = pair.i;
    const int j = pair.j;
    const int ni = ic[i - 1];
    const int nj = ic[j - 1];
    // After the exchange, pair (k, m) holds the former entry of (k, j) for
    // every k, the group moved into j included (its entry with j).
    if (j != m) zor::hc::move_last_group<zor::hc::TableMove::exchange>(j, m, d, ic);
    for (int k = 1; k < i; ++k) {
      double& dki = d[pair_position(k, i)];
      dki = ward_update(ni, nj, ic[k - 1], dki, d[pair_position(k, m)], pair.cost);
    }
    for (int k = i + 1; k < m; ++k) {
      if (k + zor::hc::kPrefetchAhead < m) zor::hc::prefetch_pair(d, i, k + zor::hc::kPrefetchAhead);
      double& dik = d[pair_position(i, k)];
      dik = ward_update(ni, nj, ic[k - 1], dik, d[pair_position(k, m)], pair.cost);
    }
    ic[i - 1] = ni + nj;
    return true;
  }
  void next(const BestPair&) const {}
};

// The vi criterion: groups as StoredGroups keeps them; the costs of the
// merged group are computed afresh from its statistics, and the last
// group's entries are copied over the freed ones.
struct ViCriterion {
  StoredGroups g;
  double alpha;
  double* v;

  static constexpr bool kSharedInitialTable = true;
  int columns() const { return g.X.cols; }
  double initial_cost_in(int i, int j, double* w) const { return vi_merge(g, i, j, alpha, w).cost; }
  bool merge(const BestPair& pair, int m, double* d) const {
    const int i = pair.i;
    const int j = pair.j;
    // The chosen pair's statistics, recomputed: the same arithmetic on the
    // same rows as when its cost was tabled.
    const ViMerge merged = vi_merge(g, i, j, alpha, v);
    zor::hc::merge_sums(g.X, i, j, merged.weights);
    if (j != m) {
      zor::hc::move_last_group<zor::hc::TableMove::copy>(j, m, d, g.ic);
      zor::blas::copy(g.X.cols, g.X.at(m - 1, 0), g.X.ld, g.X.at(j - 1, 0), g.X.ld);
    }
    // Row m no longer heads a group: it stores the merged statistics.
    g.store(i, m, merged.size, merged.scatter, merged.term);
    for (int k = 1; k < m; ++k) {
      if (k > i && k + zor::hc::kPrefetchAhead < m) {
        zor::hc::prefetch_pair(d, i, k + zor::hc::kPrefetchAhead);
      }
      if (k == i) continue;
      const int lo = k < i ? k : i;
      const int hi = k < i ? i : k;
      d[pair_position(lo, hi)] = vi_merge(g, lo, hi, alpha, v).cost;
    }
    return true;
  }
  void next(const BestPair&) const {}
};

}  // namespace

// hcei_: agglomeration under the ei model (Ward's criterion).
//   x      (in/out) n by max(p,2): data; on return x(s,1) < x(s,2) are the
//          labels of the groups merged at stage s = 1..ns.
//   ic     (in/work) n: initial labels 1..ng, numbered by first appearance.
//   ng, ns (in): initial groups, stages to report (1 <= ns <= ng-1).
//   v      (work) p.   nd (in) >= max(ng(ng-1)/2, 3 ns).
//   d      (work/out) nd: d(s) = cost of stage s, the increase of the total
//          within-group sum of squares (n_i n_j/(n_i+n_j)) |mean_i - mean_j|^2.
//   Rejected input (labels, ng, ns or nd outside the above): only x(1,1) =
//   x(1,2) = 0 are written. Costs are updated by Ward's formula from the
//   table, never from the data after the initial pass.
//   Differs from hcvi_: sizes kept in ic; the last group's table entries are
//   exchanged (zorswp_) with the freed ones, which the update then reads.
void hcei_(double* x, const int* n, const int* p, int* ic, const int* ng, const int* ns, double* v,
           const int* nd, double* d) noexcept {
  if (rejected(ic, *n, *ng, *ns, *nd)) {
    zor::hc::mark_rejected(x, *n);
    return;
  }
  const double big = zor::big_value();
  const auto X = zor::matrix(x, *n, *p);
  zor::hc::heads_first(x, *n, *p, ic, *ng);
  zor::hc::accumulate_sizes(X, ic);

  WardCriterion ward{X, ic, v};
  zor::hc::agglomerate(ward, x, *n, ic, *ng, *ns, d, *nd, big);
}

// hcvi_: agglomeration under the vi model. A group of n_g members with
// within-group sum of squares W_g has the term T_g = n_g ln((W_g + alpha)/n_g)
// (a singleton ln alpha); a merge costs T_ij - (T_i + T_j), possibly < 0.
//   x, ic, ng, ns, v, nd, d as hcei_; x(r,1), x(r,2) of storage rows r (rows
//          no longer heading a group) hold W and T during the run.
//   alpha  (in/out): replaced by max(alpha, 2^-52) (NaN by 2^-52), written back.
//   ng = 1: returns at once, writing nothing (alpha included). Rejected input
//   otherwise as hcei_: only x(1,1) = x(1,2) = 0 are written.
//   Differs from hcei_: costs of the merged group recomputed from its
//   statistics; the last group's entries copied (zorcpy_) over the freed ones.
void hcvi_(double* x, const int* n, const int* p, int* ic, const int* ng, const int* ns,
           double* alpha, double* v, const int* nd, double* d) noexcept {
  if (*ng == 1) return;
  if (rejected(ic, *n, *ng, *ns, *nd)) {
    zor::hc::mark_rejected(x, *n);
    return;
  }
  const double big = zor::big_value();
  const double eps = zor::machine_epsilon();
  if (!(*alpha >= eps)) *alpha = eps;  // a NaN becomes eps as well
  const double a = *alpha;

  zor::hc::heads_first(x, *n, *p, ic, *ng);
  const StoredGroups g = zor::hc::stored_groups(x, *n, *p, ic, std::log(a));
  zor::hc::accumulate_scatters(g, v);
  for (int k = 1; k <= *ng; ++k) {
    if (g.singleton(k)) continue;
    const int r = g.storage(k);
    g.term[r - 1] = vi_term(g.size(k), g.w[r - 1], a);
  }

  ViCriterion vi{g, a, v};
  zor::hc::agglomerate(vi, x, *n, ic, *ng, *ns, d, *nd, big);
}
