// Fuzz target: classification log-likelihoods along a merge sequence. Both
// the initial partition and the merge sequence have any content (labels out
// of range or merged away, a label merged with itself, any ng and ns);
// arrays have the documented sizes for the given ns; p = 0 is rejected.
#include "fuzz.h"

using namespace zor_fuzz;

namespace {

template <class Make>
Bytes along_merges(Input& in, Make make) {
  const int n = in.count(0, 14), p = in.count(0, 4);
  std::vector<int> ic;
  const int ng = partition(in, ic, n);
  const int ns = stages(in, ng, 0);
  auto c = make(n, p, ng, ns);
  c.ic.assign(ic);
  c.ij.assign(merges(in, ns, ng));
  return exercise(in, c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return twice(data, size, [](Input& in) {
    switch (in.byte() % 6) {
      case 0: return along_merges(in, [](int n, int p, int ng, int ns) { return calls::likei(n, p, ng, ns); });
      case 1: return along_merges(in, [](int n, int p, int ng, int ns) { return calls::likvi(n, p, ng, ns); });
      case 2: return along_merges(in, [](int n, int p, int ng, int ns) { return calls::likeee(n, p, ng, ns); });
      case 3: return along_merges(in, [](int n, int p, int ng, int ns) { return calls::likvvv(n, p, ng, ns); });
      case 4:
        return along_merges(in, [&](int n, int p, int ng, int ns) {
          return calls::likefv(n, p, ng, ns, workspace(in, p, true));
        });
      default:
        return along_merges(in, [&](int n, int p, int ng, int ns) {
          return calls::likvfv(n, p, ng, ns, workspace(in, p, true));
        });
    }
  });
}
