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
      normalise ? zor::pass_rows<zor::Rows::normalised>(m, noise_term, m.log_likelihood_start())
                : zor::pass_rows<zor::Rows::unnormalised>(m, noise_term, m.log_likelihood_start());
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

// The noise-last order against its row-at-a-time formula: largest by fmax
// over the components then the noise log-term, exponentials summed in that
// order, each entry divided by the total; a row whose log-terms are all -inf
// or NaN becomes zeros and sets the log-likelihood to -inf, even after a row
// that made it NaN. Rows on both sides of a block boundary.
TEST(LogSpaceRowPass, NoiseLastOrderMatchesRowByRowFormula) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  for (bool with_noise : {false, true}) {
    SCOPED_TRACE(with_noise ? "with noise" : "without noise");
    const int n = 70, g = 3, count = with_noise ? g + 1 : g;
    Vec z(static_cast<size_t>(n) * count);
    auto at = [&](Vec& v, int i, int k) -> double& { return v[i + static_cast<size_t>(k) * n]; };
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < count; ++k) at(z, i, k) = -0.5 * ((i * 7 + k * 3) % 11) - 700.0 * (k == 1);
    for (int k = 0; k < count; ++k) {
      at(z, 10, k) = k == 0 ? nan : -1.0;  // a NaN term: the row total is NaN
      at(z, 20, k) = -inf;                 // no component holds row 20
      at(z, 66, k) = k == 2 ? nan : -inf;  // nor row 66 (NaN is not a largest)
    }
    Vec expected = z;
    double loglik = 0.0;
    for (int i = 0; i < n; ++i) {
      double largest = -inf;
      for (int k = 0; k < count; ++k) largest = std::fmax(largest, at(expected, i, k));
      if (largest == -inf) {
        for (int k = 0; k < count; ++k) at(expected, i, k) = 0.0;
        loglik = -inf;
        continue;
      }
      double sum = 0.0;
      for (int k = 0; k < count; ++k) sum += at(expected, i, k) = std::exp(at(expected, i, k) - largest);
      for (int k = 0; k < count; ++k) at(expected, i, k) /= sum;
      loglik += largest + std::log(sum);
    }
    double got;
    if (with_noise) {
      const zor::Mixture<zor::Noise::with> m{zor::matrix(z.data(), n, count), g,
                                             zor::Proportions::estimated, nullptr, 0.0};
      got = zor::pass_rows_in_log_space<zor::LogOrder::noise_last_divided>(m, 0.0, 0, n, 0.0,
                                                                           [](int, int) {});
    } else {
      const zor::Mixture<zor::Noise::without> m{zor::matrix(z.data(), n, count), g,
                                                zor::Proportions::estimated, nullptr, 0.0};
      got = zor::pass_rows_in_log_space<zor::LogOrder::noise_last_divided>(m, 0.0, 0, n, 0.0,
                                                                           [](int, int) {});
    }
    EXPECT_TRUE(same_bits(got, loglik)) << got << " vs " << loglik;
    for (size_t e = 0; e < z.size(); ++e) ASSERT_TRUE(same_bits(z[e], expected[e])) << "entry " << e;
  }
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

// Direct formula for weight column w: mean := 0; for each row with w_i != 0
// mean += w_i x_i; then mean := (1/s) mean, s the weights summed in
// increasing i. Returns s.
double daxpy_mean(const Vec& x, int n, int p, const double* w, double* mean) {
  double s = 0.0;
  for (int j = 0; j < p; ++j) mean[j] = 0.0;
  for (int i = 0; i < n; ++i) {
    s += w[i];
    if (w[i] == 0.0) continue;
    for (int j = 0; j < p; ++j) mean[j] = mean[j] + w[i] * x[i + static_cast<size_t>(j) * n];
  }
  for (int j = 0; j < p; ++j) mean[j] = (1.0 / s) * mean[j];
  return s;
}

TEST(WeightedMean, MatchesDaxpyPerRowForEveryGroupSize) {
  const double inf = std::numeric_limits<double>::infinity();
  const int n = 300;  // more than one block of rows
  for (bool poisoned : {false, true}) {
    for (int p : {1, 2, 3, 5}) {
      for (int count = 1; count <= zor::kMeansAtOnce; ++count) {
        SCOPED_TRACE(testing::Message() << "p " << p << " count " << count << " poisoned " << poisoned);
        Vec x(static_cast<size_t>(n) * p);
        for (int j = 0; j < p; ++j)
          for (int i = 0; i < n; ++i) x[i + static_cast<size_t>(j) * n] = std::sin(1.0 + i * 0.7 + j);
        Vec z(static_cast<size_t>(n) * count);
        for (int k = 0; k < count; ++k)
          for (int i = 0; i < n; ++i)
            z[i + static_cast<size_t>(k) * n] = (i + k) % 5 == 0 ? 0.0 : 1.0 / (i + 2.5 + k);
        if (poisoned) {  // only in rows whose weights are all 0: daxpy never adds them
          int row = 0;
          while (true) {
            bool all_zero = true;
            for (int k = 0; k < count; ++k) all_zero &= z[row + static_cast<size_t>(k) * n] == 0.0;
            if (all_zero) break;
            ++row;
            if (row == n) break;
          }
          if (row == n) {  // make one
            row = 7;
            for (int k = 0; k < count; ++k) z[row + static_cast<size_t>(k) * n] = 0.0;
          }
          x[row] = inf;
          x[row + static_cast<size_t>(p - 1) * n] = std::nan("");
        }
        const double* w[zor::kMeansAtOnce];
        for (int k = 0; k < count; ++k) w[k] = z.data() + static_cast<size_t>(k) * n;
        const auto X = zor::matrix(static_cast<const double*>(x.data()), n, p);
        Vec means(static_cast<size_t>(p) * count, -1.0);
        Vec totals(count, -1.0);
        zor::weighted_means_of_rows(X, zor::all_finite(X), w, count, means.data(), p, totals.data());
        if (count == 1) {  // the single-column form, which checks x itself
          Vec mean(p, -1.0);
          EXPECT_TRUE(same_bits(zor::weighted_mean_of_rows(X, w[0], mean.data()), totals[0]));
          for (int j = 0; j < p; ++j) EXPECT_TRUE(same_bits(mean[j], means[j]));
        }
        for (int k = 0; k < count; ++k) {
          Vec expected(p);
          const double s = daxpy_mean(x, n, p, w[k], expected.data());
          EXPECT_TRUE(same_bits(totals[k], s));
          for (int j = 0; j < p; ++j) {
            EXPECT_TRUE(std::isfinite(means[j + k * p])) << "k " << k << " j " << j;
            EXPECT_TRUE(same_bits(means[j + k * p], expected[j])) << "k " << k << " j " << j;
          }
        }
      }
    }
  }
}

}  // namespace
