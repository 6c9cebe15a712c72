// One call object per routine of zor.h. Each sizes every argument from the
// numbers the caller gives (n, p, G, and the documented work lengths), runs
// the routine on its own storage, and names every argument with its role, so
// that a test, a fuzz target, the concurrency check or a benchmark fills the
// inputs, spoils the work arrays, calls run() and reads the results by name
// without repeating the sizes.
//
//   calls::esei c(n, p, G);          // arrays sized, contents zero
//   c.x.assign(data); ...; c.hood = 0;
//   c.run();                         // c.z, c.hood, c.G hold the results
//
// visit(v) calls v(role, name, argument, extent) for every argument in the
// routine's order (the records zormch_ and vvvzor_ last, where the routine
// reads or writes them); extent names the part of a result that is defined
// on the path the last run took (see array.h), so it is meaningful after
// run() only.
#ifndef ZOR_TESTS_SUPPORT_CALLS_H
#define ZOR_TESTS_SUPPORT_CALLS_H

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <limits>
#include <type_traits>
#include <vector>

#include "support/array.h"
#include "zor.h"

namespace calls {

// Owns the arguments of one zor.h routine per struct and turns a run into bytes that can be
// compared. A constructor sizes the arrays, the caller fills the inputs, spoil_work() may
// overwrite the scratch, run() passes addresses to the routine, and results() walks visit() to
// collect what came back. Failure codes left in hood, eps, info or nd, and flags such as accepted,
// decide which extents visit() reports, so run() has to come first. The records zormch_ and
// vvvzor_ live outside the objects and are shared between them, so another object's call can
// change what visit() shows.
constexpr double kBig = DBL_MAX;
// Besides being limits, kBig and kTiny act as status codes: visit() and the failure helpers
// compare hood or eps[0] with them by == and !=, with no tolerance. They therefore have to match
// bit for bit what the routines store. DBL_MIN is the smallest positive normal double, about
// 2.2e-308, not the most negative value, which is why the negated codes are tested separately.
constexpr double kTiny = DBL_MIN;
// Half of DBL_EPSILON, which is 2^-52. The 17 significant digits convert back to exactly that
// power of two, as the exact comparison in OrientationEstep::visit() requires.
constexpr double kHalfUlp = 1.1102230246251565e-16;  // 2^-53, d1mach(3)

// Multiplies in Index rather than int, so a product such as 50000 * 50000 does not overflow where
// Index has 64 bits. A negative first factor gives 0 whatever the others are: count(-1, 3) is 0
// and count(2, 3, 4) is 24. The other factors are not clamped, so count(4, -2) is -8, which the
// Array constructor then turns into an empty block.
inline Index count(Index a, Index b = 1, Index c = 1) { return std::max<Index>(a, 0) * b * c; }
// The sign of G reaches the routine unchanged while storage follows its absolute value, so G = -3
// and G = 3 both get arrays for three components. G must be above INT_MIN, whose negation does not
// fit in an int.
inline int magnitude(int G) { return G < 0 ? -G : G; }

// The dgesvd workspace length the packages pass for p variables (the
// library's own svdlwk_), so that the tests run the lengths users get.
inline int svd_lwork(int p) {
  // The routine returns the length through its second pointer, and the length depends on p alone.
  // Constructors with an lwork parameter call this when that parameter is negative, which is its
  // default; a caller who passes a length of zero or more gets exactly that one.
  int lwork = 0;
  svdlwk_(&p, &lwork);
  return lwork;
}

// Preconditions the agglomeration and classification routines check before
// writing anything: labels 1..ng numbered by first appearance, ng within n.
inline bool first_appearance(const Ints& ic, int n, int ng) {
  // Highest label met so far. Starting at 0 forces the first label to be 1.
  int seen = 0;
  for (int i = 0; i < n; ++i) {
    // A label may repeat an earlier one or be the next new one. The labels 1, 1, 2, 1, 3 pass,
    // while 1, 3, 2 stops at the 3 because seen is still 1 and the largest label allowed there is
    // 2.
    if (ic[i] < 1 || ic[i] > seen + 1) return false;
    seen = std::max(seen, ic[i]);
  }
  // Labels cannot skip a number, so the highest one is also how many distinct labels occur. This
  // comparison rejects a partition that uses fewer or more groups than ng.
  return seen == ng;
}
// The size tests come first and && stops at the first failure, so ic is not scanned when ng or ns
// is already out of range. Each stage joins two groups, which bounds ns by ng - 1: with ng = 4, ns
// may be 1, 2 or 3.
inline bool partition_accepts(const Ints& ic, int n, int ng, int ns) {
  return ng >= 2 && ng <= n && ns >= 1 && ns <= ng - 1 && first_appearance(ic, n, ng);
}
// Adds the length of d to the partition test. nd must cover both the table the caller names in
// least_nd and three entries per stage. With ng = 4 and ns = 3 the pair table needs 6 entries but
// the stages need 9, so nd = 8 is rejected; with ng = 10 and ns = 2 the table's 45 decides.
inline bool agglomeration_accepts(const Ints& ic, int n, int ng, int ns, Index nd, Index least_nd) {
  return partition_accepts(ic, n, ng, ns) && nd >= std::max<Index>(least_nd, 3 * Index(ns));
}
// One of ng and ng - 1 is even, so the division is exact. The cast comes before the product to
// keep it out of int. ng = 4 gives 6, and both 0 and 1 give 0.
inline Index pairs(int ng) { return Index(ng) * (ng - 1) / 2; }

// ------------------------------------------------------------ factors, tables

struct det2zr {
  int n;
  Reals R;
  double s = 1.0, result = 0.0;
  explicit det2zr(int n) : n(n), R(count(n, n)) {}
  // Scalars go by address and R goes through Array's conversion to a plain pointer. The return
  // value is stored in a member so that visit() can report it like any other argument, after the
  // real ones.
  void run() { result = det2zr_(&n, R, &s); }
  template <class V> void visit(V&& v) {
    v(Role::dim, "n", n), v(Role::in, "R", R), v(Role::in, "s", s), v(Role::out, "result", result);
    // This value is in a record outside the object, so it is whatever was last stored there.
    // Reporting it as an input still puts it into results(), since is_result() accepts Role::in,
    // and a routine that changed it would show up in a comparison.
    v(Role::in, "zormch", zormch_.big);
  }
};

struct detzr2 {
  int n;
  Reals R;
  double result = 0.0;
  explicit detzr2(int n) : n(n), R(count(n, n)) {}
  // Called like det2zr but without s, so n and R are the whole argument list.
  void run() { result = detzr2_(&n, R); }
  template <class V> void visit(V&& v) {
    v(Role::dim, "n", n), v(Role::in, "R", R), v(Role::out, "result", result);
    v(Role::in, "zormch", zormch_.big);
  }
};

struct drnge {
  int n, inc;
  Reals v;
  double vmin = 0.0, vmax = 0.0;
  // Entries lie |inc| apart, so the last one is at (n - 1) * |inc| and the block ends right there.
  // With n = 4 and inc = 3 the indices are 0, 3, 6 and 9, which makes 10 entries. For n = 0 the
  // clamped product is 0 and one entry remains. Taking the absolute value gives a negative stride
  // the same storage.
  drnge(int n, int inc) : n(n), inc(inc), v(1 + count(n - 1, std::abs(inc))) {}
  void run() { drnge_(&n, v, &inc, &vmin, &vmax); }
  template <class V> void visit(V&& f) {
    f(Role::dim, "n", n), f(Role::in, "v", v), f(Role::dim, "inc", inc);
    f(Role::out, "vmin", vmin), f(Role::out, "vmax", vmax);
  }
};

// Adds a row to the m-column factor R of a group of l-1 rows: R reaches
// min(l-1, m) rows (at least one) into its last column.
struct zorrup {
  int l, m, ldr;
  Reals v, R;
  // The last column is cut after its final used row instead of being padded to ldr, so an access
  // below it leaves the block. With l = 3, m = 4 and ldr = 5 the size is 5 * 3 + 2 = 17, not 20.
  // For l = 1 the minimum is 0 and is raised to one row; for m <= 0 nothing is allocated.
  zorrup(int l, int m, int ldr)
      : l(l), m(m), ldr(ldr), v(count(m)),
        R(m > 0 ? Index(ldr) * (m - 1) + std::max(std::min(l - 1, m), 1) : 0) {}
  void run() { zorrup_(&l, &m, v, R, &ldr); }
  template <class V> void visit(V&& f) {
    // v is consumed, so results() leaves it out and it has to be filled again before another
    // run(). R carries over, which lets a caller add one row after another by setting v and
    // raising l, provided R was sized for the largest l.
    f(Role::dim, "l", l), f(Role::dim, "m", m), f(Role::consumed, "v", v), f(Role::inout, "R", R);
    f(Role::dim, "ldr", ldr);
  }
};

// The packed pair tables of objects 1..j: entry (r, k), r < k, at
// (k-1)(k-2)/2 + r.
struct zorswp {
  int i, j;
  Reals d;
  // The size follows j alone; i just selects an object inside the table. For j = 4 there are 6
  // entries, and the pair (2, 4) is at 3 * 2 / 2 + 2 = 5 counting from one, which is d[4].
  zorswp(int i, int j) : i(i), j(j), d(pairs(j)) {}
  void run() { zorswp_(&i, &j, d); }
  template <class V> void visit(V&& f) { f(Role::dim, "i", i), f(Role::dim, "j", j), f(Role::inout, "d", d); }
};

struct zorcpy {
  int i, j;
  Reals d;
  // Uses the same packed layout as zorswp, and d is again both input and result, so a test that
  // needs the earlier table has to copy it before run().
  zorcpy(int i, int j) : i(i), j(j), d(pairs(j)) {}
  void run() { zorcpy_(&i, &j, d); }
  template <class V> void visit(V&& f) { f(Role::dim, "i", i), f(Role::dim, "j", j), f(Role::inout, "d", d); }
};

struct zortrw {
  int n, p;
  Reals x, xbar;
  double ss = 0.0;
  zortrw(int n, int p) : n(n), p(p), x(count(n, p)), xbar(count(p)) {}
  void run() { zortrw_(x, &n, &p, xbar, &ss); }
  // x is changed in place, so a second run() works on the output of the first unless the data is
  // assigned again. xbar and ss are pure results and need no preparation.
  template <class V> void visit(V&& f) {
    f(Role::inout, "x", x), f(Role::dim, "n", n), f(Role::dim, "p", p), f(Role::out, "xbar", xbar);
    f(Role::out, "ss", ss);
  }
};

// The ranges of the data along its principal axes.
struct zorvol {
  // lwork and liwork are declared ahead of w and iwork on purpose. Members are initialised in
  // declaration order, and the two arrays take their sizes from these members, so moving them
  // below the arrays would size the arrays from indeterminate values.
  int n, p, lwork, liwork, info = 0;
  Reals x, v, A, S, w;
  Ints iwork;
  // A negative length asks for the default. For p = 3 the formulas give 1 + 18 + 18 = 37 and 3 +
  // 18 = 21, and lwork rises to n when n is larger. The parameters hide the members of the same
  // name, so w and iwork are sized through this->; the plain names would still hold -1 when the
  // defaults are used.
  zorvol(int n, int p, int lwork = -1, int liwork = -1)
      : n(n), p(p), lwork(lwork < 0 ? std::max(n, 1 + 6 * p + 2 * p * p) : lwork),
        liwork(liwork < 0 ? 3 + 6 * p : liwork), x(count(n, p)),
        v(count(p)), A(count(p, p)), S(count(p, p)), w(this->lwork), iwork(this->liwork) {}
  void run() { zorvol_(x, &n, &p, v, A, S, w, &lwork, iwork, &liwork, &info); }
  template <class V> void visit(V&& f) {
    // v and A count as results only when info is 0; otherwise they are left out of a comparison
    // while info itself is still reported.
    const Extent decomposed = Extent::when(info == 0);
    f(Role::inout, "x", x), f(Role::dim, "n", n), f(Role::dim, "p", p), f(Role::out, "v", v, decomposed);
    f(Role::out, "A", A, decomposed), f(Role::work, "S", S), f(Role::work, "w", w);
    // Both lengths are reported as dim_out, so after run() they hold what the routine returned
    // rather than the block sizes. Restore them before running the same object again.
    f(Role::dim_out, "lwork", lwork), f(Role::work, "iwork", iwork), f(Role::dim_out, "liwork", liwork);
    f(Role::out, "info", info);
  }
};

// ------------------------------------------------------------ spherical

// E-steps: esei, esvi, esnei, esnvi. hood carries the variance floor in.
template <bool Varying, bool Noise, bool Log = false>
struct SphericalEstep {
  // G is reported as dim_out: after run() it holds a result of the routine and may no longer be
  // the count that sized the arrays. Set it again before reusing the object.
  int n, p, G;
  Reals x, mu, sigsq, pro, z;
  // hood goes in as a setting and comes back as a result. A second run() without resetting it
  // would feed the previous result in as the floor.
  double hood = 0.0, Vinv = 1.0;
  // Noise is a bool used as a number, so it adds one entry to pro and one column to z. With G = 3
  // and Noise, pro has 4 entries and z has 4 * n, while mu keeps 3 columns. sigsq is a single
  // value unless Varying gives each component its own.
  SphericalEstep(int n, int p, int G)
      : n(n), p(p), G(G), x(count(n, p)), mu(count(p, magnitude(G))),
        sigsq(Varying ? magnitude(G) : 1), pro(magnitude(G) + Noise), z(count(n, magnitude(G) + Noise)) {}
  // The four conditions exclude one another and cover both flags, so exactly one call is compiled
  // in. Log merely picks between two functions with the same signature, which is why it needs no
  // branch of its own and leaves sizes and roles unchanged.
  void run() {
    if constexpr (!Varying && !Noise) (Log ? lesei_ : esei_)(x, mu, sigsq, pro, &n, &p, &G, z, &hood);
    if constexpr (Varying && !Noise) (Log ? lesvi_ : esvi_)(x, mu, sigsq, pro, &n, &p, &G, z, &hood);
    if constexpr (!Varying && Noise) (Log ? lesnei_ : esnei_)(x, mu, sigsq, pro, &n, &p, &G, z, &hood, &Vinv);
    if constexpr (Varying && Noise) (Log ? lesnvi_ : esnvi_)(x, mu, sigsq, pro, &n, &p, &G, z, &hood, &Vinv);
  }
  template <class V> void visit(V&& f) {
    f(Role::in, "x", x), f(Role::in, "mu", mu), f(Role::in, "sigsq", sigsq), f(Role::in, "pro", pro);
    f(Role::dim, "n", n), f(Role::dim, "p", p), f(Role::dim_out, "G", G), f(Role::out, "z", z);
    f(Role::inout, "hood", hood);
    // Vinv exists in both forms of the struct but is passed to the noise routines alone, so it is
    // visited just for them. Visiting it otherwise would report an argument the routine does not
    // have.
    if (Noise) f(Role::in, "Vinv", Vinv);
  }
};
using esei = SphericalEstep<false, false>;
using lesei = SphericalEstep<false, false, true>;
using esvi = SphericalEstep<true, false>;
using lesvi = SphericalEstep<true, false, true>;
using esnei = SphericalEstep<false, true>;
using lesnei = SphericalEstep<false, true, true>;
using esnvi = SphericalEstep<true, true>;
using lesnvi = SphericalEstep<true, true, true>;

// M-steps: msei, msvi, msnei, msnvi. hood carries eps in.
template <bool Varying, bool Noise>
struct SphericalMstep {
  int n, p, G;
  Reals x, z, mu, sigsq, pro;
  double hood = 0.0, Vinv = 1.0;
  // The sizes mirror SphericalEstep, so z, mu, sigsq and pro can be copied between the two objects
  // when the flags and n, p and G agree. Here z is an input that the routine may also change.
  SphericalMstep(int n, int p, int G)
      : n(n), p(p), G(G), x(count(n, p)), z(count(n, magnitude(G) + Noise)), mu(count(p, magnitude(G))),
        sigsq(Varying ? magnitude(G) : 1), pro(magnitude(G) + Noise) {}
  // The data and z lead the list and the parameters close it, the reverse of the E-step. hood
  // stands where the ellipsoidal M-steps take a separate eps.
  void run() {
    if constexpr (!Varying && !Noise) msei_(x, z, &n, &p, &G, &hood, mu, sigsq, pro);
    if constexpr (Varying && !Noise) msvi_(x, z, &n, &p, &G, &hood, mu, sigsq, pro);
    if constexpr (!Varying && Noise) msnei_(x, z, &n, &p, &G, &hood, mu, sigsq, pro, &Vinv);
    if constexpr (Varying && Noise) msnvi_(x, z, &n, &p, &G, &hood, mu, sigsq, pro, &Vinv);
  }
  template <class V> void visit(V&& f) {
    f(Role::in, "x", x), f(Role::inout, "z", z), f(Role::dim, "n", n), f(Role::dim, "p", p);
    f(Role::dim_out, "G", G), f(Role::inout, "hood", hood), f(Role::out, "mu", mu);
    f(Role::out, "sigsq", sigsq), f(Role::out, "pro", pro);
    if (Noise) f(Role::in, "Vinv", Vinv);
  }
};
using msei = SphericalMstep<false, false>;
using msvi = SphericalMstep<true, false>;
using msnei = SphericalMstep<false, true>;
using msnvi = SphericalMstep<true, true>;

// EM: meei, mevi, menei, menvi. pro only for ei (menei: G+1 entries, the
// last never written).
template <bool Varying, bool Noise, bool Log = false>
struct SphericalEm {
  int n, p, G, maxi = 100;
  Reals x, z, w, mu, pro;
  // eps, tol and maxi are all reported as inout, so these starting values hold for the first run()
  // only. A caller that repeats a fit has to set them again, or the routine gets the returned
  // values as its limits.
  double eps = 0.0, tol = 1e-5, Vinv = 1.0;
  // w has |G| columns even with Noise, one fewer than z then has, and mu is a single vector of
  // length p rather than one per component. With Varying, pro is empty: run() does not pass it and
  // visit() does not report it.
  SphericalEm(int n, int p, int G)
      : n(n), p(p), G(G), x(count(n, p)), z(count(n, magnitude(G) + Noise)), w(count(n, magnitude(G))),
        mu(count(p)), pro(Varying ? 0 : magnitude(G) + Noise) {}
  void run() {
    if constexpr (!Varying && !Noise) (Log ? lmeei_ : meei_)(x, z, &n, &p, &G, &eps, &tol, &maxi, w, mu, pro);
    if constexpr (Varying && !Noise) (Log ? lmevi_ : mevi_)(x, z, &n, &p, &G, &eps, &tol, &maxi, w, mu);
    if constexpr (!Varying && Noise) (Log ? lmenei_ : menei_)(x, z, &n, &p, &G, &eps, &tol, &maxi, w, mu, pro, &Vinv);
    if constexpr (Varying && Noise) (Log ? lmenvi_ : menvi_)(x, z, &n, &p, &G, &eps, &tol, &maxi, w, mu, &Vinv);
  }
  template <class V> void visit(V&& f) {
    f(Role::in, "x", x), f(Role::inout, "z", z), f(Role::dim, "n", n), f(Role::dim, "p", p);
    f(Role::dim_out, "G", G), f(Role::inout, "eps", eps), f(Role::inout, "tol", tol);
    f(Role::inout, "maxi", maxi), f(Role::work, "w", w), f(Role::out, "mu", mu);
    // Follows the calls above, where the Varying routines take no pro argument.
    if (!Varying) f(Role::out, "pro", pro);
    if (Noise) f(Role::in, "Vinv", Vinv);
  }
};
using meei = SphericalEm<false, false>;
using lmeei = SphericalEm<false, false, true>;
using mevi = SphericalEm<true, false>;
using lmevi = SphericalEm<true, false, true>;
using menei = SphericalEm<false, true>;
using lmenei = SphericalEm<false, true, true>;
using menvi = SphericalEm<true, true>;
using lmenvi = SphericalEm<true, true, true>;

// Single-component fits: x is centred in place and holds rotation values
// (and the covariance in its leading block) on return.
struct onexi {
  int n, p;
  Reals x, mu;
  // The scalar results are plain doubles passed by address. results() appends their bytes
  // directly, without an extent.
  double sigsq = 0.0, hood = 0.0;
  onexi(int n, int p) : n(n), p(p), x(count(n, p)), mu(count(p)) {}
  void run() { onexi_(x, &n, &p, mu, &sigsq, &hood); }
  template <class V> void visit(V&& f) {
    f(Role::inout, "x", x), f(Role::dim, "n", n), f(Role::dim, "p", p), f(Role::out, "mu", mu);
    f(Role::out, "sigsq", sigsq), f(Role::out, "hood", hood);
  }
};

struct onexxx {
  int n, p;
  Reals x, mu, Sigma;
  double hood = 0.0, rc = 0.0;
  // Sigma is a full p by p block here, where onexi has one number. x is changed in place, so the
  // data must be assigned again before another fit.
  onexxx(int n, int p) : n(n), p(p), x(count(n, p)), mu(count(p)), Sigma(count(p, p)) {}
  void run() { onexxx_(x, &n, &p, mu, Sigma, &hood, &rc); }
  template <class V> void visit(V&& f) {
    f(Role::inout, "x", x), f(Role::dim, "n", n), f(Role::dim, "p", p), f(Role::out, "mu", mu);
    f(Role::out, "Sigma", Sigma), f(Role::out, "hood", hood), f(Role::out, "rc", rc);
  }
};

struct onexev {
  int n, p, lwork;
  Reals x, shape, w, mu, O;
  double hood = 0.0, rc = 0.0;
  // w is sized through this->lwork because the parameter of the same name may still be -1. That
  // also requires lwork to stay declared before w.
  onexev(int n, int p, int lwork = -1)
      : n(n), p(p), lwork(lwork < 0 ? svd_lwork(p) : lwork), x(count(n, p)), shape(count(p)),
        w(this->lwork), mu(count(p)), O(count(p, p)) {}
  void run() { onexev_(x, &n, &p, shape, w, &lwork, mu, O, &hood, &rc); }
  template <class V> void visit(V&& f) {
    // A failed decomposition returns at once with LAPACK's leftovers in O.
    const Extent decomposed = Extent::when(hood != kTiny && hood != -kTiny);
    f(Role::inout, "x", x), f(Role::dim, "n", n), f(Role::dim, "p", p), f(Role::out, "shape", shape);
    f(Role::work, "w", w), f(Role::dim, "lwork", lwork), f(Role::out, "mu", mu);
    // O is dropped from the results when hood is plus or minus DBL_MIN. shape, mu and rc carry no
    // extent, so they are compared in full on that path too, as is hood with its code.
    f(Role::out, "O", O, decomposed), f(Role::out, "hood", hood), f(Role::out, "rc", rc);
  }
};

// ------------------------------------------------------------ ellipsoidal

// E-steps: eseee, esneee (one covariance), esvvv, esnvvv (one per component).
template <bool Varying, bool Noise, bool Log = false>
struct EllipsoidalEstep {
  int n, p, G;
  Reals x, mu, Sigma, pro, w, z;
  double hood = 0.0, Vinv = 1.0;
  // Sigma holds one p by p block, or |G| of them when Varying. w is at least 2 long even for p =
  // 1, because the forms with one covariance return two values in its first two entries.
  EllipsoidalEstep(int n, int p, int G)
      : n(n), p(p), G(G), x(count(n, p)), mu(count(p, magnitude(G))),
        Sigma(count(p, p, Varying ? magnitude(G) : 1)), pro(magnitude(G) + Noise), w(std::max(p, 2)),
        z(count(n, magnitude(G) + Noise)) {}
  void run() {
    if constexpr (!Varying && !Noise) (Log ? leseee_ : eseee_)(x, mu, Sigma, pro, &n, &p, &G, w, z, &hood);
    if constexpr (!Varying && Noise) (Log ? lesneee_ : esneee_)(x, mu, Sigma, pro, &n, &p, &G, w, z, &hood, &Vinv);
    if constexpr (Varying && !Noise) (Log ? lesvvv_ : esvvv_)(x, mu, Sigma, pro, &n, &p, &G, w, z, &hood);
    if constexpr (Varying && Noise) (Log ? lesnvvv_ : esnvvv_)(x, mu, Sigma, pro, &n, &p, &G, w, z, &hood, &Vinv);
  }
  // Both signs count as a failed factorisation. The test relies on hood being exactly the stored
  // code, so call it after run() and before hood is reset.
  bool factor_failed() const { return hood == kTiny || hood == -kTiny; }
  template <class V> void visit(V&& f) {
    // Two levels of failure are kept apart. When hood is kBig, the factorisation itself did not
    // fail, so Sigma is still compared, but w has no result. When hood is plus or minus kTiny,
    // both are left out.
    const bool passed = !factor_failed() && hood != kBig;
    // A failed Cholesky factorisation leaves LAPACK's partial factor.
    f(Role::in, "x", x), f(Role::in, "mu", mu), f(Role::inout, "Sigma", Sigma, Extent::when(!factor_failed()));
    f(Role::in, "pro", pro), f(Role::dim, "n", n), f(Role::dim, "p", p), f(Role::dim_out, "G", G);
    // eee: smin, smax in w(1..2) on success.
    f(Varying ? Role::work : Role::work_out, "w", w, Varying || !passed ? Extent::none() : Extent::first(2));
    // z and hood are reported whole on every path, so two runs that fail in the same way must
    // still agree on them.
    f(Role::out, "z", z), f(Role::inout, "hood", hood);
    if (Noise) f(Role::in, "Vinv", Vinv);
  }
};
using eseee = EllipsoidalEstep<false, false>;
using leseee = EllipsoidalEstep<false, false, true>;
using esneee = EllipsoidalEstep<false, true>;
using lesneee = EllipsoidalEstep<false, true, true>;
using esvvv = EllipsoidalEstep<true, false>;
using lesvvv = EllipsoidalEstep<true, false, true>;
using esnvvv = EllipsoidalEstep<true, true>;
using lesnvvv = EllipsoidalEstep<true, true, true>;

// M-steps: mseee, msneee, msvvv, msnvvv. eps: >= 0 checking, < 0 regularising.
template <bool Varying, bool Noise>
struct EllipsoidalMstep {
  int n, p, G;
  Reals x, z, w, mu, Sigma, pro;
  // eps and hood are separate arguments here, unlike in SphericalMstep where hood carries eps in.
  // eps is inout and needs setting before each run(), while hood is purely a result.
  double eps = 0.0, hood = 0.0, Vinv = 1.0;
  // The scratch w needs just p entries in this step, where the matching E-step asks for at least
  // 2. Sigma follows the same rule as there: one block, or |G| blocks when Varying.
  EllipsoidalMstep(int n, int p, int G)
      : n(n), p(p), G(G), x(count(n, p)), z(count(n, magnitude(G) + Noise)), w(count(p)),
        mu(count(p, magnitude(G))), Sigma(count(p, p, Varying ? magnitude(G) : 1)), pro(magnitude(G) + Noise) {}
  void run() {
    if constexpr (!Varying && !Noise) mseee_(x, z, &n, &p, &G, &eps, w, &hood, mu, Sigma, pro);
    if constexpr (!Varying && Noise) msneee_(x, z, &n, &p, &G, &eps, w, &hood, mu, Sigma, pro, &Vinv);
    if constexpr (Varying && !Noise) msvvv_(x, z, &n, &p, &G, &eps, w, &hood, mu, Sigma, pro);
    if constexpr (Varying && Noise) msnvvv_(x, z, &n, &p, &G, &eps, w, &hood, mu, Sigma, pro, &Vinv);
  }
  template <class V> void visit(V&& f) {
    // x is inout in this family, while SphericalMstep leaves it unchanged. Assign the data again
    // before a second run(), or the fit starts from altered values.
    f(Role::inout, "x", x), f(Role::inout, "z", z), f(Role::dim, "n", n), f(Role::dim, "p", p);
    f(Role::dim_out, "G", G), f(Role::inout, "eps", eps), f(Role::work, "w", w), f(Role::out, "hood", hood);
    f(Role::out, "mu", mu), f(Role::inout, "Sigma", Sigma), f(Role::out, "pro", pro);
    if (Noise) f(Role::in, "Vinv", Vinv);
  }
};
using mseee = EllipsoidalMstep<false, false>;
using msneee = EllipsoidalMstep<false, true>;
using msvvv = EllipsoidalMstep<true, false>;
using msnvvv = EllipsoidalMstep<true, true>;

// EM: meeee, meneee (Sigma p by p: the factor of the last M-step).
template <bool Noise, bool Log = false>
struct EeeEm {
  int n, p, G, maxi = 100;
  Reals x, z, mu, Sigma, pro, w;
  double eps = 0.0, tol = 1e-5, Vinv = 1.0;
  // Sigma stays p by p whatever G is, but mu has one column per component, so this object does
  // hold a full set of parameters after the fit. w is scratch of length p.
  EeeEm(int n, int p, int G)
      : n(n), p(p), G(G), x(count(n, p)), z(count(n, magnitude(G) + Noise)), mu(count(p, magnitude(G))),
        Sigma(count(p, p)), pro(magnitude(G) + Noise), w(count(p)) {}
  void run() {
    if constexpr (!Noise) (Log ? lmeeee_ : meeee_)(x, z, &n, &p, &G, &eps, &tol, &maxi, mu, Sigma, pro, w);
    if constexpr (Noise) (Log ? lmeneee_ : meneee_)(x, z, &n, &p, &G, &eps, &tol, &maxi, mu, Sigma, pro, w, &Vinv);
  }
  template <class V> void visit(V&& f) {
    f(Role::in, "x", x), f(Role::inout, "z", z), f(Role::dim, "n", n), f(Role::dim, "p", p);
    f(Role::dim_out, "G", G), f(Role::inout, "eps", eps), f(Role::inout, "tol", tol);
    f(Role::inout, "maxi", maxi), f(Role::out, "mu", mu), f(Role::inout, "Sigma", Sigma);
    f(Role::out, "pro", pro), f(Role::work, "w", w);
    if (Noise) f(Role::in, "Vinv", Vinv);
  }
};
using meeee = EeeEm<false>;
using lmeeee = EeeEm<false, true>;
using meneee = EeeEm<true>;
using lmeneee = EeeEm<true, true>;

// EM: mevvv, menvvv (dens, mk, U, w scratch).
template <bool Noise, bool Log = false>
struct VvvEm {
  int n, p, G, maxi = 100;
  Reals x, z, dens, mk, U, w;
  double eps = 0.0, tol = 1e-5, Vinv = 1.0;
  // There is no array for the fitted parameters: dens, mk, U and w are scratch, with dens sized
  // |G| columns even when z has the extra noise column.
  VvvEm(int n, int p, int G)
      : n(n), p(p), G(G), x(count(n, p)), z(count(n, magnitude(G) + Noise)), dens(count(n, magnitude(G))),
        mk(count(p)), U(count(p, p)), w(count(p)) {}
  void run() {
    if constexpr (!Noise) (Log ? lmevvv_ : mevvv_)(x, z, &n, &p, &G, &eps, &tol, &maxi, dens, mk, U, w);
    if constexpr (Noise) (Log ? lmenvvv_ : menvvv_)(x, z, &n, &p, &G, &eps, &tol, &maxi, dens, mk, U, w, &Vinv);
  }
  // Because the four arrays at the end are work, the fit shows up in results() just through z, G,
  // eps, tol and maxi, next to the unchanged inputs. Spoiling the four before run() must leave
  // those results the same.
  template <class V> void visit(V&& f) {
    f(Role::in, "x", x), f(Role::inout, "z", z), f(Role::dim, "n", n), f(Role::dim, "p", p);
    f(Role::dim_out, "G", G), f(Role::inout, "eps", eps), f(Role::inout, "tol", tol);
    f(Role::inout, "maxi", maxi), f(Role::work, "dens", dens), f(Role::work, "mk", mk);
    f(Role::work, "U", U), f(Role::work, "w", w);
    if (Noise) f(Role::in, "Vinv", Vinv);
  }
};
using mevvv = VvvEm<false>;
using lmevvv = VvvEm<false, true>;
using menvvv = VvvEm<true>;
using lmenvvv = VvvEm<true, true>;

// ------------------------------------------------------------ orientation

// E-steps esxev, esnxev: eps(1) volume bound, eps(2) bound on the squared ratio.
template <bool Noise, bool Log = false>
struct OrientationEstep {
  int n, p, G, lwork;
  Reals x, mu, Sigma, pro, eps, s, w, z;
  double hood = 0.0, Vinv = 1.0;
  // w may be longer than the length the routine is told. With p = 4 and an explicit lwork of 3, w
  // gets 8 entries while 3 is passed, so a length that is too short can be tested without
  // shrinking the part of w that needs 2 * p. eps starts as two zeros.
  OrientationEstep(int n, int p, int G, int lwork = -1)
      : n(n), p(p), G(G), lwork(lwork < 0 ? svd_lwork(p) : lwork), x(count(n, p)),
        mu(count(p, magnitude(G))), Sigma(count(p, p, magnitude(G))), pro(magnitude(G) + Noise), eps(2),
        s(count(p)), w(std::max(this->lwork, 2 * p)), z(count(n, magnitude(G) + Noise)) {}
  void run() {
    if constexpr (!Noise) (Log ? lesxev_ : esxev_)(x, mu, Sigma, pro, &n, &p, &G, eps, s, w, &lwork, z, &hood);
    if constexpr (Noise) (Log ? lesnxev_ : esnxev_)(x, mu, Sigma, pro, &n, &p, &G, eps, s, w, &lwork, z, &hood, &Vinv);
  }
  template <class V> void visit(V&& f) {
    // A failed factorisation or decomposition leaves LAPACK's partial
    // results in the slice it stopped at.
    const bool decomposed = hood != kHalfUlp && hood != -kHalfUlp && hood != kTiny && hood != -kTiny;
    // Four values of hood mark a failure here, the two codes with either sign, and each of them
    // removes Sigma from the comparison. mu is inout and carries no extent, so it is compared
    // regardless; reload both mu and Sigma before another run().
    f(Role::in, "x", x), f(Role::inout, "mu", mu), f(Role::inout, "Sigma", Sigma, Extent::when(decomposed));
    f(Role::in, "pro", pro), f(Role::dim, "n", n), f(Role::dim, "p", p), f(Role::dim_out, "G", G);
    f(Role::inout, "eps", eps), f(Role::work, "s", s), f(Role::work, "w", w), f(Role::dim, "lwork", lwork);
    f(Role::out, "z", z), f(Role::out, "hood", hood);
    if (Noise) f(Role::in, "Vinv", Vinv);
  }
};
using esxev = OrientationEstep<false>;
using lesxev = OrientationEstep<false, true>;
using esnxev = OrientationEstep<true>;
using lesnxev = OrientationEstep<true, true>;

// M-steps mseev, msneev.
template <bool Noise>
struct EevMstep {
  int n, p, G, lwork;
  Reals x, z, eps, shape, s, w, mu, O, pro;
  double hood = 0.0, Vinv = 1.0;
  // O holds |G| blocks of p by p, while shape is one vector shared by them. w keeps at least p
  // entries even when a smaller lwork is given, and the routine still receives the given lwork.
  EevMstep(int n, int p, int G, int lwork = -1)
      : n(n), p(p), G(G), lwork(lwork < 0 ? svd_lwork(p) : lwork), x(count(n, p)),
        z(count(n, magnitude(G) + Noise)), eps(2), shape(count(p)), s(count(p)), w(std::max(this->lwork, p)),
        mu(count(p, magnitude(G))), O(count(p, p, magnitude(G))), pro(magnitude(G) + Noise) {}
  void run() {
    if constexpr (!Noise) mseev_(x, z, &n, &p, &G, eps, shape, s, w, &lwork, &hood, mu, O, pro);
    if constexpr (Noise) msneev_(x, z, &n, &p, &G, eps, shape, s, w, &lwork, &hood, mu, O, pro, &Vinv);
  }
  template <class V> void visit(V&& f) {
    // When the decomposition fails, x and z are left out along with O, since they are inout and
    // may have been changed part of the way. eps, shape, mu and pro are still compared.
    const Extent decomposed = Extent::when(hood != kTiny && hood != -kTiny);
    f(Role::inout, "x", x, decomposed), f(Role::inout, "z", z, decomposed), f(Role::dim, "n", n);
    f(Role::dim, "p", p), f(Role::dim_out, "G", G), f(Role::inout, "eps", eps), f(Role::out, "shape", shape);
    f(Role::work, "s", s), f(Role::work, "w", w), f(Role::dim, "lwork", lwork), f(Role::out, "hood", hood);
    f(Role::out, "mu", mu), f(Role::out, "O", O, decomposed), f(Role::out, "pro", pro);
    if (Noise) f(Role::in, "Vinv", Vinv);
  }
};
using mseev = EevMstep<false>;
using msneev = EevMstep<true>;

// M-steps msvev, msnvev: tol, maxi of the inner passes.
template <bool Noise>
struct VevMstep {
  int n, p, G, maxi = 100, lwork;
  Reals x, z, eps, scale, shape, shape0, omega, w, mu, O, pro;
  double tol = 1e-10, hood = 0.0, Vinv = 1.0;
  // w serves three needs, so its length is the largest of lwork, 2 * p and |G|. With p = 2, G = 7
  // and an explicit lwork of 5 it gets 7 entries. The braces select the std::max overload for a
  // list, which needs all three to have the same type, int here.
  VevMstep(int n, int p, int G, int lwork = -1)
      : n(n), p(p), G(G), lwork(lwork < 0 ? svd_lwork(p) : lwork), x(count(n, p)),
        z(count(n, magnitude(G) + Noise)), eps(2), scale(magnitude(G)), shape(count(p)), shape0(count(p)),
        omega(count(p, magnitude(G))), w(std::max({this->lwork, 2 * p, magnitude(G)})),
        mu(count(p, magnitude(G))), O(count(p, p, magnitude(G))), pro(magnitude(G) + Noise) {}
  void run() {
    if constexpr (!Noise)
      msvev_(x, z, &n, &p, &G, eps, &tol, &maxi, scale, shape, shape0, omega, w, &lwork, &hood, mu, O, pro);
    if constexpr (Noise)
      msnvev_(x, z, &n, &p, &G, eps, &tol, &maxi, scale, shape, shape0, omega, w, &lwork, &hood, mu, O, pro,
              &Vinv);
  }
  // Not symmetric: -kBig and both signs of kTiny count as failure, +kBig does not. With hood at
  // +kBig the scale, shape and orientation arrays are therefore still compared.
  bool failed() const { return hood == -kBig || hood == kTiny || hood == -kTiny; }
  template <class V> void visit(V&& f) {
    // On a failure z and x are untouched; the volumes, shapes and
    // orientations hold intermediate values.
    const Extent passed = Extent::when(!failed());
    f(Role::inout, "x", x), f(Role::inout, "z", z), f(Role::dim, "n", n), f(Role::dim, "p", p);
    f(Role::dim_out, "G", G), f(Role::inout, "eps", eps), f(Role::inout, "tol", tol);
    f(Role::inout, "maxi", maxi), f(Role::out, "scale", scale, passed), f(Role::out, "shape", shape, passed);
    // omega is reported without an extent, so it is compared even after a failure, in contrast to
    // its neighbours scale, shape, shape0 and O. The same holds for mu and pro.
    f(Role::out, "shape0", shape0, passed), f(Role::out, "omega", omega), f(Role::work, "w", w);
    f(Role::dim, "lwork", lwork), f(Role::out, "hood", hood), f(Role::out, "mu", mu);
    f(Role::out, "O", O, passed), f(Role::out, "pro", pro);
    if (Noise) f(Role::in, "Vinv", Vinv);
  }
};
using msvev = VevMstep<false>;
using msnvev = VevMstep<true>;

// EM meeev, meneev.
template <bool Noise, bool Log = false>
struct EevEm {
  int n, p, G, maxi = 100, lwork;
  Reals x, z, eps, mu, O, pro, shape, s, w;
  double tol = 1e-5, Vinv = 1.0;
  // The member order matters twice: lwork has to come before w, which is sized from it, and the
  // arrays follow the routine's grouping with parameters ahead of scratch. There is no hood
  // member, so this family signals through eps.
  EevEm(int n, int p, int G, int lwork = -1)
      : n(n), p(p), G(G), lwork(lwork < 0 ? svd_lwork(p) : lwork), x(count(n, p)),
        z(count(n, magnitude(G) + Noise)), eps(2), mu(count(p, magnitude(G))), O(count(p, p, magnitude(G))),
        pro(magnitude(G) + Noise), shape(count(p)), s(count(p)), w(std::max(this->lwork, p)) {}
  void run() {
    if constexpr (!Noise) (Log ? lmeeev_ : meeev_)(x, z, &n, &p, &G, eps, &tol, &maxi, mu, O, pro, shape, s, w, &lwork);
    if constexpr (Noise) (Log ? lmeneev_ : meneev_)(x, z, &n, &p, &G, eps, &tol, &maxi, mu, O, pro, shape, s, w, &lwork, &Vinv);
  }
  template <class V> void visit(V&& f) {
    // eps(1) = +-BIG marks a failed decomposition, whose slice holds LAPACK's leftovers.
    const Extent decomposed = Extent::when(eps[0] != kBig && eps[0] != -kBig);
    // eps[0] is a bound on entry and a status code on return, which makes resetting eps essential
    // before another run(). The code removes O alone from the comparison; z, mu, pro and shape
    // stay in.
    f(Role::in, "x", x), f(Role::inout, "z", z), f(Role::dim, "n", n), f(Role::dim, "p", p);
    f(Role::dim_out, "G", G), f(Role::inout, "eps", eps), f(Role::inout, "tol", tol);
    f(Role::inout, "maxi", maxi), f(Role::out, "mu", mu), f(Role::out, "O", O, decomposed);
    f(Role::out, "pro", pro), f(Role::out, "shape", shape), f(Role::work, "s", s), f(Role::work, "w", w);
    f(Role::dim, "lwork", lwork);
    if (Noise) f(Role::in, "Vinv", Vinv);
  }
};
using meeev = EevEm<false>;
using lmeeev = EevEm<false, true>;
using meneev = EevEm<true>;
using lmeneev = EevEm<true, true>;

// EM mevev, menvev: tol, maxi hold (EM, inner passes).
template <bool Noise, bool Log = false>
struct VevEm {
  int n, p, G, lwork;
  Ints maxi;
  Reals x, z, eps, tol, mu, O, pro, scale, shape, shape0, omega, w;
  double Vinv = 1.0;
  VevEm(int n, int p, int G, int lwork = -1)
      : n(n), p(p), G(G), lwork(lwork < 0 ? svd_lwork(p) : lwork), maxi(2), x(count(n, p)),
        z(count(n, magnitude(G) + Noise)), eps(2), tol(2), mu(count(p, magnitude(G))),
        O(count(p, p, magnitude(G))), pro(magnitude(G) + Noise), scale(magnitude(G)), shape(count(p)),
        shape0(count(p)), omega(count(p, magnitude(G))), w(std::max({this->lwork, 2 * p, magnitude(G)})) {
    // Set in the body because Array's constructor gives every entry one value and tol needs two.
    // Entry 0 limits the outer EM loop and entry 1 the inner passes, whose tolerance is the
    // tighter one: 1e-10 against 1e-5.
    maxi[0] = 100, maxi[1] = 100, tol[0] = 1e-5, tol[1] = 1e-10;
  }
  void run() {
    if constexpr (!Noise)
      (Log ? lmevev_ : mevev_)(x, z, &n, &p, &G, eps, tol, maxi, mu, O, pro, scale, shape, shape0, omega, w, &lwork);
    if constexpr (Noise)
      (Log ? lmenvev_ : menvev_)(x, z, &n, &p, &G, eps, tol, maxi, mu, O, pro, scale, shape, shape0, omega, w, &lwork, &Vinv);
  }
  template <class V> void visit(V&& f) {
    // Just O depends on this code. scale, shape, shape0 and omega are reported whole even when
    // eps[0] marks a failure, whereas VevMstep drops scale, shape and shape0 when it fails.
    const Extent decomposed = Extent::when(eps[0] != kBig && eps[0] != -kBig);
    f(Role::in, "x", x), f(Role::inout, "z", z), f(Role::dim, "n", n), f(Role::dim, "p", p);
    f(Role::dim_out, "G", G), f(Role::inout, "eps", eps), f(Role::inout, "tol", tol);
    f(Role::inout, "maxi", maxi), f(Role::out, "mu", mu), f(Role::out, "O", O, decomposed);
    f(Role::out, "pro", pro), f(Role::out, "scale", scale), f(Role::out, "shape", shape);
    f(Role::out, "shape0", shape0), f(Role::out, "omega", omega), f(Role::work, "w", w);
    f(Role::dim, "lwork", lwork);
    if (Noise) f(Role::in, "Vinv", Vinv);
  }
};
using mevev = VevEm<false>;
using lmevev = VevEm<false, true>;
using menvev = VevEm<true>;
using lmenvev = VevEm<true, true>;

// ------------------------------------------------------------ diagonal

enum class Diagonal { eei, vei, evi, vvi };

// E-steps: eseei ... esnvvi. sigsq is p by G for every model; hood carries
// the variance floor in.
template <Diagonal M, bool Noise, bool Log = false>
struct DiagonalEstep {
  // Makes the template arguments readable from the type, so that generic code holding a call
  // object can branch on its model without a separate trait.
  static constexpr Diagonal model = M;
  static constexpr bool noise = Noise;
  int n, p, G;
  Reals x, mu, sigsq, pro, z;
  double hood = 0.0, Vinv = 1.0;
  // sigsq has p * |G| entries for each of the four models, including those whose components share
  // values. One layout lets the same filling code serve them all: with p = 2 and G = 3 it is 6
  // entries.
  DiagonalEstep(int n, int p, int G)
      : n(n), p(p), G(G), x(count(n, p)), mu(count(p, magnitude(G))), sigsq(count(p, magnitude(G))),
        pro(magnitude(G) + Noise), z(count(n, magnitude(G) + Noise)) {}
  // Model and Noise together give eight cases and exactly one condition is true. The branches are
  // if constexpr rather than a run-time switch, and they differ just in the routine called and in
  // the trailing Vinv.
  void run() {
    using D = Diagonal;
    if constexpr (!Noise && M == D::eei) (Log ? leseei_ : eseei_)(x, mu, sigsq, pro, &n, &p, &G, z, &hood);
    if constexpr (!Noise && M == D::vei) (Log ? lesvei_ : esvei_)(x, mu, sigsq, pro, &n, &p, &G, z, &hood);
    if constexpr (!Noise && M == D::evi) (Log ? lesevi_ : esevi_)(x, mu, sigsq, pro, &n, &p, &G, z, &hood);
    if constexpr (!Noise && M == D::vvi) (Log ? lesvvi_ : esvvi_)(x, mu, sigsq, pro, &n, &p, &G, z, &hood);
    if constexpr (Noise && M == D::eei) (Log ? lesneei_ : esneei_)(x, mu, sigsq, pro, &n, &p, &G, z, &hood, &Vinv);
    if constexpr (Noise && M == D::vei) (Log ? lesnvei_ : esnvei_)(x, mu, sigsq, pro, &n, &p, &G, z, &hood, &Vinv);
    if constexpr (Noise && M == D::evi) (Log ? lesnevi_ : esnevi_)(x, mu, sigsq, pro, &n, &p, &G, z, &hood, &Vinv);
    if constexpr (Noise && M == D::vvi) (Log ? lesnvvi_ : esnvvi_)(x, mu, sigsq, pro, &n, &p, &G, z, &hood, &Vinv);
  }
  template <class V> void visit(V&& f) {
    f(Role::in, "x", x), f(Role::in, "mu", mu), f(Role::in, "sigsq", sigsq), f(Role::in, "pro", pro);
    f(Role::dim, "n", n), f(Role::dim, "p", p), f(Role::dim_out, "G", G), f(Role::out, "z", z);
    f(Role::inout, "hood", hood);
    if (Noise) f(Role::in, "Vinv", Vinv);
  }
};
using eseei = DiagonalEstep<Diagonal::eei, false>;
using leseei = DiagonalEstep<Diagonal::eei, false, true>;
using esvei = DiagonalEstep<Diagonal::vei, false>;
using lesvei = DiagonalEstep<Diagonal::vei, false, true>;
using esevi = DiagonalEstep<Diagonal::evi, false>;
using lesevi = DiagonalEstep<Diagonal::evi, false, true>;
using esvvi = DiagonalEstep<Diagonal::vvi, false>;
using lesvvi = DiagonalEstep<Diagonal::vvi, false, true>;
using esneei = DiagonalEstep<Diagonal::eei, true>;
using lesneei = DiagonalEstep<Diagonal::eei, true, true>;
using esnvei = DiagonalEstep<Diagonal::vei, true>;
using lesnvei = DiagonalEstep<Diagonal::vei, true, true>;
using esnevi = DiagonalEstep<Diagonal::evi, true>;
using lesnevi = DiagonalEstep<Diagonal::evi, true, true>;
using esnvvi = DiagonalEstep<Diagonal::vvi, true>;
using lesnvvi = DiagonalEstep<Diagonal::vvi, true, true>;

// M-steps: mseei ... msnvvi. hood carries eps in; vei adds the inner
// iteration's tol and maxi and its scale and shape.
template <Diagonal M, bool Noise>
struct DiagonalMstep {
  static constexpr Diagonal model = M;
  static constexpr bool noise = Noise;
  int n, p, G, maxi = 100;
  Reals x, z, mu, sigsq, pro, scale, shape;
  // hood is both the setting and the result, so it must be reset between runs. tol and maxi are
  // used by the vei routines alone; for the other models they stay at these values and are not
  // visited.
  double hood = 0.0, tol = 1e-10, Vinv = 1.0;
  // scale and shape get storage for vei alone. For the other models they are empty blocks that
  // run() does not pass, so filling them has no effect.
  DiagonalMstep(int n, int p, int G)
      : n(n), p(p), G(G), x(count(n, p)), z(count(n, magnitude(G) + Noise)), mu(count(p, magnitude(G))),
        sigsq(count(p, magnitude(G))), pro(magnitude(G) + Noise),
        scale(M == Diagonal::vei ? magnitude(G) : 0), shape(M == Diagonal::vei ? count(p) : 0) {}
  // The two vei calls are the odd ones out: they take four more arguments, tol, maxi, scale and
  // shape, between hood and mu. The other six share one list apart from Vinv.
  void run() {
    using D = Diagonal;
    if constexpr (!Noise && M == D::eei) mseei_(x, z, &n, &p, &G, &hood, mu, sigsq, pro);
    if constexpr (!Noise && M == D::vei)
      msvei_(x, z, &n, &p, &G, &hood, &tol, &maxi, scale, shape, mu, sigsq, pro);
    if constexpr (!Noise && M == D::evi) msevi_(x, z, &n, &p, &G, &hood, mu, sigsq, pro);
    if constexpr (!Noise && M == D::vvi) msvvi_(x, z, &n, &p, &G, &hood, mu, sigsq, pro);
    if constexpr (Noise && M == D::eei) msneei_(x, z, &n, &p, &G, &hood, mu, sigsq, pro, &Vinv);
    if constexpr (Noise && M == D::vei)
      msnvei_(x, z, &n, &p, &G, &hood, &tol, &maxi, scale, shape, mu, sigsq, pro, &Vinv);
    if constexpr (Noise && M == D::evi) msnevi_(x, z, &n, &p, &G, &hood, mu, sigsq, pro, &Vinv);
    if constexpr (Noise && M == D::vvi) msnvvi_(x, z, &n, &p, &G, &hood, mu, sigsq, pro, &Vinv);
  }
  template <class V> void visit(V&& f) {
    f(Role::in, "x", x), f(Role::inout, "z", z), f(Role::dim, "n", n), f(Role::dim, "p", p);
    f(Role::dim_out, "G", G), f(Role::inout, "hood", hood);
    // Keeps the visited list in step with the call above. A plain if is enough because the members
    // exist for every model, and the compiler has nothing to reject when the condition is false.
    if (M == Diagonal::vei) {
      f(Role::inout, "tol", tol), f(Role::inout, "maxi", maxi), f(Role::out, "scale", scale);
      f(Role::out, "shape", shape);
    }
    f(Role::out, "mu", mu), f(Role::out, "sigsq", sigsq), f(Role::out, "pro", pro);
    if (Noise) f(Role::in, "Vinv", Vinv);
  }
};
using mseei = DiagonalMstep<Diagonal::eei, false>;
using msvei = DiagonalMstep<Diagonal::vei, false>;
using msevi = DiagonalMstep<Diagonal::evi, false>;
using msvvi = DiagonalMstep<Diagonal::vvi, false>;
using msneei = DiagonalMstep<Diagonal::eei, true>;
using msnvei = DiagonalMstep<Diagonal::vei, true>;
using msnevi = DiagonalMstep<Diagonal::evi, true>;
using msnvvi = DiagonalMstep<Diagonal::vvi, true>;

// EM: meeei ... menvvi. vei's tol and maxi have two entries (EM, inner).
template <Diagonal M, bool Noise, bool Log = false>
struct DiagonalEm {
  static constexpr Diagonal model = M;
  static constexpr bool noise = Noise;
  // Names the one model with inner passes, which decides the lengths of maxi and tol and whether
  // scale and shape exist.
  static constexpr bool kVei = M == Diagonal::vei;
  int n, p, G;
  Ints maxi;
  Reals x, z, tol, mu, sigsq, pro, scale, shape;
  double eps = 0.0, Vinv = 1.0;
  // maxi and tol have two entries for vei and one otherwise, so a routine that read a second entry
  // for another model would leave its block. sigsq stays p by |G| for all models, as in the
  // E-step.
  DiagonalEm(int n, int p, int G)
      : n(n), p(p), G(G), maxi(kVei ? 2 : 1), x(count(n, p)), z(count(n, magnitude(G) + Noise)),
        tol(kVei ? 2 : 1), mu(count(p, magnitude(G))), sigsq(count(p, magnitude(G))),
        pro(magnitude(G) + Noise), scale(kVei ? magnitude(G) : 0), shape(kVei ? count(p) : 0) {
    maxi[0] = 100, tol[0] = 1e-5;
    // The comma joins both assignments into one statement, so both depend on the if. Splitting
    // them without braces would write tol[1] for models whose tol has a single entry.
    if (kVei) maxi[1] = 100, tol[1] = 1e-10;
  }
  // tol and maxi go in as arrays here, without &, because they are Array members; eps is a plain
  // double and needs its address taken.
  void run() {
    using D = Diagonal;
    if constexpr (!Noise && M == D::eei) (Log ? lmeeei_ : meeei_)(x, z, &n, &p, &G, &eps, tol, maxi, mu, sigsq, pro);
    if constexpr (!Noise && M == D::vei)
      (Log ? lmevei_ : mevei_)(x, z, &n, &p, &G, &eps, tol, maxi, scale, shape, mu, sigsq, pro);
    if constexpr (!Noise && M == D::evi) (Log ? lmeevi_ : meevi_)(x, z, &n, &p, &G, &eps, tol, maxi, mu, sigsq, pro);
    if constexpr (!Noise && M == D::vvi) (Log ? lmevvi_ : mevvi_)(x, z, &n, &p, &G, &eps, tol, maxi, mu, sigsq, pro);
    if constexpr (Noise && M == D::eei) (Log ? lmeneei_ : meneei_)(x, z, &n, &p, &G, &eps, tol, maxi, mu, sigsq, pro, &Vinv);
    if constexpr (Noise && M == D::vei)
      (Log ? lmenvei_ : menvei_)(x, z, &n, &p, &G, &eps, tol, maxi, scale, shape, mu, sigsq, pro, &Vinv);
    if constexpr (Noise && M == D::evi) (Log ? lmenevi_ : menevi_)(x, z, &n, &p, &G, &eps, tol, maxi, mu, sigsq, pro, &Vinv);
    if constexpr (Noise && M == D::vvi) (Log ? lmenvvi_ : menvvi_)(x, z, &n, &p, &G, &eps, tol, maxi, mu, sigsq, pro, &Vinv);
  }
  template <class V> void visit(V&& f) {
    f(Role::in, "x", x), f(Role::inout, "z", z), f(Role::dim, "n", n), f(Role::dim, "p", p);
    f(Role::dim_out, "G", G), f(Role::inout, "eps", eps), f(Role::inout, "tol", tol);
    f(Role::inout, "maxi", maxi);
    // Again one statement under the if through the comma, so scale and shape are visited together
    // or not at all.
    if (kVei) f(Role::out, "scale", scale), f(Role::out, "shape", shape);
    f(Role::out, "mu", mu), f(Role::out, "sigsq", sigsq), f(Role::out, "pro", pro);
    if (Noise) f(Role::in, "Vinv", Vinv);
  }
};
using meeei = DiagonalEm<Diagonal::eei, false>;
using lmeeei = DiagonalEm<Diagonal::eei, false, true>;
using mevei = DiagonalEm<Diagonal::vei, false>;
using lmevei = DiagonalEm<Diagonal::vei, false, true>;
using meevi = DiagonalEm<Diagonal::evi, false>;
using lmeevi = DiagonalEm<Diagonal::evi, false, true>;
using mevvi = DiagonalEm<Diagonal::vvi, false>;
using lmevvi = DiagonalEm<Diagonal::vvi, false, true>;
using meneei = DiagonalEm<Diagonal::eei, true>;
using lmeneei = DiagonalEm<Diagonal::eei, true, true>;
using menvei = DiagonalEm<Diagonal::vei, true>;
using lmenvei = DiagonalEm<Diagonal::vei, true, true>;
using menevi = DiagonalEm<Diagonal::evi, true>;
using lmenevi = DiagonalEm<Diagonal::evi, true, true>;
using menvvi = DiagonalEm<Diagonal::vvi, true>;
using lmenvvi = DiagonalEm<Diagonal::vvi, true, true>;

// Single-component diagonal fit; x is read only.
struct onexxi {
  int n, p;
  Reals x, mu, sigsq;
  double hood = 0.0;
  // sigsq has p entries, one per column of x, where onexi returns one number. Since x is not
  // changed, the object can run again without reloading the data.
  onexxi(int n, int p) : n(n), p(p), x(count(n, p)), mu(count(p)), sigsq(count(p)) {}
  void run() { onexxi_(x, &n, &p, mu, sigsq, &hood); }
  template <class V> void visit(V&& f) {
    f(Role::in, "x", x), f(Role::dim, "n", n), f(Role::dim, "p", p), f(Role::out, "mu", mu);
    f(Role::out, "sigsq", sigsq), f(Role::out, "hood", hood);
  }
};

// ------------------------------------------------------------ posterior modes

enum class PriorModel { ei, vi, eee, vvv, eev, vev, eei, vei, evi, vvi };

// msp<model>_, mspn<model>_ (Em false) and mep<model>_, mepn<model>_ (Em
// true): one argument list for every model. tol and maxi are one entry each
// for the M-steps (the inner passes), two for EM.
template <PriorModel M, bool Noise, bool Em>
struct PriorFit {
  static constexpr PriorModel model = M;
  static constexpr bool noise = Noise;
  int n, p, G;
  Ints maxi;
  Reals x, z, mean, scale, tol, mu, Sigma, pro, hood, w;
  double shrink = 0.01, dof = 0.0, Vinv = 1.0;
  // The scratch length adds three parts. With n = 10, p = 2 and G = 3 these are 10 * 2 = 20, 2 *
  // (2 + 3 + 4) = 18 and 3 * 3 = 9, so 47 in all. Sigma has |G| blocks of p by p for every model.
  // G, maxi and tol are changed by a run and need restoring before the next.
  PriorFit(int n, int p, int G)
      : n(n), p(p), G(G), maxi(Em ? 2 : 1), x(count(n, p)), z(count(n, magnitude(G) + Noise)),
        mean(count(p)), scale(count(p, p)), tol(Em ? 2 : 1), mu(count(p, magnitude(G))),
        Sigma(count(p, p, magnitude(G))), pro(magnitude(G) + Noise), hood(2),
        w(count(n, p) + count(p, p + magnitude(G) + 4) + 3 * Index(magnitude(G))) {
    // Depends on p, so it cannot be a default on the member: p = 3 gives 5. A caller may replace
    // it, together with shrink, mean and scale, before run().
    dof = p + 2.0;
    // For EM entry 0 belongs to the outer loop and gets the looser 1e-8. For an M-step the only
    // entry is the limit of the inner passes and gets 1e-10, the same value EM puts into entry 1.
    maxi[0] = 100, tol[0] = Em ? 1e-8 : 1e-10;
    if (Em) maxi[1] = 100, tol[1] = 1e-10;
  }
  // Stays false until run() is called, so a visit() before that reports no parameters and no hood.
  bool ran = false;
  void run() {
    // Has to be worked out before the call, because maxi is inout and may come back changed. An EM
    // call with maxi[0] below 1 is still made, but its mu, Sigma, pro and hood are then not
    // treated as results. M-steps count as run whatever maxi holds.
    ran = !Em || maxi[0] >= 1;
    call();
  }
  // Chooses the routine and nothing else. Calling it directly skips the update of ran, so visit()
  // would judge the outputs by an older run; go through run() when the results are to be read.
  void call() {
    using P = PriorModel;
// The argument list is the same for all models, so a macro writes it once and takes just the four
// function names: M-step, M-step with noise, EM, EM with noise. The tests on Em and Noise inside
// it leave one of the four.
#define ZOR_PRIOR_CALL(name, nname, ename, enname)                                              \
  if constexpr (!Em && !Noise) name(x, z, &n, &p, &G, &shrink, mean, &dof, scale, tol, maxi, mu, \
                                    Sigma, pro, hood, w);                                       \
  if constexpr (!Em && Noise) nname(x, z, &n, &p, &G, &shrink, mean, &dof, scale, tol, maxi, mu, \
                                    Sigma, pro, hood, w, &Vinv);                                \
  if constexpr (Em && !Noise) ename(x, z, &n, &p, &G, &shrink, mean, &dof, scale, tol, maxi, mu, \
                                    Sigma, pro, hood, w);                                       \
  if constexpr (Em && Noise) enname(x, z, &n, &p, &G, &shrink, mean, &dof, scale, tol, maxi, mu, \
                                    Sigma, pro, hood, w, &Vinv);
    // The macro body ends in its own semicolon, so its uses have none. The braces keep the four
    // expanded statements together under the test on M; without them the test would govern just
    // the first.
    if constexpr (M == P::ei) { ZOR_PRIOR_CALL(mspei_, mspnei_, mepei_, mepnei_) }
    if constexpr (M == P::vi) { ZOR_PRIOR_CALL(mspvi_, mspnvi_, mepvi_, mepnvi_) }
    if constexpr (M == P::eee) { ZOR_PRIOR_CALL(mspeee_, mspneee_, mepeee_, mepneee_) }
    if constexpr (M == P::vvv) { ZOR_PRIOR_CALL(mspvvv_, mspnvvv_, mepvvv_, mepnvvv_) }
    if constexpr (M == P::eev) { ZOR_PRIOR_CALL(mspeev_, mspneev_, mepeev_, mepneev_) }
    if constexpr (M == P::vev) { ZOR_PRIOR_CALL(mspvev_, mspnvev_, mepvev_, mepnvev_) }
    if constexpr (M == P::eei) { ZOR_PRIOR_CALL(mspeei_, mspneei_, mepeei_, mepneei_) }
    if constexpr (M == P::vei) { ZOR_PRIOR_CALL(mspvei_, mspnvei_, mepvei_, mepnvei_) }
    if constexpr (M == P::evi) { ZOR_PRIOR_CALL(mspevi_, mspnevi_, mepevi_, mepnevi_) }
    if constexpr (M == P::vvi) { ZOR_PRIOR_CALL(mspvvi_, mspnvvi_, mepvvi_, mepnvvi_) }
#undef ZOR_PRIOR_CALL
  }
  // hood[0] equal to kBig means the fit gave no parameters. Testing ran first keeps an untouched
  // hood, which is zero and so differs from kBig, from passing as a success.
  bool fitted() const { return ran && hood[0] != kBig; }
  template <class V> void visit(V&& f) {
    const Extent fit = Extent::when(fitted());
    f(Role::in, "x", x), f(Role::inout, "z", z), f(Role::dim, "n", n), f(Role::dim, "p", p);
    f(Role::dim_out, "G", G), f(Role::in, "shrink", shrink), f(Role::in, "mean", mean);
    f(Role::in, "dof", dof), f(Role::in, "scale", scale), f(Role::inout, "tol", tol);
    f(Role::inout, "maxi", maxi), f(Role::out, "mu", mu, fit), f(Role::out, "Sigma", Sigma, fit);
    // hood has a weaker condition than the parameters. After a run that ends with hood[0] at kBig,
    // mu, Sigma and pro are left out, but hood is still compared, so two runs must agree that they
    // failed.
    f(Role::out, "pro", pro, fit), f(Role::out, "hood", hood, Extent::when(ran));
    f(Role::work, "w", w);
    if (Noise) f(Role::in, "Vinv", Vinv);
  }
};
using mspei = PriorFit<PriorModel::ei, false, false>;
using mspnei = PriorFit<PriorModel::ei, true, false>;
using mspvi = PriorFit<PriorModel::vi, false, false>;
using mspnvi = PriorFit<PriorModel::vi, true, false>;
using mspeee = PriorFit<PriorModel::eee, false, false>;
using mspneee = PriorFit<PriorModel::eee, true, false>;
using mspvvv = PriorFit<PriorModel::vvv, false, false>;
using mspnvvv = PriorFit<PriorModel::vvv, true, false>;
using mspeev = PriorFit<PriorModel::eev, false, false>;
using mspneev = PriorFit<PriorModel::eev, true, false>;
using mspvev = PriorFit<PriorModel::vev, false, false>;
using mspnvev = PriorFit<PriorModel::vev, true, false>;
using mspeei = PriorFit<PriorModel::eei, false, false>;
using mspneei = PriorFit<PriorModel::eei, true, false>;
using mspvei = PriorFit<PriorModel::vei, false, false>;
using mspnvei = PriorFit<PriorModel::vei, true, false>;
using mspevi = PriorFit<PriorModel::evi, false, false>;
using mspnevi = PriorFit<PriorModel::evi, true, false>;
using mspvvi = PriorFit<PriorModel::vvi, false, false>;
using mspnvvi = PriorFit<PriorModel::vvi, true, false>;
using mepei = PriorFit<PriorModel::ei, false, true>;
using mepnei = PriorFit<PriorModel::ei, true, true>;
using mepvi = PriorFit<PriorModel::vi, false, true>;
using mepnvi = PriorFit<PriorModel::vi, true, true>;
using mepeee = PriorFit<PriorModel::eee, false, true>;
using mepneee = PriorFit<PriorModel::eee, true, true>;
using mepvvv = PriorFit<PriorModel::vvv, false, true>;
using mepnvvv = PriorFit<PriorModel::vvv, true, true>;
using mepeev = PriorFit<PriorModel::eev, false, true>;
using mepneev = PriorFit<PriorModel::eev, true, true>;
using mepvev = PriorFit<PriorModel::vev, false, true>;
using mepnvev = PriorFit<PriorModel::vev, true, true>;
using mepeei = PriorFit<PriorModel::eei, false, true>;
using mepneei = PriorFit<PriorModel::eei, true, true>;
using mepvei = PriorFit<PriorModel::vei, false, true>;
using mepnvei = PriorFit<PriorModel::vei, true, true>;
using mepevi = PriorFit<PriorModel::evi, false, true>;
using mepnevi = PriorFit<PriorModel::evi, true, true>;
using mepvvi = PriorFit<PriorModel::vvi, false, true>;
using mepnvvi = PriorFit<PriorModel::vvi, true, true>;

// ------------------------------------------------------------ agglomeration

// What every agglomeration reports: the merge pairs x(s, 1..2) and the costs
// d(1..ns) (the rest of d is the routine's own).
inline Extent merge_pairs(int n, int ns) { return Extent::block(ns, 2, n); }
// A rejected call leaves d as it was: work, with no result.
inline Extent costs(bool accepted, int ns) { return accepted ? Extent::first(ns) : Extent::none(); }

struct hcei {
  int n, p, ng, ns, nd;
  Reals x, v, d;
  Ints ic;
  // x gets at least two columns because the merge pairs are returned in its first two, even when p
  // is 1. The default nd is the smallest length that agglomeration_accepts() allows: with ng = 5
  // and ns = 4 the pairs need 10 and the stages 12, so d gets 12 entries.
  hcei(int n, int p, int ng, int ns, int nd = -1)
      : n(n), p(p), ng(ng), ns(ns), nd(nd < 0 ? std::max<Index>(pairs(ng), 3 * Index(ns)) : nd),
        x(count(n, std::max(p, 2))), v(count(p)), d(this->nd), ic(count(n)) {}
  bool accepted = false;  // the input met the checked preconditions
  void run() {
    // Must come before the call: ic is consumed by the routine, so checking the labels afterwards
    // would look at scratch values.
    accepted = agglomeration_accepts(ic, n, ng, ns, nd, pairs(ng));
    hcei_(x, &n, &p, ic, &ng, &ns, v, &nd, d);
  }
  template <class V> void visit(V&& f) {
    // Of x just two short blocks are results. With n = 10 and ns = 4 they are entries 0 to 3 and
    // 10 to 13; the remainder of x is scratch after the run and is not compared.
    f(Role::inout, "x", x, merge_pairs(n, ns)), f(Role::dim, "n", n), f(Role::dim, "p", p);
    f(Role::consumed, "ic", ic), f(Role::dim, "ng", ng), f(Role::dim, "ns", ns), f(Role::work, "v", v);
    f(Role::dim, "nd", nd), f(Role::work_out, "d", d, costs(accepted, ns));
  }
};

struct hcvi {
  int n, p, ng, ns, nd;
  Reals x, v, d;
  Ints ic;
  // The one argument this call has beyond those of hcei. It is reported as inout, so set it again
  // along with x and ic before another run().
  double alpha = 1.0;
  hcvi(int n, int p, int ng, int ns, int nd = -1)
      : n(n), p(p), ng(ng), ns(ns), nd(nd < 0 ? std::max<Index>(pairs(ng), 3 * Index(ns)) : nd),
        x(count(n, std::max(p, 2))), v(count(p)), d(this->nd), ic(count(n)) {}
  bool accepted = false;
  void run() {
    // As in hcei, the labels are judged while ic still holds the caller's input.
    accepted = agglomeration_accepts(ic, n, ng, ns, nd, pairs(ng));
    hcvi_(x, &n, &p, ic, &ng, &ns, &alpha, v, &nd, d);
  }
  template <class V> void visit(V&& f) {
    f(Role::inout, "x", x, merge_pairs(n, ns)), f(Role::dim, "n", n), f(Role::dim, "p", p);
    f(Role::consumed, "ic", ic), f(Role::dim, "ng", ng), f(Role::dim, "ns", ns);
    f(Role::inout, "alpha", alpha), f(Role::work, "v", v), f(Role::dim, "nd", nd);
    f(Role::work_out, "d", d, costs(accepted, ns));
  }
};

struct hceee {
  int n, p, ng, ns;
  Reals x, v, s, ut, u;
  Ints ic, io, jo;
  bool accepted = false;  // the input met the checked preconditions
  // This routine takes no pair table, so there is neither nd nor d. v and s are at least 2 long
  // because their first two entries carry results, which p = 1 alone would not provide room for.
  // io and jo have one entry per stage.
  hceee(int n, int p, int ng, int ns)
      : n(n), p(p), ng(ng), ns(ns), x(count(n, std::max(p, 2))), v(std::max(p, 2)),
        s(std::max<Index>(count(p, p), 2)), ut(count(p, p)), u(count(p, p)), ic(count(n)), io(count(ns)),
        jo(count(ns)) {}
  void run() {
    // The flag is taken before ic is consumed. It decides below how many rows of x are read as
    // results, so a wrong value would compare scratch or miss output.
    accepted = partition_accepts(ic, n, ng, ns) && p >= 1;  // hceee_ has no nd
    hceee_(x, &n, &p, ic, &ng, &ns, io, jo, v, s, ut, u);
  }
  template <class V> void visit(V&& f) {
    // x(1..ns+1, 1..2): criteria; labels in x(2..ns+1, 3..4) (p >= 4) or
    // x(2..ns+1, 3) and jo (p = 3), or io, jo (p <= 2). A rejected call
    // writes x(1, 1..2) only.
    const Index stages = accepted ? ns + 1 : 1;
    // The criteria have one row more than there are stages: ns = 3 gives rows 1 to 4 of the first
    // two columns.
    f(Role::inout, "x", x, Extent::block(stages, 2, n)), f(Role::dim, "n", n), f(Role::dim, "p", p);
    f(Role::consumed, "ic", ic), f(Role::dim, "ng", ng), f(Role::dim, "ns", ns);
    f(Role::out, "io", io), f(Role::out, "jo", jo);
    // v and s are spoiled like other scratch but return two values each when the input was
    // accepted. On a rejected call they keep the garbage, which must not be compared.
    f(Role::work_out, "v", v, accepted ? Extent::first(2) : Extent::none());
    f(Role::work_out, "s", s, accepted ? Extent::first(2) : Extent::none());
    f(Role::work, "ut", ut), f(Role::work, "u", u), f(Role::out, "zormch", zormch_.big);
    // x is visited a second time because an Extent describes a single block. Row 2 of column 3 is
    // index 1 + 2 * n counting from zero, 21 for n = 10. A visitor that fills or copies arguments
    // will meet the same array twice.
    if (accepted && p >= 3)
      f(Role::inout, "x labels", x, Extent::block(ns, p >= 4 ? 2 : 1, n, 1 + 2 * Index(n)));
  }
};

// The term of one group (reads alpha, beta from vvvzor_ and BIG from zormch_).
struct vvvtij {
  int l, p;
  Reals r;
  double s = 1.0, w = 0.0, result = 0.0;
  vvvtij(int l, int p) : l(l), p(p), r(count(p, p)) {}
  // alpha and beta are not members: the routine takes them from vvvzor_, so they must be stored
  // there first, by the caller or by an earlier hcvvv run. Objects run in between can change the
  // result for the same l, p, r, s and w.
  void run() { result = vvvtij_(&l, &p, r, &s, &w); }
  template <class V> void visit(V&& f) {
    f(Role::dim, "l", l), f(Role::dim, "p", p), f(Role::in, "r", r), f(Role::in, "s", s), f(Role::in, "w", w);
    f(Role::out, "result", result), f(Role::in, "zormch", zormch_.big);
    f(Role::in, "vvvzor beta", vvvzor_.beta), f(Role::in, "vvvzor alpha", vvvzor_.alpha);
  }
};

struct hcvvv {
  int n, p, ng, ns, nd;
  Reals x, v, ut, uw, uc, d;
  Ints ic;
  double alpha = 1.0, beta = 1.0;
  // x has p + 1 columns here, so p = 1 gives the two that the merge pairs need. The three p by p
  // arrays ut, uw and uc are all scratch.
  hcvvv(int n, int p, int ng, int ns, int nd = -1)
      : n(n), p(p), ng(ng), ns(ns), nd(nd < 0 ? std::max<Index>(pairs(ng), 3 * Index(ns)) : nd),
        x(count(n, p + 1)), v(count(p)), ut(count(p, p)), uw(count(p, p)), uc(count(p, p)), d(this->nd),
        ic(count(n)) {}
  bool accepted = false;
  void run() {
    // Adds p >= 1 to the test used by hcei, and again runs before ic is overwritten.
    accepted = agglomeration_accepts(ic, n, ng, ns, nd, pairs(ng)) && p >= 1;
    hcvvv_(x, &n, &p, ic, &ng, &ns, &alpha, &beta, v, ut, uw, uc, &nd, d);
  }
  template <class V> void visit(V&& f) {
    f(Role::inout, "x", x, merge_pairs(n, ns)), f(Role::dim, "n", n), f(Role::dim, "p", p);
    f(Role::consumed, "ic", ic), f(Role::dim, "ng", ng), f(Role::dim, "ns", ns);
    // alpha is inout but beta is a pure input, so just alpha needs resetting between runs. Both
    // also appear below as values the routine leaves in vvvzor_, which is where vvvtij reads them.
    f(Role::inout, "alpha", alpha), f(Role::in, "beta", beta), f(Role::work, "v", v), f(Role::work, "ut", ut);
    f(Role::work, "uw", uw), f(Role::work, "uc", uc), f(Role::dim, "nd", nd);
    f(Role::work_out, "d", d, costs(accepted, ns)), f(Role::out, "zormch", zormch_.big);
    f(Role::out, "vvvzor beta", vvvzor_.beta), f(Role::out, "vvvzor alpha", vvvzor_.alpha);
    f(Role::out, "vvvzor log", vvvzor_.log_alpha_beta);
  }
};

// hcefv (Volume = false) and hcvfv (a volume per group, alpha).
template <bool Volume>
struct FixedShapeAgglomeration {
  int n, p, ng, ns, lwork, nd;
  Reals x, shape, v, work, us, ut, uw, uc, d;
  Ints ic;
  double alpha = 1.0;
  // The table here has ng more entries than the plain pair table. For ng = 4 that is 6 + 4 = 10,
  // so nd defaults to 10 with ns = 3, where the stages need 9. The same minimum is passed to
  // agglomeration_accepts() in run(); change both together.
  FixedShapeAgglomeration(int n, int p, int ng, int ns, int lwork = -1, int nd = -1)
      : n(n), p(p), ng(ng), ns(ns), lwork(lwork < 0 ? svd_lwork(p) : lwork),
        nd(nd < 0 ? std::max<Index>(pairs(ng) + ng, 3 * Index(ns)) : nd), x(count(n, std::max(p, 2))),
        shape(count(p)), v(count(p)), work(this->lwork), us(count(p, p)), ut(count(p, p)),
        uw(count(p, p)), uc(count(p, p)), d(this->nd), ic(count(n)) {}
  bool accepted = false;
  void run() {
    // Needed before the call for two reasons: ic is consumed, and nd is overwritten with a status.
    // Checking afterwards would test a returned 0 as if it were a length.
    accepted = agglomeration_accepts(ic, n, ng, ns, nd, pairs(ng) + ng) && p >= 1;
    if constexpr (!Volume) hcefv_(x, &n, &p, ic, &ng, &ns, &lwork, shape, v, work, us, ut, uw, uc, &nd, d);
    if constexpr (Volume)
      hcvfv_(x, &n, &p, ic, &ng, &ns, &lwork, &alpha, shape, v, work, us, ut, uw, uc, &nd, d);
  }
  template <class V> void visit(V&& f) {
    // nd returns 0 on success; a failed decomposition leaves intermediate
    // values in x and d.
    const bool done = accepted && nd == 0;
    // Success needs both conditions. Anything else drops x and d from the results but still
    // reports nd, which tells the kinds of failure apart. Restore nd and lwork before running the
    // object again.
    f(Role::inout, "x", x, done ? merge_pairs(n, ns) : Extent::none()), f(Role::dim, "n", n);
    f(Role::dim, "p", p), f(Role::consumed, "ic", ic), f(Role::dim, "ng", ng), f(Role::dim, "ns", ns);
    f(Role::dim_out, "lwork", lwork);
    if (Volume) f(Role::inout, "alpha", alpha);
    f(Role::inout, "shape", shape), f(Role::work, "v", v), f(Role::work, "work", work), f(Role::work, "us", us);
    f(Role::work, "ut", ut), f(Role::work, "uw", uw), f(Role::work, "uc", uc), f(Role::dim_out, "nd", nd);
    f(Role::work_out, "d", d, done ? Extent::first(ns) : Extent::none());
  }
};
using hcefv = FixedShapeAgglomeration<false>;
using hcvfv = FixedShapeAgglomeration<true>;

// ------------------------------------------------------------ classification likelihood

// What every lik routine shares: the merges ij (2 by ns), the data and the
// partition, the sizes and values along the sequence.
struct ClassLikelihood {
  int ns, n, p, ng;
  Ints ij, ic, nsize;
  Reals x, v, loglik;
  // loglik has one entry more than there are merges, so ns = 4 gives 5, while nsize has exactly
  // ns. x gets at least two columns, as in the agglomeration objects. v is scratch of length p.
  ClassLikelihood(int n, int p, int ng, int ns)
      : ns(ns), n(n), p(p), ng(ng), ij(count(2, ns)), ic(count(n)), nsize(count(ns)),
        x(count(n, std::max(p, 2))), v(count(p)), loglik(count(ns) + 1) {}
  // Reports the arguments that open every lik routine's list, so derived visit() functions call it
  // first and add the rest. x and ic are consumed and have to be assigned again before each run().
  template <class V> void visit_head(V&& f) {
    f(Role::in, "ij", ij), f(Role::dim, "ns", ns), f(Role::consumed, "x", x), f(Role::dim, "n", n);
    f(Role::dim, "p", p), f(Role::consumed, "ic", ic), f(Role::dim, "ng", ng);
  }
};

struct likei : ClassLikelihood {
  using ClassLikelihood::ClassLikelihood;
  // Members and constructor come from the base unchanged; this struct adds the call and the tail
  // of the argument list.
  void run() { likei_(ij, &ns, x, &n, &p, ic, &ng, v, nsize, loglik); }
  template <class V> void visit(V&& f) {
    // visit_head() receives f as an lvalue, so the same visitor is still usable for the arguments
    // that follow.
    visit_head(f), f(Role::work, "v", v), f(Role::out, "nsize", nsize), f(Role::out, "loglik", loglik);
  }
};

struct likvi : ClassLikelihood {
  // alpha is read and left unchanged here, unlike in hcvi where the routine may alter it.
  double alpha = 1.0;
  using ClassLikelihood::ClassLikelihood;
  void run() { likvi_(ij, &ns, x, &n, &p, ic, &ng, &alpha, v, nsize, loglik); }
  template <class V> void visit(V&& f) {
    visit_head(f), f(Role::in, "alpha", alpha), f(Role::work, "v", v), f(Role::out, "nsize", nsize);
    f(Role::out, "loglik", loglik);
  }
};

struct likeee : ClassLikelihood {
  Reals u;
  // The extra p by p scratch array needs p, so the constructor is written out instead of inherited
  // as in likei.
  likeee(int n, int p, int ng, int ns) : ClassLikelihood(n, p, ng, ns), u(count(p, p)) {}
  void run() { likeee_(ij, &ns, x, &n, &p, ic, &ng, v, u, nsize, loglik); }
  template <class V> void visit(V&& f) {
    visit_head(f), f(Role::work, "v", v), f(Role::work, "u", u), f(Role::out, "nsize", nsize);
    // zormch_ is reported as a result here, so the call stores into the shared record. A det2zr or
    // vvvtij object visited later sees that value.
    f(Role::out, "loglik", loglik), f(Role::out, "zormch", zormch_.big);
  }
};

struct likvvv : ClassLikelihood {
  Reals u;
  double alpha = 1.0;
  likvvv(int n, int p, int ng, int ns) : ClassLikelihood(n, p, ng, ns), u(count(p, p)) {}
  // Takes alpha just before v and then the same tail as likeee.
  void run() { likvvv_(ij, &ns, x, &n, &p, ic, &ng, &alpha, v, u, nsize, loglik); }
  template <class V> void visit(V&& f) {
    visit_head(f), f(Role::in, "alpha", alpha), f(Role::work, "v", v), f(Role::work, "u", u);
    f(Role::out, "nsize", nsize), f(Role::out, "loglik", loglik), f(Role::out, "zormch", zormch_.big);
  }
};

// likefv (Volume = false) and likvfv (alpha).
template <bool Volume>
struct FixedShapeLikelihood : ClassLikelihood {
  int lwork, info = 0;
  Reals shape, work, us, u, su, svt;
  double alpha = 1.0;
  // The base is initialised first, then lwork, then work from it, so lwork must stay ahead of work
  // among the members. The routine writes its status to info, which starts at 0.
  FixedShapeLikelihood(int n, int p, int ng, int ns, int lwork = -1)
      : ClassLikelihood(n, p, ng, ns), lwork(lwork < 0 ? svd_lwork(p) : lwork), shape(count(p)),
        work(this->lwork), us(count(p, p)), u(count(p, p)), su(count(p, p)), svt(count(p, p)) {}
  void run() {
    if constexpr (!Volume)
      likefv_(ij, &ns, x, &n, &p, ic, &ng, shape, &lwork, work, v, us, u, su, svt, nsize, loglik, &info);
    if constexpr (Volume)
      likvfv_(ij, &ns, x, &n, &p, ic, &ng, &alpha, shape, &lwork, work, v, us, u, su, svt, nsize, loglik,
              &info);
  }
  template <class V> void visit(V&& f) {
    visit_head(f);
    if (Volume) f(Role::in, "alpha", alpha);
    f(Role::inout, "shape", shape), f(Role::dim_out, "lwork", lwork), f(Role::work, "work", work);
    f(Role::work, "v", v), f(Role::work, "us", us), f(Role::work, "u", u), f(Role::work, "su", su);
    f(Role::work, "svt", svt), f(Role::out, "nsize", nsize), f(Role::out, "loglik", loglik);
    // info is reported but not used for an extent: nsize and loglik are compared in full even when
    // it is not 0. Both shape and lwork can change during the call, so reset them before another
    // one.
    f(Role::inout, "info", info), f(Role::out, "zormch", zormch_.big);
  }
};
using likefv = FixedShapeLikelihood<false>;
using likvfv = FixedShapeLikelihood<true>;

// ------------------------------------------------------------ generic helpers

// Gives every work array of a call object the same kind of garbage.
template <class Call>
void spoil_work(Call& c, Garbage g, std::uint64_t seed = 1) {
  // A local generator with a fixed seed makes the garbage repeatable: the same object sizes and
  // seed give the same contents. It runs on from one array to the next, so with Garbage::random
  // the arrays differ from each other.
  Scramble s(seed);
  // Visitors are called with three or four arguments, which the default extent allows; a wrapper
  // such as std::function would lose that default. Extents are ignored, so this may be called
  // before run(), and work_out arrays are spoiled over their whole length. The type test keeps
  // scalars away from spoil(), which has overloads for the two array types alone.
  c.visit([&](Role role, const char*, auto& arg, Extent = Extent::all()) {
    using T = std::decay_t<decltype(arg)>;
    if constexpr (std::is_same_v<T, Reals> || std::is_same_v<T, Ints>)
      if (is_work(role)) spoil(arg, g, s);
  });
}

// ------------------------------------------------------------ principal axes

enum class Axes { eve, vee, vve, evv };

// False for evv alone. AxesMstep uses it to decide whether tol and maxi are visited.
constexpr bool axes_inner(Axes m) { return m != Axes::evv; }

// The work length of the principal-axes M-steps and EM.
inline Index axes_work(int n, int p, int G) {
  // The formula works in Index, so large p does not overflow int. With n = 10, p = 2 and G = 3 it
  // gives 4 * 9 + 2 * 269 + 6 + 8 = 588, and G = -3 gives the same. n does not affect the length
  // except that a negative value gives 0; a negative p counts as 0 and leaves 2 * g + 8.
  const Index g = magnitude(G);
  const Index q = std::max(p, 0);
  return n < 0 ? 0 : q * q * (2 * g + 3) + q * (g + 266) + 2 * g + 8;
}

// E-steps eseve ... lesnevv: the parameters as every routine of the family
// passes them; hood carries the variance floor in.
template <Axes M, bool Noise, bool Log = false>
struct AxesEstep {
  static constexpr Axes model = M;
  static constexpr bool noise = Noise;
  int n, p, G;
  Reals x, mu, scale, shape, O, pro, z;
  double hood = 0.0, Vinv = 1.0;
  // Every model gets one scale, p shape values and a p by p block of O per component, even where
  // components share them. Parameters can therefore be moved between AxesEstep, AxesMstep and
  // AxesEm objects of the same n, p, G and Noise without reshaping.
  AxesEstep(int n, int p, int G)
      : n(n), p(p), G(G), x(count(n, p)), mu(count(p, magnitude(G))), scale(magnitude(G)),
        shape(count(p, magnitude(G))), O(count(p, p, magnitude(G))), pro(magnitude(G) + Noise),
        z(count(n, magnitude(G) + Noise)) {}
  void run() {
    using A = Axes;
    if constexpr (!Noise && M == A::eve) (Log ? leseve_ : eseve_)(x, mu, scale, shape, O, pro, &n, &p, &G, z, &hood);
    if constexpr (!Noise && M == A::vee) (Log ? lesvee_ : esvee_)(x, mu, scale, shape, O, pro, &n, &p, &G, z, &hood);
    if constexpr (!Noise && M == A::vve) (Log ? lesvve_ : esvve_)(x, mu, scale, shape, O, pro, &n, &p, &G, z, &hood);
    if constexpr (!Noise && M == A::evv) (Log ? lesevv_ : esevv_)(x, mu, scale, shape, O, pro, &n, &p, &G, z, &hood);
    if constexpr (Noise && M == A::eve) (Log ? lesneve_ : esneve_)(x, mu, scale, shape, O, pro, &n, &p, &G, z, &hood, &Vinv);
    if constexpr (Noise && M == A::vee) (Log ? lesnvee_ : esnvee_)(x, mu, scale, shape, O, pro, &n, &p, &G, z, &hood, &Vinv);
    if constexpr (Noise && M == A::vve) (Log ? lesnvve_ : esnvve_)(x, mu, scale, shape, O, pro, &n, &p, &G, z, &hood, &Vinv);
    if constexpr (Noise && M == A::evv) (Log ? lesnevv_ : esnevv_)(x, mu, scale, shape, O, pro, &n, &p, &G, z, &hood, &Vinv);
  }
  template <class V> void visit(V&& f) {
    f(Role::in, "x", x), f(Role::in, "mu", mu), f(Role::in, "scale", scale), f(Role::in, "shape", shape);
    f(Role::in, "O", O), f(Role::in, "pro", pro), f(Role::dim, "n", n), f(Role::dim, "p", p);
    // z drops out when hood is kBig. The other E-step structs report z on every path, so this
    // check must not be copied to them without looking at what their routines leave behind.
    f(Role::dim_out, "G", G), f(Role::out, "z", z, Extent::when(hood != kBig)), f(Role::inout, "hood", hood);
    if (Noise) f(Role::in, "Vinv", Vinv);
  }
};
using eseve = AxesEstep<Axes::eve, false>;
using esvee = AxesEstep<Axes::vee, false>;
using esvve = AxesEstep<Axes::vve, false>;
using esevv = AxesEstep<Axes::evv, false>;
using esneve = AxesEstep<Axes::eve, true>;
using esnvee = AxesEstep<Axes::vee, true>;
using esnvve = AxesEstep<Axes::vve, true>;
using esnevv = AxesEstep<Axes::evv, true>;
using leseve = AxesEstep<Axes::eve, false, true>;
using lesvee = AxesEstep<Axes::vee, false, true>;
using lesvve = AxesEstep<Axes::vve, false, true>;
using lesevv = AxesEstep<Axes::evv, false, true>;
using lesneve = AxesEstep<Axes::eve, true, true>;
using lesnvee = AxesEstep<Axes::vee, true, true>;
using lesnvve = AxesEstep<Axes::vve, true, true>;
using lesnevv = AxesEstep<Axes::evv, true, true>;

// M-steps mseve ... msnevv: eps (2) the bounds; tol, maxi the inner passes
// (not passed to evv's).
template <Axes M, bool Noise>
struct AxesMstep {
  static constexpr Axes model = M;
  static constexpr bool noise = Noise;
  // Stricter starting limits than the inner ones of AxesEm: 200 passes and a tolerance of 1e-12,
  // against 100 and 1e-10. Both are inout and need resetting before another run().
  int n, p, G, maxi = 200;
  Reals x, z, eps, w, mu, scale, shape, O, pro;
  double tol = 1e-12, hood = 0.0, Vinv = 1.0;
  // w comes from axes_work() and its length is not passed to the routine, so the formula there has
  // to cover what the routine uses.
  AxesMstep(int n, int p, int G)
      : n(n), p(p), G(G), x(count(n, p)), z(count(n, magnitude(G) + Noise)), eps(2),
        w(axes_work(n, p, G)), mu(count(p, magnitude(G))), scale(magnitude(G)),
        shape(count(p, magnitude(G))), O(count(p, p, magnitude(G))), pro(magnitude(G) + Noise) {}
  void run() {
    using A = Axes;
    if constexpr (!Noise && M == A::eve) mseve_(x, z, &n, &p, &G, eps, &tol, &maxi, w, &hood, mu, scale, shape, O, pro);
    if constexpr (!Noise && M == A::vee) msvee_(x, z, &n, &p, &G, eps, &tol, &maxi, w, &hood, mu, scale, shape, O, pro);
    if constexpr (!Noise && M == A::vve) msvve_(x, z, &n, &p, &G, eps, &tol, &maxi, w, &hood, mu, scale, shape, O, pro);
    // evv has no inner passes, so tol and maxi are missing from this call and from its noise form,
    // and w follows eps directly.
    if constexpr (!Noise && M == A::evv) msevv_(x, z, &n, &p, &G, eps, w, &hood, mu, scale, shape, O, pro);
    if constexpr (Noise && M == A::eve) msneve_(x, z, &n, &p, &G, eps, &tol, &maxi, w, &hood, mu, scale, shape, O, pro, &Vinv);
    if constexpr (Noise && M == A::vee) msnvee_(x, z, &n, &p, &G, eps, &tol, &maxi, w, &hood, mu, scale, shape, O, pro, &Vinv);
    if constexpr (Noise && M == A::vve) msnvve_(x, z, &n, &p, &G, eps, &tol, &maxi, w, &hood, mu, scale, shape, O, pro, &Vinv);
    if constexpr (Noise && M == A::evv) msnevv_(x, z, &n, &p, &G, eps, w, &hood, mu, scale, shape, O, pro, &Vinv);
  }
  // The positive codes alone mean failure here, whereas VevMstep tests -kBig and both signs of
  // kTiny. Do not share one helper between the two families.
  bool failed() const { return hood == kBig || hood == kTiny; }
  template <class V> void visit(V&& f) {
    // On a failure the parameters hold what the estimate reached.
    const Extent fitted = Extent::when(!failed());
    f(Role::in, "x", x), f(Role::inout, "z", z), f(Role::dim, "n", n), f(Role::dim, "p", p);
    f(Role::dim_out, "G", G), f(Role::inout, "eps", eps);
    // The comma puts both visits under the condition, so the evv models report neither of the two
    // arguments their routines do not take.
    if (axes_inner(M)) f(Role::inout, "tol", tol), f(Role::inout, "maxi", maxi);
    f(Role::work, "w", w), f(Role::out, "hood", hood), f(Role::out, "mu", mu, fitted);
    f(Role::out, "scale", scale, fitted), f(Role::out, "shape", shape, fitted), f(Role::out, "O", O, fitted);
    f(Role::out, "pro", pro, fitted);
    if (Noise) f(Role::in, "Vinv", Vinv);
  }
};
using mseve = AxesMstep<Axes::eve, false>;
using msvee = AxesMstep<Axes::vee, false>;
using msvve = AxesMstep<Axes::vve, false>;
using msevv = AxesMstep<Axes::evv, false>;
using msneve = AxesMstep<Axes::eve, true>;
using msnvee = AxesMstep<Axes::vee, true>;
using msnvve = AxesMstep<Axes::vve, true>;
using msnevv = AxesMstep<Axes::evv, true>;

// EM meeve ... lmenevv: tol and maxi hold (EM, inner passes); evv reads the
// first entries only.
template <Axes M, bool Noise, bool Log = false>
struct AxesEm {
  static constexpr Axes model = M;
  static constexpr bool noise = Noise;
  int n, p, G;
  Ints maxi;
  Reals x, z, eps, tol, w, mu, scale, shape, O, pro;
  double Vinv = 1.0;
  AxesEm(int n, int p, int G)
      : n(n), p(p), G(G), maxi(2), x(count(n, p)), z(count(n, magnitude(G) + Noise)), eps(2), tol(2),
        w(axes_work(n, p, G)), mu(count(p, magnitude(G))), scale(magnitude(G)),
        shape(count(p, magnitude(G))), O(count(p, p, magnitude(G))), pro(magnitude(G) + Noise) {
    // Entry 0 is for the EM loop and entry 1 for the inner passes. Both are set even for evv,
    // whose routines still receive the two arrays.
    maxi[0] = 100, maxi[1] = 100, tol[0] = 1e-5, tol[1] = 1e-10;
  }
  void run() {
    using A = Axes;
    if constexpr (!Noise && M == A::eve) (Log ? lmeeve_ : meeve_)(x, z, &n, &p, &G, eps, tol, maxi, w, mu, scale, shape, O, pro);
    if constexpr (!Noise && M == A::vee) (Log ? lmevee_ : mevee_)(x, z, &n, &p, &G, eps, tol, maxi, w, mu, scale, shape, O, pro);
    if constexpr (!Noise && M == A::vve) (Log ? lmevve_ : mevve_)(x, z, &n, &p, &G, eps, tol, maxi, w, mu, scale, shape, O, pro);
    // Unlike the evv M-step, this call keeps tol and maxi, so the eight calls share one argument
    // list apart from Vinv.
    if constexpr (!Noise && M == A::evv) (Log ? lmeevv_ : meevv_)(x, z, &n, &p, &G, eps, tol, maxi, w, mu, scale, shape, O, pro);
    if constexpr (Noise && M == A::eve) (Log ? lmeneve_ : meneve_)(x, z, &n, &p, &G, eps, tol, maxi, w, mu, scale, shape, O, pro, &Vinv);
    if constexpr (Noise && M == A::vee) (Log ? lmenvee_ : menvee_)(x, z, &n, &p, &G, eps, tol, maxi, w, mu, scale, shape, O, pro, &Vinv);
    if constexpr (Noise && M == A::vve) (Log ? lmenvve_ : menvve_)(x, z, &n, &p, &G, eps, tol, maxi, w, mu, scale, shape, O, pro, &Vinv);
    if constexpr (Noise && M == A::evv) (Log ? lmenevv_ : menevv_)(x, z, &n, &p, &G, eps, tol, maxi, w, mu, scale, shape, O, pro, &Vinv);
  }
  template <class V> void visit(V&& f) {
    f(Role::in, "x", x), f(Role::inout, "z", z), f(Role::dim, "n", n), f(Role::dim, "p", p);
    f(Role::dim_out, "G", G), f(Role::inout, "eps", eps), f(Role::inout, "tol", tol);
    // No extent depends on a failure code here. The parameters are compared whole even if eps
    // reports a problem, and tol, maxi and eps need resetting before the object is reused.
    f(Role::inout, "maxi", maxi), f(Role::work, "w", w), f(Role::out, "mu", mu);
    f(Role::out, "scale", scale), f(Role::out, "shape", shape), f(Role::out, "O", O);
    f(Role::out, "pro", pro);
    if (Noise) f(Role::in, "Vinv", Vinv);
  }
};
using meeve = AxesEm<Axes::eve, false>;
using mevee = AxesEm<Axes::vee, false>;
using mevve = AxesEm<Axes::vve, false>;
using meevv = AxesEm<Axes::evv, false>;
using meneve = AxesEm<Axes::eve, true>;
using menvee = AxesEm<Axes::vee, true>;
using menvve = AxesEm<Axes::vve, true>;
using menevv = AxesEm<Axes::evv, true>;
using lmeeve = AxesEm<Axes::eve, false, true>;
using lmevee = AxesEm<Axes::vee, false, true>;
using lmevve = AxesEm<Axes::vve, false, true>;
using lmeevv = AxesEm<Axes::evv, false, true>;
using lmeneve = AxesEm<Axes::eve, true, true>;
using lmenvee = AxesEm<Axes::vee, true, true>;
using lmenvve = AxesEm<Axes::vve, true, true>;
using lmenevv = AxesEm<Axes::evv, true, true>;

// The bytes of every result a call object holds after run(), in order; two
// runs that must agree bit for bit compare these. A NaN counts as one value
// whatever its sign and payload.
using Bytes = std::vector<unsigned char>;
// Takes the value by copy, so replacing a NaN does not touch the array it came from. Zeros are not
// unified: 0.0 and -0.0 have different bytes and compare as different. Integers go through
// unchanged.
template <class T>
void append(Bytes& out, T value) {
  if constexpr (std::is_floating_point_v<T>)
    if (value != value) value = std::numeric_limits<T>::quiet_NaN();
  // Reading an object through unsigned char is allowed by the aliasing rules. The bytes are in the
  // machine's own order, so they are meant for comparison between runs on one platform, not for
  // storage.
  const auto* b = reinterpret_cast<const unsigned char*>(&value);
  out.insert(out.end(), b, b + sizeof(T));
}
// Takes a non-const reference because visit() is not const. Names and lengths are not written,
// just values, so a run that reports a smaller extent yields a shorter sequence, and comparing the
// vectors then shows a difference.
template <class Call>
Bytes results(Call& c) {
  Bytes out;
  c.visit([&](Role role, const char*, auto& arg, Extent e = Extent::all()) {
    // Lets inputs through as well as outputs, so a routine that altered something it should just
    // read is caught. Work, consumed and plain dim arguments are skipped.
    if (!is_result(role)) return;
    using T = std::decay_t<decltype(arg)>;
    // Arrays go entry by entry through their extent, with entries past the end of the block left
    // out. A scalar has no parts: it is appended whole unless its extent is none(), and the
    // default extent, with rows at -1, passes that test.
    if constexpr (std::is_same_v<T, Reals> || std::is_same_v<T, Ints>)
      for_each_entry(arg, e, [&](auto value) { append(out, value); });
    else if (e.rows != 0)
      append(out, arg);
  });
  return out;
}

}  // namespace calls

#endif
