// Hierarchical agglomeration under the eee model (one covariance matrix for
// all groups): each stage merges the pair giving the smallest determinant of
// the updated pooled within-group scatter W. While W is singular its determinant
// cannot rank the pairs, and the trace of W, then a blend of trace and
// determinant, stand in for it.
#include "hierarchical/eee.h"

#include <cmath>

#include "frame/blas.h"
#include "frame/machine.h"
#include "hierarchical/agglomeration.h"
#include "hierarchical/ei_vi.h"
#include "frame/givens.h"
#include "zor.h"

namespace zor::hc {

void scale_by_root_n(double* x, int n, int p) {
  const double f = 1.0 / std::sqrt(static_cast<double>(n));
  const auto X = matrix(x, n, p);
  for (int j = 0; j < p; ++j) blas::scal(n, f, X.col(j), 1);
}

PooledScatter accumulate_pooled_scatter(const Matrix<double>& X, int* ic, double* v, double* u) {
  const int p = X.cols;
  const double zero = 0.0;
  blas::copy(p * p, &zero, 0, u, 1);
  PooledScatter pooled{0.0, 1};
  for (int i = 1; i <= X.rows; ++i) {
    if (ic[i - 1] == i) {  // a head starts its group
      ic[i - 1] = 1;
      continue;
    }
    const int k = ic[i - 1];
    const int nk = ic[k - 1];
    ++pooled.counter;
    const double a = std::sqrt(1.0 / (nk + 1));
    const double b = std::sqrt(static_cast<double>(nk)) * a;
    // v = a y_k - b x_i = sqrt(n_k/(n_k+1)) (mean_k - x_i): joining x_i adds
    // v v' to the pooled scatter.
    blas::copy(p, X.at(k - 1, 0), X.ld, v, 1);
    blas::scal(p, a, v, 1);
    blas::axpy(p, -b, X.at(i - 1, 0), X.ld, v, 1);
    pooled.trace += blas::dot(p, v, 1, v, 1);
    zor::givens::add_row(pooled.counter, p, v, u, p);
    ic[i - 1] = 0;
    ic[k - 1] = nk + 1;
    blas::scal(p, b, X.at(k - 1, 0), X.ld);
    blas::axpy(p, a, X.at(i - 1, 0), X.ld, X.at(k - 1, 0), X.ld);
  }
  return pooled;
}

}  // namespace zor::hc

namespace {

using zor::Matrix;
using zor::hc::BestPair;

// The pair-selection rules, in the order the routine passes through them.
enum class Rule { trace, blend, determinant };

// What every rule needs: the scaled sums and sizes, the current factor u,
// and the scratch arrays.
struct Pooled {
  Matrix<double> X;  // n by p, scaled sums in the head rows
  int* ic;           // sizes at positions 1..m
  int p;
  double* v;   // merge vector
  double* s;   // best trial factor of a stage
  double* ut;  // trial factor
  double* u;   // factor of the pooled scatter
  double big;
  double c3;   // 2^-53, floor of traces
};

// e_ij into v (positions i < j); returns e'e.
double merge_vector(const Pooled& g, int i, int j) {
  const auto w = zor::hc::merge_weights(g.ic[i - 1], g.ic[j - 1]);
  return zor::hc::merge_vector(g.X, i, j, w, g.v);
}

// ut := u with the merge vector in v added (counter c; v is destroyed), and
// the log-determinant of the trial scatter.
double trial_log_det(const Pooled& g, int c) {
  zor::blas::copy(g.p * g.p, g.u, 1, g.ut, 1);
  zor::givens::add_row(c, g.p, g.v, g.ut, g.p);
  return detzr2_(&g.p, g.ut);
}

void copy_factor(int p, const double* from, double* to) { zor::blas::copy(p * p, from, 1, to, 1); }

// s holds the trial factor of a stage's candidate. The search starts on the
// pair (1, 2), the first one visited, which stays the candidate when no value
// is within BIG (all NaN or +inf): its trial factor is kept as well, so the
// factor taken for the merge is always one the stage formed.
void keep_candidate_factor(const Pooled& g, bool became_candidate, int i, int j) {
  if (became_candidate || (i == 1 && j == 2)) copy_factor(g.p, g.ut, g.s);
}

// The blend of trace t and log-determinant ldt, ln(det W + tr W) evaluated
// without overflow; ln of the trace alone while the factor is singular.
double blend_value(double t, double ldt, double big, double c3) {
  if (t == 0.0) return -big;
  const double T = t >= c3 ? t : c3;  // a NaN trace becomes c3
  if (ldt == -big) return std::log(T);
  if (ldt <= 0.0) return std::log(std::exp(ldt) + T);
  return ldt + std::log(1.0 + T * std::exp(-ldt));
}

// The outcome of a stage's selection: the pair, and the trace and
// log-determinant of the pooled scatter after its merge.
struct Selection {
  BestPair pair;
  double trace;
  double log_det;
};

// Rule A: the smallest trace of the merged pooled scatter, floored at c3.
// The chosen merge vector is left in v; ld stays as it was.
Selection select_by_trace(const Pooled& g, int m, double w, double ld) {
  BestPair best(g.big);
  for (int j = 2; j <= m; ++j) {
    for (int i = 1; i < j; ++i) {
      double t = w + merge_vector(g, i, j);
      if (t < g.c3) t = g.c3;
      best.offer(t, i, j);
    }
  }
  merge_vector(g, best.i, best.j);
  return {best, best.cost, ld};
}

// Rule B: the smallest determinant if it reaches lt0 (then u takes the
// merge, *determinant_chosen is set), otherwise the smallest blend value
// (u takes the blend candidate's trial factor).
Selection select_by_blend(const Pooled& g, int m, double w, int c, double lt0,
                          bool* determinant_chosen) {
  BestPair det(g.big);
  BestPair blend(g.big);
  double det_trace = w;
  double blend_trace = w;
  double blend_log_det = g.big;
  for (int j = 2; j <= m; ++j) {
    for (int i = 1; i < j; ++i) {
      const double t = w + merge_vector(g, i, j);
      const double ldt = trial_log_det(g, c);
      if (det.offer(ldt, i, j)) det_trace = t;
      const bool better = blend.offer(blend_value(t, ldt, g.big, g.c3), i, j);
      if (better) {
        blend_trace = t;
        blend_log_det = ldt;
      }
      keep_candidate_factor(g, better, i, j);
    }
  }
  *determinant_chosen = det.cost >= lt0;
  if (*determinant_chosen) {
    merge_vector(g, det.i, det.j);
    zor::givens::add_row(c, g.p, g.v, g.u, g.p);
    return {det, det_trace, det.cost};
  }
  copy_factor(g.p, g.s, g.u);
  return {blend, blend_trace, blend_log_det};
}

// Rule C: the smallest determinant. The chosen trial factor is kept in s;
// the caller moves it into u unless this is the last stage.
Selection select_by_determinant(const Pooled& g, int m, double w, int c) {
  BestPair det(g.big);
  for (int j = 2; j <= m; ++j) {
    for (int i = 1; i < j; ++i) {
      merge_vector(g, i, j);
      const bool better = det.offer(trial_log_det(g, c), i, j);
      keep_candidate_factor(g, better, i, j);
    }
  }
  const double added = merge_vector(g, det.i, det.j);
  return {det, w + added, det.cost};
}

// Merges position j into i (i < j); the group at the last position m moves
// into j.
void merge_groups(const Pooled& g, int i, int j, int m) {
  const int ni = g.ic[i - 1];
  const int nj = g.ic[j - 1];
  zor::hc::merge_sums(g.X, i, j, zor::hc::merge_weights(ni, nj));
  if (j != m) {
    zor::blas::copy(g.p, g.X.at(m - 1, 0), g.X.ld, g.X.at(j - 1, 0), g.X.ld);
    g.ic[j - 1] = g.ic[m - 1];
  }
  g.ic[i - 1] = ni + nj;
}

// Where a stage's two positions (later: labels) are kept: columns 3 and 4
// of its record row for p >= 4; column 3 and jo for p = 3; io and jo for
// p <= 2. The record's own width is 2, 3 or 4 columns accordingly.
struct RecordRows {
  double* x;
  int n;
  int p;
  int* io;
  int* jo;

  double* at(int row, int col) const {
    return x + (row - 1) + static_cast<std::ptrdiff_t>(col - 1) * n;
  }
  int width() const { return p >= 4 ? 4 : (p == 3 ? 3 : 2); }
  void write(int row, int stage, double ld, double w, int i, int j) const {
    *at(row, 1) = ld;
    *at(row, 2) = w;
    write_pair(row, stage, i, j);
  }
  void write_pair(int row, int stage, int i, int j) const {
    if (p >= 4) {
      *at(row, 3) = i;
      *at(row, 4) = j;
    } else if (p == 3) {
      *at(row, 3) = i;
      jo[stage - 1] = j;
    } else {
      io[stage - 1] = i;
      jo[stage - 1] = j;
    }
  }
  void read_pair(int row, int stage, int* i, int* j) const {
    *i = p >= 3 ? static_cast<int>(*at(row, 3)) : io[stage - 1];
    *j = p >= 4 ? static_cast<int>(*at(row, 4)) : jo[stage - 1];
  }
};

struct Summary {
  double log_det;    // ld0: log det of the total scatter / (n p)
  double trace;      // tr0: total sum of squares / (n p)
};

// The whole data in the caller's order (x already scaled by 1/sqrt(n)):
// the total scatter divided by n p, through its factor in u.
Summary whole_data_summary(const Matrix<double>& X, double* v, double* s, double* u) {
  const int p = X.cols;
  const double zero = 0.0;
  const double root_p = std::sqrt(static_cast<double>(p));
  zor::blas::copy(p, &zero, 0, v, 1);
  const double f = 1.0 / (X.rows * root_p);
  for (int i = 0; i < X.rows; ++i) zor::blas::axpy(p, f, X.at(i, 0), X.ld, v, 1);
  zor::blas::copy(p * p, &zero, 0, u, 1);
  double trace = 0.0;
  for (int i = 1; i <= X.rows; ++i) {
    zor::blas::copy(p, v, 1, s, 1);
    zor::blas::axpy(p, -1.0 / root_p, X.at(i - 1, 0), X.ld, s, 1);
    trace += zor::blas::dot(p, s, 1, s, 1);
    const int l = i + 1;
    zor::givens::add_row(l, p, s, u, p);
  }
  return {detzr2_(&p, u), trace};
}

Rule rule_for_full_factor(double ld, double lt0) {
  return ld < lt0 ? Rule::blend : Rule::determinant;
}

}  // namespace

// hceee_: agglomeration under the eee model, by the determinant of the
// pooled within-group scatter W (computed on x / sqrt(n)).
//   x      (in/out) n by max(p,2): data; out: x(1,1), x(1,2) = log det
//          (or -BIG) and trace of W of the initial partition; x(s+1,1),
//          x(s+1,2) the same after stage s (-BIG for the trace-rule stages);
//          for p >= 4 the labels of stage s in x(s+1,3) < x(s+1,4), for
//          p = 3 the smaller in x(s+1,3).
//   ic     (in/work) n: initial labels 1..ng by first appearance.
//   ng, ns (in).  io (out, p <= 2) smaller labels; jo (out, p <= 3) larger.
//   v      (work/out) max(p,2): v(1) first stage decided by the blend, v(2)
//          last stage decided by the determinant under the blend rule (0: none).
//   s      (work/out) max(p*p,2): s(1), s(2) = log det and trace of the
//          whole data's scatter / (n p).
//   ut, u  (work) p by p.
//   Stores BIG in zormch_. Rejected input (labels, ng, ns as for hcei_, and
//   p < 1, whose p*p work sizes would be meaningless): only x(1,1) = x(1,2)
//   = 0 are written, an impossible pair of values (a zero trace has log det
//   -BIG).
//   Differs from hcei_: no table of costs (every stage evaluates all pairs);
//   stage records in rows of x; the criterion moves from the trace to a
//   blend and then to the log-determinant once W can be nonsingular.
void hceee_(double* x, const int* n, const int* p, int* ic, const int* ng, const int* ns, int* io,
            int* jo, double* v, double* s, double* ut, double* u) noexcept {
  if (*p < 1 || !zor::hc::valid_agglomeration(ic, *n, *ng, *ns)) {
    zor::hc::mark_rejected(x, *n);
    return;
  }
  const double big = zor::big_value();
  zormch_.big = big;
  const double c3 = zor::half_epsilon();
  const auto X = zor::matrix(x, *n, *p);

  zor::hc::scale_by_root_n(x, *n, *p);
  const Summary whole = whole_data_summary(X, v, s, u);
  const double lt0 = std::log(whole.trace + c3);

  zor::hc::heads_first(x, *n, *p, ic, *ng);
  const zor::hc::PooledScatter start = zor::hc::accumulate_pooled_scatter(X, ic, v, u);
  double w = start.trace;
  int c = start.counter;
  double ld = c < *p ? -big : detzr2_(p, u);
  const double initial_log_det = ld;
  const double initial_trace = w;

  const Pooled g{X, ic, *p, v, s, ut, u, big, c3};
  const RecordRows records{x, *n, *p, io, jo};
  int first_blend_stage = 0;
  int last_determinant_stage = 0;
  Rule rule = c < *p ? Rule::trace : rule_for_full_factor(ld, lt0);
  int m = *ng;
  // The stages run here rather than in agglomerate(): no table of costs is
  // kept (a merge changes the pooled factor, and with it the cost of every
  // pair), so each stage evaluates all pairs afresh and records itself in
  // rows of x.
  for (int stage = 1;; ++stage, --m) {
    if (rule == Rule::trace && c >= *p) rule = rule_for_full_factor(ld, lt0);
    Selection chosen{BestPair(big), w, ld};
    switch (rule) {
      case Rule::trace:
        chosen = select_by_trace(g, m, w, ld);
        break;
      case Rule::blend: {
        ++c;
        bool determinant_chosen = false;
        chosen = select_by_blend(g, m, w, c, lt0, &determinant_chosen);
        if (determinant_chosen) {
          last_determinant_stage = stage;
        } else if (first_blend_stage == 0) {
          first_blend_stage = stage;
        }
        break;
      }
      case Rule::determinant:
        ++c;
        chosen = select_by_determinant(g, m, w, c);
        if (stage != *ns) copy_factor(*p, s, u);
        break;
    }
    w = chosen.trace;
    ld = chosen.log_det;
    const int i = chosen.pair.i;
    const int j = chosen.pair.j;
    if (stage == *ns) {  // recorded, not merged
      records.write(m, stage, ld, w, i, j);
      break;
    }
    merge_groups(g, i, j, m);
    records.write(m, stage, ld, w, i, j);  // row m no longer holds a group
    if (rule == Rule::trace) {
      ++c;
      zor::givens::add_row(c, *p, v, u, *p);
    }
    if (rule == Rule::blend && ld >= lt0) rule = Rule::determinant;
  }

  // Stage s is recorded in row ng - s + 1: positions become labels, then the
  // records are exchanged into rows 2..ns+1 in stage order.
  for (int k = 1; k <= *ng; ++k) ic[k - 1] = k;
  for (int stage = 1; stage <= *ns; ++stage) {
    const int row = *ng - stage + 1;
    int i = 0;
    int j = 0;
    records.read_pair(row, stage, &i, &j);
    const auto labels = zor::hc::relabel_stage(ic, *ng, stage, i, j);
    records.write_pair(row, stage, labels.low, labels.high);
  }
  for (int t = 0; t < *ns && *ng - t > 2 + t; ++t)
    zor::blas::swap(records.width(), records.at(*ng - t, 1), *n, records.at(2 + t, 1), *n);
  *records.at(1, 1) = initial_log_det;
  *records.at(1, 2) = initial_trace;
  v[0] = first_blend_stage;
  v[1] = last_determinant_stage;
  s[0] = whole.log_det;
  s[1] = whole.trace;
}
