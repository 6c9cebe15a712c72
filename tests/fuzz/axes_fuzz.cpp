// Fuzz target: the principal-axes models eve, vee, vve, evv, with and
// without noise (E-steps, M-steps, EM, log-space E-steps and EM).
#include "fuzz.h"

using namespace zor_fuzz;

// Decodes one fuzzer input into a single mixture routine call and checks that its results repeat
// bit for bit. A first draw selects the routine, the next three give n, p and G, and exercise
// fills the inputs from the remaining data, runs the call and digests its results. twice does all
// this two times, changing the garbage in the work arrays and the thread count, and aborts when
// the digests differ.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return twice(data, size, [](Input& in) {
    // The divisor must match the number of cases: remainders run from 0 to 39, and only 39 (byte
    // 79, say) reaches default.
    const int which = in.byte() % 40;
    // Once the data runs out, each draw yields its lower bound, so an empty input calls eseve with
    // n = 0, p = 1, G = -3.
    const Sizes s = mixture_sizes(in);
    switch (which) {
      // Case numbers follow 8 * step + 4 * noise + model, with models in the order eve, vee, vve,
      // evv: 8 * 3 + 4 + 1 = 29 is lesnvee.
      case 0: return exercise(in, calls::eseve(s.n, s.p, s.G));
      case 1: return exercise(in, calls::esvee(s.n, s.p, s.G));
      case 2: return exercise(in, calls::esvve(s.n, s.p, s.G));
      case 3: return exercise(in, calls::esevv(s.n, s.p, s.G));
      case 4: return exercise(in, calls::esneve(s.n, s.p, s.G));
      case 5: return exercise(in, calls::esnvee(s.n, s.p, s.G));
      case 6: return exercise(in, calls::esnvve(s.n, s.p, s.G));
      case 7: return exercise(in, calls::esnevv(s.n, s.p, s.G));
      case 8: return exercise(in, calls::mseve(s.n, s.p, s.G));
      case 9: return exercise(in, calls::msvee(s.n, s.p, s.G));
      case 10: return exercise(in, calls::msvve(s.n, s.p, s.G));
      case 11: return exercise(in, calls::msevv(s.n, s.p, s.G));
      case 12: return exercise(in, calls::msneve(s.n, s.p, s.G));
      case 13: return exercise(in, calls::msnvee(s.n, s.p, s.G));
      case 14: return exercise(in, calls::msnvve(s.n, s.p, s.G));
      case 15: return exercise(in, calls::msnevv(s.n, s.p, s.G));
      case 16: return exercise(in, calls::meeve(s.n, s.p, s.G));
      case 17: return exercise(in, calls::mevee(s.n, s.p, s.G));
      case 18: return exercise(in, calls::mevve(s.n, s.p, s.G));
      case 19: return exercise(in, calls::meevv(s.n, s.p, s.G));
      case 20: return exercise(in, calls::meneve(s.n, s.p, s.G));
      case 21: return exercise(in, calls::menvee(s.n, s.p, s.G));
      case 22: return exercise(in, calls::menvve(s.n, s.p, s.G));
      case 23: return exercise(in, calls::menevv(s.n, s.p, s.G));
      case 24: return exercise(in, calls::leseve(s.n, s.p, s.G));
      case 25: return exercise(in, calls::lesvee(s.n, s.p, s.G));
      case 26: return exercise(in, calls::lesvve(s.n, s.p, s.G));
      case 27: return exercise(in, calls::lesevv(s.n, s.p, s.G));
      case 28: return exercise(in, calls::lesneve(s.n, s.p, s.G));
      case 29: return exercise(in, calls::lesnvee(s.n, s.p, s.G));
      case 30: return exercise(in, calls::lesnvve(s.n, s.p, s.G));
      case 31: return exercise(in, calls::lesnevv(s.n, s.p, s.G));
      case 32: return exercise(in, calls::lmeeve(s.n, s.p, s.G));
      case 33: return exercise(in, calls::lmevee(s.n, s.p, s.G));
      case 34: return exercise(in, calls::lmevve(s.n, s.p, s.G));
      case 35: return exercise(in, calls::lmeevv(s.n, s.p, s.G));
      case 36: return exercise(in, calls::lmeneve(s.n, s.p, s.G));
      case 37: return exercise(in, calls::lmenvee(s.n, s.p, s.G));
      case 38: return exercise(in, calls::lmenvve(s.n, s.p, s.G));
      default: return exercise(in, calls::lmenevv(s.n, s.p, s.G));
    }
  });
}
