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
  c.n = in.count(0, 10);
  c.p = in.count(1, 4);
  return c;
}

void spherical(Input& in, bool vi) {
  Call c = dimensions(in);
  Array<int> ic(c.n);
  sizes(in, c, ic);
  Array<double> x(static_cast<std::ptrdiff_t>(c.n) * (c.p > 2 ? c.p : 2)), v(c.p), d(c.nd);
  in.fill_data(x, c.n, c.p > 2 ? c.p : 2);
  if (vi) {
    double alpha = in.real();
    hcvi_(x.data(), &c.n, &c.p, ic.data(), &c.ng, &c.ns, &alpha, v.data(), &c.nd, d.data());
  } else {
    hcei_(x.data(), &c.n, &c.p, ic.data(), &c.ng, &c.ns, v.data(), &c.nd, d.data());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  switch (in.byte() % 2) {
    case 0: spherical(in, false); break;
    default: spherical(in, true); break;
  }
  return 0;
}
