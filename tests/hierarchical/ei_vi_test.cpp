#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <limits>
#include <vector>

#include "hierarchical/naive.h"
#include "testing.h"
#include "zor.h"

namespace {

using naive::Members;

constexpr double kEps = 2.220446049250313e-16;  // 2^-52

enum class Model { ei, vi };

// The merges are read out of the two arrays below: entry s pairs the labels in row s of the first
// two columns of x with the cost in d[s].
struct Run {
  std::vector<naive::Merge> merges;
  std::vector<double> x;  // as returned
  std::vector<double> d;
};

std::vector<double> storage_for(const naive::Sample& data) {
  std::vector<double> x(static_cast<size_t>(data.n) * std::max(data.p, 2), 0.0);
  std::copy(data.x.begin(), data.x.end(), x.begin());
  return x;
}

Run agglomerate(Model model, const naive::Sample& data, std::vector<int> ic, int ng, int ns,
                double alpha = 0.0) {
  Run r;
  r.x = storage_for(data);
  const int nd = std::max(ng * (ng - 1) / 2, 3 * ns);
  r.d.assign(nd, 0.0);
  std::vector<double> v(std::max(data.p, 1));
  if (model == Model::ei)
    hcei_(r.x.data(), &data.n, &data.p, ic.data(), &ng, &ns, v.data(), &nd, r.d.data());
  else
    hcvi_(r.x.data(), &data.n, &data.p, ic.data(), &ng, &ns, &alpha, v.data(), &nd, r.d.data());
  for (int s = 0; s < ns; ++s)
    r.merges.push_back({static_cast<int>(r.x[s]), static_cast<int>(r.x[s + data.n]), r.d[s]});
  return r;
}

// Criteria written from their definitions on member lists.
double ward_cost(const naive::Sample& d, const Members& a, const Members& b) {
  return naive::within_ss(d, naive::joined(a, b)) - naive::within_ss(d, a) -
         naive::within_ss(d, b);
}
double vi_term(const naive::Sample& d, const Members& g, double alpha) {
  const double n = static_cast<double>(g.size());
  return n * std::log((naive::within_ss(d, g) + alpha) / n);
}
double vi_cost(const naive::Sample& d, const Members& a, const Members& b, double alpha) {
  return vi_term(d, naive::joined(a, b), alpha) - vi_term(d, a, alpha) - vi_term(d, b, alpha);
}

std::vector<naive::Merge> reference(Model model, const naive::Sample& data,
                                    const std::vector<int>& ic, int ns, double alpha) {
  const auto part = naive::Partition::from_labels(ic);
  if (model == Model::ei)
    return naive::agglomerate(data, part, ns, [&](const Members& a, const Members& b) {
      return ward_cost(data, a, b);
    });
  return naive::agglomerate(data, part, ns, [&](const Members& a, const Members& b) {
    return vi_cost(data, a, b, alpha);
  });
}

// Costs: the routine updates them (Ward's formula, scaled sums) in a
// different order from the direct recomputation; 1e-9 relative to the
// scale of the data's sums of squares covers the accumulated rounding.
void expect_same_merges(const std::vector<naive::Merge>& got,
                        const std::vector<naive::Merge>& want, double scale) {
  // Stops here on a length mismatch, since the loop indexes both lists by the same s.
  ASSERT_EQ(got.size(), want.size());
  for (size_t s = 0; s < got.size(); ++s) {
    SCOPED_TRACE("stage " + std::to_string(s + 1));
    EXPECT_EQ(got[s].a, want[s].a);
    EXPECT_EQ(got[s].b, want[s].b);
    EXPECT_NEAR(got[s].cost, want[s].cost, 1e-9 * (scale + std::fabs(want[s].cost)));
  }
}

std::vector<int> singletons(int n) {
  std::vector<int> ic(n);
  for (int i = 0; i < n; ++i) ic[i] = i + 1;
  return ic;
}

naive::Sample random_data(int n, int p, std::uint64_t seed) {
  return {n, p, zor_test::clustered_data(n, p, {{0, 0, 0}, {4, 1, -2}, {1, 5, 2}}, 1.0, seed)};
}

struct AgreementCase {
  const char* name;
  Model model;
  int n, p, ng, ns;
  double alpha;
};

TEST(HcSpherical, AgreesWithGreedyRecomputationOfTheCriterion) {
  const AgreementCase cases[] = {
      {"ei singletons, all stages", Model::ei, 24, 3, 24, 23, 0.0},
      {"ei singletons, p = 1", Model::ei, 15, 1, 15, 14, 0.0},
      {"ei partition, all stages", Model::ei, 40, 3, 9, 8, 0.0},
      {"ei partition, some stages", Model::ei, 40, 2, 12, 5, 0.0},
      {"vi singletons, all stages", Model::vi, 24, 3, 24, 23, 0.05},
      {"vi singletons, p = 1", Model::vi, 15, 1, 15, 14, 0.2},
      {"vi partition, all stages", Model::vi, 40, 3, 10, 9, 0.05},
      {"vi partition, some stages", Model::vi, 40, 2, 12, 4, 1.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto data = random_data(c.n, c.p, 11 + c.n + c.p);
    zor_test::Random rng(c.ng * 7 + c.p);
    // Random partitions are numbered by first appearance, which the routines require; other
    // numberings are rejected, as RejectedInputWritesOnlyTheMarker shows.
    const auto ic = c.ng == c.n ? singletons(c.n) : naive::random_labels(c.n, c.ng, rng);
    const auto got = agglomerate(c.model, data, ic, c.ng, c.ns, c.alpha);
    const auto want = reference(c.model, data, ic, c.ns, c.alpha);
    const double scale = naive::within_ss(data, naive::everyone(c.n));
    // The ei costs are sums of squares and scale with the data, whereas the vi costs are
    // logarithms weighted by group size, so n is the fitting scale there.
    expect_same_merges(got.merges, want, c.model == Model::ei ? scale : c.n);
  }
}

TEST(HcSpherical, FirstWardCostIsHalfTheSmallestSquaredDistance) {
  const auto data = random_data(30, 2, 5);
  double smallest = std::numeric_limits<double>::infinity();
  for (int i = 0; i < data.n; ++i)
    for (int k = i + 1; k < data.n; ++k) {
      // Two points at squared distance s have their mean halfway, so each contributes s/4 and the
      // merge costs s/2: for 0 and 2, s = 4 and the cost is 1 + 1 = 2.
      double s = 0;
      for (int j = 0; j < data.p; ++j) s += std::pow(data.at(i, j) - data.at(k, j), 2);
      smallest = std::min(smallest, s);
    }
  const auto got = agglomerate(Model::ei, data, singletons(30), 30, 1);
  EXPECT_NEAR(got.merges[0].cost, smallest / 2, 1e-14 * smallest);
}

// Identical observations 1 & 3 and 2 & 4: pairs (1,3) and (2,4) both cost
// exactly 0 (ei) or -2 ln 2 (vi); the later one in packed order, (2,4),
// wins. ns = 1 reports it without merging.
TEST(HcSpherical, EqualFirstCostsGoToTheLaterPair) {
  const naive::Sample data{4, 1, {0.0, 5.0, 0.0, 5.0}};
  struct Case {
    Model model;
    double cost;
  };
  for (const Case c : {Case{Model::ei, 0.0}, Case{Model::vi, -2 * std::log(2.0)}}) {
    const auto got = agglomerate(c.model, data, singletons(4), 4, 1, 0.7);
    EXPECT_EQ(got.merges[0].a, 2);
    EXPECT_EQ(got.merges[0].b, 4);
    EXPECT_NEAR(got.merges[0].cost, c.cost, 1e-15);
  }
}

// Observations 1, 2 close together far off, 3, 4, 5 at -8, 0, 8 (exactly
// symmetric, so costs of {3,4} and {4,5} tie bit for bit). Stage 1 merges
// positions (1,2); group 5 then moves into position 2, so the tie at stage 2
// is between positions (2,4) = {5,4} and (3,4) = {3,4}: the later pair, with
// labels (3,4), wins. Had the groups shifted down instead, it would be (4,5).
// Stage 3 then reports (3,5): the moved group kept its label 5.
TEST(HcSpherical, LastGroupMovesIntoTheFreedPositionAndKeepsItsLabel) {
  const naive::Sample data{5, 1, {100.0, 100.1, -8.0, 0.0, 8.0}};
  for (Model model : {Model::ei, Model::vi}) {
    SCOPED_TRACE(model == Model::ei ? "ei" : "vi");
    const double alpha = 0.5;
    const auto got = agglomerate(model, data, singletons(5), 5, 4, alpha);
    const int want[4][2] = {{1, 2}, {3, 4}, {3, 5}, {1, 3}};
    for (int s = 0; s < 4; ++s) {
      EXPECT_EQ(got.merges[s].a, want[s][0]) << "stage " << s + 1;
      EXPECT_EQ(got.merges[s].b, want[s][1]) << "stage " << s + 1;
    }
    if (model == Model::ei) {
      EXPECT_NEAR(got.merges[0].cost, 0.005, 1e-12);
      EXPECT_DOUBLE_EQ(got.merges[1].cost, 32.0);
      EXPECT_NEAR(got.merges[2].cost, 2.0 / 3.0 * 144.0, 1e-12);  // {3,4} (mean -4) with 8
    } else {
      EXPECT_NEAR(got.merges[1].cost, 2 * std::log((32.0 + alpha) / 2) - 2 * std::log(alpha),
                  1e-12);
    }
  }
}

TEST(HcSpherical, AlphaIsRaisedToMachineEpsilonAndWrittenBack) {
  const auto data = random_data(6, 2, 9);
  struct Case {
    double in, out;
  };
  const Case cases[] = {{0.0, kEps}, {-3.0, kEps}, {std::nan(""), kEps}, {kEps / 2, kEps},
                        {0.25, 0.25}};
  for (const auto& c : cases) {
    auto x = storage_for(data);
    auto ic = singletons(6);
    // nd = 15 meets both needs at once: 6 * 5 / 2 pairs and 3 * 5 record entries.
    int n = 6, p = 2, ng = 6, ns = 5, nd = 15;
    std::vector<double> v(2), d(nd);
    double alpha = c.in;
    // Called directly because agglomerate takes alpha by value and drops the value written back.
    hcvi_(x.data(), &n, &p, ic.data(), &ng, &ns, &alpha, v.data(), &nd, d.data());
    EXPECT_EQ(alpha, c.out);
  }
}

// Identical pair under vi with alpha = 0: the cost is 2 ln(eps/2) - 2 ln eps.
TEST(HcSpherical, IdenticalPairUnderViCostsMinusTwoLogTwo) {
  const naive::Sample data{3, 2, {1.0, 1.0, 7.0, 2.0, 2.0, -3.0}};
  const auto got = agglomerate(Model::vi, data, singletons(3), 3, 1, 0.0);
  EXPECT_EQ(got.merges[0].a, 1);
  EXPECT_EQ(got.merges[0].b, 2);
  EXPECT_NEAR(got.merges[0].cost, -2 * std::log(2.0), 1e-12);
}

// Every violated precondition leaves everything as it was except the
// marker pair (0, 0) in x(1,1), x(1,2).
TEST(HcSpherical, RejectedInputWritesOnlyTheMarker) {
  struct Case {
    const char* name;
    std::vector<int> ic;
    int ng, ns, nd;
  };
  // nd is large enough in all but the last two rows, so it does not cause the other rejections: ng
  // = 5 needs 10 and ns = 4 needs 12. The last two fall one short, 5 against 6 pairs and 8 against
  // 3 * 3 entries.
  const Case cases[] = {
      {"first label not 1", {2, 1, 3, 4}, 4, 3, 9},
      {"label skips one", {1, 3, 2, 4}, 4, 3, 9},
      {"label above ng", {1, 2, 3, 5}, 4, 3, 9},
      {"label zero", {1, 2, 0, 3}, 3, 2, 9},
      {"negative label", {1, -2, 2, 3}, 3, 2, 9},
      {"fewer groups than ng", {1, 2, 2, 1}, 3, 2, 9},
      {"more groups than ng", {1, 2, 3, 4}, 3, 2, 9},
      {"ng = 1", {1, 1, 1, 1}, 1, 1, 9},
      {"ng above n", {1, 2, 3, 4}, 5, 2, 10},
      {"ns = 0", {1, 2, 3, 4}, 4, 0, 9},
      {"ns = ng", {1, 2, 3, 4}, 4, 4, 12},
      {"nd below the table", {1, 2, 3, 4}, 4, 1, 5},
      {"nd below the record", {1, 2, 3, 4}, 4, 3, 8},
  };
  for (Model model : {Model::ei, Model::vi}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      if (model == Model::vi && c.ng == 1) continue;  // defined: returns at once
      int n = 4, p = 2;
      std::vector<double> x(8, 7.5), v(2, 7.5), d(std::max(c.nd, 1), 7.5);
      auto ic = c.ic;
      double alpha = 0.0;
      if (model == Model::ei)
        hcei_(x.data(), &n, &p, ic.data(), &c.ng, &c.ns, v.data(), &c.nd, d.data());
      else
        hcvi_(x.data(), &n, &p, ic.data(), &c.ng, &c.ns, &alpha, v.data(), &c.nd, d.data());
      std::vector<double> want(8, 7.5);
      // With n = 4, index 4 is the first row of column 2.
      want[0] = want[4] = 0.0;
      EXPECT_EQ(x, want);
      EXPECT_EQ(ic, c.ic);
      EXPECT_EQ(v, std::vector<double>(2, 7.5));
      EXPECT_EQ(d, std::vector<double>(d.size(), 7.5));
      EXPECT_EQ(alpha, 0.0);
    }
  }
}

// Data the arithmetic cannot rank (NaN and infinite values, all costs NaN)
// still yield a merge sequence of existing groups: a table entry that never
// compares keeps the first candidate, pair (1, 2).
TEST(HcSpherical, UnrankableDataStillGiveAValidSequence) {
  const double nan = std::nan(""), inf = INFINITY;
  struct Case {
    const char* name;
    std::vector<double> x;  // 6 by 2
  };
  const Case cases[] = {
      {"one NaN", {0, 1, nan, 3, 4, 5, 1, 0, 2, 2, 7, 1}},
      {"infinities", {0, inf, 2, -inf, 4, 5, 1, 0, 2, 2, inf, 1}},
      {"all NaN", std::vector<double>(12, nan)},
  };
  for (Model model : {Model::ei, Model::vi}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const auto got = agglomerate(model, naive::Sample{6, 2, c.x}, singletons(6), 6, 5, 0.5);
      EXPECT_TRUE(naive::valid_sequence(got.merges, 6));
    }
  }
}

TEST(HcSpherical, ViWithOneGroupWritesNothing) {
  int n = 3, p = 2, ng = 1, ns = 1, nd = 3;
  std::vector<double> x(6, 2.5), v(2, 2.5), d(3, 2.5);
  std::vector<int> ic{1, 1, 1};
  // Stays 0 after the call: the early return comes before alpha would be raised to machine
  // epsilon, and x gets no (0, 0) marker either.
  double alpha = 0.0;
  hcvi_(x.data(), &n, &p, ic.data(), &ng, &ns, &alpha, v.data(), &nd, d.data());
  EXPECT_EQ(x, std::vector<double>(6, 2.5));
  EXPECT_EQ(d, std::vector<double>(3, 2.5));
  EXPECT_EQ(alpha, 0.0);
}


// Threads in the initial table: its columns are shared out in parts, each
// part keeping its own running minimum. Rows 2 & 9, 3 & 7 and 5 & 11 are
// duplicates, so three pairs tie at cost 0 (ei) or -2 ln 2 (vi) in columns
// that the parts split differently for every thread count; row 1 holds a NaN,
// so every pair (1, j) costs NaN and is never chosen. The single pass keeps
// the last of the tied pairs in packed order, (5, 11), whatever the count;
// and the whole hierarchy, NaN costs and all, is the same bits for every
// count.
TEST(HcSpherical, SharedInitialTableGivesTheSinglePassBitsForEveryThreadCount) {
  const int n = 12;
  naive::Sample data{n, 2, std::vector<double>(2 * n)};
  for (int i = 0; i < n; ++i) {
    data.x[i] = 1.5 * i + 0.25 * (i % 3);
    data.x[i + n] = 0.5 * i * i;
  }
  for (auto [a, b] : {std::pair{2, 9}, {3, 7}, {5, 11}}) {
    data.x[b - 1] = data.x[a - 1];
    data.x[b - 1 + n] = data.x[a - 1 + n];
  }
  data.x[0] = std::numeric_limits<double>::quiet_NaN();
  const auto bits = [](const auto& r) {
    std::vector<std::uint64_t> b;
    for (const auto* v : {&r.x, &r.d})
      for (double e : *v) {
        std::uint64_t word;
        std::memcpy(&word, &e, sizeof word);
        b.push_back(word);
      }
    return b;
  };
  const auto with_threads = [](const char* count, auto call) {
    setenv("ZOR_THREADS", count, 1);
    setenv("ZOR_THREAD_ROWS", "1", 1);
    auto result = call();
    unsetenv("ZOR_THREADS");
    unsetenv("ZOR_THREAD_ROWS");
    return result;
  };
  for (Model model : {Model::ei, Model::vi}) {
    SCOPED_TRACE(model == Model::ei ? "ei" : "vi");
    const auto alone = agglomerate(model, data, singletons(n), n, n - 1, 0.5);
    for (const char* count : {"1", "2", "3", "4", "5", "7", "64"}) {
      SCOPED_TRACE(std::string("threads ") + count);
      const auto first =
          with_threads(count, [&] { return agglomerate(model, data, singletons(n), n, 1, 0.5); });
      EXPECT_EQ(first.merges[0].a, 5);
      EXPECT_EQ(first.merges[0].b, 11);
      EXPECT_NEAR(first.merges[0].cost, model == Model::ei ? 0.0 : -2 * std::log(2.0), 1e-15);
      const auto all =
          with_threads(count, [&] { return agglomerate(model, data, singletons(n), n, n - 1, 0.5); });
      EXPECT_EQ(bits(all), bits(alone));
    }
  }
}

}  // namespace
