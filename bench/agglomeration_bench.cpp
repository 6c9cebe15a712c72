// Timing of the agglomeration routines: the whole hierarchy from singletons
// (ng = n, ns = n - 1) on clustered data (5 components), over n and p.
//
//   bench_agglomeration                 reduced grid (n 500, 1000; p 5)
//   bench_agglomeration --full          n 500, 1000, 2000, 4000; p 2, 5, 10, 20;
//                                       and n 8000, 16000 at p 5
//
// hceee_ only where n^3 p^2 stays within a budget (see within_budget), so
// never at n 8000 and 16000; hcefv_ and hcvfv_ (a decomposition per trial
// pair, about 15 s at n 4000) up to n 8000.
//
// x, ic, d and the shape vector are work space or results of these routines;
// they are restored outside the timed region before every call.
#include <cmath>

#include "common.h"

namespace zb = zor_bench;

namespace {

using zb::Shape;

constexpr int kComponents = 5;

// efv and vfv: shape values p, p-1, ..., 1 scaled to determinant 1.
std::vector<double> fixed_shape(int p) {
  std::vector<double> a(p);
  double log_det = 0;
  for (int j = 0; j < p; ++j) log_det += std::log(a[j] = p - j);
  for (auto& v : a) v /= std::exp(log_det / p);
  return a;
}

// hceee_ evaluates every pair afresh at every stage, with a p-by-p factor
// update each: about n^3 p^2 / 6 flops for the whole tree (40 s at n = 1000,
// p = 5 here). It is timed only up to a budget of that measure.
bool within_budget(const Shape& s, double budget) { return std::pow(s.n, 3) * s.p * s.p <= budget; }

// The routines registered for one shape: hceee_ within the budget, the
// fixed-shape pair up to n_fixed_shape observations.
void register_shape(const Shape& s, double eee_budget, int n_fixed_shape = 1 << 30) {
  calls::Inputs in;
  in.ic = calls::singletons(s.n);
  in.shape = fixed_shape(s.p);
  const int n = s.n, p = s.p;
  // m < p rows of a factor may ask for more than the p-by-p optimum.
  const int svd = zb::svd_workspace(p, "N", p) + 64 * p;
  zb::add("hcei_", s, "hierarchy", in, [=](const Shape&) { return calls::hcei(n, p, n, n - 1); }, kComponents);
  zb::add("hcvi_", s, "hierarchy", in, [=](const Shape&) { return calls::hcvi(n, p, n, n - 1); }, kComponents);
  if (within_budget(s, eee_budget))
    zb::add("hceee_", s, "hierarchy", in, [=](const Shape&) { return calls::hceee(n, p, n, n - 1); }, kComponents);
  zb::add("hcvvv_", s, "hierarchy", in, [=](const Shape&) { return calls::hcvvv(n, p, n, n - 1); }, kComponents);
  if (n > n_fixed_shape) return;
  zb::add("hcefv_", s, "hierarchy", in, [=](const Shape&) { return calls::hcefv(n, p, n, n - 1, svd); }, kComponents);
  zb::add("hcvfv_", s, "hierarchy", in, [=](const Shape&) { return calls::hcvfv(n, p, n, n - 1, svd); }, kComponents);
}

}  // namespace

int main(int argc, char** argv) {
  const bool full = zb::full_grid(&argc, argv);
  const auto shapes = full ? zb::grid({500, 1000, 2000, 4000}, {2, 5, 10, 20}, {0})
                           : zb::grid({500, 1000}, {5}, {0});
  const double eee_budget = full ? 1000.0 * 1000 * 1000 * 25 : 500.0 * 500 * 500 * 25;
  for (const auto& s : shapes) register_shape(s, eee_budget);
  // The large sizes, at p = 5: the routines whose whole tree stays within minutes.
  if (full)
    for (const auto& s : zb::grid({8000, 16000}, {5}, {0})) register_shape(s, 0.0, 8000);
  return zb::run(argc, argv);
}
