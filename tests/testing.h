// Small helpers shared by the GoogleTest programs: deterministic data and
// the machine constants the library reads from the host.
#ifndef ZOR_TESTS_TESTING_H
#define ZOR_TESTS_TESTING_H

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "support/problem.h"

namespace zor_test {

constexpr double kBig = DBL_MAX;
constexpr double kTiny = DBL_MIN;

// A small deterministic generator (splitmix64) so tests do not depend on the
// standard library's distribution implementations.
using Random = calls::Random;

// Column-major n-by-p data: observation i from cluster i % centres.size(),
// centre plus spread * standard normal noise.
inline std::vector<double> clustered_data(int n, int p, const std::vector<std::vector<double>>& centres,
                                          double spread, std::uint64_t seed) {
  Random rng(seed);
  std::vector<double> x(static_cast<size_t>(n) * p);
  for (int i = 0; i < n; ++i) {
    const auto& c = centres[i % centres.size()];
    for (int j = 0; j < p; ++j) x[i + static_cast<size_t>(j) * n] = c[j] + spread * rng.normal();
  }
  return x;
}

}  // namespace zor_test

#endif
