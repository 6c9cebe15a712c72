// Reentrancy: every routine that touches neither zormch_ nor vvvzor_ keeps
// its state in its arguments, so calls on disjoint arrays from several
// threads at once must give, bit for bit, what one thread gives. Built with
// ThreadSanitizer (preset tsan), which also reports any data race inside the
// library (a hidden static, a shared scratch buffer).
//
// Each case runs one routine through its call object on fresh copies of
// fixed inputs and returns its results as bytes. The cases are first run
// alone, then all of them on every thread in a different order, many times
// over.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/calls.h"
#include "support/problem.h"

namespace {

using calls::Bytes;

struct Case {
  std::string name;
  std::function<Bytes()> run;
};

constexpr int N = 30, P = 3, G = 2;

// The call object as made, filled from the inputs afresh on every run.
template <class Call>
Case make(const char* name, Call c, calls::Inputs in) {
  return {name, [c, in] { return calls::filled_run(c, in); }};
}

std::vector<Case> cases() {
  using namespace calls;
  static const Problem m = make_problem(N, P, G, Data::clustered, 7);
  Inputs in;
  in.problem = &m;
  in.ic = singletons(N);
  in.ij = chain_merges(N - 1);
  in.alpha = 0.01;
  Inputs floor = in, regularise = in, bounds = in;
  floor.floor = 1e-10;
  regularise.eps = -1e-6;
  bounds.eps2 = {1e-12, 1e-12};
  return {
      make("zortrw_", zortrw(N, P), in),
      make("zorvol_", zorvol(N, P), in),
      make("zorrup_", zorrup(N, P, P), in),
      make("drnge_", drnge(N, 2), in),
      make("zorswp_", zorswp(3, 9), in),
      make("zorcpy_", zorcpy(3, 9), in),
      make("esei_", esei(N, P, G), floor),
      make("esvi_", esvi(N, P, G), floor),
      make("esnei_", esnei(N, P, G), floor),
      make("esnvi_", esnvi(N, P, -G), floor),
      make("msei_", msei(N, P, G), floor),
      make("msvi_", msvi(N, P, G), floor),
      make("msnei_", msnei(N, P, G), floor),
      make("msnvi_", msnvi(N, P, G), floor),
      make("meei_", meei(N, P, G), in),
      make("mevi_", mevi(N, P, G), in),
      make("menei_", menei(N, P, G), in),
      make("menvi_", menvi(N, P, -G), regularise),
      make("onexi_", onexi(N, P), in),
      make("onexxx_", onexxx(N, P), in),
      make("onexev_", onexev(N, P), in),
      make("eseee_", eseee(N, P, G), floor),
      make("esneee_", esneee(N, P, G), floor),
      make("esvvv_", esvvv(N, P, G), floor),
      make("esnvvv_", esnvvv(N, P, G), floor),
      make("mseee_", mseee(N, P, G), in),
      make("msneee_", msneee(N, P, G), regularise),
      make("msvvv_", msvvv(N, P, G), in),
      make("msnvvv_", msnvvv(N, P, G), in),
      make("meeee_", meeee(N, P, G), in),
      make("meneee_", meneee(N, P, G), in),
      make("mevvv_", mevvv(N, P, G), regularise),
      make("menvvv_", menvvv(N, P, G), in),
      make("esxev_", esxev(N, P, G), bounds),
      make("esnxev_", esnxev(N, P, G), bounds),
      make("mseev_", mseev(N, P, G), bounds),
      make("msneev_", msneev(N, P, G), bounds),
      make("msvev_", msvev(N, P, G), bounds),
      make("msnvev_", msnvev(N, P, G), bounds),
      make("meeev_", meeev(N, P, G), bounds),
      make("meneev_", meneev(N, P, G), bounds),
      make("mevev_", mevev(N, P, G), bounds),
      make("menvev_", menvev(N, P, G), bounds),
      make("eseei_", eseei(N, P, G), floor),
      make("esnvvi_", esnvvi(N, P, -G), floor),
      make("msvei_", msvei(N, P, G), floor),
      make("msnevi_", msnevi(N, P, G), in),
      make("meeei_", meeei(N, P, G), in),
      make("mevei_", mevei(N, P, G), in),
      make("menevi_", menevi(N, P, G), regularise),
      make("mevvi_", mevvi(N, P, -G), in),
      make("onexxi_", onexxi(N, P), in),
      // the log-space routines, one of each family and step, with and without noise
      make("lesei_", lesei(N, P, G), floor),
      make("lesnvi_", lesnvi(N, P, -G), floor),
      make("lmeei_", lmeei(N, P, G), in),
      make("lmenvi_", lmenvi(N, P, -G), regularise),
      make("leseee_", leseee(N, P, G), floor),
      make("lesnvvv_", lesnvvv(N, P, G), floor),
      make("lmeneee_", lmeneee(N, P, G), in),
      make("lmevvv_", lmevvv(N, P, G), regularise),
      make("lesxev_", lesxev(N, P, G), bounds),
      make("lesnxev_", lesnxev(N, P, G), bounds),
      make("lmeeev_", lmeeev(N, P, G), bounds),
      make("lmenvev_", lmenvev(N, P, G), bounds),
      make("leseei_", leseei(N, P, G), floor),
      make("lesnvvi_", lesnvvi(N, P, -G), floor),
      make("lmevei_", lmevei(N, P, G), in),
      make("lmenevi_", lmenevi(N, P, G), regularise),
      make("eseve_", eseve(N, P, G), floor),
      make("esnevv_", esnevv(N, P, -G), floor),
      make("mseve_", mseve(N, P, G), bounds),
      make("msvee_", msvee(N, P, G), bounds),
      make("msnvve_", msnvve(N, P, G), bounds),
      make("msevv_", msevv(N, P, G), bounds),
      make("mevve_", mevve(N, P, G), bounds),
      make("menevv_", menevv(N, P, -G), bounds),
      make("lesvve_", lesvve(N, P, G), floor),
      make("lmeeve_", lmeeve(N, P, G), bounds),
      make("lmenvee_", lmenvee(N, P, G), bounds),
      make("mspvvv_", mspvvv(N, P, G), in),
      make("mspnvev_", mspnvev(N, P, G), in),
      make("mspvei_", mspvei(N, P, -G), in),
      make("mepeee_", mepeee(N, P, G), in),
      make("mepnvvi_", mepnvvi(N, P, G), in),
      make("mepvev_", mepvev(N, P, G), in),
      make("hcei_", hcei(N, P, N, N - 1), in),
      make("hcvi_", hcvi(N, P, N, N - 1), in),
      make("hcefv_", hcefv(N, P, N, N - 1), in),
      make("hcvfv_", hcvfv(N, P, N, N - 1), in),
      make("likei_", likei(N, P, N, N - 1), in),
      make("likvi_", likvi(N, P, N, N - 1), in),
  };
}

// Every case on `threads` threads at once, rounds times over, each thread in
// its own order; returns the number of cases whose bits differed from the
// reference.
int concurrent_mismatches(const std::vector<Case>& list, const std::vector<Bytes>& reference,
                          const char* label) {
  const int threads = 8, rounds = 6;
  std::vector<int> mismatches(list.size() * threads, 0);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (int r = 0; r < rounds; ++r) {
        for (size_t i = 0; i < list.size(); ++i) {
          const size_t k = (i * (t + 1) + r) % list.size();  // a different order per thread
          if (list[k].run() != reference[k]) mismatches[k * threads + t]++;
        }
      }
    });
  }
  for (auto& th : pool) th.join();

  int failures = 0;
  for (size_t k = 0; k < list.size(); ++k) {
    int count = 0;
    for (int t = 0; t < threads; ++t) count += mismatches[k * threads + t];
    if (count) {
      std::printf("FAIL (%s): %s gave different bits on %d concurrent calls\n", label,
                  list[k].name.c_str(), count);
      ++failures;
    }
  }
  std::printf("%zu routines, %d threads x %d rounds, %s: %s\n", list.size(), threads, rounds,
              label, failures ? "MISMATCH" : "identical to the single-threaded results");
  return failures;
}

int repeat_mismatches(const std::vector<Case>& list, const std::vector<Bytes>& reference,
                      const char* label) {
  int failures = 0;
  for (size_t k = 0; k < list.size(); ++k) {
    if (list[k].run() != reference[k]) {
      std::printf("FAIL (%s): %s differs from the single-threaded call\n", label,
                  list[k].name.c_str());
      ++failures;
    }
  }
  return failures;
}

}  // namespace

// The references come from calls without threads of their own; then the
// same calls run again, concurrently, first without and then with threads
// inside each call (ZOR_THREADS, with parts of one row allowed so that these
// small cases take the threaded paths). The environment is set only while
// no other thread runs.
int main() {
  unsetenv("ZOR_THREADS");
  unsetenv("ZOR_THREAD_ROWS");
  const auto list = cases();
  std::vector<Bytes> reference;
  for (const auto& c : list) reference.push_back(c.run());
  int failures = repeat_mismatches(list, reference, "one thread");
  if (failures) return 1;
  failures += concurrent_mismatches(list, reference, "no threads inside a call");
  setenv("ZOR_THREADS", "3", 1);
  setenv("ZOR_THREAD_ROWS", "1", 1);
  failures += repeat_mismatches(list, reference, "3 threads inside a call");
  failures += concurrent_mismatches(list, reference, "3 threads inside each call");
  return failures ? 1 : 0;
}
