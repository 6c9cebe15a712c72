// The NaN-free rotated distances of a full block of rows (density.h), built
// for more than one instruction set where the toolchain can choose among
// them at load time. Every variant carries out the same IEEE additions,
// multiplications and divisions in the same order on each row (the vector
// width only changes how many rows go together), and contraction into fused
// multiply-adds is switched off for them, so all give the same bits.
#include "orientation/density.h"

namespace zor::orientation {

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define ZOR_ROW_BLOCK_CLONES __attribute__((target_clones("avx2", "default"), optimize("fp-contract=off")))
#else
#define ZOR_ROW_BLOCK_CLONES
#endif

ZOR_ROW_BLOCK_CLONES
void rotated_block_distances(int p, const double* centred, const double* Vt,
                             const double* divisor, double* d) {
  rotated_distances<kRowBlock>(p, centred, Vt, divisor, d);
}

}  // namespace zor::orientation
