// Small helpers shared by the GoogleTest programs: deterministic data and
// the machine constants the library reads from the host.
#ifndef ZOR_TESTS_TESTING_H
#define ZOR_TESTS_TESTING_H

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

namespace zor_test {

constexpr double kBig = DBL_MAX;
constexpr double kTiny = DBL_MIN;

// A small deterministic generator (splitmix64) so tests do not depend on the
// standard library's distribution implementations.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double uniform() { return (next() >> 11) * (1.0 / 9007199254740992.0); }
  double normal() {  // Box-Muller
    const double u1 = uniform() + 1e-300;
    const double u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }

 private:
  std::uint64_t state_;
};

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
