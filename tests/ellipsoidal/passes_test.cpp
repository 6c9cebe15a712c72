// The fused row passes of the ellipsoidal models against the sequence of
// reference BLAS calls they stand for, bit for bit, in every lane width the
// processor offers: the Givens fold of weighted, centred rows into a factor
// (dcopy, daxpy, dscal, then drotg/drot per element) and the densities
// (dcopy, daxpy, dtrsv, ddot per row).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ellipsoidal/passes.h"
#include "frame/fold.h"
#include "reference_blas.h"
#include "testing.h"

namespace {

using zor::givens::Lanes;
using zor_test::bits;
using zor_test::ReferenceBlas;

std::vector<Lanes> lane_widths() {
  std::vector<Lanes> widths{Lanes::two};
  if (zor::givens::widest_lanes() == Lanes::four) widths.push_back(Lanes::four);
  return widths;
}

// n-by-p data with weights: ordinary values, zero and unit weights (the
// skipped daxpy and dscal), rows far from the mean, and with `hostile` an
// infinity and a NaN in the data.
struct Fixture {
  int n, p;
  std::vector<double> x, weights;
  Fixture(int n_, int p_, bool hostile, std::uint64_t seed) : n(n_), p(p_), x(n_ * p_), weights(n_) {
    zor_test::Random rng(seed);
    for (double& v : x) v = rng.normal() * (1.0 + 10.0 * rng.uniform());
    for (int i = 0; i < n; ++i) weights[i] = i % 7 == 3 ? 0.0 : i % 5 == 1 ? 1.0 : rng.uniform();
    if (hostile) {
      x[n / 2] = std::numeric_limits<double>::infinity();
      x[n * p - 2] = std::numeric_limits<double>::quiet_NaN();
    }
  }
};

// The fold as the reference calls make it: row i centred (dcopy, daxpy with
// -1), scaled (dscal by sqrt(z_i)), rotated in (drotg/drot per element).
std::vector<double> reference_fold(const Fixture& f, const double* mean) {
  const ReferenceBlas& blas = ReferenceBlas::get();
  const int p = f.p, one = 1;
  const double minus_one = -1.0;
  std::vector<double> U(p * p, 0.0), v(p);
  for (int i = 0; i < f.n; ++i) {
    for (int j = 0; j < p; ++j) v[j] = f.x[i + j * f.n];
    blas.axpy(&p, &minus_one, mean, &one, v.data(), &one);
    const double root = std::sqrt(f.weights[i]);
    blas.scal(&p, &root, v.data(), &one);
    double c, s;
    for (int j = 0; j < p - 1; ++j) {
      const int len = p - j - 1;
      blas.rotg(&U[j + j * p], &v[j], &c, &s);
      blas.rot(&len, &U[j + (j + 1) * p], &p, &v[j + 1], &one, &c, &s);
    }
    blas.rotg(&U[(p - 1) * (1 + p)], &v[p - 1], &c, &s);
  }
  return U;
}

TEST(EllipsoidalPasses, FoldMatchesReferenceCallsInEveryWidth) {
  ASSERT_TRUE(ReferenceBlas::get().loaded()) << ZOR_REFERENCE_BLAS;
  for (int p : {1, 2, 3, 4, 5, 7, 10, 13}) {
    for (bool hostile : {false, true}) {
      const Fixture f(41, p, hostile, 100 + p);
      const auto X = zor::matrix(f.x.data(), f.n, p);
      std::vector<double> mean(p);
      zor::weighted_mean_in_operand_order(X, f.weights.data(), mean.data());
      const std::vector<double> expected = reference_fold(f, mean.data());
      for (Lanes lanes : lane_widths()) {
        int capacity = 1;
        while (capacity < p) capacity *= 2;
        std::vector<double> R(p * p, 0.0), ring(capacity * p);
        zor::fold_stream(X, f.weights.data(), mean.data(), R.data(), ring.data(),
                                      capacity, lanes);
        for (int j = 0; j < p; ++j)
          for (int c = j; c < p; ++c)
            ASSERT_EQ(bits(R[j * p + c]), bits(expected[j + c * p]))
                << "p=" << p << " hostile=" << hostile << " lanes=" << static_cast<int>(lanes)
                << " U(" << j << "," << c << ")";
      }
    }
  }
}

// The weighted mean against daxpy of every row into a cleared mean and a
// dscal by the reciprocal of the weight total.
TEST(EllipsoidalPasses, WeightedMeanMatchesReferenceCalls) {
  ASSERT_TRUE(ReferenceBlas::get().loaded());
  const ReferenceBlas& blas = ReferenceBlas::get();
  for (int p : {1, 3, 4, 9}) {
    for (bool hostile : {false, true}) {
      const Fixture f(23, p, hostile, 7 + p);
      std::vector<double> expected(p, 0.0), mean(p);
      double total = 0.0;
      const int one = 1;
      for (int i = 0; i < f.n; ++i) {
        total += f.weights[i];
        blas.axpy(&p, &f.weights[i], &f.x[i], &f.n, expected.data(), &one);
      }
      const double scale = 1.0 / total;
      blas.scal(&p, &scale, expected.data(), &one);
      EXPECT_EQ(zor::weighted_mean_in_operand_order(zor::matrix(f.x.data(), f.n, p),
                                                    f.weights.data(), mean.data()),
                total);
      for (int j = 0; j < p; ++j) EXPECT_EQ(bits(mean[j]), bits(expected[j])) << p << " " << j;
    }
  }
}

// Densities exp(-(d/2 + c)) with d from dtrsv and ddot, against the passes
// for both triangles, full and partial blocks, each width.
TEST(EllipsoidalPasses, DensitiesMatchReferenceSolvesInEveryWidth) {
  ASSERT_TRUE(ReferenceBlas::get().loaded());
  const ReferenceBlas& blas = ReferenceBlas::get();
  for (int p : {1, 2, 4, 5, 6, 11}) {
    for (bool hostile : {false, true}) {
      const Fixture f(29, p, hostile, 300 + p);  // 29 rows: three full blocks and a partial one
      zor_test::Random rng(p);
      std::vector<double> F(p * p), mean(p);
      for (int j = 0; j < p; ++j) {
        mean[j] = rng.normal();
        for (int i = 0; i < p; ++i) F[i + j * p] = i == j ? 0.5 + rng.uniform() : 0.3 * rng.normal();
      }
      const double constant = 1.25;
      const double weight = 0.3;
      for (bool upper : {true, false}) {
        std::vector<double> expected(f.n);
        const int one = 1;
        const double minus_one = -1.0;
        for (int i = 0; i < f.n; ++i) {
          std::vector<double> v(p);
          for (int j = 0; j < p; ++j) v[j] = f.x[i + j * f.n];
          blas.axpy(&p, &minus_one, mean.data(), &one, v.data(), &one);
          if (upper) {
            blas.trsv("U", "T", "N", &p, F.data(), &p, v.data(), &one, 1, 1, 1);
          } else {
            blas.trsv("L", "N", "N", &p, F.data(), &p, v.data(), &one, 1, 1, 1);
          }
          const double d = blas.dot(&p, v.data(), &one, v.data(), &one);
          expected[i] = std::exp(-(d / 2.0 + constant)) * weight;
        }
        const auto X = zor::matrix(f.x.data(), f.n, p);
        const auto Fm = zor::matrix(static_cast<const double*>(F.data()), p, p);
        for (Lanes lanes : lane_widths()) {
          std::vector<double> out(f.n), w(p);
          if (upper) {
            zor::ellipsoidal::column_terms<zor::ellipsoidal::Solve::upper_transposed>(
                X, mean.data(), Fm, constant, &weight, out.data(), w.data(), lanes);
          } else {
            zor::ellipsoidal::column_terms<zor::ellipsoidal::Solve::lower>(
                X, mean.data(), Fm, constant, &weight, out.data(), w.data(), lanes);
          }
          for (int i = 0; i < f.n; ++i) {
            // NaNs compare as one value here: the test's own exp and product
            // leave the order of their operands to the compiler.
            if (std::isnan(expected[i])) {
              EXPECT_TRUE(std::isnan(out[i])) << i;
            } else {
              EXPECT_EQ(bits(out[i]), bits(expected[i]))
                  << "p=" << p << " upper=" << upper << " row " << i;
            }
          }
        }
      }
    }
  }
}

}  // namespace
