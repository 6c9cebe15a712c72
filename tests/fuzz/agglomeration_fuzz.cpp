// Fuzz target: hierarchical agglomeration. Initial partitions of any
// content (labels out of range, not numbered by first appearance, an ng that
// does not match), any ng, ns and nd; arrays of the documented sizes for the
// given ng, ns and nd.
#include "fuzz.h"

using namespace zor_fuzz;

namespace {

// The call object for one agglomeration routine and its initial partition.
template <class Make>
Bytes agglomerate(Input& in, int least_p, int table_extra, Make make) {
  const int n = in.count(0, 14);  // enough groups for long member chains
  const int p = in.count(least_p, 4);
  std::vector<int> ic;
  const int ng = partition(in, ic, n);
  const int ns = stages(in, ng);
  const std::ptrdiff_t table = static_cast<std::ptrdiff_t>(ng) * (ng - 1) / 2 + table_extra * ng;
  auto c = make(n, p, ng, ns, table_length(in, table > 3 * ns ? table : 3 * ns));
  c.ic.assign(ic);
  return exercise(in, c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return twice(data, size, [](Input& in) {
    switch (in.byte() % 7) {
      case 0:
        return agglomerate(in, 1, 0, [](int n, int p, int ng, int ns, int nd) { return calls::hcei(n, p, ng, ns, nd); });
      case 1:
        return agglomerate(in, 1, 0, [](int n, int p, int ng, int ns, int nd) { return calls::hcvi(n, p, ng, ns, nd); });
      case 2:
        return agglomerate(in, 1, 0, [](int n, int p, int ng, int ns, int nd) { return calls::hcvvv(n, p, ng, ns, nd); });
      case 3:  // efv and vfv: the table also holds one term per group
        return agglomerate(in, 1, 1, [&](int n, int p, int ng, int ns, int nd) {
          return calls::hcefv(n, p, ng, ns, workspace(in, p, true), nd);
        });
      case 4:
        return agglomerate(in, 1, 1, [&](int n, int p, int ng, int ns, int nd) {
          return calls::hcvfv(n, p, ng, ns, workspace(in, p, true), nd);
        });
      case 5:  // no nd; p = 0 is rejected with the marker
        return agglomerate(in, 0, 0, [](int n, int p, int ng, int ns, int) { return calls::hceee(n, p, ng, ns); });
      default:
        // The term of one group as hcvvv_ computes it, with the records as an
        // earlier hcvvv_ leaves them.
        return exercise(in, calls::vvvtij(in.count(-1, 12), in.count(1, 5)));
    }
  });
}
