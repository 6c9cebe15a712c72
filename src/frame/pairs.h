// Positions in a packed table of pairwise values: one value per pair of
// objects (r, c), r < c, object c's pairs with lower objects contiguous.
#ifndef ZOR_FRAME_PAIRS_H
#define ZOR_FRAME_PAIRS_H

#include <cstddef>

namespace zor {

// 0-based position of the 1-based pair (r, c), r < c: (c-1)(c-2)/2 + r - 1.
inline std::ptrdiff_t pair_position(int r, int c) {
  const std::ptrdiff_t cc = c;
  return (cc - 1) * (cc - 2) / 2 + r - 1;
}

// 0-based position of object c's first pair (1, c).
inline std::ptrdiff_t first_pair_of(int c) { return pair_position(1, c); }

}  // namespace zor

#endif
