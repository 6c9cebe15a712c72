// Fuzz target: the ellipsoidal models eee and vvv, with and without noise:
// E-steps, M-steps and EM, and the log-space E-steps and EM.
#include "fuzz.h"

using namespace zor_fuzz;

// Picks one of twenty routines from the first draw, sizes its call object from the next three, and
// lets exercise fill, run and digest it. The digest goes back to twice, which demands the same
// bits from a second run with NaN in the real work arrays and three threads requested.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return twice(data, size, [](Input& in) {
    const int which = in.byte() % 20;
    const Sizes s = mixture_sizes(in);
    switch (which) {
      // Numbered 4 * step + 2 * noise + model, eee before vvv: 4 * 3 + 2 + 0 = 14 is lesneee.
      // exercise returns the same type for every call object, so the lambda has one return type.
      case 0: return exercise(in, calls::eseee(s.n, s.p, s.G));
      case 1: return exercise(in, calls::esvvv(s.n, s.p, s.G));
      case 2: return exercise(in, calls::esneee(s.n, s.p, s.G));
      case 3: return exercise(in, calls::esnvvv(s.n, s.p, s.G));
      case 4: return exercise(in, calls::mseee(s.n, s.p, s.G));
      case 5: return exercise(in, calls::msvvv(s.n, s.p, s.G));
      case 6: return exercise(in, calls::msneee(s.n, s.p, s.G));
      case 7: return exercise(in, calls::msnvvv(s.n, s.p, s.G));
      case 8: return exercise(in, calls::meeee(s.n, s.p, s.G));
      case 9: return exercise(in, calls::mevvv(s.n, s.p, s.G));
      case 10: return exercise(in, calls::meneee(s.n, s.p, s.G));
      case 11: return exercise(in, calls::menvvv(s.n, s.p, s.G));
      case 12: return exercise(in, calls::leseee(s.n, s.p, s.G));
      case 13: return exercise(in, calls::lesvvv(s.n, s.p, s.G));
      case 14: return exercise(in, calls::lesneee(s.n, s.p, s.G));
      case 15: return exercise(in, calls::lesnvvv(s.n, s.p, s.G));
      case 16: return exercise(in, calls::lmeeee(s.n, s.p, s.G));
      case 17: return exercise(in, calls::lmevvv(s.n, s.p, s.G));
      case 18: return exercise(in, calls::lmeneee(s.n, s.p, s.G));
      default: return exercise(in, calls::lmenvvv(s.n, s.p, s.G));
    }
  });
}
