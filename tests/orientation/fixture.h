// Data and weights shared by the eev/vev M-step and EM tests.
#ifndef ZOR_TESTS_ORIENTATION_FIXTURE_H
#define ZOR_TESTS_ORIENTATION_FIXTURE_H

#include <cmath>
#include <vector>

#include "orientation/reference.h"
#include "testing.h"

namespace orientation_test {

using ref::Vec;

// n observations on p variables from G elongated clusters of different
// sizes and orientations, and soft weights z (n by G, or n by G+1 with a
// noise column) that favour the true cluster.
struct Data {
  int n, p, G;
  bool noise;
  Vec x, z;
  double Vinv = 0.002;
};

inline Data make_data(int n, int p, int G, bool noise, unsigned seed = 5) {
  Data d{n, p, G, noise, Vec(static_cast<size_t>(n) * p), Vec(static_cast<size_t>(n) * (G + 1), 0.0)};
  zor_test::Random rng(seed);
  for (int i = 0; i < n; ++i) {
    const int k = i % G;
    const double size = 1.0 + 1.5 * k;
    const double angle = 0.7 * k + 0.3;
    for (int j = 0; j < p; ++j) {
      // Axis lengths 3, 1, 0.5, ... rotated in the (0, 1) plane.
      const double spread = size * (j == 0 ? 3.0 : j == 1 ? 1.0 : 0.5);
      d.x[i + static_cast<size_t>(j) * n] = spread * rng.normal() + 6.0 * k * (j == 0);
    }
    if (p >= 2) {
      double& a = d.x[i];
      double& b = d.x[i + static_cast<size_t>(n)];
      const double u = a, v = b;
      a = std::cos(angle) * u - std::sin(angle) * v;
      b = std::sin(angle) * u + std::cos(angle) * v;
    }
    double total = 0.0;
    for (int c = 0; c < G; ++c) {
      const double w = (c == k ? 0.8 : 0.2 / G) + 0.1 * rng.uniform();
      d.z[i + static_cast<size_t>(c) * n] = w;
      total += w;
    }
    if (noise) {
      const double w = 0.05 + 0.05 * rng.uniform();
      d.z[i + static_cast<size_t>(G) * n] = w;
      total += w;
    }
    for (int c = 0; c <= G; ++c) d.z[i + static_cast<size_t>(c) * n] /= total;
  }
  if (!noise) d.z.resize(static_cast<size_t>(n) * G);
  return d;
}

inline double column_sum(const Vec& z, int n, int k) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += z[i + static_cast<size_t>(k) * n];
  return s;
}

}  // namespace orientation_test

#endif
