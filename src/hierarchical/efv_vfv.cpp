// Agglomeration under the fixed-shape models efv and vfv: every group has
// the caller's shape a_1 >= ... (one value per rank) and its own
// orientation; efv gives all groups one volume, vfv a volume each. With
// sigma_1 >= sigma_2 >= ... the singular values of a group's factor,
//   S_g = sum_i (sigma_i / a_i)^2,
// and the group's term is S_g (efv) or n_g log((S_g + alpha) / n_g) (vfv);
// a singleton's term is 0 (efv) or log(alpha) (vfv).
#include <cmath>
#include <cstddef>

#include "frame/machine.h"
#include "hierarchical/factor_criteria.h"
#include "hierarchical/chains.h"
#include "hierarchical/agglomeration.h"
#include "hierarchical/shape_sums.h"
#include "zor.h"

namespace {

using zor::Matrix;
using zor::hc::ChainRows;
using zor::hc::Chains;
using zor::hc::Volume;

void invert_shape(double* shape, int p) {
  for (int i = 0; i < p; ++i) shape[i] = 1.0 / shape[i];
}

// Terms of efv and vfv. Where they are kept: during the initial table pass
// the term of group k is d(nd - ng + k); afterwards a group of three or more
// keeps it in column 1 of its second chain row (free: factor row 2 starts in
// column 2), or, when p = 1 and the chain has one row, in column 2 of its
// first row; a group of two recomputes it from its single factor row.
template <Volume volume>
struct ShapeTerms {
  Chains& G;
  double alpha;  // vfv only
  zor::hc::ShapeSums sums;
  double* d;
  int nd;
  int ng;
  int info = 0;

  double constant() const { return volume == Volume::equal ? 0.0 : std::log(alpha); }

  double from_sum(double S, int size) const {
    if constexpr (volume == Volume::equal) {
      return S;
    } else {
      const double l = size;
      return l * std::log((S + alpha) / l);
    }
  }

  // A group of two, whose factor is the single row r (p entries, stride
  // inc): sigma_1 = ||r||, no decomposition.
  double from_row(const double* r, int inc) const { return from_sum(sums.of_row(r, inc), 2); }

  // A larger group: S from dgesvd without singular vectors; its INFO is
  // kept for nd.
  bool from_factor(const Matrix<double>& F, int size, double& term) {
    double unused_u = 0.0;
    double unused_vt = 0.0;
    double S = 0.0;
    info = sums.of_factor(F, size, 'N', &unused_u, 1, &unused_vt, 1, &S);  // no singular vectors
    if (info != 0) return false;
    term = from_sum(S, size);
    return true;
  }

  double& initial(int k) const { return d[static_cast<std::ptrdiff_t>(nd) - ng + k - 1]; }

  double singleton(int k) const { return initial(k) = constant(); }
  bool prepared(int k, ChainRows rows, int size, double, const Matrix<double>& F,
                double& term) {
    if (size == 2) {
      term = from_row(F.data, F.ld);
    } else {
      if (!from_factor(F, size, term)) return false;
      G.kept_value(rows) = term;
    }
    initial(k) = term;
    return true;
  }
  double initial_term(int k, int) const { return initial(k); }
  double group_term(int k, int size) const {
    if (size == 1) return constant();
    const ChainRows rows = G.rows(k);
    if (size == 2) return from_row(G.X.at(rows.first - 1, 0), G.X.ld);
    return G.kept_value(rows);
  }
  double trace(int) const { return 0.0; }
  double singletons_term(const double* e, double) const { return from_row(e, 1); }
  bool trial_term(const Matrix<double>& F, int size, double, double& term) {
    return from_factor(F, size, term);
  }
  void moved(int, int) const {}
  void stored(int, ChainRows rows, int size, double, double term) const {
    if (size > 2) G.kept_value(rows) = term;
  }
};

// The agglomeration shared by hcefv_ and hcvfv_ once the arguments passed
// the checks: writes nd, and lwork on success.
template <Volume volume>
void agglomerate_shape(double* x, int n, int p, int* ic, int ng, int ns, int* lwork,
                       double alpha, const double* shape, double* v, double* work, double* us,
                       double* ut, double* uw, double* uc, int* nd, double* d) {
  namespace hc = zor::hc;
  const double big = zor::big_value();
  hc::heads_first(x, n, p, ic, ng);
  Chains G{zor::matrix(x, n, p), ic, n, p};
  G.link_members(ng);
  ShapeTerms<volume> terms{G, alpha, {p, shape, v, us, work, *lwork}, d, *nd, ng};
  const hc::FactorWork factors{v, zor::matrix(ut, p, p), zor::matrix(uw, p, p),
                               zor::matrix(uc, p, p)};
  if (!hc::agglomerate_factors(G, ng, ns, factors, d, *nd, big, terms)) {
    *nd = terms.info;  // lwork keeps its entry value
    return;
  }
  *nd = 0;
  *lwork = terms.sums.optimal_lwork;
}

// The checks shared by hcefv_ and hcvfv_: labels, 2 <= ng <= n,
// 1 <= ns <= ng-1, p >= 1, and d long enough for the table plus one term per
// group and for the stage record.
bool valid_shape_call(const int* ic, int n, int p, int ng, int ns, int nd) {
  namespace hc = zor::hc;
  return p >= 1 && hc::valid_agglomeration(ic, n, ng, ns) &&
         hc::record_fits(nd, hc::pair_count(ng) + ng, ns);
}

// The entry shared by hcefv_ and hcvfv_, before anything model-specific:
// ng = 1 inverts shape and sets nd = 0; invalid arguments get only the
// rejection marker (shape not inverted). Either way returns false and the
// call ends. Otherwise inverts shape and returns true.
bool shape_call_proceeds(double* x, int n, int p, const int* ic, int ng, int ns, int* nd,
                         double* shape) {
  if (ng == 1) {
    invert_shape(shape, p);
    *nd = 0;
    return false;
  }
  if (!valid_shape_call(ic, n, p, ng, ns, *nd)) {
    zor::hc::mark_rejected(x, n);
    return false;
  }
  invert_shape(shape, p);
  return true;
}

}  // namespace

// hcefv_: agglomeration under efv (fixed shape, equal volume), merging at
// each stage the pair with the smallest change of sum_g S_g.
//   x     (in/out) n by max(p,2): observations; out x(s,1) < x(s,2), the
//         labels merged at stage s = 1..ns.
//   ic    (in/work) initial partition, labels 1..ng by first appearance.
//   ng, ns (in). lwork (in/out) length of work; out on success the largest
//   optimal length dgesvd reported (0 if no decomposition was made).
//   shape (in/out) a_1..a_p; out 1/a_i (inverted at entry, never restored).
//   v (work, p), work (lwork), us, ut, uw, uc (work, p by p).
//   nd    (in/out) length of d, >= max(ng(ng+1)/2, 3 ns); out 0 on success,
//         dgesvd's INFO after a failed decomposition.
//   d     (work/out) d(s) the cost of stage s.
//   Failure: "SVD fails" (INFO < 0, also for lwork < 1) or "SVD does not
//   converge" (INFO > 0) printed through intpr_ with INFO; the call returns
//   with INFO in nd, lwork unchanged, x, ic, d intermediate.
//   ng = 1: shape inverted, nd = 0, nothing else. Invalid arguments: only
//   the marker x(1,1) = x(1,2) = 0 (shape not inverted).
//   Differs from hcvfv_: no alpha; term S_g, singletons 0.
void hcefv_(double* x, const int* n, const int* p, int* ic, const int* ng, const int* ns,
            int* lwork, double* shape, double* v, double* work, double* us, double* ut,
            double* uw, double* uc, int* nd, double* d) noexcept {
  if (!shape_call_proceeds(x, *n, *p, ic, *ng, *ns, nd, shape)) return;
  agglomerate_shape<Volume::equal>(x, *n, *p, ic, *ng, *ns, lwork, 0.0, shape, v, work, us, ut,
                                   uw, uc, nd, d);
}

// hcvfv_: agglomeration under vfv (fixed shape, a volume per group): group
// term n_g log((S_g + alpha) / n_g), singletons log(alpha).
//   Arguments as hcefv_, with alpha (in/out) in eighth place: raised to at
//   least 2^-52 (a NaN to 2^-52) and written back, except when ng = 1.
//   Differs from hcefv_: the alpha argument and the logarithmic term.
void hcvfv_(double* x, const int* n, const int* p, int* ic, const int* ng, const int* ns,
            int* lwork, double* alpha, double* shape, double* v, double* work, double* us,
            double* ut, double* uw, double* uc, int* nd, double* d) noexcept {
  if (!shape_call_proceeds(x, *n, *p, ic, *ng, *ns, nd, shape)) return;
  const double eps = zor::machine_epsilon();
  if (!(*alpha >= eps)) *alpha = eps;  // a NaN is raised too
  agglomerate_shape<Volume::varying>(x, *n, *p, ic, *ng, *ns, lwork, *alpha, shape, v, work,
                                     us, ut, uw, uc, nd, d);
}
