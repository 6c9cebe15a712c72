// Machine constants and stored literals.
//
// The constants are fetched from the host's d1mach_ at every entry of a
// routine: nothing but the zormch_ record keeps a value between calls.
#ifndef ZOR_FRAME_MACHINE_H
#define ZOR_FRAME_MACHINE_H

#include "abi.h"

namespace zor {

inline double d1mach(int index) { return d1mach_(&index); }

// Smallest positive normalised double, 2^-1022: a failure status (either sign).
inline double tiny_value() { return d1mach(1); }
// Largest finite double: the failure sentinel and the start of running minima.
inline double big_value() { return d1mach(2); }
// 2^-53: failure status of a factorisation in the orientation E-steps.
inline double half_epsilon() { return d1mach(3); }
// 2^-52, the machine epsilon.
inline double machine_epsilon() { return d1mach(4); }

// ln(2 pi) as stored by the library: 0x3FFD67F1C864BEB2, two units in the
// last place below the correctly rounded value. Every density uses it, so
// log-likelihoods agree bit for bit with other hosts of the same literal.
constexpr double L2PI = 1.837877066409345;
// 1 + L2PI, the literal two of the single-component fits use.
constexpr double ONE_PLUS_L2PI = 2.837877066409345;

}  // namespace zor

#endif
