// Fuzz target: the posterior-mode M-steps and EM of every model, with and
// without noise (arbitrary hyperparameters as well as data).
#include "fuzz.h"

using namespace zor_fuzz;

namespace {

// The model is a template argument and so must be fixed at compile time; this switch turns the
// run-time variant into the two flags of PriorFit, covering their four combinations.
template <calls::PriorModel M>
Bytes one_model(Input& in, const Sizes& s, int variant) {
  switch (variant) {
    case 0: return exercise(in, calls::PriorFit<M, false, false>(s.n, s.p, s.G));
    case 1: return exercise(in, calls::PriorFit<M, true, false>(s.n, s.p, s.G));
    case 2: return exercise(in, calls::PriorFit<M, false, true>(s.n, s.p, s.G));
    default: return exercise(in, calls::PriorFit<M, true, true>(s.n, s.p, s.G));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return twice(data, size, [](Input& in) {
    // Ten models times four variants. The remainder by 4 picks the variant and the quotient the
    // model: 13 gives variant 1 of model 3, vvv.
    const int which = in.byte() % 40;
    // Drawn after the selector, so the order of these reads fixes how an existing input is
    // interpreted.
    const Sizes s = mixture_sizes(in);
    const int variant = which % 4;
    using P = calls::PriorModel;
    switch (which / 4) {
      case 0: return one_model<P::ei>(in, s, variant);
      case 1: return one_model<P::vi>(in, s, variant);
      case 2: return one_model<P::eee>(in, s, variant);
      case 3: return one_model<P::vvv>(in, s, variant);
      case 4: return one_model<P::eev>(in, s, variant);
      case 5: return one_model<P::vev>(in, s, variant);
      case 6: return one_model<P::eei>(in, s, variant);
      case 7: return one_model<P::vei>(in, s, variant);
      case 8: return one_model<P::evi>(in, s, variant);
      default: return one_model<P::vvi>(in, s, variant);
    }
  });
}
