// Agglomeration under the unrestricted model vvv: every group its own
// covariance. A group's term behaves like n_g log det(W_g / n_g), made usable
// for small or degenerate groups by adding a multiple of the scatter trace:
//   T = l log(det(W/l) + beta (alpha + w) / l),
// or l log(beta (alpha + w) / l) when the determinant is unusable.
#include <cmath>

#include "frame/machine.h"
#include "hierarchical/factor_criteria.h"
#include "hierarchical/chains.h"
#include "hierarchical/agglomeration.h"
#include "zor.h"

// vvvtij_: term of a group of l observations from its p by p upper
// triangular scatter factor r (leading dimension p) and its trace w.
//   l, p, r, s, w in: s is the scale handed to det2zr_ (1/sqrt(l) from
//   hcvvv_). With c = beta (alpha + w) / l (alpha, beta from vvvzor_):
//   l log(c) when l <= p, w = 0 or r has a zero diagonal (det2zr_ = -BIG);
//   otherwise, d = log det(W/l): l log(exp(d) + c) for d <= 0 and
//   l (d + log(1 + c exp(-d))) for d > 0, so that exp never overflows.
//   Reads vvvzor_ and, through det2zr_, zormch_: a call of hcvvv_ must have
//   stored them.
//   Differs from det2zr_: returns a criterion term, not a log-determinant.
double vvvtij_(const int* l, const int* p, const double* r, const double* s,
               const double* w) noexcept {
  const double size = *l;
  const double c = vvvzor_.beta * (vvvzor_.alpha + *w) / size;
  if (*l <= *p || *w == 0.0) return size * std::log(c);
  const double d = det2zr_(p, r, s);
  if (d == -zormch_.big) return size * std::log(c);  // a zero on the diagonal
  if (d <= 0.0) return size * std::log(std::exp(d) + c);
  return size * (d + std::log(1.0 + c * std::exp(-d)));
}

namespace {

using zor::Matrix;
using zor::hc::ChainRows;
using zor::hc::Chains;

// Terms and traces of vvv: a singleton has trace 0 and term log(alpha beta);
// any other group keeps its trace in x(k, p+1) of its head row and its term
// in x(r_1, p+1) of its first chain row.
struct UnrestrictedTerms {
  Chains& G;
  double alpha;
  double beta;
  double singleton_term;

  double& extra(int row) const { return G.X(row - 1, G.p); }  // column p + 1

  double term_of(int size, double trace, const Matrix<double>& F) const {
    const double scale = 1.0 / std::sqrt(static_cast<double>(size));
    return vvvtij_(&size, &G.p, F.data, &scale, &trace);
  }

  double singleton(int) const { return singleton_term; }
  bool prepared(int k, ChainRows rows, int size, double trace, const Matrix<double>& F,
                double& term) const {
    term = term_of(size, trace, F);
    extra(k) = trace;
    extra(rows.first) = term;
    return true;
  }
  double trace(int k) const { return G.singleton(k) ? 0.0 : extra(k); }
  double group_term(int k, int) const {
    return G.singleton(k) ? singleton_term : extra(G.ic[k - 1]);
  }
  double initial_term(int k, int size) const { return group_term(k, size); }
  // Taken as 2 log(beta (alpha + e'e) / 2) also when p = 1, where vvvtij_
  // (l = 2 > p) would add the determinant e'e / 2.
  double singletons_term(const double*, double ee) const {
    return 2.0 * std::log((alpha + ee) * beta * 0.5);
  }
  bool trial_term(const Matrix<double>& F, int size, double trace, double& term) const {
    term = term_of(size, trace, F);
    return true;
  }
  void moved(int j, int m) const {
    if (!G.singleton(m)) extra(j) = extra(m);  // the trace travels with the head row
  }
  void stored(int i, ChainRows rows, int, double trace, double term) const {
    extra(i) = trace;
    extra(rows.first) = term;
  }
};

}  // namespace

// hcvvv_: agglomeration under vvv, merging at each stage the pair with the
// smallest change of the sum of group terms (see vvvtij_).
//   x     (in/out) n by p+1: observations in columns 1..p, column p+1 work.
//         Out: x(s,1) < x(s,2), the labels merged at stage s = 1..ns.
//   ic    (in/work) the initial partition, labels 1..ng by first appearance.
//   ng, ns, nd (in); alpha (in/out) raised to at least 2^-52 (a NaN to
//   2^-52) and written back; beta (in) weight of the trace.
//   v, ut, uw, uc (work) p, p by p, p by p, p by p.
//   d     (work/out) nd >= max(ng(ng-1)/2, 3 ns); d(s) the cost of stage s.
//   Stores BIG in zormch_ and (beta, alpha, log(alpha beta)) in vvvzor_.
//   ng = 1: stores BIG and returns. Invalid arguments (labels, 2 <= ng <= n,
//   1 <= ns <= ng-1, nd, p >= 1): nothing is written except the marker
//   x(1,1) = x(1,2) = 0, and not even that when p < 1 (x may then have a
//   single column).
//   Differs from hcefv_: terms from determinant and trace, kept with the
//   trace in column p+1; stores the records; no decomposition, no failure.
void hcvvv_(double* x, const int* n, const int* p, int* ic, const int* ng, const int* ns,
            double* alpha, const double* beta, double* v, double* ut, double* uw, double* uc,
            const int* nd, double* d) noexcept {
  namespace hc = zor::hc;
  if (*ng == 1) {
    zormch_.big = zor::big_value();
    return;
  }
  if (*p < 1) return;
  if (!hc::valid_agglomeration(ic, *n, *ng, *ns) ||
      !hc::record_fits(*nd, hc::pair_count(*ng), *ns)) {
    hc::mark_rejected(x, *n);
    return;
  }
  const double big = zor::big_value();
  zormch_.big = big;
  const double eps = zor::machine_epsilon();
  if (!(*alpha >= eps)) *alpha = eps;  // a NaN is raised too
  vvvzor_ = {*beta, *alpha, std::log(*alpha * *beta)};

  hc::heads_first(x, *n, *p, ic, *ng);
  Chains G{zor::matrix(x, *n, *p), ic, *n, *p};
  G.link_members(*ng);
  UnrestrictedTerms terms{G, *alpha, *beta, vvvzor_.log_alpha_beta};
  const hc::FactorWork work{v, zor::matrix(ut, *p, *p), zor::matrix(uw, *p, *p),
                            zor::matrix(uc, *p, *p)};
  hc::agglomerate_factors(G, *ng, *ns, work, d, *nd, big, terms);
}
