// svdlwk_: the dgesvd workspace length the callers of the library hand to
// every routine that takes lwork, so that R, Python and the C++ tests pass
// one and the same length (dgesvd's blocking, and with it the last bits of
// its results, can depend on the length it is given).
#include <climits>
#include <cstdint>

#include "zor.h"

// svdlwk_(p, lwork)
//   p      in: the order of the p-by-p decompositions (p < 0 counts as 0).
//   lwork  out: max(64, 5p + 64, p^2 + 8p), INT_MAX if that is no int.
// The length is above dgesvd's minimum max(3 min(m, n) + max(m, n),
// 5 min(m, n)) for every m <= p rows and p columns, and from p = 59 on above
// the optimum LAPACK reports for the p-by-p decompositions (3p + 2p nb with
// its block size nb = 32, plus the panel of the orthogonal factor); below
// the blocking crossover (128 columns) the unblocked code runs whatever the
// length.
void svdlwk_(const int* p, int* lwork) noexcept {
  const std::int64_t q = *p > 0 ? *p : 0;
  std::int64_t length = 64;
  if (5 * q + 64 > length) length = 5 * q + 64;
  if (q * q + 8 * q > length) length = q * q + 8 * q;
  *lwork = length > INT_MAX ? INT_MAX : static_cast<int>(length);
}
