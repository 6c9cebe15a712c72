// Fuzz target: triangular-factor helpers, packed pair tables, centring and
// the data-region volume.
#include "fuzz.h"

using namespace zor_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return twice(data, size, [](Input& in) {
    switch (in.byte() % 7) {
      case 0: return exercise(in, calls::det2zr(in.count(0, 6)));
      case 1: return exercise(in, calls::detzr2(in.count(0, 6)));
      case 2: {
        // v(1) is read for every n; drnge_ indexes forward, so only
        // nonnegative increments have a defined extent.
        const int n = in.count(0, 8);
        return exercise(in, calls::drnge(n, in.count(0, 4)));
      }
      case 3: {
        const int m = in.count(0, 6), l = in.count(1, 9);
        const int rows = l - 1 < m ? l - 1 : m;
        return exercise(in, calls::zorrup(l, m, in.count(rows > 1 ? rows : 1, 8)));
      }
      case 4: {
        const int j = in.count(2, 9), i = in.count(1, j - 1);
        if (in.flag()) return exercise(in, calls::zorswp(i, j));
        return exercise(in, calls::zorcpy(i, j));
      }
      case 5: {
        const int n = in.count(0, 8);
        return exercise(in, calls::zortrw(n, in.count(1, 5)));
      }
      default: {
        const int n = in.count(0, 10), p = in.count(1, 5);
        const int least = n > 1 + 6 * p + 2 * p * p ? n : 1 + 6 * p + 2 * p * p;
        const int lwork = in.count(least, least + 8);
        return exercise(in, calls::zorvol(n, p, lwork, in.count(6 * p > 3 + 5 * p ? 6 * p : 3 + 5 * p, 8 * p + 3)));
      }
    }
  });
}
