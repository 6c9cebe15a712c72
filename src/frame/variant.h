// The words in which an exported routine names its variant, and how the
// control values it receives are read.
//
// About sixty entry points are variants of a few kernels: with or without a
// noise component, equal or estimated proportions, which mode a zero bound
// selects, whether a regularising shift is undone, which value is written
// back. Each family's kernel takes a compile-time description built from
// these enums, and each routine names its description in a table at the top
// of its file, so a quirk is read where the routine is defined:
//
//   constexpr Variant kMenei{Model::ei, Noise::with, ZeroEps::checks, Reported::after_floor};
//   void menei_(...) { spherical::em<kMenei>(...); }
//
// Kernels end with a status enum of their family (fitted, degenerate, a
// failed factorisation, ...); one function per family turns it into the
// value the routine stores (BIG, -BIG, +-TINY, ...), so the sentinels live
// in one place.
#ifndef ZOR_FRAME_VARIANT_H
#define ZOR_FRAME_VARIANT_H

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
  after_floor,      // that of the last M-step, after the floor was applied
};

// max(v, 0), a not-a-number becoming 0 too: how a bound that must not be
// negative is read (the floor carried in hood, tol, eps of some routines).
inline double clamped_at_zero(double v) { return v >= 0.0 ? v : 0.0; }

// v, a not-a-number becoming 0: a bound whose sign selects a mode (NaN has
// no sign to select with).
inline double nan_as_zero(double v) { return v == v ? v : 0.0; }

// A kernel's end: its family's status and, when it fitted, the value
// computed (a log-likelihood, usually).
template <class Status>
struct Outcome {
  Status status;
  double value;
};

}  // namespace zor

#endif
