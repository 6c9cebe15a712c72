// Fuzz target: hierarchical agglomeration. Initial partitions of any
// content (labels out of range, not numbered by first appearance, an ng that
// does not match), any ng, ns and nd; arrays of the documented sizes for the
// given ng, ns and nd.
#include "fuzz.h"

using zor_fuzz::Array;
using zor_fuzz::Input;

namespace {

struct Call {
  int n, p, ng, ns, nd;
};

// ic must already hold exactly c.n entries.
void sizes(Input& in, Call& c, Array<int>& ic) {
  c.ng = zor_fuzz::partition(in, ic, c.n);
  c.ns = in.byte() % 4 == 0 ? in.count(-1, c.ng + 1) : in.count(1, c.ng > 2 ? c.ng - 1 : 1);
  const std::ptrdiff_t table = static_cast<std::ptrdiff_t>(c.ng) * (c.ng - 1) / 2;
  const std::ptrdiff_t record = 3 * static_cast<std::ptrdiff_t>(c.ns);
  c.nd = zor_fuzz::table_length(in, table > record ? table : record);
}

Call dimensions(Input& in) {
  Call c{};
  c.n = in.count(0, 14);  // enough groups for long member chains
  c.p = in.count(1, 4);
  return c;
}

void spherical(Input& in, bool vi) {
  Call c = dimensions(in);
  Array<int> ic(c.n);
  sizes(in, c, ic);
  Array<double> x(static_cast<std::ptrdiff_t>(c.n) * (c.p > 2 ? c.p : 2)),
      v(c.p, zor_fuzz::work), d(c.nd);
  in.fill_data(x, c.n, c.p > 2 ? c.p : 2);
  if (vi) {
    double alpha = in.real();
    hcvi_(x.data(), &c.n, &c.p, ic.data(), &c.ng, &c.ns, &alpha, v.data(), &c.nd, d.data());
    zor_fuzz::keep(alpha);
  } else {
    hcei_(x.data(), &c.n, &c.p, ic.data(), &c.ng, &c.ns, v.data(), &c.nd, d.data());
  }
}

void unrestricted(Input& in) {
  Call c = dimensions(in);
  Array<int> ic(c.n);
  sizes(in, c, ic);
  const std::ptrdiff_t pp = static_cast<std::ptrdiff_t>(c.p) * c.p;
  Array<double> x(static_cast<std::ptrdiff_t>(c.n) * (c.p + 1)), v(c.p, zor_fuzz::work),
      ut(pp, zor_fuzz::work), uw(pp, zor_fuzz::work), uc(pp, zor_fuzz::work), d(c.nd);
  in.fill_data(x, c.n, c.p + 1);
  double alpha = in.real(), beta = in.flag() ? in.real() : 1.0;
  hcvvv_(x.data(), &c.n, &c.p, ic.data(), &c.ng, &c.ns, &alpha, &beta, v.data(), ut.data(),
         uw.data(), uc.data(), &c.nd, d.data());
}

// The term of one group, as hcvvv_ computes it, with the records as an
// earlier hcvvv_ leaves them (BIG, then beta, alpha, log(alpha beta)).
void group_term(Input& in) {
  int l = in.count(-1, 12), p = in.count(1, 5);
  Array<double> r(static_cast<std::ptrdiff_t>(p) * p);
  in.fill(r);
  double s = in.real(), w = in.real();
  zor_fuzz::store_big();
  vvvzor_.beta = in.real();
  vvvzor_.alpha = in.real();
  vvvzor_.log_alpha_beta = std::log(vvvzor_.alpha * vvvzor_.beta);
  zor_fuzz::keep(vvvtij_(&l, &p, r.data(), &s, &w));
}

// efv and vfv: the table also holds one term per group, nd >= ng(ng+1)/2.
void fixed_shape(Input& in, bool vfv) {
  Call c = dimensions(in);
  Array<int> ic(c.n);
  sizes(in, c, ic);
  const std::ptrdiff_t terms = static_cast<std::ptrdiff_t>(c.ng) * (c.ng + 1) / 2;
  if (c.nd < terms && in.byte() % 8 != 0) c.nd = static_cast<int>(terms);
  const std::ptrdiff_t pp = static_cast<std::ptrdiff_t>(c.p) * c.p;
  // At least LAPACK's minimum for dgesvd of an m by p factor, m <= p, or a
  // length below 1, which the routines reject themselves; lengths in between
  // are documented as the caller's error, reported by LAPACK (xerbla).
  int lwork = in.byte() % 8 == 0 ? in.count(-1, 0) : in.count(5 * c.p, 5 * c.p + 6);
  Array<double> x(static_cast<std::ptrdiff_t>(c.n) * (c.p > 2 ? c.p : 2)), shape(c.p),
      v(c.p, zor_fuzz::work), work(lwork, zor_fuzz::work), us(pp, zor_fuzz::work),
      ut(pp, zor_fuzz::work), uw(pp, zor_fuzz::work), uc(pp, zor_fuzz::work), d(c.nd);
  in.fill_data(x, c.n, c.p > 2 ? c.p : 2);
  if (in.flag())
    in.fill(shape);
  else
    for (int j = 0; j < c.p; ++j) shape[j] = 1.0 + (in.byte() % 8) / 4.0;
  int nd = c.nd;
  if (vfv) {
    double alpha = in.real();
    hcvfv_(x.data(), &c.n, &c.p, ic.data(), &c.ng, &c.ns, &lwork, &alpha, shape.data(), v.data(),
           work.data(), us.data(), ut.data(), uw.data(), uc.data(), &nd, d.data());
  } else {
    hcefv_(x.data(), &c.n, &c.p, ic.data(), &c.ng, &c.ns, &lwork, shape.data(), v.data(),
           work.data(), us.data(), ut.data(), uw.data(), uc.data(), &nd, d.data());
  }
}

void common(Input& in) {
  Call c = dimensions(in);
  Array<int> ic(c.n);
  sizes(in, c, ic);
  const int stages = c.ns > 0 ? c.ns : 0;
  const int cols = c.p > 2 ? c.p : 2;
  const std::ptrdiff_t pp = static_cast<std::ptrdiff_t>(c.p) * c.p;
  Array<double> x(static_cast<std::ptrdiff_t>(c.n) * cols), v(cols), s(pp > 2 ? pp : 2),
      ut(pp, zor_fuzz::work), u(pp, zor_fuzz::work);
  Array<int> io(stages), jo(stages);
  in.fill_data(x, c.n, cols);
  hceee_(x.data(), &c.n, &c.p, ic.data(), &c.ng, &c.ns, io.data(), jo.data(), v.data(), s.data(),
         ut.data(), u.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zor_fuzz::twice(data, size, [](Input& in) {
    switch (in.byte() % 7) {
      case 0: spherical(in, false); break;
      case 1: spherical(in, true); break;
      case 2: unrestricted(in); break;
      case 3: group_term(in); break;
      case 4: fixed_shape(in, false); break;
      case 5: fixed_shape(in, true); break;
      default: common(in); break;
    }
  });
}
