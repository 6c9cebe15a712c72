// Fuzz target: the spherical models ei and vi, with and without noise
// (E-steps, M-steps, EM, and the log-space E-steps and EM), and the
// single-component fits.
#include "fuzz.h"

using namespace zor_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return twice(data, size, [](Input& in) {
    // 0 to 11 and 15 to 22 select mixture routines, 12 to 14 the single-component fits.
    // Renumbering the cases would change what a saved input exercises.
    const int which = in.byte() % 23;
    // Handled before mixture_sizes() takes anything from the input, because these fits need just n
    // and p.
    if (which >= 12 && which < 15) {
      // n is drawn before p, as declarators are initialized from left to right. n may be 0, but p
      // is at least 1.
      const int n = in.count(0, 9), p = in.count(1, 4);
      if (which == 12) return exercise(in, calls::onexi(n, p));
      if (which == 13) return exercise(in, calls::onexxx(n, p));
      // Of the three fits this one alone takes a workspace length, so only it draws one.
      return exercise(in, calls::onexev(n, p, workspace(in, p, false)));
    }
    const Sizes s = mixture_sizes(in);
    // Has no cases 12 to 14, which returned above; the default stands for 22.
    switch (which) {
      case 0: return exercise(in, calls::esei(s.n, s.p, s.G));
      case 1: return exercise(in, calls::esvi(s.n, s.p, s.G));
      case 2: return exercise(in, calls::esnei(s.n, s.p, s.G));
      case 3: return exercise(in, calls::esnvi(s.n, s.p, s.G));
      case 4: return exercise(in, calls::msei(s.n, s.p, s.G));
      case 5: return exercise(in, calls::msvi(s.n, s.p, s.G));
      case 6: return exercise(in, calls::msnei(s.n, s.p, s.G));
      case 7: return exercise(in, calls::msnvi(s.n, s.p, s.G));
      case 8: return exercise(in, calls::meei(s.n, s.p, s.G));
      case 9: return exercise(in, calls::mevi(s.n, s.p, s.G));
      case 10: return exercise(in, calls::menei(s.n, s.p, s.G));
      case 11: return exercise(in, calls::menvi(s.n, s.p, s.G));
      case 15: return exercise(in, calls::lesei(s.n, s.p, s.G));
      case 16: return exercise(in, calls::lesvi(s.n, s.p, s.G));
      case 17: return exercise(in, calls::lesnei(s.n, s.p, s.G));
      case 18: return exercise(in, calls::lesnvi(s.n, s.p, s.G));
      case 19: return exercise(in, calls::lmeei(s.n, s.p, s.G));
      case 20: return exercise(in, calls::lmevi(s.n, s.p, s.G));
      case 21: return exercise(in, calls::lmenei(s.n, s.p, s.G));
      default: return exercise(in, calls::lmenvi(s.n, s.p, s.G));
    }
  });
}
