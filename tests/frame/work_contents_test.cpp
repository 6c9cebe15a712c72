// Work arrays and pure outputs: their entry contents must not matter. One
// routine of each family (data summaries, E-, M-steps, EM, single-component
// fits, agglomeration, classification likelihoods) runs on inputs whose
// every path succeeds, with its work arrays and its outputs filled with each
// kind of garbage (zeros, NaN, 1e300, random values) in turn, and must give
// the same bits every time: a read of an entry before the routine wrote it
// shows up as a difference. (The golden table repeats the work-array part
// for every routine over its whole grid.)
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/calls.h"
#include "support/problem.h"

namespace {

using namespace calls;

struct Case {
  std::string routine;
  std::function<Bytes(Garbage)> run;
};

// The call object filled from `in`, then work arrays and outputs spoiled.
template <class Call>
Case make(const char* routine, Call c, Inputs in) {
  return {routine, [c, in](Garbage g) {
            return filled_run(c, in, [g](Call& call) {
              spoil_work(call, g);
              Scramble s(2);
              call.visit([&](Role role, const char*, auto& arg, Extent = Extent::all()) {
                using T = std::decay_t<decltype(arg)>;
                if constexpr (std::is_same_v<T, Reals> || std::is_same_v<T, Ints>)
                  if (role == Role::out) spoil(arg, g, s);
              });
            });
          }};
}

TEST(WorkContents, ResultsDoNotDependOnWhatWorkArraysAndOutputsHeld) {
  constexpr int N = 24, P = 3, G = 2;
  static const Problem m = make_problem(N, P, G, Data::clustered, 5);
  Inputs in;
  in.problem = &m;
  in.ic = singletons(N);
  in.ij = chain_merges(N - 1);
  in.alpha = 0.01;
  in.eps2 = {1e-12, 1e-12};
  in.floor = 1e-10;
  const std::vector<Case> cases = {
      make("zorvol_", zorvol(N, P), in),         make("esnvi_", esnvi(N, P, G), in),
      make("msvev_", msvev(N, P, G), in),        make("onexev_", onexev(N, P), in),
      make("onexxx_", onexxx(N, P), in),         make("mevvv_", mevvv(N, P, G), in),
      make("meeee_", meeee(N, P, G), in),        make("hcvi_", hcvi(N, P, N, N - 1), in),
      make("hcvfv_", hcvfv(N, P, N, N - 1), in), make("likvfv_", likvfv(N, P, N, N - 1), in),
      make("likvvv_", likvvv(N, P, N, N - 1), in),
  };
  for (const Case& c : cases) {
    const Bytes first = c.run(Garbage::zero);
    for (Garbage g : kAllGarbage) EXPECT_EQ(c.run(g), first) << c.routine << " with " << name(g);
  }
}

}  // namespace
