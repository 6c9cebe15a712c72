// Agglomeration and classification likelihood describe one criterion from
// two sides. hcei_'s cost of a merge is the increase of the total
// within-group sum of squares W, so along its merge sequence
//   likei_ level s+1 = -(n p / 2) ln(W_0 + d(1) + ... + d(s)),
// W_0 the within-group sum of squares of the initial partition (computed
// here from the data). hceee_ reports after every stage the trace and, once
// it ranks by determinants, the log-determinant of the pooled scatter / n,
// so along its sequence likei_ = -(n p / 2) ln(n trace) and likeee_ =
// -(n / 2) ld. hcvvv_ without its trace term (beta = 0) costs twice the
// drop of the likvvv_ level. The checks run over whole merge sequences,
// down to one group.
//
// With every shape value equal to c the fixed-shape term of a group is the
// sum of its squared singular values over c^2, the trace of its scatter
// over c^2: efv is then ei and vfv is vi on the data divided by c, in the
// agglomeration routines and in the lik routines alike.
//
// Tolerance 1e-12, relative to 1 + |value|: hcei_ reaches W through its
// update formula for the costs, likei_ through merge vectors, hceee_ and
// likeee_ through differently ordered Givens folds; the differences seen are
// near 1e-15.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <type_traits>
#include <utility>
#include <vector>

#include "consistency/families.h"
#include "support/problem.h"

namespace {

using consistency::Sample;
using consistency::Vec;

constexpr double kTol = 1e-12;

// Labels 1..ng by first appearance: pairs (1,1), (2,2), (3,3), (4,4) in rows
// 1..8, then singletons, and the last row back in group 1.
std::vector<int> grouped_partition(int n) {
  std::vector<int> ic(n);
  for (int i = 0; i < n; ++i) ic[i] = i < 8 ? i / 2 + 1 : i - 3;
  ic[n - 1] = 1;
  return ic;
}

int group_count(const std::vector<int>& ic) {
  int ng = 0;
  for (int label : ic) ng = std::max(ng, label);
  return ng;
}

// Within-group sum of squares of a partition, from the group means; labels
// without members are skipped.
double within_sum_of_squares(const Sample& d, const std::vector<int>& ic) {
  const int ng = group_count(ic);
  double W = 0.0;
  for (int g = 1; g <= ng; ++g) {
    for (int j = 0; j < d.p; ++j) {
      double sum = 0.0;
      int count = 0;
      for (int i = 0; i < d.n; ++i)
        if (ic[i] == g) {
          sum += d.at(i, j);
          ++count;
        }
      if (count == 0) continue;
      const double mean = sum / count;
      for (int i = 0; i < d.n; ++i)
        if (ic[i] == g) W += (d.at(i, j) - mean) * (d.at(i, j) - mean);
    }
  }
  return W;
}

// Sizes of the groups formed along a merge sequence (ij 2 by ns, labels),
// following the rule that the group keeps the first label.
std::vector<int> formed_sizes(const std::vector<int>& ic, const std::vector<int>& ij) {
  std::vector<int> size(group_count(ic) + 1, 0);
  for (int label : ic) ++size[label];
  std::vector<int> formed;
  for (size_t s = 0; 2 * s < ij.size(); ++s) {
    size[ij[2 * s]] += size[ij[2 * s + 1]];
    formed.push_back(size[ij[2 * s]]);
  }
  return formed;
}

struct Levels {
  Vec loglik;
  std::vector<int> nsize;
};

// A lik routine's call object along the merges ij from the partition ic.
template <class Call>
Levels levels_of(Call c, const Sample& d, const std::vector<int>& ic, const std::vector<int>& ij) {
  c.x.assign(d.x), c.ic.assign(ic), c.ij.assign(ij);
  c.run();
  return {c.loglik.vec(), c.nsize.vec()};
}
int stages(const std::vector<int>& ij) { return static_cast<int>(ij.size() / 2); }

Levels likei(const Sample& d, const std::vector<int>& ic, const std::vector<int>& ij) {
  return levels_of(calls::likei(d.n, d.p, group_count(ic), stages(ij)), d, ic, ij);
}

Levels likeee(const Sample& d, const std::vector<int>& ic, const std::vector<int>& ij) {
  return levels_of(calls::likeee(d.n, d.p, group_count(ic), stages(ij)), d, ic, ij);
}

// A merge sequence: labels (2 by ns) and costs.
struct Merges {
  std::vector<int> ij;
  Vec cost;
};

// An agglomeration's call object from the partition ic down to one group.
template <class Call>
Merges merges_of(Call c, const Sample& d, const std::vector<int>& ic) {
  c.x.assign(d.x), c.ic.assign(ic);
  c.run();
  return {calls::merges_of(c.x, d.n, c.ns), Vec(c.d.begin(), c.d.begin() + c.ns)};
}

TEST(AgglomerationAndClassificationLikelihood, WardCostsAddUpToTheEiLevels) {
  const int n = 26, p = 3;
  const Sample d = consistency::weighted_data(n, p, 3, false, 31).data;
  std::vector<int> singletons(n);
  for (int i = 0; i < n; ++i) singletons[i] = i + 1;
  for (const std::vector<int>& start : {singletons, grouped_partition(n)}) {
    const int ng = group_count(start);
    SCOPED_TRACE(::testing::Message() << ng << " initial groups");
    const int ns = ng - 1;
    const auto [ij, cost] = merges_of(calls::hcei(n, p, ng, ns), d, start);
    for (int s = 0; s < ns; ++s) ASSERT_LT(ij[2 * s], ij[2 * s + 1]) << "stage " << s + 1;
    const Levels levels = likei(d, start, ij);
    const double W0 = within_sum_of_squares(d, start);
    const double factor = -(n * p / 2.0);
    if (W0 == 0.0) {
      EXPECT_EQ(levels.loglik[0], -DBL_MAX);
    } else {
      EXPECT_TRUE(consistency::close(factor * std::log(W0), levels.loglik[0], kTol));
    }
    double W = W0;
    const std::vector<int> sizes = formed_sizes(start, ij);
    for (int s = 0; s < ns; ++s) {
      W += cost[s];
      EXPECT_TRUE(consistency::close(factor * std::log(W), levels.loglik[s + 1], kTol))
          << "stage " << s + 1 << ": " << factor * std::log(W) << " vs " << levels.loglik[s + 1];
      EXPECT_EQ(levels.nsize[s], sizes[s]) << "stage " << s + 1;
    }
    // Down to one group the within-group sum is the total sum of squares.
    EXPECT_TRUE(consistency::close(within_sum_of_squares(d, std::vector<int>(n, 1)), W, kTol));
  }
}

TEST(AgglomerationAndClassificationLikelihood, EeeTraceAndDeterminantAreTheEiAndEeeLevels) {
  const int n = 30, p = 3;
  const Sample d = consistency::weighted_data(n, p, 3, false, 47).data;
  const std::vector<int> start = grouped_partition(n);
  const int ng = group_count(start), ns = ng - 1;
  calls::hceee eee_run(n, p, ng, ns);
  eee_run.x.assign(d.x), eee_run.ic.assign(start);
  eee_run.run();
  const calls::Reals& x = eee_run.x;
  std::vector<int> ij(2 * ns);
  for (int st = 0; st < ns; ++st) {  // p = 3: labels in x(s+1, 3) and jo(s)
    ij[2 * st] = static_cast<int>(x[st + 1 + 2 * static_cast<size_t>(n)]);
    ij[2 * st + 1] = eee_run.jo[st];
    ASSERT_LT(ij[2 * st], ij[2 * st + 1]) << "stage " << st + 1;
  }
  const Levels ei = likei(d, start, ij);
  const Levels eee = likeee(d, start, ij);
  int determinant_levels = 0;
  for (int level = 0; level <= ns; ++level) {
    SCOPED_TRACE(::testing::Message() << "level " << level + 1);
    const double trace = x[level + static_cast<size_t>(n)];  // of W / n
    const double ld = x[level];
    EXPECT_TRUE(consistency::close(-(n * p / 2.0) * std::log(n * trace), ei.loglik[level], kTol))
        << -(n * p / 2.0) * std::log(n * trace) << " vs " << ei.loglik[level];
    if (ld == -DBL_MAX || eee.loglik[level] == -DBL_MAX) continue;
    ++determinant_levels;
    EXPECT_TRUE(consistency::close(-(n / 2.0) * ld, eee.loglik[level], kTol))
        << -(n / 2.0) * ld << " vs " << eee.loglik[level];
  }
  EXPECT_GE(determinant_levels, ns - p);
}

enum class Criterion { ei, vi, efv, vfv };

// The agglomeration of criterion c from the partition ic down to one group;
// efv and vfv with every shape value equal to a.
Merges agglomerate(Criterion c, const Sample& d, const std::vector<int>& ic, double alpha, double a = 1.0) {
  const int n = d.n, p = d.p, ng = group_count(ic), ns = ng - 1;
  switch (c) {
    case Criterion::ei: return merges_of(calls::hcei(n, p, ng, ns), d, ic);
    case Criterion::vi: {
      calls::hcvi call(n, p, ng, ns);
      call.alpha = alpha;
      return merges_of(call, d, ic);
    }
    default: {  // efv, vfv: nd returns 0 on success
      auto fixed = [&](auto call) {
        call.alpha = alpha;
        call.shape.fill(a);
        call.x.assign(d.x), call.ic.assign(ic);
        call.run();
        EXPECT_EQ(call.nd, 0);
        return Merges{calls::merges_of(call.x, n, ns), Vec(call.d.begin(), call.d.begin() + ns)};
      };
      return c == Criterion::efv ? fixed(calls::hcefv(n, p, ng, ns))
                                 : fixed(calls::hcvfv(n, p, ng, ns));
    }
  }
}

// The lik routine of criterion c along the merges ij, shape values a.
Levels classification_levels(Criterion c, const Sample& d, const std::vector<int>& ic,
                             const std::vector<int>& ij, double alpha, double a = 1.0) {
  const int n = d.n, p = d.p, ng = group_count(ic), ns = stages(ij);
  auto with = [&](auto call) {
    if constexpr (!std::is_same_v<decltype(call), calls::likei>) call.alpha = alpha;
    if constexpr (calls::has_shape<decltype(call)>) call.shape.fill(a);
    call.x.assign(d.x), call.ic.assign(ic), call.ij.assign(ij);
    call.run();
    if constexpr (calls::has_shape<decltype(call)>) {
      EXPECT_EQ(call.info, 0);
    }
    return Levels{call.loglik.vec(), call.nsize.vec()};
  };
  switch (c) {
    case Criterion::ei: return with(calls::likei(n, p, ng, ns));
    case Criterion::vi: return with(calls::likvi(n, p, ng, ns));
    case Criterion::efv: return with(calls::likefv(n, p, ng, ns));
    default: return with(calls::likvfv(n, p, ng, ns));
  }
}

TEST(AgglomerationAndClassificationLikelihood, EqualShapeValuesMakeEfvEiAndVfvVi) {
  const int n = 24, p = 3;
  const double alpha = 0.01;
  const Sample d = consistency::weighted_data(n, p, 3, false, 59).data;
  std::vector<int> singletons(n);
  for (int i = 0; i < n; ++i) singletons[i] = i + 1;
  const std::vector<std::pair<Criterion, Criterion>> pairs = {{Criterion::ei, Criterion::efv},
                                                              {Criterion::vi, Criterion::vfv}};
  for (double a : {1.0, 2.5}) {
    Sample scaled = d;
    for (double& v : scaled.x) v /= a;
    for (const auto& [spherical, fixed] : pairs) {
      for (const std::vector<int>& start : {singletons, grouped_partition(n)}) {
        SCOPED_TRACE(::testing::Message()
                     << (spherical == Criterion::ei ? "ei/efv" : "vi/vfv") << ", shape values " << a
                     << ", " << group_count(start) << " initial groups");
        const Merges m = agglomerate(spherical, scaled, start, alpha);
        const Merges f = agglomerate(fixed, d, start, alpha, a);
        ASSERT_EQ(m.ij, f.ij);
        EXPECT_LE(consistency::largest_difference(m.cost, f.cost), kTol);
        const Levels lm = classification_levels(spherical, scaled, start, m.ij, alpha);
        const Levels lf = classification_levels(fixed, d, start, m.ij, alpha, a);
        EXPECT_LE(consistency::largest_difference(lm.loglik, lf.loglik), kTol);
        EXPECT_EQ(lm.nsize, lf.nsize);
      }
    }
  }
}

// From singletons the pooled eee scatter stays singular for p - 1 merges,
// during which hceee_ ranks the pairs by the trace of the pooled scatter:
// Ward's criterion on the data / sqrt(n). Those stages merge hcei_'s pairs,
// and the trace after stage s is hcei_'s cumulated cost / n.
TEST(AgglomerationAndClassificationLikelihood, EeeTraceStagesFromSingletonsAreWardsMerges) {
  const int n = 20, p = 5, ns = n - 1;
  const Sample d = consistency::weighted_data(n, p, 3, false, 97).data;
  std::vector<int> singletons(n);
  for (int i = 0; i < n; ++i) singletons[i] = i + 1;
  const Merges ward = agglomerate(Criterion::ei, d, singletons, 0.0);
  calls::hceee eee_run(n, p, n, ns);
  eee_run.x.assign(d.x), eee_run.ic.assign(singletons);
  eee_run.run();
  const calls::Reals& x = eee_run.x;
  double cumulated = 0.0;
  for (int st = 0; st < p - 1; ++st) {  // p >= 4: labels in x(s+1, 3), x(s+1, 4)
    SCOPED_TRACE(::testing::Message() << "stage " << st + 1);
    const size_t row = st + 1;
    EXPECT_EQ(static_cast<int>(x[row + 2 * static_cast<size_t>(n)]), ward.ij[2 * st]);
    EXPECT_EQ(static_cast<int>(x[row + 3 * static_cast<size_t>(n)]), ward.ij[2 * st + 1]);
    EXPECT_EQ(x[row], -DBL_MAX);  // no determinant yet
    cumulated += ward.cost[st];
    EXPECT_TRUE(consistency::close(cumulated / n, x[row + n], kTol))
        << cumulated / n << " vs " << x[row + n];
  }
}

// hcvvv_'s term of a group of l > p observations is l ln(det(W/l) + c),
// c = beta (alpha + trace W) / l. With beta = 0 it is l ln det(W/l), which
// is -2 times the group's likvvv_ value. Starting from groups that all have
// more than p members, every level of likvvv_ along hcvvv_'s sequence is
// then the previous level minus half the merge cost.
TEST(AgglomerationAndClassificationLikelihood, VvvCostsWithoutTheTraceTermAreTheVvvLevels) {
  const int n = 30, p = 2, ng = 10, ns = ng - 1;
  const Sample d = consistency::weighted_data(n, p, 3, false, 101).data;
  std::vector<int> start(n);
  for (int i = 0; i < n; ++i) start[i] = i % ng + 1;  // ten groups of three
  const double alpha = 0.01;
  calls::hcvvv vvv(n, p, ng, ns);
  vvv.alpha = alpha, vvv.beta = 0.0;
  const auto [ij, cost] = merges_of(vvv, d, start);
  for (int s = 0; s < ns; ++s) ASSERT_LT(ij[2 * s], ij[2 * s + 1]) << "stage " << s + 1;
  calls::likvvv lik(n, p, ng, ns);
  lik.alpha = alpha;
  const auto [levels, nsize] = levels_of(lik, d, start, ij);
  EXPECT_EQ(nsize, formed_sizes(start, ij));
  // The initial level: -(n_g / 2) ln det(W_g / n_g) summed over the groups,
  // with the 2 by 2 determinants written out.
  double initial = 0.0;
  for (int g = 1; g <= ng; ++g) {
    double mean[2] = {0.0, 0.0}, W[3] = {0.0, 0.0, 0.0};
    int count = 0;
    for (int i = 0; i < n; ++i)
      if (start[i] == g) {
        mean[0] += d.at(i, 0);
        mean[1] += d.at(i, 1);
        ++count;
      }
    mean[0] /= count;
    mean[1] /= count;
    for (int i = 0; i < n; ++i)
      if (start[i] == g) {
        const double a = d.at(i, 0) - mean[0], b = d.at(i, 1) - mean[1];
        W[0] += a * a;
        W[1] += a * b;
        W[2] += b * b;
      }
    initial += -(count / 2.0) * std::log((W[0] * W[2] - W[1] * W[1]) / (count * count));
  }
  EXPECT_TRUE(consistency::close(initial, levels[0], kTol)) << initial << " vs " << levels[0];
  for (int s = 0; s < ns; ++s) {
    EXPECT_TRUE(consistency::close(levels[s] - cost[s] / 2.0, levels[s + 1], kTol))
        << "stage " << s + 1 << ": " << levels[s] - cost[s] / 2.0 << " vs " << levels[s + 1];
  }
}

// The lik routines take any merge sequence, not only one an agglomeration
// chose: random partitions (labels by first appearance) and random merges,
// the label kept being the larger one as often as the smaller. Along them
// likei_ is -(n p / 2) ln W of each partition, W computed here from the
// relabelled partition, and with equal shape values c likefv_ and likvfv_
// are likei_ and likvi_ on the data divided by c.
TEST(AgglomerationAndClassificationLikelihood, AnyMergeSequenceScoresAlikeInTheSphericalFamilies) {
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    zor_test::Random rng(seed * 32452843);
    const int p = 1 + static_cast<int>(rng.next() % 5), n = 8 + static_cast<int>(rng.next() % 20);
    const int ng = 2 + static_cast<int>(rng.next() % (n - 2));
    const double a = 0.5 + 2.0 * rng.uniform(), alpha = 0.001 + 0.1 * rng.uniform();
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ": n = " << n << ", p = " << p
                                      << ", ng = " << ng << ", shape values " << a);
    const Sample d = consistency::weighted_data(n, p, 3, false, seed + 2000).data;
    Sample scaled = d;
    for (double& v : scaled.x) v /= a;
    // Random labels, renumbered by first appearance.
    std::vector<int> raw(n), start(n), number(ng, 0);
    for (int i = 0; i < n; ++i) raw[i] = i < ng ? i : static_cast<int>(rng.next() % ng);
    for (int i = n - 1; i > 0; --i) std::swap(raw[i], raw[rng.next() % (i + 1)]);
    int next = 1;
    for (int i = 0; i < n; ++i)
      start[i] = number[raw[i]] ? number[raw[i]] : (number[raw[i]] = next++);
    // Random merges down to one group; ij(1, s) keeps its label.
    std::vector<int> alive(ng), ij;
    for (int g = 0; g < ng; ++g) alive[g] = g + 1;
    while (alive.size() > 1) {
      const size_t keep = rng.next() % alive.size();
      size_t gone = rng.next() % (alive.size() - 1);
      if (gone >= keep) ++gone;
      ij.push_back(alive[keep]);
      ij.push_back(alive[gone]);
      alive.erase(alive.begin() + static_cast<std::ptrdiff_t>(gone));
    }
    const Levels ei = classification_levels(Criterion::ei, scaled, start, ij, alpha);
    const Levels efv = classification_levels(Criterion::efv, d, start, ij, alpha, a);
    const Levels vi = classification_levels(Criterion::vi, scaled, start, ij, alpha);
    const Levels vfv = classification_levels(Criterion::vfv, d, start, ij, alpha, a);
    EXPECT_LE(consistency::largest_difference(ei.loglik, efv.loglik), kTol);
    EXPECT_LE(consistency::largest_difference(vi.loglik, vfv.loglik), kTol);
    EXPECT_EQ(ei.nsize, formed_sizes(start, ij));
    std::vector<int> labels = start;
    for (size_t s = 0; s <= ij.size() / 2; ++s) {
      if (s > 0) std::replace(labels.begin(), labels.end(), ij[2 * s - 1], ij[2 * s - 2]);
      const double W = within_sum_of_squares(scaled, labels);
      const double expected = W == 0.0 ? -DBL_MAX : -(n * p / 2.0) * std::log(W);
      EXPECT_TRUE(consistency::close(expected, ei.loglik[s], kTol))
          << "level " << s + 1 << ": " << expected << " vs " << ei.loglik[s];
    }
  }
}

}  // namespace
