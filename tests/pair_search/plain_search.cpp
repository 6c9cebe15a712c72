// The reference for the stage search: the library's routines are built once
// more with this definition in place of the cached one. Every stage reads
// the whole table in packed order; the candidate starts on d(1) and each
// later entry less than or equal to it replaces it.
#include "hierarchical/agglomeration.h"

namespace zor::hc {

BestPair PairSearch::after_merge(int, int, int m, int) {
  const std::ptrdiff_t count = pair_count(m - 1);
  std::ptrdiff_t at = 0;
  for (std::ptrdiff_t k = 1; k < count; ++k) {
    if (d_[k] <= d_[at]) at = k;
  }
  return pair_at(d_, at);
}

}  // namespace zor::hc
