// Fuzz target: the spherical models ei and vi, with and without noise.
#include "fuzz.h"

using zor_fuzz::Array;
using zor_fuzz::Input;
using zor_fuzz::Sizes;

namespace {

void estep(Input& in, int which) {
  Sizes s = zor_fuzz::mixture_sizes(in);
  const bool noise = which >= 2;
  const bool vi = which % 2 == 1;
  Array<double> x(s.np()), mu(s.pg()), sigsq(vi ? s.g : 1), pro(s.g + noise), z(s.ng(noise));
  in.fill_data(x, s.n, s.p);
  in.fill(mu);
  in.fill(sigsq);
  in.fill_weights(pro);
  double hood = in.real();
  double Vinv = in.real();
  switch (which) {
    case 0: esei_(x.data(), mu.data(), sigsq.data(), pro.data(), &s.n, &s.p, &s.G, z.data(), &hood); break;
    case 1: esvi_(x.data(), mu.data(), sigsq.data(), pro.data(), &s.n, &s.p, &s.G, z.data(), &hood); break;
    case 2: esnei_(x.data(), mu.data(), sigsq.data(), pro.data(), &s.n, &s.p, &s.G, z.data(), &hood, &Vinv); break;
    default: esnvi_(x.data(), mu.data(), sigsq.data(), pro.data(), &s.n, &s.p, &s.G, z.data(), &hood, &Vinv); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const int which = in.byte() % 4;
  estep(in, which);
  return 0;
}
