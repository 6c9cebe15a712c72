// Fuzz target: the ellipsoidal models eee and vvv, with and without noise:
// E-steps, M-steps and EM.
#include "fuzz.h"

using zor_fuzz::Array;
using zor_fuzz::Input;
using zor_fuzz::Sizes;

namespace {

void estep(Input& in, int which) {
  Sizes s = zor_fuzz::mixture_sizes(in);
  const bool noise = which >= 2;
  const bool vvv = which % 2 == 1;
  const int slices = vvv ? s.g : 1;
  Array<double> x(s.np()), mu(s.pg()), Sigma(s.pp() * slices), pro(s.g + noise),
      w(s.p > 2 ? s.p : 2, zor_fuzz::work), z(s.ng(noise));
  in.fill_data(x, s.n, s.p);
  in.fill(mu);
  in.fill_covariances(Sigma, s.p, slices);
  in.fill_weights(pro);
  double hood = in.real(), Vinv = in.real();
  switch (which) {
    case 0: eseee_(x.data(), mu.data(), Sigma.data(), pro.data(), &s.n, &s.p, &s.G, w.data(), z.data(), &hood); break;
    case 1: esvvv_(x.data(), mu.data(), Sigma.data(), pro.data(), &s.n, &s.p, &s.G, w.data(), z.data(), &hood); break;
    case 2: esneee_(x.data(), mu.data(), Sigma.data(), pro.data(), &s.n, &s.p, &s.G, w.data(), z.data(), &hood, &Vinv); break;
    default: esnvvv_(x.data(), mu.data(), Sigma.data(), pro.data(), &s.n, &s.p, &s.G, w.data(), z.data(), &hood, &Vinv); break;
  }
  zor_fuzz::keep(hood, s.G);
}

void mstep(Input& in, int which) {
  Sizes s = zor_fuzz::mixture_sizes(in);
  const bool noise = which >= 2;
  const bool vvv = which % 2 == 1;
  Array<double> x(s.np()), z(s.ng(noise)), w(s.p, zor_fuzz::work), mu(s.pg()),
      Sigma(s.pp() * (vvv ? s.g : 1)),
      pro(s.g + noise);
  in.fill_data(x, s.n, s.p);
  in.fill_weights(z);
  double eps = in.real(), hood = in.real(), Vinv = in.real();
  switch (which) {
    case 0: mseee_(x.data(), z.data(), &s.n, &s.p, &s.G, &eps, w.data(), &hood, mu.data(), Sigma.data(), pro.data()); break;
    case 1: msvvv_(x.data(), z.data(), &s.n, &s.p, &s.G, &eps, w.data(), &hood, mu.data(), Sigma.data(), pro.data()); break;
    case 2: msneee_(x.data(), z.data(), &s.n, &s.p, &s.G, &eps, w.data(), &hood, mu.data(), Sigma.data(), pro.data(), &Vinv); break;
    default: msnvvv_(x.data(), z.data(), &s.n, &s.p, &s.G, &eps, w.data(), &hood, mu.data(), Sigma.data(), pro.data(), &Vinv); break;
  }
  zor_fuzz::keep(eps, hood, s.G);
}

void em(Input& in, int which) {
  Sizes s = zor_fuzz::mixture_sizes(in);
  const bool noise = which >= 2;
  Array<double> x(s.np()), z(s.ng(noise)), w(s.p, zor_fuzz::work);
  in.fill_data(x, s.n, s.p);
  in.fill_weights(z);
  double eps = in.real(), tol = in.flag() ? in.real() : 1e-8, Vinv = in.real();
  int maxi = in.count(-1, 8);
  if (which % 2 == 0) {
    Array<double> mu(s.pg()), Sigma(s.pp()), pro(s.g + noise);
    if (noise)
      meneee_(x.data(), z.data(), &s.n, &s.p, &s.G, &eps, &tol, &maxi, mu.data(), Sigma.data(), pro.data(), w.data(), &Vinv);
    else
      meeee_(x.data(), z.data(), &s.n, &s.p, &s.G, &eps, &tol, &maxi, mu.data(), Sigma.data(), pro.data(), w.data());
  } else {
    Array<double> dens(s.ng(), zor_fuzz::work), mk(s.p, zor_fuzz::work),
        U(s.pp(), zor_fuzz::work);
    if (noise)
      menvvv_(x.data(), z.data(), &s.n, &s.p, &s.G, &eps, &tol, &maxi, dens.data(), mk.data(), U.data(), w.data(), &Vinv);
    else
      mevvv_(x.data(), z.data(), &s.n, &s.p, &s.G, &eps, &tol, &maxi, dens.data(), mk.data(), U.data(), w.data());
  }
  zor_fuzz::keep(eps, tol, maxi, s.G);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zor_fuzz::twice(data, size, [](Input& in) {
    const int which = in.byte() % 12;
    if (which < 4)
      estep(in, which);
    else if (which < 8)
      mstep(in, which - 4);
    else
      em(in, which - 8);
  });
}
