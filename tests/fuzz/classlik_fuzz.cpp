// Fuzz target: classification log-likelihoods along a merge sequence. Both
// the initial partition and the merge sequence have any content (labels out
// of range or merged away, a label merged with itself, any ng and ns);
// arrays have the documented sizes for the given ns.
#include "fuzz.h"

using zor_fuzz::Array;
using zor_fuzz::Input;

namespace {

// Stages of a merge sequence: usually a valid one (two different labels
// still present; the first keeps its label), sometimes arbitrary labels.
void merges(Input& in, Array<int>& ij, int ns, int ng) {
  const bool arbitrary = in.byte() % 4 == 0;
  Array<int> alive(ng > 0 ? ng : 0);
  int count = ng > 0 ? ng : 0;
  for (int k = 0; k < count; ++k) alive[k] = k + 1;
  for (int s = 0; s < ns; ++s) {
    if (arbitrary || count < 2) {
      ij[2 * s] = in.label(1, ng + 1);
      ij[2 * s + 1] = in.label(1, ng + 1);
      continue;
    }
    const int a = in.count(0, count - 1);
    int b = in.count(0, count - 2);
    if (b >= a) ++b;
    ij[2 * s] = alive[a];
    ij[2 * s + 1] = alive[b];
    alive[b] = alive[count - 1];  // label ij(2,s) is gone
    --count;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zor_fuzz::twice(data, size, [](Input& in) {
    const int which = in.byte() % 6;
    int n = in.count(0, 14), p = in.count(1, 4);
    Array<int> ic(n);
    int ng = zor_fuzz::partition(in, ic, n);
    int ns = in.byte() % 4 == 0 ? in.count(-1, ng + 1) : in.count(0, ng > 1 ? ng - 1 : 0);
    const int stages = ns > 0 ? ns : 0;
    Array<int> ij(2 * static_cast<std::ptrdiff_t>(stages)), nsize(stages);
    merges(in, ij, stages, ng);
    const int cols = p > 2 ? p : 2;
    const std::ptrdiff_t pp = static_cast<std::ptrdiff_t>(p) * p;
    Array<double> x(static_cast<std::ptrdiff_t>(n) * cols), v(p, zor_fuzz::work),
      u(pp, zor_fuzz::work), loglik(stages + 1);
    in.fill_data(x, n, cols);
    double alpha = in.real();
    switch (which) {
      case 0: likei_(ij.data(), &ns, x.data(), &n, &p, ic.data(), &ng, v.data(), nsize.data(), loglik.data()); break;
      case 1: likvi_(ij.data(), &ns, x.data(), &n, &p, ic.data(), &ng, &alpha, v.data(), nsize.data(), loglik.data()); break;
      case 2: likeee_(ij.data(), &ns, x.data(), &n, &p, ic.data(), &ng, v.data(), u.data(), nsize.data(), loglik.data()); break;
      case 3: likvvv_(ij.data(), &ns, x.data(), &n, &p, ic.data(), &ng, &alpha, v.data(), u.data(), nsize.data(), loglik.data()); break;
      default: {
        // At least LAPACK's minimum for dgesvd with all vectors of an m by p
        // factor, m <= p; or a length below 1, which the routines reject.
        int lwork = in.byte() % 8 == 0 ? in.count(-1, 0) : in.count(5 * p, 5 * p + 6);
        int info = -99;
        Array<double> shape(p), work(lwork, zor_fuzz::work), us(pp, zor_fuzz::work),
            su(pp, zor_fuzz::work), svt(pp, zor_fuzz::work);
        if (in.flag())
          in.fill(shape);
        else
          for (int j = 0; j < p; ++j) shape[j] = 1.0 + (in.byte() % 8) / 4.0;
        if (which == 4)
          likefv_(ij.data(), &ns, x.data(), &n, &p, ic.data(), &ng, shape.data(), &lwork, work.data(), v.data(), us.data(), u.data(), su.data(), svt.data(), nsize.data(), loglik.data(), &info);
        else
          likvfv_(ij.data(), &ns, x.data(), &n, &p, ic.data(), &ng, &alpha, shape.data(), &lwork, work.data(), v.data(), us.data(), u.data(), su.data(), svt.data(), nsize.data(), loglik.data(), &info);
        zor_fuzz::keep(lwork, info);
      }
    }
  });
}
