// Fuzz target: the equal-shape, varying-orientation models eev and vev, with
// and without noise: E-steps, M-steps and EM (plain and log-space). The
// decomposition workspace is at least LAPACK's minimum for a p-by-p dgesvd
// with V^T over A (5p).
#include "fuzz.h"

using namespace zor_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return twice(data, size, [](Input& in) {
    const int which = in.byte() % 16;
    const Sizes s = mixture_sizes(in);
    const int lwork = workspace(in, s.p, false);
    switch (which) {
      case 0: return exercise(in, calls::esxev(s.n, s.p, s.G, lwork));
      case 1: return exercise(in, calls::esnxev(s.n, s.p, s.G, lwork));
      case 2: return exercise(in, calls::mseev(s.n, s.p, s.G, lwork));
      case 3: return exercise(in, calls::msneev(s.n, s.p, s.G, lwork));
      case 4: return exercise(in, calls::msvev(s.n, s.p, s.G, lwork));
      case 5: return exercise(in, calls::msnvev(s.n, s.p, s.G, lwork));
      case 6: return exercise(in, calls::meeev(s.n, s.p, s.G, lwork));
      case 7: return exercise(in, calls::meneev(s.n, s.p, s.G, lwork));
      case 8: return exercise(in, calls::mevev(s.n, s.p, s.G, lwork));
      case 9: return exercise(in, calls::menvev(s.n, s.p, s.G, lwork));
      case 10: return exercise(in, calls::lesxev(s.n, s.p, s.G, lwork));
      case 11: return exercise(in, calls::lesnxev(s.n, s.p, s.G, lwork));
      case 12: return exercise(in, calls::lmeeev(s.n, s.p, s.G, lwork));
      case 13: return exercise(in, calls::lmeneev(s.n, s.p, s.G, lwork));
      case 14: return exercise(in, calls::lmevev(s.n, s.p, s.G, lwork));
      default: return exercise(in, calls::lmenvev(s.n, s.p, s.G, lwork));
    }
  });
}
