// One EM iteration (maxi = 1, up to 100 inner passes to 1e-8) of the
// principal-axes models eve, vee, vve, evv against vev and vvv in the same
// run, at n = 10^5, p = 2, 5, 10, 20, G = 5, on separated clusters and on
// the same clusters drawn together (their centres at a fifth of the
// distance: overlapping).
//
//   bench_axes [--benchmark_filter=...] [--benchmark_repetitions=5]
#include "common.h"

namespace zb = zor_bench;

namespace {

enum class Layout { separated, overlapping };

// The clustered problem of tests/support/problem.h, its rows moved towards
// the origin by 4/5 of their group's mean for the overlapping layout (z
// stays: 0.7 on the own group).
const calls::Problem& layout_problem(int n, int p, int G, Layout layout) {
  static std::unique_ptr<calls::Problem> last;
  static int last_key[4] = {-1, -1, -1, -1};
  const int key[4] = {n, p, G, int(layout)};
  if (!last || !std::equal(key, key + 4, last_key)) {
    last = std::make_unique<calls::Problem>(
        calls::make_problem(n, p, G, calls::Data::clustered, 20261222));
    if (layout == Layout::overlapping)
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < p; ++j)
          last->x[i + calls::Index(j) * n] -= 0.8 * last->mu[j + calls::Index(i % G) * p];
    std::copy(key, key + 4, last_key);
  }
  return *last;
}

template <class Make>
void add(const char* routine, int n, int p, int G, Layout layout, Make make) {
  const std::string name = std::string(routine) + "/em1/" +
                           (layout == Layout::separated ? "separated" : "overlapping") +
                           "/n:" + std::to_string(n) + "/p:" + std::to_string(p) +
                           "/G:" + std::to_string(G);
  benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
    calls::Inputs in;
    in.maxi = {1, 100};
    in.tol = {0.0, 1e-8};
    in.problem = &layout_problem(n, p, G, layout);
    auto c = make();
    calls::fill(c, in);
    const auto pristine = zb::entry_values(c);
    for (auto _ : state) {
      state.PauseTiming();
      zb::restore(c, pristine);
      state.ResumeTiming();
      c.run();
      benchmark::ClobberMemory();
    }
    state.counters["p"] = p;
  })->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  const int n = 100000, G = 5;
  for (Layout layout : {Layout::separated, Layout::overlapping})
    for (int p : {2, 5, 10, 20}) {
      const int svd = zb::svd_workspace(p);
      add("mevev_", n, p, G, layout, [=] { return calls::mevev(n, p, G, svd); });
      add("mevvv_", n, p, G, layout, [=] { return calls::mevvv(n, p, G); });
      add("meeve_", n, p, G, layout, [=] { return calls::meeve(n, p, G); });
      add("mevee_", n, p, G, layout, [=] { return calls::mevee(n, p, G); });
      add("mevve_", n, p, G, layout, [=] { return calls::mevve(n, p, G); });
      add("meevv_", n, p, G, layout, [=] { return calls::meevv(n, p, G); });
    }
  return zb::run(argc, argv);
}
