// Timing of the mixture routines: E-step, M-step and one EM iteration
// (maxi = 1) of every model, without noise, over a grid of n, p and G.
//
//   bench_mixture                       reduced grid (n 1e3, 1e5; p 2, 10; G 5)
//   bench_mixture --full                n 1e3..1e6, p 2, 5, 10, 20, G 2, 5, 10
//   bench_mixture --benchmark_filter=vvv
//   bench_mixture --full --benchmark_out=m.csv --benchmark_out_format=csv
//   Rscript bench/growth.R m.csv         growth exponents in n, p and G
//
// Every call gets fresh inputs: what a routine overwrites and reads (z, x,
// factored covariances, mu) is restored before the next call, outside the
// timed region. The E-steps get the weighted parameters of the starting z;
// the variance and conditioning bounds are 0 (no test fails), vev runs up to
// 100 inner passes, and the EM routines one iteration with tol = 0.
#include "common.h"

namespace zb = zor_bench;

namespace {

using zb::Shape;

void register_shape(const Shape& s) {
  calls::Inputs in;     // bounds 0
  calls::Inputs once;   // one EM iteration
  once.maxi = {1, 100};
  once.tol = {0.0, 1e-8};
  calls::Inputs passes;  // vev M-step: up to 100 inner passes to 1e-8
  passes.tol = {1e-8};
  const int svd = zb::svd_workspace(s.p);
  const auto n = s.n, p = s.p, G = s.G;
  zb::add("esei_", s, "estep", in, [=](const Shape&) { return calls::esei(n, p, G); });
  zb::add("msei_", s, "mstep", in, [=](const Shape&) { return calls::msei(n, p, G); });
  zb::add("meei_", s, "em1", once, [=](const Shape&) { return calls::meei(n, p, G); });
  zb::add("esvi_", s, "estep", in, [=](const Shape&) { return calls::esvi(n, p, G); });
  zb::add("msvi_", s, "mstep", in, [=](const Shape&) { return calls::msvi(n, p, G); });
  zb::add("mevi_", s, "em1", once, [=](const Shape&) { return calls::mevi(n, p, G); });
  zb::add("eseee_", s, "estep", in, [=](const Shape&) { return calls::eseee(n, p, G); });
  zb::add("mseee_", s, "mstep", in, [=](const Shape&) { return calls::mseee(n, p, G); });
  zb::add("meeee_", s, "em1", once, [=](const Shape&) { return calls::meeee(n, p, G); });
  zb::add("esvvv_", s, "estep", in, [=](const Shape&) { return calls::esvvv(n, p, G); });
  zb::add("msvvv_", s, "mstep", in, [=](const Shape&) { return calls::msvvv(n, p, G); });
  zb::add("mevvv_", s, "em1", once, [=](const Shape&) { return calls::mevvv(n, p, G); });
  zb::add("esxev_", s, "estep", in, [=](const Shape&) { return calls::esxev(n, p, G, svd); });
  zb::add("mseev_", s, "mstep", in, [=](const Shape&) { return calls::mseev(n, p, G, svd); });
  zb::add("meeev_", s, "em1", once, [=](const Shape&) { return calls::meeev(n, p, G, svd); });
  zb::add("msvev_", s, "mstep", passes, [=](const Shape&) { return calls::msvev(n, p, G, svd); });
  zb::add("mevev_", s, "em1", once, [=](const Shape&) { return calls::mevev(n, p, G, svd); });
}

}  // namespace

int main(int argc, char** argv) {
  const bool full = zb::full_grid(&argc, argv);
  const auto shapes = full ? zb::grid({1000, 10000, 100000, 1000000}, {2, 5, 10, 20}, {2, 5, 10})
                           : zb::grid({1000, 100000}, {2, 10}, {5});
  for (const auto& s : shapes) register_shape(s);
  return zb::run(argc, argv);
}
