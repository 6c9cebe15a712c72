// Fuzz target: the eee agglomeration (hceee_) and the classification
// log-likelihoods along a merge sequence. Initial partitions and merge
// sequences of any content (labels out of range, repeated, merged away
// before), any ng and ns; arrays of the documented sizes for the given n, p,
// ng and ns.
#include "fuzz.h"

using zor_fuzz::Array;
using zor_fuzz::Input;

namespace {

void eee(Input& in) {
  int n = in.count(0, 10), p = in.count(0, 5);
  Array<int> ic(n);
  int ng = zor_fuzz::partition(in, ic, n);
  int ns = in.byte() % 4 == 0 ? in.count(-1, ng + 1) : in.count(1, ng > 2 ? ng - 1 : 1);
  const int cols = p > 2 ? p : 2;
  const std::ptrdiff_t pp = static_cast<std::ptrdiff_t>(p) * p;
  Array<double> x(static_cast<std::ptrdiff_t>(n) * cols), v(cols), s(pp > 2 ? pp : 2), ut(pp),
      u(pp);
  Array<int> io(ns), jo(ns);
  in.fill_data(x, n, cols);
  hceee_(x.data(), &n, &p, ic.data(), &ng, &ns, io.data(), jo.data(), v.data(), s.data(),
         ut.data(), u.data());
}

// A merge sequence: usually valid for ng groups (random pairs of labels not
// yet merged away, either order), sometimes arbitrary labels.
void sequence(Input& in, Array<int>& ij, int ns, int ng) {
  if (in.byte() % 4 == 0) {
    for (int k = 0; k < 2 * ns; ++k) ij[k] = in.label(1, ng > 1 ? ng : 1);
    return;
  }
  Array<int> alive(ng > 0 ? ng : 0);
  int live = ng;
  for (int k = 0; k < ng; ++k) alive[k] = k + 1;
  for (int s = 0; s < ns; ++s) {
    if (live < 2) {
      ij[2 * s] = ij[2 * s + 1] = 1;
      continue;
    }
    const int a = in.count(0, live - 1);
    int b = in.count(0, live - 2);
    if (b >= a) ++b;
    ij[2 * s] = alive[a];
    ij[2 * s + 1] = alive[b];
    alive[b] = alive[live - 1];
    --live;
  }
}

void likelihood(Input& in, int model) {
  int n = in.count(0, 10), p = in.count(0, 4);
  Array<int> ic(n);
  int ng = zor_fuzz::partition(in, ic, n);
  int ns = in.byte() % 4 == 0 ? in.count(-1, ng + 1) : in.count(0, ng > 1 ? ng - 1 : 0);
  Array<int> ij(2 * static_cast<std::ptrdiff_t>(ns > 0 ? ns : 0));
  sequence(in, ij, ns, ng);
  const int cols = p > 2 ? p : 2;
  const std::ptrdiff_t pp = static_cast<std::ptrdiff_t>(p) * p;
  Array<double> x(static_cast<std::ptrdiff_t>(n) * cols), v(p), u(pp), us(pp), su(pp), svt(pp),
      shape(p), loglik(ns + 1);
  Array<int> nsize(ns);
  in.fill_data(x, n, cols);
  in.fill(shape);
  double alpha = in.flag() ? in.real() : 0.5;
  // dgesvd with all singular vectors needs at most 5p for these problems
  // (min(m, n) <= p = n); a length below 1 is the library's own failure.
  int lwork = in.byte() % 8 == 0 ? in.count(-1, 0) : in.count(5 * p > 1 ? 5 * p : 1, 5 * p + 20);
  Array<double> work(lwork);
  int info = 0;
  switch (model) {
    case 0:
      likei_(ij.data(), &ns, x.data(), &n, &p, ic.data(), &ng, v.data(), nsize.data(),
             loglik.data());
      break;
    case 1:
      likvi_(ij.data(), &ns, x.data(), &n, &p, ic.data(), &ng, &alpha, v.data(), nsize.data(),
             loglik.data());
      break;
    case 2:
      likeee_(ij.data(), &ns, x.data(), &n, &p, ic.data(), &ng, v.data(), u.data(), nsize.data(),
              loglik.data());
      break;
    case 3:
      likvvv_(ij.data(), &ns, x.data(), &n, &p, ic.data(), &ng, &alpha, v.data(), u.data(),
              nsize.data(), loglik.data());
      break;
    case 4:
      likefv_(ij.data(), &ns, x.data(), &n, &p, ic.data(), &ng, shape.data(), &lwork, work.data(),
              v.data(), us.data(), u.data(), su.data(), svt.data(), nsize.data(), loglik.data(),
              &info);
      break;
    default:
      likvfv_(ij.data(), &ns, x.data(), &n, &p, ic.data(), &ng, &alpha, shape.data(), &lwork,
              work.data(), v.data(), us.data(), u.data(), su.data(), svt.data(), nsize.data(),
              loglik.data(), &info);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const int which = in.byte() % 7;
  if (which == 0)
    eee(in);
  else
    likelihood(in, which - 1);
  return 0;
}
