#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "hierarchical/naive.h"
#include "testing.h"
#include "zor.h"

namespace {

using naive::Members;
using zor_test::kBig;
constexpr double kC3 = 1.1102230246251565e-16;  // 2^-53

struct EeeRun {
  int n, p, ng, ns;
  std::vector<double> x, v, s;
  std::vector<int> io, jo;
  double ld(int level) const { return x[level]; }  // level 0: initial partition
  double trace(int level) const { return x[level + n]; }
  naive::Merge merge(int stage) const {  // 1-based stage
    const int row = stage;                // 0-based row stage + 1 - 1
    if (p >= 4) return {int(x[row + 2 * n]), int(x[row + 3 * n]), 0};
    if (p == 3) return {int(x[row + 2 * n]), jo[stage - 1], 0};
    return {io[stage - 1], jo[stage - 1], 0};
  }
};

EeeRun run_hceee(const naive::Sample& data, std::vector<int> ic, int ng, int ns) {
  EeeRun r{data.n, data.p, ng, ns, {}, {}, {}, {}, {}};
  r.x.assign(static_cast<size_t>(data.n) * std::max(data.p, 2), 0.0);
  std::copy(data.x.begin(), data.x.end(), r.x.begin());
  r.v.assign(std::max(data.p, 2), 0.0);
  r.s.assign(std::max(data.p * data.p, 2), 0.0);
  std::vector<double> ut(data.p * data.p), u(data.p * data.p);
  r.io.assign(ns, -1);
  r.jo.assign(ns, -1);
  hceee_(r.x.data(), &data.n, &data.p, ic.data(), &ng, &ns, r.io.data(), r.jo.data(), r.v.data(),
         r.s.data(), ut.data(), u.data());
  return r;
}

// Pooled within-group scatter of a partition divided by n (row-major p by p).
std::vector<double> pooled(const naive::Sample& d, const naive::Partition& part) {
  std::vector<double> W(static_cast<size_t>(d.p) * d.p, 0.0);
  for (const auto& g : part.groups) {
    if (g.size() < 2) continue;
    const auto S = naive::scatter(d, g);
    for (size_t k = 0; k < W.size(); ++k) W[k] += S[k];
  }
  for (double& w : W) w /= d.n;
  return W;
}

struct Level {
  double log_det;
  double trace;
};
Level level_of(const naive::Sample& d, const naive::Partition& part) {
  const auto W = pooled(d, part);
  return {naive::log_det(W, d.p), naive::trace(W, d.p)};
}

bool near(double a, double b) { return std::fabs(a - b) <= 1e-9 * (1 + std::fabs(b)); }

std::vector<int> singletons(int n) {
  std::vector<int> ic(n);
  for (int i = 0; i < n; ++i) ic[i] = i + 1;
  return ic;
}

// Checks every reported value against the pooled scatter of the partition
// it describes, and every choice against all the pairs it was chosen from:
// the trace rule takes the smallest trace, the determinant rule the smallest
// log det, the blend rule the smallest log det when that reaches
// lt0 = ln(tr0 + 2^-53), otherwise the smallest ln(det + trace).
void check_eee(const naive::Sample& data, const std::vector<int>& ic, int ng, int ns) {
  const auto r = run_hceee(data, ic, ng, ns);
  // Whole data: total scatter / (n p).
  auto total = naive::scatter(data, naive::everyone(data.n));
  for (double& t : total) t /= data.n * data.p;
  EXPECT_TRUE(near(r.s[1], naive::trace(total, data.p)));
  EXPECT_TRUE(near(r.s[0], naive::log_det(total, data.p)));
  const double lt0 = std::log(r.s[1] + kC3);

  auto part = naive::Partition::from_labels(ic);
  int counter = 1 + (data.n - ng);  // one more than the rows in the factor
  const Level start = level_of(data, part);
  EXPECT_TRUE(near(r.trace(0), start.trace));
  if (counter < data.p)
    EXPECT_EQ(r.ld(0), -kBig);
  else
    EXPECT_TRUE(near(r.ld(0), start.log_det));

  enum { A, B, C } rule = counter < data.p ? A : (r.ld(0) < lt0 ? B : C);
  int first_blend = 0, last_determinant = 0;
  for (int stage = 1; stage <= ns; ++stage) {
    SCOPED_TRACE("stage " + std::to_string(stage));
    if (rule == A && counter >= data.p) rule = r.ld(stage - 1) < lt0 ? B : C;
    const auto chosen = r.merge(stage);
    ASSERT_TRUE(chosen.a >= 1 && chosen.a < chosen.b && chosen.b <= ng);
    ASSERT_FALSE(part.groups[chosen.a - 1].empty() || part.groups[chosen.b - 1].empty());
    // Every candidate merge, evaluated from scratch.
    double min_trace = INFINITY, min_ld = INFINITY, min_blend = INFINITY;
    Level at_chosen{};
    for (int a = 1; a <= ng; ++a)
      for (int b = a + 1; b <= ng; ++b) {
        if (part.groups[a - 1].empty() || part.groups[b - 1].empty()) continue;
        auto trial = part;
        trial.merge(a, b);
        const Level l = level_of(data, trial);
        min_trace = std::min(min_trace, l.trace);
        min_ld = std::min(min_ld, l.log_det);
        min_blend = std::min(min_blend, std::log(std::exp(l.log_det) + l.trace));
        if (a == chosen.a && b == chosen.b) at_chosen = l;
      }
    EXPECT_TRUE(near(r.trace(stage), at_chosen.trace));
    if (rule == A) {
      EXPECT_EQ(r.ld(stage), -kBig);
      EXPECT_TRUE(near(at_chosen.trace, min_trace));
      ++counter;
    } else {
      ++counter;
      EXPECT_TRUE(near(r.ld(stage), at_chosen.log_det));
      if (rule == C || min_ld >= lt0) {
        EXPECT_TRUE(near(at_chosen.log_det, min_ld));
        if (rule == B) last_determinant = stage;
      } else {
        EXPECT_TRUE(near(std::log(std::exp(at_chosen.log_det) + at_chosen.trace), min_blend));
        if (first_blend == 0) first_blend = stage;
      }
      if (rule == B && r.ld(stage) >= lt0) rule = C;
    }
    part.merge(chosen.a, chosen.b);
  }
  EXPECT_EQ(r.v[0], first_blend);
  EXPECT_EQ(r.v[1], last_determinant);
}

naive::Sample random_data(int n, int p, std::uint64_t seed) {
  return {n, p,
          zor_test::clustered_data(n, p, {{0, 0, 0, 0, 0}, {4, 1, -2, 1, 0}, {1, 5, 2, -3, 2}}, 1.0,
                                   seed)};
}

TEST(HcEee, ValuesAndChoicesAgreeWithThePooledScatterAtEveryLevel) {
  // log det W/n grows with the p-th power of the data's scale and lt0 with
  // its square only, so scaled-up data leave the blend rule for the
  // determinant rule early in the run, unit-scale data late or never.
  struct Case {
    const char* name;
    int n, p, ng, ns;
    double scale;
  };
  const Case cases[] = {
      {"p = 1, singletons", 12, 1, 12, 11, 1},
      {"p = 2, singletons", 16, 2, 16, 15, 1},
      {"p = 3, singletons", 16, 3, 16, 15, 1},
      {"p = 4, singletons", 18, 4, 18, 17, 1},
      {"p = 5, singletons, some stages", 18, 5, 18, 9, 1},
      {"p = 2, singletons, blend then determinant", 16, 2, 16, 15, 10},
      {"p = 3, singletons, blend then determinant", 20, 3, 20, 19, 30},
      {"p = 3, partition", 40, 3, 12, 11, 1},
      {"p = 2, partition, blend first", 40, 2, 20, 19, 0.1},
      {"p = 4, partition, some stages", 40, 4, 14, 6, 1},
      {"p = 2, partition, one stage", 30, 2, 10, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto data = random_data(c.n, c.p, 3 + c.p);
    for (double& e : data.x) e *= c.scale;
    zor_test::Random rng(c.n + c.ng);
    const auto ic = c.ng == c.n ? singletons(c.n) : naive::random_labels(c.n, c.ng, rng);
    check_eee(data, ic, c.ng, c.ns);
  }
}

// Ward costs from hcei_ on the same data: under the trace rule the pooled
// trace after stage s is (sum of the first s Ward costs)/n.
std::vector<naive::Merge> ward(const naive::Sample& data, int ns) {
  std::vector<double> x(static_cast<size_t>(data.n) * std::max(data.p, 2));
  std::copy(data.x.begin(), data.x.end(), x.begin());
  auto ic = singletons(data.n);
  int nd = std::max(data.n * (data.n - 1) / 2, 3 * ns);
  std::vector<double> v(data.p), d(nd);
  hcei_(x.data(), &data.n, &data.p, ic.data(), &data.n, &ns, v.data(), &nd, d.data());
  std::vector<naive::Merge> out;
  for (int s = 0; s < ns; ++s) out.push_back({int(x[s]), int(x[s + data.n]), d[s]});
  return out;
}

TEST(HcEee, TraceStagesFollowWardFromSingletons) {
  const auto data = random_data(20, 4, 21);
  const auto r = run_hceee(data, singletons(20), 20, 3);
  const auto w = ward(data, 3);
  double sum = 0;
  for (int s = 1; s <= 3; ++s) {  // the first p - 1 stages
    EXPECT_EQ(r.merge(s).a, w[s - 1].a);
    EXPECT_EQ(r.merge(s).b, w[s - 1].b);
    EXPECT_EQ(r.ld(s), -kBig);
    sum += w[s - 1].cost;
    EXPECT_NEAR(r.trace(s), sum / 20, 1e-13 * sum);
  }
  EXPECT_EQ(r.ld(0), -kBig);
  EXPECT_EQ(r.trace(0), 0.0);
}

// With a variable identically zero every determinant is exactly singular:
// after the p - 1 trace stages the blend runs on ln(trace) to the end and
// picks Ward's pairs; no stage is decided by the determinant.
TEST(HcEee, DataInFewerDimensionsThanVariablesRunOnTheTrace) {
  const int n = 14, p = 3;
  auto data = random_data(n, p, 8);
  for (int i = 0; i < n; ++i) data.x[i + 2 * n] = 0.0;
  const auto r = run_hceee(data, singletons(n), n, n - 1);
  const auto w = ward(data, n - 1);
  double sum = 0;
  for (int s = 1; s < n; ++s) {
    SCOPED_TRACE("stage " + std::to_string(s));
    EXPECT_EQ(r.merge(s).a, w[s - 1].a);
    EXPECT_EQ(r.merge(s).b, w[s - 1].b);
    EXPECT_EQ(r.ld(s), -kBig);
    sum += w[s - 1].cost;
    EXPECT_NEAR(r.trace(s), sum / n, 1e-12 * sum);
  }
  EXPECT_EQ(r.v[0], p);  // the first blend stage
  EXPECT_EQ(r.v[1], 0);
  EXPECT_EQ(r.s[0], -kBig);
}

// Exact ties under the trace rule (p = 5: four trace stages from
// singletons). Column 1 holds 100, 100.1, -8, 0, 8, the others zeros: after
// stage 1 merges positions (1,2), group 5 moves into position 2, and the tie
// between positions (2,4) = {5,4} and (3,4) = {3,4} goes to the later pair,
// labels (3,4); the moved group keeps its label 5 at stage 3.
TEST(HcEee, TraceRuleTiesGoToTheLaterPairAfterTheMove) {
  naive::Sample data{5, 5, std::vector<double>(25, 0.0)};
  const double column[5] = {100.0, 100.1, -8.0, 0.0, 8.0};
  std::copy(column, column + 5, data.x.begin());
  const auto r = run_hceee(data, singletons(5), 5, 4);
  const int want[4][2] = {{1, 2}, {3, 4}, {3, 5}, {1, 3}};
  for (int s = 1; s <= 4; ++s) {
    EXPECT_EQ(r.merge(s).a, want[s - 1][0]) << "stage " << s;
    EXPECT_EQ(r.merge(s).b, want[s - 1][1]) << "stage " << s;
    EXPECT_EQ(r.ld(s), -kBig);
  }
  EXPECT_NEAR(r.trace(2), (0.005 + 32.0) / 5, 1e-12);
}

// p = 1 starts in the blend rule. Observations 1 and 2 coincide: their merge
// leaves the pooled trace 0, whose blend value -BIG wins outright.
TEST(HcEee, ZeroTraceMergeWinsTheBlend) {
  const naive::Sample data{4, 1, {2.0, 2.0, 5.0, 9.0}};
  const auto r = run_hceee(data, singletons(4), 4, 3);
  EXPECT_EQ(r.merge(1).a, 1);
  EXPECT_EQ(r.merge(1).b, 2);
  EXPECT_EQ(r.ld(1), -kBig);
  EXPECT_EQ(r.trace(1), 0.0);
  EXPECT_EQ(r.v[0], 1);
}

// Where the labels go: io/jo for p <= 2, column 3 and jo for p = 3,
// columns 3 and 4 for p >= 4; the unused output arrays are not touched.
TEST(HcEee, LabelLayoutDependsOnP) {
  for (int p : {2, 3, 4}) {
    SCOPED_TRACE("p = " + std::to_string(p));
    const auto data = random_data(9, p, 30 + p);
    const auto r = run_hceee(data, singletons(9), 9, 8);
    for (int s = 1; s <= 8; ++s) {
      if (p >= 3) {
        EXPECT_EQ(r.io[s - 1], -1);
      }
      if (p >= 4) {
        EXPECT_EQ(r.jo[s - 1], -1);
      }
    }
    // the last stage joins the final two groups: labels 1 and another
    EXPECT_EQ(r.merge(8).a, 1);
  }
}

// NaN and infinite data: every rule still picks pairs of existing groups.
TEST(HcEee, UnrankableDataStillGiveAValidSequence) {
  const double nan = std::nan(""), inf = INFINITY;
  for (int p : {1, 2, 3}) {
    for (double bad : {nan, inf}) {
      auto data = random_data(8, p, 50 + p);
      data.x[3] = bad;
      const auto r = run_hceee(data, singletons(8), 8, 7);
      std::vector<naive::Merge> merges;
      for (int s = 1; s <= 7; ++s) merges.push_back(r.merge(s));
      EXPECT_TRUE(naive::valid_sequence(merges, 8)) << "p = " << p << ", " << bad;
      auto all_bad = data;
      all_bad.x.assign(all_bad.x.size(), bad);
      const auto q = run_hceee(all_bad, singletons(8), 8, 7);
      merges.clear();
      for (int s = 1; s <= 7; ++s) merges.push_back(q.merge(s));
      EXPECT_TRUE(naive::valid_sequence(merges, 8)) << "p = " << p << ", all " << bad;
    }
  }
}

TEST(HcEee, RejectedInputWritesOnlyTheMarker) {
  struct Case {
    const char* name;
    std::vector<int> ic;
    int ng, ns;
  };
  const Case cases[] = {
      {"labels not by first appearance", {1, 3, 2, 4}, 4, 3},
      {"label out of range", {1, 2, 9, 3}, 3, 2},
      {"ng = 1", {1, 1, 1, 1}, 1, 1},
      {"ns = 0", {1, 2, 3, 4}, 4, 0},
      {"ns = ng", {1, 2, 3, 4}, 4, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int n = 4, p = 2;
    std::vector<double> x(8, 7.5), v(2, 7.5), s(4, 7.5), ut(4, 7.5), u(4, 7.5);
    std::vector<int> io(4, 3), jo(4, 3), ic = c.ic;
    hceee_(x.data(), &n, &p, ic.data(), &c.ng, &c.ns, io.data(), jo.data(), v.data(), s.data(),
           ut.data(), u.data());
    std::vector<double> want(8, 7.5);
    want[0] = want[4] = 0.0;
    EXPECT_EQ(x, want);
    EXPECT_EQ(ic, c.ic);
    EXPECT_EQ(io, std::vector<int>(4, 3));
    EXPECT_EQ(jo, std::vector<int>(4, 3));
    EXPECT_EQ(v, std::vector<double>(2, 7.5));
    EXPECT_EQ(s, std::vector<double>(4, 7.5));
  }
}

}  // namespace
