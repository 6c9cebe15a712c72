// Fuzz target: triangular-factor helpers, packed pair tables, centring and
// the data-region volume.
#include "fuzz.h"

using zor_fuzz::Array;
using zor_fuzz::Input;

namespace {

void determinants(Input& in) {
  int n = in.count(0, 6);
  Array<double> R(static_cast<std::ptrdiff_t>(n) * n);
  in.fill(R);
  double s = in.real();
  zor_fuzz::store_big();
  zor_fuzz::keep(det2zr_(&n, R.data(), &s), detzr2_(&n, R.data()));
}

void range(Input& in) {
  int n = in.count(0, 8);
  int inc = in.count(-3, 4);
  // v(1) is read for every n; the elements 1 + k inc for k < n, and for a
  // negative increment the reference convention does not apply: drnge_
  // indexes forward, so only nonnegative increments have a defined extent.
  if (inc < 0) inc = -inc;
  const std::ptrdiff_t length = n > 1 ? 1 + static_cast<std::ptrdiff_t>(n - 1) * inc : 1;
  Array<double> v(length);
  in.fill(v);
  double lo = 0.0, hi = 0.0;
  drnge_(&n, v.data(), &inc, &lo, &hi);
  zor_fuzz::keep(lo, hi);
}

void row_update(Input& in) {
  int m = in.count(0, 6);
  int l = in.count(1, 9);
  const int rows = (l - 1 < m ? l - 1 : m);
  int ldr = in.count(rows > 1 ? rows : 1, 8);
  Array<double> v(m);
  Array<double> R(m > 0 ? static_cast<std::ptrdiff_t>(ldr) * (m - 1) + (rows > 0 ? rows : 1) : 0);
  in.fill(v);
  in.fill(R);
  zorrup_(&l, &m, v.data(), R.data(), &ldr);
}

void pair_moves(Input& in) {
  int j = in.count(2, 9);
  int i = in.count(1, j - 1);
  const int objects = in.count(j, 10);
  Array<double> d(static_cast<std::ptrdiff_t>(objects) * (objects - 1) / 2);
  in.fill(d);
  if (in.flag())
    zorswp_(&i, &j, d.data());
  else
    zorcpy_(&i, &j, d.data());
}

void centring(Input& in) {
  int n = in.count(0, 8);
  int p = in.count(1, 5);
  Array<double> x(static_cast<std::ptrdiff_t>(n) * p);
  in.fill_data(x, n, p);
  Array<double> xbar(p);
  double ss = 0.0;
  zortrw_(x.data(), &n, &p, xbar.data(), &ss);
  zor_fuzz::keep(ss);
}

void volume(Input& in) {
  int n = in.count(0, 10);
  int p = in.count(1, 5);
  Array<double> x(static_cast<std::ptrdiff_t>(n) * p);
  in.fill_data(x, n, p);
  const int least = 1 + 6 * p + 2 * p * p;
  int lwork = in.count(n > least ? n : least, (n > least ? n : least) + 8);
  int liwork = in.count(6 * p > 3 + 5 * p ? 6 * p : 3 + 5 * p, 8 * p + 3);
  Array<double> v(p), A(static_cast<std::ptrdiff_t>(p) * p),
      S(static_cast<std::ptrdiff_t>(p) * p, zor_fuzz::work), w(lwork, zor_fuzz::work);
  Array<int> iwork(liwork, zor_fuzz::work);
  int info = 0;
  zorvol_(x.data(), &n, &p, v.data(), A.data(), S.data(), w.data(), &lwork, iwork.data(), &liwork,
          &info);
  zor_fuzz::keep(lwork, liwork, info);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zor_fuzz::twice(data, size, [](Input& in) {
    switch (in.byte() % 6) {
      case 0: determinants(in); break;
      case 1: range(in); break;
      case 2: row_update(in); break;
      case 3: pair_moves(in); break;
      case 4: centring(in); break;
      default: volume(in); break;
    }
  });
}
