// The shared row pass and weighted mean against direct row-at-a-time
// formulas, bit for bit, on sizes that end inside a block of rows and on
// tiles of columns of every width.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "frame/centring.h"
#include "frame/mixture.h"

namespace {

using Vec = std::vector<double>;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Terms in (0, 1], different in every entry, with one exact 0 per column.
Vec terms(int n, int columns) {
  Vec z(static_cast<size_t>(n) * columns);
  for (int k = 0; k < columns; ++k)
    for (int i = 0; i < n; ++i) z[i + static_cast<size_t>(k) * n] = 1.0 / (1.0 + i * 0.37 + k * 1.1);
  for (int k = 0; k < columns; ++k) z[(7 * k + 3) % n + static_cast<size_t>(k) * n] = 0.0;
  return z;
}

template <zor::Noise noise>
void check_row_pass(int n, int g, zor::Proportions rule, bool normalise) {
  constexpr bool with_noise = noise == zor::Noise::with;
  const int count = with_noise ? g + 1 : g;
  const double noise_term = 0.0123;
  Vec z = terms(n, count);
  Vec expected = z;
  // Direct formula: start at -n log(count) for equal proportions, each row
  // total from the noise term adding t(i,1..g), then each entry t * (1/s).
  double loglik = rule == zor::Proportions::equal ? -static_cast<double>(n) * std::log(count) : 0.0;
  for (int i = 0; i < n; ++i) {
    double s = with_noise ? noise_term : 0.0;
    if (with_noise) expected[i + static_cast<size_t>(g) * n] = noise_term;
    for (int k = 0; k < g; ++k) s += expected[i + static_cast<size_t>(k) * n];
    loglik += std::log(s);
    if (!normalise) continue;
    const double r = 1.0 / s;
    for (int k = 0; k < count; ++k) expected[i + static_cast<size_t>(k) * n] *= r;
  }
  const zor::Mixture<noise> m{zor::matrix(z.data(), n, count), g, rule, nullptr, 1.0};
  const double got =
      normalise ? zor::row_pass<zor::Rows::normalised>(m, noise_term, m.log_likelihood_start())
                : zor::row_pass<zor::Rows::unnormalised>(m, noise_term, m.log_likelihood_start());
  EXPECT_TRUE(same_bits(got, loglik)) << got << " vs " << loglik;
  for (size_t e = 0; e < z.size(); ++e) ASSERT_TRUE(same_bits(z[e], expected[e])) << "entry " << e;
}

TEST(RowPass, MatchesRowByRowFormula) {
  for (int n : {1, 63, 64, 65, 200}) {
    for (int g : {1, 3}) {
      for (auto rule : {zor::Proportions::estimated, zor::Proportions::equal}) {
        for (bool normalise : {true, false}) {
          SCOPED_TRACE(testing::Message() << "n " << n << " g " << g << " normalise " << normalise);
          check_row_pass<zor::Noise::without>(n, g, rule, normalise);
          check_row_pass<zor::Noise::with>(n, g, rule, normalise);
        }
      }
    }
  }
}

TEST(RowPass, FillSeesEveryRowOnceInBlocks) {
  const int n = 150;
  Vec z(n, 1.0);
  std::vector<int> seen(n, 0);
  const zor::Mixture<zor::Noise::without> m{zor::matrix(z.data(), n, 1), 1,
                                            zor::Proportions::estimated, nullptr, 0.0};
  const double loglik = zor::pass_rows<zor::Rows::unnormalised>(
      m, 0.0, 0, n, 0.0, [&](int i0, int b) {
        EXPECT_LE(b, zor::kRowBlock);
        for (int r = 0; r < b; ++r) ++seen[i0 + r];
      });
  EXPECT_EQ(loglik, 0.0);  // every total is 1
  for (int i = 0; i < n; ++i) EXPECT_EQ(seen[i], 1) << i;
}

TEST(MixtureView, CountProportionsAndNoiseTerm) {
  int G = -3;
  EXPECT_EQ(zor::take_component_count(&G), zor::Proportions::equal);
  EXPECT_EQ(G, 3);
  EXPECT_EQ(zor::take_component_count(&G), zor::Proportions::estimated);
  EXPECT_EQ(G, 3);

  const int n = 4;
  Vec z = {0, 0, 0, 0, 0.1, 0.2, 0.3, 0.6};  // column 2 is the noise column
  const double pro[] = {0.75, 0.25};
  const zor::Mixture<zor::Noise::with> estimated{zor::matrix(z.data(), n, 2), 1,
                                                 zor::Proportions::estimated, pro, 2.0};
  EXPECT_EQ(estimated.noise_term(), 2.0 * 0.25);
  EXPECT_EQ(estimated.noise_term_of_column(), 2.0 * ((((0.1 + 0.2) + 0.3) + 0.6) / 4));
  EXPECT_EQ(estimated.weight(0), 0.75);
  // Equal proportions read no pro at all (null here).
  const zor::Mixture<zor::Noise::with> equal{zor::matrix(z.data(), n, 2), 1,
                                             zor::Proportions::equal, nullptr, 2.0};
  EXPECT_EQ(equal.noise_term(), 2.0);
  EXPECT_EQ(equal.noise_term_of_column(), 2.0);
  EXPECT_EQ(equal.weight(0), 1.0);
  EXPECT_EQ(equal.log_likelihood_start(), -4.0 * std::log(2.0));
}

TEST(WeightedMean, MatchesDaxpyPerRowAndSkipsZeroWeights) {
  const double inf = std::numeric_limits<double>::infinity();
  for (int p : {1, 2, 3, 4, 7}) {
    const int n = 37;
    Vec x(static_cast<size_t>(n) * p);
    Vec w(n);
    for (int i = 0; i < n; ++i) {
      w[i] = (i % 5 == 0) ? 0.0 : 1.0 / (i + 2.5);
      for (int j = 0; j < p; ++j) x[i + static_cast<size_t>(j) * n] = std::sin(1.0 + i * 0.7 + j);
    }
    x[5] = inf;            // rows of weight 0: daxpy adds nothing of them
    x[10 + n * (p - 1)] = std::nan("");
    // Direct formula: mean := 0; for each row with w_i != 0 mean += w_i x_i;
    // then mean := (1/s) mean, s the weights summed in increasing i.
    Vec expected(p, 0.0);
    double s = 0.0;
    for (int i = 0; i < n; ++i) {
      s += w[i];
      if (w[i] == 0.0) continue;
      for (int j = 0; j < p; ++j) expected[j] = expected[j] + w[i] * x[i + static_cast<size_t>(j) * n];
    }
    for (int j = 0; j < p; ++j) expected[j] = (1.0 / s) * expected[j];
    Vec mean(p, -1.0);
    const double total =
        zor::weighted_mean_of_rows(zor::matrix(static_cast<const double*>(x.data()), n, p), w.data(),
                                   mean.data());
    EXPECT_TRUE(same_bits(total, s));
    for (int j = 0; j < p; ++j) {
      EXPECT_TRUE(std::isfinite(mean[j])) << "p " << p << " j " << j;
      EXPECT_TRUE(same_bits(mean[j], expected[j])) << "p " << p << " j " << j;
    }
  }
}

}  // namespace
