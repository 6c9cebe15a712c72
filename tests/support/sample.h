// The data of a test case: n observations on p variables, column-major, kept
// apart from the arrays a routine overwrites so that expected values are
// computed from what the routine was given.
#ifndef ZOR_TESTS_SUPPORT_SAMPLE_H
#define ZOR_TESTS_SUPPORT_SAMPLE_H

#include <cstddef>
#include <vector>

namespace calls {

struct Sample {
  int n = 0;
  int p = 0;
  std::vector<double> x;  // n by p
  double at(int i, int j) const { return x[i + static_cast<std::ptrdiff_t>(j) * n]; }
};

}  // namespace calls

#endif
