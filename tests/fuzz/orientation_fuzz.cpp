// Fuzz target: the equal-shape, varying-orientation models eev and vev, with
// and without noise: E-steps, M-steps and EM. The decomposition workspace
// is at least LAPACK's minimum for a p-by-p dgesvd with V^T over A (5p).
#include "fuzz.h"

using zor_fuzz::Array;
using zor_fuzz::Input;
using zor_fuzz::Sizes;

namespace {

int workspace(Input& in, int p) { return in.count(5 * p, 5 * p + 6); }

std::ptrdiff_t at_least(std::ptrdiff_t a, std::ptrdiff_t b, std::ptrdiff_t c = 0) {
  std::ptrdiff_t m = a > b ? a : b;
  return m > c ? m : c;
}

void estep(Input& in, bool noise) {
  Sizes s = zor_fuzz::mixture_sizes(in);
  int lwork = workspace(in, s.p);
  Array<double> x(s.np()), mu(s.pg()), Sigma(s.ppg()), pro(s.g + noise), eps(2),
      sv(s.p, zor_fuzz::work), w(at_least(lwork, 2 * s.p), zor_fuzz::work), z(s.ng(noise));
  in.fill_data(x, s.n, s.p);
  in.fill(mu);
  in.fill_covariances(Sigma, s.p, s.g);
  in.fill_weights(pro);
  in.fill(eps);
  double hood = in.real(), Vinv = in.real();
  if (noise)
    esnxev_(x.data(), mu.data(), Sigma.data(), pro.data(), &s.n, &s.p, &s.G, eps.data(), sv.data(), w.data(), &lwork, z.data(), &hood, &Vinv);
  else
    esxev_(x.data(), mu.data(), Sigma.data(), pro.data(), &s.n, &s.p, &s.G, eps.data(), sv.data(), w.data(), &lwork, z.data(), &hood);
  zor_fuzz::keep(hood, s.G);
}

void mstep_eev(Input& in, bool noise) {
  Sizes s = zor_fuzz::mixture_sizes(in);
  int lwork = workspace(in, s.p);
  Array<double> x(s.np()), z(s.ng(noise)), eps(2), shape(s.p), sv(s.p, zor_fuzz::work),
      w(at_least(lwork, s.p), zor_fuzz::work), mu(s.pg()), O(s.ppg()), pro(s.g + noise);
  in.fill_data(x, s.n, s.p);
  in.fill_weights(z);
  in.fill(eps);
  double hood = in.real(), Vinv = in.real();
  if (noise)
    msneev_(x.data(), z.data(), &s.n, &s.p, &s.G, eps.data(), shape.data(), sv.data(), w.data(), &lwork, &hood, mu.data(), O.data(), pro.data(), &Vinv);
  else
    mseev_(x.data(), z.data(), &s.n, &s.p, &s.G, eps.data(), shape.data(), sv.data(), w.data(), &lwork, &hood, mu.data(), O.data(), pro.data());
  zor_fuzz::keep(hood, s.G);
}

void mstep_vev(Input& in, bool noise) {
  Sizes s = zor_fuzz::mixture_sizes(in);
  int lwork = workspace(in, s.p);
  Array<double> x(s.np()), z(s.ng(noise)), eps(2), scale(s.g), shape(s.p), shape0(s.p),
      omega(s.pg()), w(at_least(lwork, 2 * s.p, s.g), zor_fuzz::work), mu(s.pg()), O(s.ppg()),
      pro(s.g + noise);
  in.fill_data(x, s.n, s.p);
  in.fill_weights(z);
  in.fill(eps);
  double tol = in.flag() ? in.real() : 1e-6, hood = in.real(), Vinv = in.real();
  int maxi = in.count(-1, 12);
  if (noise)
    msnvev_(x.data(), z.data(), &s.n, &s.p, &s.G, eps.data(), &tol, &maxi, scale.data(), shape.data(), shape0.data(), omega.data(), w.data(), &lwork, &hood, mu.data(), O.data(), pro.data(), &Vinv);
  else
    msvev_(x.data(), z.data(), &s.n, &s.p, &s.G, eps.data(), &tol, &maxi, scale.data(), shape.data(), shape0.data(), omega.data(), w.data(), &lwork, &hood, mu.data(), O.data(), pro.data());
  zor_fuzz::keep(tol, maxi, hood, s.G);
}

void em_eev(Input& in, bool noise) {
  Sizes s = zor_fuzz::mixture_sizes(in);
  int lwork = workspace(in, s.p);
  Array<double> x(s.np()), z(s.ng(noise)), eps(2), mu(s.pg()), O(s.ppg()), pro(s.g + noise),
      shape(s.p), sv(s.p, zor_fuzz::work), w(at_least(lwork, s.p), zor_fuzz::work);
  in.fill_data(x, s.n, s.p);
  in.fill_weights(z);
  in.fill(eps);
  double tol = in.flag() ? in.real() : 1e-8, Vinv = in.real();
  int maxi = in.count(-1, 8);
  if (noise)
    meneev_(x.data(), z.data(), &s.n, &s.p, &s.G, eps.data(), &tol, &maxi, mu.data(), O.data(), pro.data(), shape.data(), sv.data(), w.data(), &lwork, &Vinv);
  else
    meeev_(x.data(), z.data(), &s.n, &s.p, &s.G, eps.data(), &tol, &maxi, mu.data(), O.data(), pro.data(), shape.data(), sv.data(), w.data(), &lwork);
  zor_fuzz::keep(tol, maxi, s.G);
}

void em_vev(Input& in, bool noise) {
  Sizes s = zor_fuzz::mixture_sizes(in);
  int lwork = workspace(in, s.p);
  Array<double> x(s.np()), z(s.ng(noise)), eps(2), tol(2), mu(s.pg()), O(s.ppg()),
      pro(s.g + noise), scale(s.g), shape(s.p), shape0(s.p), omega(s.pg()),
      w(at_least(lwork, 2 * s.p, s.g), zor_fuzz::work);
  Array<int> maxi(2);
  in.fill_data(x, s.n, s.p);
  in.fill_weights(z);
  in.fill(eps);
  tol[0] = in.flag() ? in.real() : 1e-8;
  tol[1] = in.flag() ? in.real() : 1e-6;
  maxi[0] = in.count(-1, 6);
  maxi[1] = in.count(-1, 8);
  double Vinv = in.real();
  if (noise)
    menvev_(x.data(), z.data(), &s.n, &s.p, &s.G, eps.data(), tol.data(), maxi.data(), mu.data(), O.data(), pro.data(), scale.data(), shape.data(), shape0.data(), omega.data(), w.data(), &lwork, &Vinv);
  else
    mevev_(x.data(), z.data(), &s.n, &s.p, &s.G, eps.data(), tol.data(), maxi.data(), mu.data(), O.data(), pro.data(), scale.data(), shape.data(), shape0.data(), omega.data(), w.data(), &lwork);
  zor_fuzz::keep(s.G);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zor_fuzz::twice(data, size, [](Input& in) {
    const int which = in.byte() % 10;
    const bool noise = which % 2 == 1;
    switch (which / 2) {
      case 0: estep(in, noise); break;
      case 1: mstep_eev(in, noise); break;
      case 2: mstep_vev(in, noise); break;
      case 3: em_eev(in, noise); break;
      default: em_vev(in, noise); break;
    }
  });
}
