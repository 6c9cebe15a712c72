// The spherical and eee agglomeration on inputs whose choices hinge on exact
// ties: duplicated observations (merge cost exactly 0, or exactly -2 ln 2
// under vi), duplicated two-member groups of an initial partition, and traces
// below the 2^-53 floor. The reference below replays the procedure on the
// current positions of the groups: all pairs in packed order (j = 2..m
// outside, i = 1..j-1 inside), the last of the smallest values wins, the
// merged group keeps position i and the smaller label, and the group at the
// last position moves into position j. Every value is recomputed from the
// member lists of the partition it describes.
//
// Values that differ only by rounding count as equal: the routines compute
// the tied candidates by the same arithmetic on equal operands, so they tie
// exactly there, while distinct values of the generic random data (unit
// scale, or scaled up) lie far outside the tolerance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "hierarchical/naive.h"
#include "testing.h"
#include "zor.h"

namespace {

using naive::Members;
using zor_test::kBig;
constexpr double kC3 = 1.1102230246251565e-16;  // 2^-53

// ------------------------------------------------------------ test data

// Rows built from a few random points: `units` lists the initial groups as
// point indices; the rows of all units are shuffled, and the group labels
// renumbered by first appearance. A unit may repeat another unit's points.
struct Case {
  naive::Sample data;
  std::vector<int> ic;
  int ng;
};

Case make_case(int p, int points, const std::vector<std::vector<int>>& units, double spread,
               std::uint64_t seed) {
  zor_test::Random rng(seed);
  std::vector<double> centre(static_cast<size_t>(points) * p);
  for (double& e : centre) e = spread * rng.normal();
  std::vector<std::pair<int, int>> rows;  // (point, unit)
  for (size_t u = 0; u < units.size(); ++u)
    for (int pt : units[u]) rows.push_back({pt, static_cast<int>(u)});
  for (size_t r = rows.size() - 1; r > 0; --r) std::swap(rows[r], rows[rng.next() % (r + 1)]);
  Case c;
  const int n = static_cast<int>(rows.size());
  c.data = {n, p, std::vector<double>(static_cast<size_t>(n) * p)};
  std::vector<int> label(units.size(), 0);
  int next = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < p; ++j)
      c.data.x[i + static_cast<size_t>(j) * n] = centre[rows[i].first + static_cast<size_t>(j) * points];
    int& l = label[rows[i].second];
    if (l == 0) l = ++next;
    c.ic.push_back(l);
  }
  c.ng = next;
  return c;
}

// Singleton units for points 0..points-1, each point repeated `times[k]`
// times (times cycles).
std::vector<std::vector<int>> repeated(int points, const std::vector<int>& times) {
  std::vector<std::vector<int>> units;
  for (int k = 0; k < points; ++k)
    for (int t = 0; t < times[k % times.size()]; ++t) units.push_back({k});
  return units;
}

// ------------------------------------------------------------ reference

struct Group {
  int label;
  Members members;
};

std::vector<Group> initial_groups(const std::vector<int>& ic, int ng) {
  std::vector<Group> g(ng);
  for (int k = 0; k < ng; ++k) g[k].label = k + 1;
  for (size_t i = 0; i < ic.size(); ++i) g[ic[i] - 1].members.push_back(static_cast<int>(i));
  return g;
}

// Positions i < j (1-based): i absorbs j and keeps the smaller label; the
// group at the last position takes position j.
void merge_positions(std::vector<Group>& g, int i, int j) {
  Group& a = g[i - 1];
  a.members = naive::joined(a.members, g[j - 1].members);
  a.label = std::min(a.label, g[j - 1].label);
  if (j != static_cast<int>(g.size())) g[j - 1] = g.back();
  g.pop_back();
}

struct Pick {
  int i = 1;
  int j = 2;
  double value = 0;
};

// Equal up to rounding, relative to 1 + |a| + |b| (costs, log-determinants)
// or to |a| + |b| alone (traces, which may sit at the 2^-53 floor).
bool same_value(double a, double b, double unit = 1) {
  if (a == b) return true;  // -BIG and the floor c3 tie exactly
  return std::fabs(a - b) <= 1e-9 * (unit + std::fabs(a) + std::fabs(b));
}

// The last pair in packed order whose value equals the smallest one.
template <class Value>
Pick latest_smallest(int m, Value value, double unit = 1) {
  std::vector<double> v;
  for (int j = 2; j <= m; ++j)
    for (int i = 1; i < j; ++i) v.push_back(value(i, j));
  const double low = *std::min_element(v.begin(), v.end());
  Pick best;
  size_t k = 0;
  for (int j = 2; j <= m; ++j)
    for (int i = 1; i < j; ++i, ++k)
      if (same_value(v[k], low, unit)) best = {i, j, v[k]};
  return best;
}

double squared_mean_gap(const naive::Sample& d, const Members& a, const Members& b) {
  const auto ma = naive::mean(d, a);
  const auto mb = naive::mean(d, b);
  double s = 0;
  for (int j = 0; j < d.p; ++j) s += (ma[j] - mb[j]) * (ma[j] - mb[j]);
  return s;
}

// (n_a n_b / N) |mean_a - mean_b|^2, the increase of the within-group sum of
// squares.
double ward_cost(const naive::Sample& d, const Members& a, const Members& b) {
  const double na = static_cast<double>(a.size()), nb = static_cast<double>(b.size());
  return na * nb / (na + nb) * squared_mean_gap(d, a, b);
}

double vi_term(const naive::Sample& d, const Members& g, double alpha) {
  const double n = static_cast<double>(g.size());
  return n * std::log((naive::within_ss(d, g) + alpha) / n);
}

enum class Model { ei, vi };

struct Stage {
  int a, b;  // labels, a < b
  double cost;
};

std::vector<Stage> spherical_reference(Model model, const Case& c, int ns, double alpha) {
  auto g = initial_groups(c.ic, c.ng);
  std::vector<Stage> out;
  for (int s = 1; s <= ns; ++s) {
    const Pick best = latest_smallest(static_cast<int>(g.size()), [&](int i, int j) {
      const Members& a = g[i - 1].members;
      const Members& b = g[j - 1].members;
      if (model == Model::ei) return ward_cost(c.data, a, b);
      return vi_term(c.data, naive::joined(a, b), alpha) - vi_term(c.data, a, alpha) -
             vi_term(c.data, b, alpha);
    });
    const int la = g[best.i - 1].label, lb = g[best.j - 1].label;
    out.push_back({std::min(la, lb), std::max(la, lb), best.value});
    merge_positions(g, best.i, best.j);
  }
  return out;
}

std::vector<Stage> run_spherical(Model model, const Case& c, int ns, double alpha) {
  const int n = c.data.n, p = c.data.p, ng = c.ng;
  std::vector<double> x(static_cast<size_t>(n) * std::max(p, 2), 0.0);
  std::copy(c.data.x.begin(), c.data.x.end(), x.begin());
  auto ic = c.ic;
  const int nd = std::max(ng * (ng - 1) / 2, 3 * ns);
  std::vector<double> v(p), d(nd);
  if (model == Model::ei)
    hcei_(x.data(), &n, &p, ic.data(), &ng, &ns, v.data(), &nd, d.data());
  else
    hcvi_(x.data(), &n, &p, ic.data(), &ng, &ns, &alpha, v.data(), &nd, d.data());
  std::vector<Stage> out;
  for (int s = 0; s < ns; ++s) out.push_back({int(x[s]), int(x[s + n]), d[s]});
  return out;
}

// Tolerance of the costs: the routines update (ei) or recompute (vi) them
// from scaled sums, the reference from member lists; on these unit-scale
// data 1e-9 (absolute, and relative beyond 1) covers both roundings.
void expect_same_stages(const std::vector<Stage>& got, const std::vector<Stage>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t s = 0; s < got.size(); ++s) {
    SCOPED_TRACE("stage " + std::to_string(s + 1));
    EXPECT_EQ(got[s].a, want[s].a);
    EXPECT_EQ(got[s].b, want[s].b);
    EXPECT_NEAR(got[s].cost, want[s].cost, 1e-9 * (1 + std::fabs(want[s].cost)));
    if (got[s].a != want[s].a || got[s].b != want[s].b) return;  // later stages differ anyway
  }
}

// Duplicates make several pairs cost exactly the same at many stages, after
// groups have moved: the later pair in packed order of the current positions
// must win every time. Under ei, Ward's update keeps the cost of groups with
// equal means exactly 0 for any multiplicity; under vi the costs are
// recomputed from the sums, so there only pairs of twins (and twin groups of
// an initial partition) tie exactly.
TEST(HcAudit, SphericalTiesGoToTheLatestPairOfCurrentPositions) {
  struct TieCase {
    const char* name;
    Model model;
    int p, points;
    std::vector<std::vector<int>> units;
    double alpha;
  };
  const TieCase cases[] = {
      {"ei, points twice", Model::ei, 2, 9, repeated(9, {2}), 0},
      {"ei, points one to four times", Model::ei, 3, 10, repeated(10, {1, 4, 2, 3}), 0},
      {"ei, p = 1, points three times", Model::ei, 1, 6, repeated(6, {3}), 0},
      {"ei, twin groups", Model::ei, 2, 6, {{0, 1}, {1, 0}, {2, 3}, {3, 2}, {4}, {4}, {5, 0}}, 0},
      {"vi, points twice", Model::vi, 2, 9, repeated(9, {2}), 0.3},
      {"vi, points once or twice", Model::vi, 3, 12, repeated(12, {2, 1}), 0.05},
      {"vi, p = 1, points twice", Model::vi, 1, 7, repeated(7, {2}), 1.0},
      {"vi, twin groups", Model::vi, 2, 6, {{0, 1}, {1, 0}, {2, 3}, {3, 2}, {4}, {4}, {5, 0}}, 0.2},
  };
  for (const auto& tc : cases) {
    for (std::uint64_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(std::string(tc.name) + ", seed " + std::to_string(seed));
      const Case c = make_case(tc.p, tc.points, tc.units, 1.0, seed * 31 + tc.p);
      for (int ns : {c.ng - 1, c.ng / 2}) {
        expect_same_stages(run_spherical(tc.model, c, ns, tc.alpha),
                           spherical_reference(tc.model, c, ns, tc.alpha));
      }
    }
  }
}


// ------------------------------------------------------------ eee

// Pooled within-group scatter of the groups divided by n: its trace and log
// det, -BIG when it is singular. Singularity here is structural (fewer
// independent deviation rows than variables); the elimination then leaves a
// pivot at rounding level, so a determinant below 1e-10 (trace/p)^p counts
// as singular, far below that of any nonsingular scatter of these data.
struct Level {
  double log_det;
  double trace;
};

Level eee_level(const naive::Sample& d, const std::vector<Group>& g) {
  std::vector<double> W(static_cast<size_t>(d.p) * d.p, 0.0);
  for (const Group& grp : g) {
    if (grp.members.size() < 2) continue;
    const auto S = naive::scatter(d, grp.members);
    for (size_t k = 0; k < W.size(); ++k) W[k] += S[k];
  }
  for (double& e : W) e /= d.n;
  const double tr = naive::trace(W, d.p);
  double ld = naive::log_det(W, d.p);
  if (!(ld > d.p * std::log(tr / d.p) + std::log(1e-10))) ld = -kBig;
  return {ld, tr};
}

// ln(det + trace) of the blend, as the routine evaluates it.
double blend_value(double t, double ldt) {
  if (t == 0) return -kBig;
  const double T = std::max(t, kC3);
  if (ldt == -kBig) return std::log(T);
  if (ldt <= 0) return std::log(std::exp(ldt) + T);
  return ldt + std::log(1 + T * std::exp(-ldt));
}

struct EeeResult {
  std::vector<Stage> stages;  // cost unused
  std::vector<double> log_det, trace;  // level 0: the initial partition
  int first_blend = 0, last_determinant = 0;
  // A determinant candidate equal to lt0 up to rounding: which way the
  // comparison goes is the arithmetic's. It happens for p = 1 at the merge
  // into one group, whose log det is ln tr0 itself.
  bool on_boundary = false;
  int blend_reached_lt0 = 0;  // a blend-chosen stage with log det >= lt0
};

// The three rules replayed on the current positions: trace (floored at
// 2^-53) while the factor has fewer than p rows, then the blend of trace and
// determinant until a stage ends with log det >= lt0, then the determinant.
EeeResult eee_reference(const Case& c, int ns) {
  const naive::Sample& d = c.data;
  auto g = initial_groups(c.ic, c.ng);
  auto total = naive::scatter(d, naive::everyone(d.n));
  const double lt0 = std::log(naive::trace(total, d.p) / (d.n * d.p) + kC3);

  EeeResult out;
  int counter = 1 + (d.n - c.ng);  // one more than the rows in the factor
  const Level start = eee_level(d, g);
  double w = start.trace;
  double ld = counter < d.p ? -kBig : start.log_det;
  out.log_det.push_back(ld);
  out.trace.push_back(w);
  enum { A, B, C } rule = counter < d.p ? A : (ld < lt0 ? B : C);
  for (int stage = 1; stage <= ns; ++stage) {
    if (rule == A && counter >= d.p) rule = ld < lt0 ? B : C;
    const int m = static_cast<int>(g.size());
    auto added = [&](int i, int j) {  // trace added by the merge
      return ward_cost(d, g[i - 1].members, g[j - 1].members) / d.n;
    };
    auto trial = [&](int i, int j) {
      auto t = g;
      merge_positions(t, i, j);
      return eee_level(d, t).log_det;
    };
    Pick chosen;
    if (rule == A) {
      chosen = latest_smallest(
          m, [&](int i, int j) { return std::max(w + added(i, j), kC3); }, 0);
      w = chosen.value;
    } else {
      ++counter;
      const Pick det = latest_smallest(m, trial);
      if (rule == B && same_value(det.value, lt0)) out.on_boundary = true;
      chosen = det;
      if (rule == B && !(det.value >= lt0)) {
        chosen = latest_smallest(m, [&](int i, int j) {
          return blend_value(w + added(i, j), trial(i, j));
        });
        if (out.first_blend == 0) out.first_blend = stage;
      } else if (rule == B) {
        out.last_determinant = stage;
      }
      ld = trial(chosen.i, chosen.j);
      w += added(chosen.i, chosen.j);
    }
    const int la = g[chosen.i - 1].label, lb = g[chosen.j - 1].label;
    out.stages.push_back({std::min(la, lb), std::max(la, lb), 0});
    out.log_det.push_back(ld);
    out.trace.push_back(w);
    merge_positions(g, chosen.i, chosen.j);
    if (rule == A) ++counter;
    if (rule == B && ld >= lt0) {
      if (out.last_determinant != stage) out.blend_reached_lt0 = stage;
      rule = C;
    }
  }
  return out;
}

EeeResult run_eee(const Case& c, int ns) {
  const int n = c.data.n, p = c.data.p, ng = c.ng;
  std::vector<double> x(static_cast<size_t>(n) * std::max(p, 2), 0.0);
  std::copy(c.data.x.begin(), c.data.x.end(), x.begin());
  auto ic = c.ic;
  std::vector<double> v(std::max(p, 2)), s(std::max(p * p, 2)), ut(p * p), u(p * p);
  std::vector<int> io(ns, -1), jo(ns, -1);
  hceee_(x.data(), &n, &p, ic.data(), &ng, &ns, io.data(), jo.data(), v.data(), s.data(),
         ut.data(), u.data());
  EeeResult r;
  for (int level = 0; level <= ns; ++level) {
    r.log_det.push_back(x[level]);
    r.trace.push_back(x[level + n]);
  }
  for (int stage = 1; stage <= ns; ++stage) {
    const double* row = &x[stage];
    if (p >= 4)
      r.stages.push_back({int(row[2 * n]), int(row[3 * n]), 0});
    else if (p == 3)
      r.stages.push_back({int(row[2 * n]), jo[stage - 1], 0});
    else
      r.stages.push_back({io[stage - 1], jo[stage - 1], 0});
  }
  r.first_blend = static_cast<int>(v[0]);
  r.last_determinant = static_cast<int>(v[1]);
  return r;
}

// Values: the routine accumulates the scatter through Givens updates of a
// factor, the reference recomputes it from the members; 1e-9 relative (plus
// 1e-9 for log det near 0) covers both.
void expect_same_run(const EeeResult& got, const EeeResult& want) {
  ASSERT_EQ(got.stages.size(), want.stages.size());
  for (size_t level = 0; level < want.log_det.size(); ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    if (level > 0) {
      EXPECT_EQ(got.stages[level - 1].a, want.stages[level - 1].a);
      EXPECT_EQ(got.stages[level - 1].b, want.stages[level - 1].b);
      if (got.stages[level - 1].a != want.stages[level - 1].a ||
          got.stages[level - 1].b != want.stages[level - 1].b)
        return;  // the partitions part from here on
    }
    if (want.log_det[level] == -kBig)
      EXPECT_EQ(got.log_det[level], -kBig);
    else
      EXPECT_TRUE(same_value(got.log_det[level], want.log_det[level]))
          << got.log_det[level] << " vs " << want.log_det[level];
    EXPECT_TRUE(same_value(got.trace[level], want.trace[level], 0))
        << got.trace[level] << " vs " << want.trace[level];
  }
  if (want.on_boundary) return;
  EXPECT_EQ(got.first_blend, want.first_blend);
  EXPECT_EQ(got.last_determinant, want.last_determinant);
}


// Data with twins: merging twins adds an exactly zero row to the factor, so
// in the trace rule every twin pair gives t = w (floored at 2^-53 while w =
// 0), in the blend and determinant rules the same trial determinant and
// trace. Each rule must then take the twin pair latest in packed order of
// the current positions. Scaled data move the switch from the blend to the
// determinant earlier; initial partitions start beyond the trace rule.
TEST(HcAudit, EeeTiesGoToTheLatestPairInEveryRule) {
  struct TieCase {
    const char* name;
    int p, points;
    std::vector<std::vector<int>> units;
    double spread;
  };
  const std::vector<std::vector<int>> twin_groups = {{0, 1}, {1, 0}, {2, 3}, {3, 2}, {4, 5},
                                                     {5, 4}, {6},    {6},    {7, 0}, {8, 2},
                                                     {9},    {10, 3}};
  const TieCase cases[] = {
      {"p = 1, twins", 1, 8, repeated(8, {2}), 1},
      {"p = 2, twins", 2, 9, repeated(9, {2}), 1},
      {"p = 2, twins, scaled", 2, 9, repeated(9, {2}), 20},
      {"p = 3, twins and singles", 3, 12, repeated(12, {2, 1}), 1},
      {"p = 3, twins, scaled", 3, 10, repeated(10, {2}), 30},
      {"p = 4, twins", 4, 10, repeated(10, {2}), 1},
      {"p = 2, twin groups", 2, 11, twin_groups, 1},
      {"p = 2, twin groups, scaled", 2, 11, twin_groups, 20},
      {"p = 3, twin groups", 3, 11, twin_groups, 1},
  };
  for (const auto& tc : cases) {
    for (std::uint64_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(std::string(tc.name) + ", seed " + std::to_string(seed));
      const Case c = make_case(tc.p, tc.points, tc.units, tc.spread, seed * 17 + tc.p);
      for (int ns : {c.ng - 1, c.ng / 2}) expect_same_run(run_eee(c, ns), eee_reference(c, ns));
    }
  }
}


// A stage won by the blend candidate whose log det nonetheless reaches lt0
// (the smallest determinant stayed below it) ends the blend rule: from the
// next stage on the determinant decides, and since no stage of the blend
// rule was decided by the determinant, v(2) stays 0. (Found by scanning
// random data; the reference confirms the fixture takes that path.)
TEST(HcAudit, EeeBlendStageReachingLt0SwitchesToTheDeterminant) {
  const Case c = make_case(2, 14, repeated(14, {1}), 12, 4);
  const int ns = c.ng - 1;
  const EeeResult want = eee_reference(c, ns);
  ASSERT_GT(want.first_blend, 0);
  ASSERT_EQ(want.last_determinant, 0);
  ASSERT_FALSE(want.on_boundary);
  ASSERT_GT(want.blend_reached_lt0, 0);
  ASSERT_LT(want.blend_reached_lt0, ns);
  expect_same_run(run_eee(c, ns), want);
}


// Near-twins 1e-10 apart: from singletons every near-twin pair gives a trace
// below 2^-53, so the floor makes them all equal and the trace rule takes the
// latest near-twin pair in packed order, not the closest one; the trace of
// that level is the floor itself. The next trace-rule stage starts from
// w = 2^-53 and ranks the pairs by their actual increases again.
TEST(HcAudit, EeeTraceFloorTiesEveryPairBelowIt) {
  for (std::uint64_t seed : {5u, 6u, 7u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Case c = make_case(4, 8, repeated(8, {2}), 1, seed);
    zor_test::Random rng(seed);
    for (double& e : c.data.x) e += 1e-10 * rng.normal();
    const int ns = c.data.p - 1;  // the stages of the trace rule
    const EeeResult want = eee_reference(c, ns);
    ASSERT_EQ(want.trace[1], kC3);
    expect_same_run(run_eee(c, ns), want);
  }
}


// Rule: a count below 1 makes the loops over it empty, and no argument value
// may make a routine write outside its arrays. With p = -92682 the int
// product p*p wraps to 18532 (92682^2 = 2^33 + 18532), and hceee_ clears
// and copies that many entries of u, ut and s, arrays whose length no caller
// can have sized by p*p (8.6e9 entries); the signed overflow itself is
// undefined behaviour. The call is rejected: the marker is written and
// nothing of u, ut and s is touched. The buffers are long enough to hold
// the writes p*p would give, so a regression fails without corrupting memory.
TEST(HcAudit, EeeNegativeVariableCountIsRejectedWithoutTouchingTheWorkArrays) {
  int n = 3, p = -92682, ng = 3, ns = 2;
  std::vector<int> ic{1, 2, 3}, io(ns, 0), jo(ns, 0);
  std::vector<double> x(2 * n, 1.0), v(2, 0.0);
  const double mark = 7.25;
  std::vector<double> s(20000, mark), ut(20000, mark), u(20000, mark);
  hceee_(x.data(), &n, &p, ic.data(), &ng, &ns, io.data(), jo.data(), v.data(), s.data(),
         ut.data(), u.data());
  EXPECT_EQ(std::count(u.begin(), u.end(), mark), 20000);
  EXPECT_EQ(std::count(ut.begin(), ut.end(), mark), 20000);
  EXPECT_EQ(std::count(s.begin() + 2, s.end(), mark), 20000 - 2);
  EXPECT_EQ(x[0], 0.0);  // the rejection marker
  EXPECT_EQ(x[n], 0.0);
}

}  // namespace
