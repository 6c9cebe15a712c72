// Fuzz target: the diagonal models eei, vei, evi, vvi, with and without
// noise (E-steps, M-steps, EM), and the single-component diagonal fit.
#include "fuzz.h"

using namespace zor_fuzz;

// Decodes a routine number, then sizes, then contents from one stream, so the order of draws
// decides what an input means. The body runs twice on the same bytes and must take every choice
// from in; otherwise the two digests could differ for reasons unrelated to work arrays.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return twice(data, size, [](Input& in) {
    const int which = in.byte() % 25;
    // Handled before mixture_sizes because this call takes no G: it draws just n in 0..9 and p in
    // 1..4.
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
      // Reached for 23 alone, since 24 has already returned; a byte of 48 gives 48 % 25 = 23. A
      // new case needs a larger modulus, and the test for 24 must keep its own number.
      default: return exercise(in, calls::menvvi(s.n, s.p, s.G));
    }
  });
}
