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
  zor_fuzz::keep(hood, s.G);
}

void mstep(Input& in, int which) {
  Sizes s = zor_fuzz::mixture_sizes(in);
  const bool noise = which >= 2;
  const bool vi = which % 2 == 1;
  Array<double> x(s.np()), z(s.ng(noise)), mu(s.pg()), sigsq(vi ? s.g : 1), pro(s.g + noise);
  in.fill_data(x, s.n, s.p);
  in.fill_weights(z);
  double hood = in.real(), Vinv = in.real();
  switch (which) {
    case 0: msei_(x.data(), z.data(), &s.n, &s.p, &s.G, &hood, mu.data(), sigsq.data(), pro.data()); break;
    case 1: msvi_(x.data(), z.data(), &s.n, &s.p, &s.G, &hood, mu.data(), sigsq.data(), pro.data()); break;
    case 2: msnei_(x.data(), z.data(), &s.n, &s.p, &s.G, &hood, mu.data(), sigsq.data(), pro.data(), &Vinv); break;
    default: msnvi_(x.data(), z.data(), &s.n, &s.p, &s.G, &hood, mu.data(), sigsq.data(), pro.data(), &Vinv); break;
  }
  zor_fuzz::keep(hood, s.G);
}

void em(Input& in, int which) {
  Sizes s = zor_fuzz::mixture_sizes(in);
  const bool noise = which >= 2;
  Array<double> x(s.np()), z(s.ng(noise)), w(s.ng(), zor_fuzz::work), mu(s.p), pro(s.g);
  in.fill_data(x, s.n, s.p);
  in.fill_weights(z);
  double eps = in.real(), tol = in.flag() ? in.real() : 1e-8, Vinv = in.real();
  int maxi = in.count(-1, 8);
  switch (which) {
    case 0: meei_(x.data(), z.data(), &s.n, &s.p, &s.G, &eps, &tol, &maxi, w.data(), mu.data(), pro.data()); break;
    case 1: mevi_(x.data(), z.data(), &s.n, &s.p, &s.G, &eps, &tol, &maxi, w.data(), mu.data()); break;
    case 2: menei_(x.data(), z.data(), &s.n, &s.p, &s.G, &eps, &tol, &maxi, w.data(), mu.data(), pro.data(), &Vinv); break;
    default: menvi_(x.data(), z.data(), &s.n, &s.p, &s.G, &eps, &tol, &maxi, w.data(), mu.data(), &Vinv); break;
  }
  zor_fuzz::keep(eps, tol, maxi, s.G);
}

void one_component(Input& in, int which) {
  int n = in.count(0, 9), p = in.count(1, 4);
  Array<double> x(static_cast<std::ptrdiff_t>(n) * p), mu(p), S(static_cast<std::ptrdiff_t>(p) * p);
  in.fill_data(x, n, p);
  double hood = 0, rc = 0, sigsq = 0;
  if (which == 0) {
    onexi_(x.data(), &n, &p, mu.data(), &sigsq, &hood);
  } else if (which == 1) {
    onexxx_(x.data(), &n, &p, mu.data(), S.data(), &hood, &rc);
  } else {
    int lwork = in.count(5 * p, 5 * p + 4);  // dgesvd's minimum for p by p, no U, VT over A
    Array<double> shape(p), w(lwork, zor_fuzz::work);
    onexev_(x.data(), &n, &p, shape.data(), w.data(), &lwork, mu.data(), S.data(), &hood, &rc);
  }
  zor_fuzz::keep(hood, rc, sigsq);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zor_fuzz::twice(data, size, [](Input& in) {
    const int which = in.byte() % 15;
    if (which < 4)
      estep(in, which);
    else if (which < 8)
      mstep(in, which - 4);
    else if (which < 12)
      em(in, which - 8);
    else
      one_component(in, which - 12);
  });
}
