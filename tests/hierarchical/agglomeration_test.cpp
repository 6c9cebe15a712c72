// The frame's internal pieces are hidden in libzor; this program compiles
// its own copy of them.
#include "hierarchical/agglomeration.cpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "testing.h"

namespace {

// The rule as stated: the candidate starts at entry 1 and every later entry
// less than or equal to it replaces it.
std::ptrdiff_t sequential_choice(const std::vector<double>& d) {
  std::ptrdiff_t at = 0;
  for (std::ptrdiff_t k = 1; k < static_cast<std::ptrdiff_t>(d.size()); ++k)
    if (d[k] <= d[at]) at = k;
  return at;
}

TEST(HcFrame, TableSearchFollowsTheSequentialRule) {
  zor_test::Random rng(17);
  const double nan = std::nan("");
  const double inf = INFINITY;
  // Few distinct values, so equal costs are common; NaN, +-0 and +inf mixed in.
  const double values[] = {3.0, 1.0, 1.0, 2.0, 0.0, -0.0, nan, inf, 1.0, -2.0};
  // Sizes up to tables of several thousand entries, which the search reads
  // in blocks.
  std::vector<int> sizes;
  for (int m = 2; m <= 30; ++m) sizes.push_back(m);
  for (int m : {45, 60, 81, 100}) sizes.push_back(m);
  for (int m : sizes) {
    for (int trial = 0; trial < 40; ++trial) {
      std::vector<double> d(zor::hc::pair_count(m));
      for (double& e : d) e = values[rng.next() % 10];
      if (trial == 0) d.assign(d.size(), nan);   // nothing ever replaces d(1)
      if (trial == 1) d.assign(d.size(), inf);   // every entry replaces: the last
      if (trial == 2) d[0] = nan;
      if (trial == 3) {  // +inf first, then NaN but for a few +inf far apart
        d.assign(d.size(), nan);
        d[0] = inf;
        d[d.size() / 3] = inf;
      }
      if (trial == 4 && d.size() >= 4) {  // one small value early, a tie to it much later
        for (double& e : d) e = 5.0 + (rng.next() % 3);
        d[1] = 0.5;
        d[d.size() - 2] = 0.5;
      }
      const auto best = zor::hc::cheapest_pair(d.data(), m);
      const std::ptrdiff_t want = sequential_choice(d);
      EXPECT_EQ(zor::pair_position(best.i, best.j), want) << "m = " << m << " trial " << trial;
      EXPECT_TRUE(best.i >= 1 && best.i < best.j && best.j <= m);
    }
  }
}

TEST(HcFrame, PairAtInvertsThePackedPosition) {
  for (int j : {2, 3, 4, 5, 100, 4097, 46341}) {
    for (int i : {1, 2, j / 2, j - 1}) {
      if (i < 1 || i >= j) continue;
      const auto got = zor::hc::pair_at(nullptr, zor::pair_position(i, j));
      EXPECT_EQ(got.i, i);
      EXPECT_EQ(got.j, j);
    }
  }
}

TEST(HcFrame, LabelsMustBeNumberedByFirstAppearance) {
  struct Case {
    std::vector<int> ic;
    int ng;
    bool ok;
  };
  const Case cases[] = {
      {{1, 1, 2, 1, 3, 2}, 3, true}, {{1}, 1, true},          {{1, 2, 3}, 3, true},
      {{1, 3, 2}, 3, false},         {{2, 1}, 2, false},      {{1, 2, 2}, 3, false},
      {{1, 2, 0}, 2, false},         {{1, 2, -1}, 2, false},  {{1, 2, 3}, 2, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zor::hc::labels_by_first_appearance(c.ic.data(), static_cast<int>(c.ic.size()), c.ng),
              c.ok);
}

// Rows are reordered so that row k heads group k; the others follow in
// their original order except for the rows exchanged with a head.
TEST(HcFrame, HeadsFirstPutsGroupKInRowK) {
  std::vector<int> ic{1, 1, 2, 1, 3, 2};
  std::vector<double> x{10, 11, 12, 13, 14, 15, 20, 21, 22, 23, 24, 25};  // 6 by 2
  zor::hc::heads_first(x.data(), 6, 2, ic.data(), 3);
  EXPECT_EQ(ic, (std::vector<int>{1, 2, 3, 1, 1, 2}));
  EXPECT_EQ(x, (std::vector<double>{10, 12, 14, 13, 11, 15, 20, 22, 24, 23, 21, 25}));
}

}  // namespace
