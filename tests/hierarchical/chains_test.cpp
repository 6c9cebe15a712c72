// The member-chain bookkeeping on its own: after every one of a long series
// of merges, the factor read back from the merged group's chain must satisfy
// R^T R = scatter of its members, with the size at the end of the chain and
// the scaled sum in the head row. The chain code is internal to the library,
// so it is compiled into this test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "hierarchical/chains.cpp"  // NOLINT: internal machinery under test
#include "hierarchical/naive.h"
#include "testing.h"

namespace {

// R^T R for the upper triangle of rows 1..rows of F (p by p, column-major).
std::vector<double> gram(const std::vector<double>& F, int p, int rows) {
  std::vector<double> W(static_cast<size_t>(p) * p, 0.0);
  for (int a = 0; a < p; ++a)
    for (int b = 0; b < p; ++b)
      for (int r = 0; r < rows; ++r)
        if (r <= a && r <= b) W[a * p + b] += F[r + a * p] * F[r + b * p];
  return W;
}

TEST(Chains, FactorReadBackMatchesTheMembersScatterAfterManyMerges) {
  struct Case {
    int n, p, ng;
    std::uint64_t seed;
  };
  // Group sizes run from 1 to well above p, so chains of fewer than p rows,
  // of exactly p rows and members beyond the factor all occur.
  const Case cases[] = {{40, 3, 12, 51}, {30, 1, 9, 52}, {36, 4, 6, 53}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "p=" << c.p);
    const int n = c.n, p = c.p;
    zor_test::Random rng(c.seed);
    // Rows 1..ng head groups 1..ng (as after the heads-first reordering).
    std::vector<int> ic(n);
    for (int i = 0; i < n; ++i) ic[i] = i < c.ng ? i + 1 : 1 + static_cast<int>(rng.next() % c.ng);
    naive::Sample data{n, p, std::vector<double>(static_cast<size_t>(n) * p)};
    for (double& v : data.x) v = rng.normal() * 3.0;
    auto part = naive::Partition::from_labels(ic);
    std::vector<double> x = data.x;
    zor::hc::Chains G{zor::matrix(x.data(), n, p), ic.data(), n, p};
    std::vector<double> v(p), F(p * p), R(p * p, 0.0);
    const auto Fm = zor::matrix(F.data(), p, p);
    const auto Rm = zor::matrix(R.data(), p, p);

    auto check_group = [&](int k) {
      const auto& members = part.groups[k - 1];
      const int size = static_cast<int>(members.size());
      std::fill(R.begin(), R.end(), 0.0);
      ASSERT_EQ(G.read_factor(k, Rm), size);
      ASSERT_EQ(G.size(k), size);
      if (size > 1) {
        const auto W = gram(R, p, std::min(p, size - 1));
        const auto S = naive::scatter(data, members);
        const double scale = 1.0 + naive::trace(S, p);
        for (int a = 0; a < p * p; ++a) EXPECT_NEAR(W[a], S[a], 1e-12 * scale);
      }
      const auto mu = naive::mean(data, members);
      for (int j = 0; j < p; ++j)  // y_k = sum / sqrt(n_k) = sqrt(n_k) mean
        EXPECT_NEAR(x[k - 1 + static_cast<size_t>(j) * n], std::sqrt(size) * mu[j],
                    1e-12 * (1 + std::fabs(mu[j]) * size));
    };

    G.link_members(c.ng);
    for (int k = 1; k <= c.ng; ++k) {
      const auto g = G.accumulate(k, v.data(), Fm);
      if (g.size > 1) G.store_prepared(k, g.size, {F.data(), p, p, p});
      EXPECT_EQ(g.size, static_cast<int>(part.groups[k - 1].size()));
      check_group(k);
    }

    // Merge random pairs of live groups (b into a, a < b) until one is left:
    // the merged chain starts at b's head row, which no longer heads a group.
    std::vector<int> live;
    for (int k = 1; k <= c.ng; ++k) live.push_back(k);
    while (live.size() > 1) {
      const size_t ia = rng.next() % live.size();
      size_t ib = rng.next() % (live.size() - 1);
      if (ib >= ia) ++ib;
      const int a = std::min(live[ia], live[ib]);
      const int b = std::max(live[ia], live[ib]);
      const int na = G.size(a), nb = G.size(b), total = na + nb;
      G.read_factor(b, Fm);
      if (na > 1) G.add_rows(a, nb + 1, Fm, v.data());
      if (total == 2) {
        G.singleton_merge_vector(a, b, v.data());
      } else {
        G.merge_vector(a, b, na, nb, v.data());
      }
      zorrup_(&total, &p, v.data(), F.data(), &p);
      std::vector<double> sum(p);
      G.merged_sum(a, b, std::sqrt(double(na) / total), std::sqrt(double(nb) / total), sum.data());
      const int chain_a = ic[a - 1], chain_b = ic[b - 1];
      const auto rows = G.store_merged(b, chain_a, chain_b, total, {F.data(), p, p, p});
      ic[a - 1] = b;
      EXPECT_EQ(rows.first, b);
      EXPECT_EQ(rows.second == 0, std::min(p, total - 1) < 2);
      for (int j = 0; j < p; ++j) x[a - 1 + static_cast<size_t>(j) * n] = sum[j];
      part.merge(a, b);
      live.erase(std::find(live.begin(), live.end(), b));
      check_group(a);
      for (int k : live) ASSERT_EQ(G.size(k), static_cast<int>(part.groups[k - 1].size()));
    }
  }
}

}  // namespace
