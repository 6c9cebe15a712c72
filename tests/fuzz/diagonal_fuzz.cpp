// Fuzz target: the diagonal models eei, vei, evi, vvi, with and without
// noise (E-steps, M-steps, EM, log-space E-steps and EM), and the
// single-component diagonal fit.
#include "fuzz.h"

using namespace zor_fuzz;

// Maps the input's first draw to one of 41 routines, draws the sizes that routine takes, and hands
// the call object to exercise, which fills it, runs it and returns the digest. Forty of the
// routines share the sizes n, p and G; the single-component fit takes two and leaves before the
// shared draw. twice compares the digests of two such runs and aborts on a difference.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Each run decodes the same bytes through a fresh Input, so the body may depend on nothing but
  // in; state kept between runs could change the second call and trip the comparison.
  return twice(data, size, [](Input& in) {
    const int which = in.byte() % 41;
    // 24 has no case below: without this early return it would land in default and run lmenvvi.
    // With no G to draw, the data after the two sizes goes straight to the arguments.
    if (which == 24) return exercise(in, calls::onexxi(in.count(0, 9), in.count(1, 4)));
    const Sizes s = mixture_sizes(in);
    switch (which) {
      case 0: return exercise(in, calls::eseei(s.n, s.p, s.G));
      case 1: return exercise(in, calls::esvei(s.n, s.p, s.G));
      case 2: return exercise(in, calls::esevi(s.n, s.p, s.G));
      case 3: return exercise(in, calls::esvvi(s.n, s.p, s.G));
      case 4: return exercise(in, calls::esneei(s.n, s.p, s.G));
      case 5: return exercise(in, calls::esnvei(s.n, s.p, s.G));
      case 6: return exercise(in, calls::esnevi(s.n, s.p, s.G));
      case 7: return exercise(in, calls::esnvvi(s.n, s.p, s.G));
      case 8: return exercise(in, calls::mseei(s.n, s.p, s.G));
      case 9: return exercise(in, calls::msvei(s.n, s.p, s.G));
      case 10: return exercise(in, calls::msevi(s.n, s.p, s.G));
      case 11: return exercise(in, calls::msvvi(s.n, s.p, s.G));
      case 12: return exercise(in, calls::msneei(s.n, s.p, s.G));
      case 13: return exercise(in, calls::msnvei(s.n, s.p, s.G));
      case 14: return exercise(in, calls::msnevi(s.n, s.p, s.G));
      case 15: return exercise(in, calls::msnvvi(s.n, s.p, s.G));
      case 16: return exercise(in, calls::meeei(s.n, s.p, s.G));
      case 17: return exercise(in, calls::mevei(s.n, s.p, s.G));
      case 18: return exercise(in, calls::meevi(s.n, s.p, s.G));
      case 19: return exercise(in, calls::mevvi(s.n, s.p, s.G));
      case 20: return exercise(in, calls::meneei(s.n, s.p, s.G));
      case 21: return exercise(in, calls::menvei(s.n, s.p, s.G));
      case 22: return exercise(in, calls::menevi(s.n, s.p, s.G));
      case 23: return exercise(in, calls::menvvi(s.n, s.p, s.G));
      // The number skipped at 24 shifts the log-space cases by one: they start at 25 and 33, so
      // lesnvei is 25 + 4 + 1 = 30.
      case 25: return exercise(in, calls::leseei(s.n, s.p, s.G));
      case 26: return exercise(in, calls::lesvei(s.n, s.p, s.G));
      case 27: return exercise(in, calls::lesevi(s.n, s.p, s.G));
      case 28: return exercise(in, calls::lesvvi(s.n, s.p, s.G));
      case 29: return exercise(in, calls::lesneei(s.n, s.p, s.G));
      case 30: return exercise(in, calls::lesnvei(s.n, s.p, s.G));
      case 31: return exercise(in, calls::lesnevi(s.n, s.p, s.G));
      case 32: return exercise(in, calls::lesnvvi(s.n, s.p, s.G));
      case 33: return exercise(in, calls::lmeeei(s.n, s.p, s.G));
      case 34: return exercise(in, calls::lmevei(s.n, s.p, s.G));
      case 35: return exercise(in, calls::lmeevi(s.n, s.p, s.G));
      case 36: return exercise(in, calls::lmevvi(s.n, s.p, s.G));
      case 37: return exercise(in, calls::lmeneei(s.n, s.p, s.G));
      case 38: return exercise(in, calls::lmenvei(s.n, s.p, s.G));
      case 39: return exercise(in, calls::lmenevi(s.n, s.p, s.G));
      // Only 40 arrives here. A further routine needs a case of its own and a larger divisor.
      default: return exercise(in, calls::lmenvvi(s.n, s.p, s.G));
    }
  });
}
