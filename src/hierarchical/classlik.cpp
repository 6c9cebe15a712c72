// Classification log-likelihoods (without additive constants) of every
// partition along a given merge sequence: the initial partition, then the
// one after each merge. The groups are prepared as the agglomeration routine
// of the same model prepares them; the given merges are then carried out in
// order, updating the model's statistics, instead of searching for the
// cheapest pair.
//
// After the heads-first reordering group k heads row k; a merge (a, b) keeps
// a's row for the merged scaled sum, and b's head row, no longer heading
// anything, becomes storage for the merged group (see LabelRows for the one
// exception, label 1 merged away).
#include <cmath>
#include <cstddef>

#include "frame/blas.h"
#include "frame/machine.h"
#include "hierarchical/factor_criteria.h"
#include "hierarchical/chains.h"
#include "hierarchical/eee.h"
#include "hierarchical/agglomeration.h"
#include "hierarchical/shape_sums.h"
#include "hierarchical/ei_vi.h"
#include "frame/givens.h"
#include "zor.h"

namespace {

using zor::Matrix;
using zor::hc::ChainRows;
using zor::hc::Chains;
using zor::hc::StoredGroups;
using zor::hc::Volume;

// ------------------------------------------------------------------ checks

// True when ij(1..2, 1..ns) is a merge sequence of the labels 1..ng: both
// labels of a stage in range and different, and neither merged away (as the
// second label of an earlier stage). The labels merged away are flagged by
// negating ic(label), valid labels being positive, and the flags are cleared
// again before returning: ic is unchanged on return. O(ns).
bool valid_merges(const int* ij, int ns, int* ic, int ng) {
  int stage = 0;
  bool ok = true;
  for (; stage < ns; ++stage) {
    const int a = ij[2 * stage];
    const int b = ij[2 * stage + 1];
    if (a < 1 || a > ng || b < 1 || b > ng || a == b || ic[a - 1] < 0 || ic[b - 1] < 0) {
      ok = false;
      break;
    }
    ic[b - 1] = -ic[b - 1];
  }
  for (int s = 0; s < stage; ++s) {
    const int b = ij[2 * s + 1];
    ic[b - 1] = -ic[b - 1];
  }
  return ok;
}

// The preconditions of every lik routine: 1 <= ng <= n, labels 1..ng by
// first appearance, ns >= 0 and a valid merge sequence (so ns <= ng - 1).
bool valid_call(const int* ij, int ns, int n, int* ic, int ng) {
  if (ng < 1 || ng > n || ns < 0) return false;
  if (!zor::hc::labels_by_first_appearance(ic, n, ng)) return false;
  return valid_merges(ij, ns, ic, ng);
}

// The head rows a merge works on: `keep` receives the merged scaled sum and
// goes on heading the merged group, `gone` no longer heads a group and
// becomes storage for the merged statistics.
struct MergeRows {
  int keep;
  int gone;
};

// Label k heads row k, with one exception. Storage rows are told from
// singletons by ic(k) = 1 meaning "singleton", so row 1 can never serve as
// storage: when label 1 is merged away (a stage (a, 1)), the merged group
// stays in row 1 and a's head row becomes the storage instead, and label a
// is found in row 1 from then on. Only one label at a time heads row 1.
struct LabelRows {
  int heads_first_row = 1;

  int row(int label) const { return label == heads_first_row ? 1 : label; }
  MergeRows merge(const int* ij, int s) {
    const int a = ij[2 * s];
    const int b = ij[2 * s + 1];
    const int ra = row(a);
    const int rb = row(b);
    if (rb != 1) return {ra, rb};
    heads_first_row = a;
    return {1, ra};
  }
};

// ------------------------------------------------------------- the replay

// The replay of a merge sequence, once the arguments passed the checks, on
// one model's statistics:
//
//   bool prepare(double& total)
//       the groups prepared as the model's agglomeration prepares them, and
//       the total of the initial partition (a sum of group values, or what
//       the model's value is formed from);
//   double value(double total)
//       the log-likelihood of the partition with that total;
//   bool merge(int keep, int gone, bool more, double& total, int& size)
//       merges the group of head row `gone` into that of `keep`, updating
//       the statistics and the total, the merged size in `size`; `more` is
//       false at the last stage, whose merged scaled sum is never read;
//   static constexpr bool kStorageRows
//       true when a merged-away head row becomes storage (LabelRows then
//       finds the rows of the labels), false when every label keeps its row.
//
// loglik(1) is the initial partition's value, loglik(s+1) the value after
// stage s, and nsize(s) the size of the group formed at stage s. Returns false
// when the model reports a failure (a failed decomposition); the outputs so
// far remain.
template <class Model>
bool replay(Model& model, const int* ij, int ns, int* nsize, double* loglik) {
  double total = 0.0;
  if (!model.prepare(total)) return false;
  loglik[0] = model.value(total);
  LabelRows labels;
  for (int s = 0; s < ns; ++s) {
    MergeRows rows{ij[2 * s], ij[2 * s + 1]};
    if constexpr (Model::kStorageRows) rows = labels.merge(ij, s);
    int size = 0;
    if (!model.merge(rows.keep, rows.gone, s + 1 < ns, total, size)) return false;
    nsize[s] = size;
    loglik[s + 1] = model.value(total);
  }
  return true;
}

// ------------------------------------------------------- spherical models

// The term of the ei model: -(n p / 2) ln(total within-group sum of squares),
// -BIG when the total is 0.
double ei_value(double total, int n, int p, double big) {
  if (total == 0.0) return -big;
  return -(static_cast<double>(n) * p / 2.0) * std::log(total);
}

// A group's contribution under vi: -(p/2) n_g ln(W_g / n_g), or n_g ln alpha
// when W_g = 0 (a singleton: ln alpha).
double vi_group_value(int size, double scatter, int p, double log_alpha) {
  if (scatter == 0.0) return size * log_alpha;
  return -(p / 2.0) * size * std::log(scatter / size);
}

// ei: the groups' scaled sums and scatters as hcvi_ prepares them; the total
// is the pooled within-group sum of squares, which a merge raises by u'u.
// Sizes after a merge: b's head row stores the merged group's size.
struct PooledSpherical {
  StoredGroups g;
  int ng;
  int n;
  int p;
  double* v;
  double big;
  static constexpr bool kStorageRows = true;

  bool prepare(double& total) const {
    zor::hc::accumulate_scatters(g, v);
    for (int k = 1; k <= ng; ++k) total += g.scatter(k);
    return true;
  }
  double value(double total) const { return ei_value(total, n, p, big); }
  bool merge(int a, int b, bool more, double& total, int& size) const {
    const int na = g.size(a);
    const int nb = g.size(b);
    const auto w = zor::hc::merge_weights(na, nb);
    total += zor::hc::merge_vector(g.X, a, b, w, v);
    if (more) zor::hc::merge_sums(g.X, a, b, w);
    size = na + nb;
    g.ic[a - 1] = b;
    g.ic[b - 1] = size;
    return true;
  }
};

// vi: the same groups, each with its value (kept in its storage row); the
// total is the sum of the values.
struct SeparateSpherical {
  StoredGroups g;
  int ng;
  int p;
  double log_alpha;
  double* v;
  static constexpr bool kStorageRows = true;

  bool prepare(double& total) const {
    zor::hc::accumulate_scatters(g, v);
    for (int k = 1; k <= ng; ++k) {
      if (!g.singleton(k)) {
        const int r = g.storage(k);
        g.term[r - 1] = vi_group_value(g.size(k), g.w[r - 1], p, log_alpha);
      }
      total += g.group_term(k);
    }
    return true;
  }
  double value(double total) const { return total; }
  bool merge(int a, int b, bool, double& total, int& size) const {
    const int na = g.size(a);
    const int nb = g.size(b);
    const auto w = zor::hc::merge_weights(na, nb);
    const double scatter = zor::hc::merge_vector(g.X, a, b, w, v) + (g.scatter(a) + g.scatter(b));
    size = na + nb;
    const double value = vi_group_value(size, scatter, p, log_alpha);
    total += value - (g.group_term(a) + g.group_term(b));
    zor::hc::merge_sums(g.X, a, b, w);
    g.store(a, b, size, scatter, value);
    return true;
  }
};

// eee: one pooled scatter factor u of W/n (x scaled by 1/sqrt(n)), to which
// each merge adds its merge vector as a row; c - 1 rows are in the factor.
// With at most p rows the pooled scatter counts as singular, even when those
// rows are independent. Sizes live in the head rows' ic and nothing is
// stored in row b, so every label keeps its own row.
struct PooledFactor {
  Matrix<double> X;
  int* ic;
  int n;
  int p;
  double* v;
  double* u;
  double big;
  int c = 0;
  static constexpr bool kStorageRows = false;

  bool prepare(double&) {
    zor::hc::scale_by_root_n(X.data, X.rows, p);
    c = zor::hc::accumulate_pooled_scatter(X, ic, v, u).counter;
    return true;
  }
  double value(double) const {
    if (c - 1 <= p) return -big;
    const double ld = detzr2_(&p, u);
    return ld == -big ? -big : -(n / 2.0) * ld;
  }
  bool merge(int a, int b, bool, double&, int& size) {
    const int na = ic[a - 1];
    const int nb = ic[b - 1];
    const auto w = zor::hc::merge_weights(na, nb);
    zor::hc::merge_vector(X, a, b, w, v);
    ++c;
    zor::givens::add_row(c, p, v, u, p);
    zor::hc::merge_sums(X, a, b, w);
    size = na + nb;
    ic[a - 1] = size;
    return true;
  }
};

// ---------------------------------------------------------- chain models

// complete_trial builds the merged factor; the lik routines take the term
// from the finished factor themselves, so they ask it for none.
struct FactorOnly {
  double singletons_term(const double*, double) const { return 0.0; }
  bool trial_term(const Matrix<double>&, int, double, double&) const { return true; }
};

// The merged factor of groups a and b (labels = positions) in F, built as a
// trial factor of the agglomeration: the higher position's factor, then the
// lower one's rows, then the merge vector. v is scratch.
void merged_factor(const Chains& G, int a, int b, int na, int nb, double* v,
                   const Matrix<double>& F) {
  const int lo = a < b ? a : b;
  const int hi = a < b ? b : a;
  const int nlo = a < b ? na : nb;
  const int nhi = a < b ? nb : na;
  G.read_factor(hi, F);
  FactorOnly none;
  double trace = 0.0;
  double unused = 0.0;
  zor::hc::complete_trial(G, none, v, F, zor::hc::Side{hi, nhi, 0.0, 0.0},
                          zor::hc::Side{lo, nlo, 0.0, 0.0}, false, trace, unused);
}

// After the merge of a and b (factor in F): the merged scaled sum goes to row
// a, the merged factor to a chain that starts at b's head row, and a points
// to it. Returns the chain's first two rows.
ChainRows store_merge(Chains& G, int a, int b, int na, int nb, double* v,
                      const Matrix<const double>& F) {
  const int size = na + nb;
  G.merged_sum(a, b, std::sqrt(static_cast<double>(na) / size),
               std::sqrt(static_cast<double>(nb) / size), v);
  zor::blas::copy(G.p, v, 1, G.X.at(a - 1, 0), G.X.ld);
  const ChainRows rows = G.store_merged(b, G.ic[a - 1], G.ic[b - 1], size, F);
  G.ic[a - 1] = b;
  return rows;
}

// The likelihoods' Terms (see factor_criteria.h): a group's value, kept
// with its factor (Chains::kept_value) where it cannot be recomputed cheaply.

// vvv: a group's contribution -(n_g/2)(ln det W_g - p ln n_g) when n_g > p
// and the factor's log-determinant is not -BIG; n_g ln alpha otherwise, so
// only groups of more than p members keep it.
struct UnrestrictedValues {
  const Chains& G;
  double log_alpha;
  double big;

  double of_factor(const Matrix<double>& F, int size) const {
    if (size <= G.p) return size * log_alpha;
    const double ld = detzr2_(&G.p, F.data);
    if (ld == -big) return size * log_alpha;
    return -(size / 2.0) * (ld - G.p * std::log(static_cast<double>(size)));
  }
  double singleton(int) const { return log_alpha; }
  bool trial_term(const Matrix<double>& F, int size, double, double& value) const {
    value = of_factor(F, size);
    return true;
  }
  void stored(int, ChainRows rows, int size, double, double value) const {
    if (size > G.p) G.kept_value(rows) = value;
  }
  bool prepared(int k, ChainRows rows, int size, double trace, const Matrix<double>& F,
                double& value) const {
    trial_term(F, size, trace, value);
    stored(k, rows, size, trace, value);
    return true;
  }
  double group_term(int k, int size) const {
    return size > G.p ? G.kept_value(G.rows(k)) : size * log_alpha;
  }
};

// S_g of efv and vfv as the likelihoods take it: a group of two from the
// norm of its single factor row, a larger one from dgesvd with all singular
// vectors (into su and svt, not used), its INFO stored in info.
struct LikShapeSums {
  zor::hc::ShapeSums svd;
  double* su;
  double* svt;
  int* info;

  double of_row(const double* r, int inc) const { return svd.of_row(r, inc); }
  bool of_factor(const Matrix<double>& F, int size, double* S) {
    if (size == 2) {
      *S = svd.of_row(F.data, F.ld);
      return true;
    }
    *info = svd.of_factor(F, size, 'A', su, svd.p, svt, svd.p, S);  // all singular vectors
    return *info == 0;
  }
};

// efv keeps S_g, vfv its contribution -(p/2) n_g ln(S_g / n_g) (n_g ln alpha
// when S_g is not positive), for groups of three or more; a group of two
// recomputes S_g from its single factor row; a singleton has S = 0 (efv) or
// the value ln alpha (vfv).
template <Volume volume>
struct ShapeValues {
  const Chains& G;
  LikShapeSums& sums;
  double log_alpha;

  double from_sum(double S, int size) const {
    if constexpr (volume == Volume::equal) {
      return S;
    } else {
      if (!(S > 0.0)) return size * log_alpha;
      return -(G.p / 2.0) * size * std::log(S / size);
    }
  }
  double singleton(int) const { return volume == Volume::equal ? 0.0 : log_alpha; }
  bool trial_term(const Matrix<double>& F, int size, double, double& value) const {
    double S = 0.0;
    if (!sums.of_factor(F, size, &S)) return false;
    value = from_sum(S, size);
    return true;
  }
  void stored(int, ChainRows rows, int size, double, double value) const {
    if (size > 2) G.kept_value(rows) = value;
  }
  bool prepared(int k, ChainRows rows, int size, double trace, const Matrix<double>& F,
                double& value) const {
    if (!trial_term(F, size, trace, value)) return false;
    stored(k, rows, size, trace, value);
    return true;
  }
  double group_term(int k, int size) const {
    if (size == 1) return singleton(k);
    const ChainRows rows = G.rows(k);
    if (size == 2) return from_sum(sums.of_row(G.X.at(rows.first - 1, 0), G.X.ld), 2);
    return G.kept_value(rows);
  }
};

// The total of a partition from the sum of its group values: vvv and vfv
// add the groups' contributions; efv adds the S_g and takes
// -(n p / 2) ln of the sum (-BIG when it is 0).
double efv_value(double total, int n, int p, double big) { return ei_value(total, n, p, big); }

// The chain models: the groups prepared as the agglomeration prepares them
// (values kept as the Terms say), the total the sum of the group values,
// from which total_of forms the log-likelihood. A merge builds the merged
// factor as a trial factor and stores it; a failed decomposition ends the
// replay.
template <class Terms, class Total>
struct ChainReplay {
  Chains& G;
  int ng;
  double* v;
  Matrix<double> F;
  Terms& values;
  Total total_of;
  static constexpr bool kStorageRows = true;

  bool prepare(double& total) {
    G.link_members(ng);
    return zor::hc::prepare_groups(G, ng, v, F, values, [&](double value) { total += value; });
  }
  double value(double total) const { return total_of(total); }
  bool merge(int a, int b, bool, double& total, int& size) {
    const int na = G.size(a);
    const int nb = G.size(b);
    const double old = values.group_term(a, na) + values.group_term(b, nb);
    merged_factor(G, a, b, na, nb, v, F);
    double value = 0.0;
    if (!values.trial_term(F, na + nb, 0.0, value)) return false;
    const ChainRows rows = store_merge(G, a, b, na, nb, v, zor::read_only(F));
    size = na + nb;
    values.stored(a, rows, size, 0.0, value);
    total += value - old;
    return true;
  }
};

template <class Terms, class Total>
bool replay_chains(Chains& G, int ng, const int* ij, int ns, double* v, const Matrix<double>& F,
                   Terms& values, Total total_of, int* nsize, double* loglik) {
  ChainReplay<Terms, Total> model{G, ng, v, F, values, total_of};
  return replay(model, ij, ns, nsize, loglik);
}

}  // namespace

// likei_: classification log-likelihood under ei of every partition along a
// merge sequence: -(n p / 2) ln(sum of within-group sums of squares), -BIG
// when that sum is 0.
//   ij     (in) 2 by ns: stage s merges labels ij(1,s) and ij(2,s); the
//          merged group keeps ij(1,s).
//   ns     (in) number of merges (0: only loglik(1)).
//   x      (in/work) n by max(p,2): data, destroyed.
//   ic     (in/work) n: initial labels 1..ng by first appearance.
//   v      (work) p.  nsize (out) ns: size of the group formed at stage s.
//   loglik (out) ns+1: loglik(1) the initial partition, loglik(s+1) after
//          stage s.
//   Rejected (nothing written): labels of ic not 1..ng by first appearance,
//   ng outside 1..n, ns < 0, or a stage of ij with a label outside 1..ng,
//   two equal labels, or a label merged away at an earlier stage.
//   Differs from likvi_: one pooled sum of squares; no alpha.
void likei_(const int* ij, const int* ns, double* x, const int* n, const int* p, int* ic,
            const int* ng, double* v, int* nsize, double* loglik) noexcept {
  if (!valid_call(ij, *ns, *n, ic, *ng)) return;
  const double big = zor::big_value();
  zor::hc::heads_first(x, *n, *p, ic, *ng);
  PooledSpherical model{zor::hc::stored_groups(x, *n, *p, ic, 0.0), *ng, *n, *p, v, big};
  replay(model, ij, *ns, nsize, loglik);
}

// likvi_: as likei_ under vi: the sum over groups of -(p/2) n_g ln(W_g/n_g),
// n_g ln alpha for a group with W_g = 0 (every singleton: ln alpha).
//   alpha (in): used as given.
//   Rejected input as likei_ (nothing written).
//   Differs from likei_: a value per group, kept with its statistics.
void likvi_(const int* ij, const int* ns, double* x, const int* n, const int* p, int* ic,
            const int* ng, const double* alpha, double* v, int* nsize, double* loglik) noexcept {
  if (!valid_call(ij, *ns, *n, ic, *ng)) return;
  const double log_alpha = std::log(*alpha);
  zor::hc::heads_first(x, *n, *p, ic, *ng);
  SeparateSpherical model{zor::hc::stored_groups(x, *n, *p, ic, log_alpha), *ng, *p, log_alpha, v};
  replay(model, ij, *ns, nsize, loglik);
}

// likeee_: as likei_ under eee: -(n/2) ln det(W/n), W the pooled
// within-group scatter, when more than p rows have gone into its factor and
// the factor's diagonal has no zero; -BIG otherwise.
//   u (work) p by p: factor of W/n (x is scaled by 1/sqrt(n)).
//   Stores BIG in zormch_. Rejected input as likei_ (nothing written).
//   Differs from likei_: the pooled scatter matrix instead of its trace.
void likeee_(const int* ij, const int* ns, double* x, const int* n, const int* p, int* ic,
             const int* ng, double* v, double* u, int* nsize, double* loglik) noexcept {
  if (!valid_call(ij, *ns, *n, ic, *ng)) return;
  const double big = zor::big_value();
  zormch_.big = big;
  zor::hc::heads_first(x, *n, *p, ic, *ng);
  PooledFactor model{zor::matrix(x, *n, *p), ic, *n, *p, v, u, big};
  replay(model, ij, *ns, nsize, loglik);
}

// likvvv_: as likvi_ under vvv: the sum over groups of
// -(n_g/2)(ln det W_g - p ln n_g) for n_g > p with a nonsingular factor,
// n_g ln alpha otherwise (every singleton: ln alpha).
//   alpha (in), v (work p), u (work p by p).
//   Stores BIG in zormch_. Rejected input as likei_, and p < 1 (nothing
//   written).
//   Differs from likvi_: a scatter factor per group, kept in member chains.
void likvvv_(const int* ij, const int* ns, double* x, const int* n, const int* p, int* ic,
             const int* ng, const double* alpha, double* v, double* u, int* nsize,
             double* loglik) noexcept {
  if (*p < 1 || !valid_call(ij, *ns, *n, ic, *ng)) return;
  const double big = zor::big_value();
  zormch_.big = big;
  const double log_alpha = std::log(*alpha);
  zor::hc::heads_first(x, *n, *p, ic, *ng);
  Chains G{zor::matrix(x, *n, *p), ic, *n, *p};
  UnrestrictedValues values{G, log_alpha, big};
  replay_chains(G, *ng, ij, *ns, v, zor::matrix(u, *p, *p), values,
                [](double sum) { return sum; }, nsize, loglik);
}

// likefv_: as likei_ under efv (shape fixed, equal volume): -(n p / 2)
// ln(sum_g S_g), -BIG when the sum is 0; S_g = sum_i (sigma_i / a_i)^2 over
// the singular values of group g's factor, in decreasing order.
//   shape (in/out) a_1..a_p; out 1/a_i (inverted at entry, never restored).
//   lwork (in/out): length of work; out the largest optimal length dgesvd
//          reported (0 if none was made), not updated after a failure.
//   work (lwork), v (p), us, u, su, svt (p by p): work.
//   info  (out) dgesvd's INFO of the last decomposition (not written when
//          none is made); a failure prints "SVD fails" (INFO < 0, also for
//          lwork < 1, reported as -13) or "SVD does not converge" (INFO > 0)
//          through intpr_ and returns, the outputs so far written.
//   Stores BIG in zormch_. Rejected input as likvvv_ (nothing written,
//   shape included).
//   Differs from likvfv_: one volume, no alpha; the value is formed from the
//   sum of the S_g.
void likefv_(const int* ij, const int* ns, double* x, const int* n, const int* p, int* ic,
             const int* ng, double* shape, int* lwork, double* work, double* v, double* us,
             double* u, double* su, double* svt, int* nsize, double* loglik,
             int* info) noexcept {
  if (*p < 1 || !valid_call(ij, *ns, *n, ic, *ng)) return;
  for (int i = 0; i < *p; ++i) shape[i] = 1.0 / shape[i];
  const double big = zor::big_value();
  zormch_.big = big;
  zor::hc::heads_first(x, *n, *p, ic, *ng);
  Chains G{zor::matrix(x, *n, *p), ic, *n, *p};
  LikShapeSums sums{{*p, shape, v, us, work, *lwork}, su, svt, info};
  ShapeValues<Volume::equal> values{G, sums, 0.0};
  const int count = *n;
  const int vars = *p;
  if (replay_chains(G, *ng, ij, *ns, v, zor::matrix(u, *p, *p), values,
                    [&](double sum) { return efv_value(sum, count, vars, big); }, nsize, loglik))
    *lwork = sums.svd.optimal_lwork;
}

// likvfv_: as likefv_ under vfv (a volume per group): the sum over groups of
// -(p/2) n_g ln(S_g / n_g), n_g ln alpha when S_g is not positive (every
// singleton: ln alpha).
//   alpha (in): used as given; the other arguments as likefv_.
//   Differs from likefv_: a value per group, kept with its factor.
void likvfv_(const int* ij, const int* ns, double* x, const int* n, const int* p, int* ic,
             const int* ng, const double* alpha, double* shape, int* lwork, double* work,
             double* v, double* us, double* u, double* su, double* svt, int* nsize,
             double* loglik, int* info) noexcept {
  if (*p < 1 || !valid_call(ij, *ns, *n, ic, *ng)) return;
  for (int i = 0; i < *p; ++i) shape[i] = 1.0 / shape[i];
  const double big = zor::big_value();
  zormch_.big = big;
  const double log_alpha = std::log(*alpha);
  zor::hc::heads_first(x, *n, *p, ic, *ng);
  Chains G{zor::matrix(x, *n, *p), ic, *n, *p};
  LikShapeSums sums{{*p, shape, v, us, work, *lwork}, su, svt, info};
  ShapeValues<Volume::varying> values{G, sums, log_alpha};
  if (replay_chains(G, *ng, ij, *ns, v, zor::matrix(u, *p, *p), values,
                    [](double sum) { return sum; }, nsize, loglik))
    *lwork = sums.svd.optimal_lwork;
}
