// The words in which an exported routine names its variant, how the control
// values it receives are read, and how a kernel ends.
//
// About sixty entry points are variants of a few kernels: with or without a
// noise component, equal or estimated proportions, which mode a zero bound
// selects, whether a regularising shift is undone, which value is written
// back. The contract every family keeps:
//
//   1. <family>/kernel.h declares a struct per step (EstepVariant,
//      MstepVariant, EmVariant, or one Variant for all steps) whose fields
//      are the enums below and the family's own; quirks that most routines
//      share have a default, so a table entry lists what tells it apart
//      (spherical's Variant, with the most quirks, takes the two it always
//      needs in its constructor and the rest one at a time with with(...)).
//   2. Each kernel is a template on a reference to such a struct and
//      returns Outcome<Status>, Status the family's enum (fitted first);
//      it writes no sentinel itself.
//   3. estep.cpp, mstep.cpp, em.cpp open with a table of constexpr variants,
//      one per routine, and each routine is one or two lines: call the
//      kernel and store what its outcome maps to. Every family maps it in
//      one place, next to its Status, with one shape:
//        double hood_of(const Outcome<Status>& outcome);
//      the log-likelihood of a fit, otherwise the value the family stores for
//      that failure (BIG, -BIG, +-TINY, ...). A status therefore names the
//      failure as finely as the stored value needs (a family whose routines
//      store different values for one failure has a status for each). An EM
//      kernel returns its outcome too (a status not_started when maxi < 1
//      asks for nothing to be written), and store_em_eps, next to hood_of,
//      writes back to eps what the outcome reports.
//
// For example (ellipsoidal/estep.cpp):
//
//   constexpr EstepVariant kEsvvv = {Model::vvv, Noise::without, NegativeEps::no_test,
//                                    GWrite::at_entry};
//   void esvvv_(...) noexcept {
//     const EstepArgs args{x, mu, Sigma, pro, *n, *p, G, w, z, *hood, nullptr};
//     *hood = hood_of(estep<kEsvvv>(args));
//   }
//
// The sign of G is read here once for every family (take_component_count).
#ifndef ZOR_FRAME_VARIANT_H
#define ZOR_FRAME_VARIANT_H

#include <climits>

namespace zor {

// A uniform noise component in column G+1 of z and entry G+1 of pro.
enum class Noise { without, with };

// Mixing proportions: estimated (pro is read or written) or all equal, as a
// negative G asks at run time.
enum class Proportions { estimated, equal };

// Which mode a zero bound selects where the sign of eps chooses between
// checking (fail or stop at the bound) and the other mode (floor, or
// regularise towards it, or neither).
enum class ZeroEps { checks, regularises };

// Whether a diagonal shift that regularised a factor is undone before the
// factor is returned, or kept.
enum class Shift { undone, kept };

// Which degeneracy measure an EM routine writes back to eps on leaving.
enum class Reported {
  last_step,        // that of the last M-step
  smallest_of_all,  // the smallest of all M-steps of the call
};

// The sign of G: a negative count asks for equal proportions, and the count
// itself is |G|. INT_MIN has no |G| in an int (negating it overflows): it is
// read as G = 0, no Gaussian component, so that no array is indexed through
// it. Every routine reads G through these three.
inline Proportions proportions_asked(int G) {
  return G < 0 ? Proportions::equal : Proportions::estimated;
}
inline int component_count(int G) { return G >= 0 ? G : G == INT_MIN ? 0 : -G; }
// G := |G|; returns the proportion rule its sign asked for.
inline Proportions take_component_count(int* G) {
  const Proportions rule = proportions_asked(*G);
  if (rule == Proportions::equal) *G = component_count(*G);
  return rule;
}

// max(v, 0), a not-a-number becoming 0 too: how a bound that must not be
// negative is read (the floor carried in hood, tol, eps of some routines).
inline double clamped_at_zero(double v) { return v >= 0.0 ? v : 0.0; }

// v, a not-a-number becoming 0: a bound whose sign selects a mode (NaN has
// no sign to select with).
inline double nan_as_zero(double v) { return v == v ? v : 0.0; }

// A kernel's end: its family's status, the value computed when it fitted (a
// log-likelihood, usually), and LAPACK's INFO when a factorisation or
// decomposition failed (its sign tells a rejected argument from a numerical
// failure; 0 otherwise).
template <class Status>
struct Outcome {
  Status status;
  double value;
  int info = 0;
};

}  // namespace zor

#endif
