// The fused row passes of the eev/vev routines against the BLAS calls they
// stand for, bit for bit: the scatter fold (weighted mean by daxpy/dscal,
// centring and weighting by dcopy/daxpy/dscal, drotg/drot per row) and the
// scaled distances (dcopy/daxpy, dgemv "N", divisions, ddot). The calls go
// to the reference library opened by its path, whichever BLAS the test
// program itself was linked with. Sizes straddle the row block (8), the
// fold's wavefront tile (64 variables) and the distances' stack block (256
// variables);
// the data include rows of weight 0 (daxpy's skip) and NaNs of two kinds,
// since which NaN survives depends on the order of each operation's operands.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "orientation/decomposition.h"
#include "orientation/density.h"
#include "testing.h"

namespace {

using Vec = std::vector<double>;

constexpr const char* kReferenceBlas = "/usr/lib/x86_64-linux-gnu/blas/libblas.so.3";

struct ReferenceBlas {
  void (*dcopy)(const int*, const double*, const int*, double*, const int*) = nullptr;
  void (*daxpy)(const int*, const double*, const double*, const int*, double*, const int*) =
      nullptr;
  void (*dscal)(const int*, const double*, double*, const int*) = nullptr;
  void (*drotg)(double*, double*, double*, double*) = nullptr;
  void (*drot)(const int*, double*, const int*, double*, const int*, const double*,
               const double*) = nullptr;
  void (*dgemv)(const char*, const int*, const int*, const double*, const double*, const int*,
                const double*, const int*, const double*, double*, const int*, size_t) = nullptr;
  double (*ddot)(const int*, const double*, const int*, const double*, const int*) = nullptr;
  ReferenceBlas() {
    void* h = dlopen(kReferenceBlas, RTLD_NOW | RTLD_LOCAL);
    if (!h) return;
    dcopy = reinterpret_cast<decltype(dcopy)>(dlsym(h, "dcopy_"));
    daxpy = reinterpret_cast<decltype(daxpy)>(dlsym(h, "daxpy_"));
    dscal = reinterpret_cast<decltype(dscal)>(dlsym(h, "dscal_"));
    drotg = reinterpret_cast<decltype(drotg)>(dlsym(h, "drotg_"));
    drot = reinterpret_cast<decltype(drot)>(dlsym(h, "drot_"));
    dgemv = reinterpret_cast<decltype(dgemv)>(dlsym(h, "dgemv_"));
    ddot = reinterpret_cast<decltype(ddot)>(dlsym(h, "ddot_"));
  }
  bool loaded() const { return dcopy && daxpy && dscal && drotg && drot && dgemv && ddot; }
};

const ReferenceBlas& blas() {
  static const ReferenceBlas reference;
  return reference;
}

std::vector<std::uint64_t> bits(const double* v, size_t count) {
  std::vector<std::uint64_t> out(count);
  if (count > 0) std::memcpy(out.data(), v, count * sizeof(double));
  return out;
}

double nan_with_payload(std::uint64_t payload) {
  const std::uint64_t b = 0x7FF8000000000000ull | payload;
  double v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// n by p data with spread columns; with nans, a few rows hold a quiet NaN
// with a payload in one column and the default (negative) NaN in another.
Vec data(int n, int p, bool nans, unsigned seed) {
  zor_test::Random rng(seed);
  Vec x(static_cast<size_t>(n) * p);
  for (int j = 0; j < p; ++j)
    for (int i = 0; i < n; ++i) x[i + static_cast<size_t>(j) * n] = (1.0 + j) * rng.normal() + j;
  if (nans && p >= 2) {
    for (int i = 3; i < n; i += 7) {
      x[i + static_cast<size_t>(i % p) * n] = nan_with_payload(0x7A2);
      x[i + static_cast<size_t>((i + 1) % p) * n] = -std::numeric_limits<double>::quiet_NaN();
    }
  }
  return x;
}

Vec weights(int n, unsigned seed) {
  zor_test::Random rng(seed);
  Vec z(n);
  for (int i = 0; i < n; ++i) z[i] = i % 5 == 2 ? 0.0 : rng.uniform();
  return z;
}

// The scatter fold as BLAS calls: U := 0, mean by daxpy per row and dscal
// by 1/total, then per row dcopy, daxpy(-1), dscal(sqrt z), drotg/drot.
double blas_fold(const Vec& x, const Vec& z, int n, int p, Vec& mean, Vec& U) {
  const ReferenceBlas& b = blas();
  const int one = 1;
  mean.assign(p, 0.0);
  U.assign(static_cast<size_t>(p) * p, 0.0);
  double total = 0.0;
  for (int i = 0; i < n; ++i) {
    total += z[i];
    b.daxpy(&p, &z[i], &x[i], &n, mean.data(), &one);
  }
  const double reciprocal = 1.0 / total;
  b.dscal(&p, &reciprocal, mean.data(), &one);
  Vec w(p);
  const double minus_one = -1.0;
  for (int i = 0; i < n; ++i) {
    b.dcopy(&p, &x[i], &n, w.data(), &one);
    b.daxpy(&p, &minus_one, mean.data(), &one, w.data(), &one);
    const double root = std::sqrt(z[i]);
    b.dscal(&p, &root, w.data(), &one);
    double c = 0.0, s = 0.0;
    for (int j = 0; j < p; ++j) {
      b.drotg(&U[j + static_cast<size_t>(j) * p], &w[j], &c, &s);
      const int rest = p - j - 1;
      if (rest > 0) b.drot(&rest, &U[j + static_cast<size_t>(j + 1) * p], &p, &w[j + 1], &one, &c, &s);
    }
  }
  return total;
}

TEST(FusedPasses, ScatterFoldIsTheBlasFoldBitForBit) {
  ASSERT_TRUE(blas().loaded()) << kReferenceBlas;
  struct Case { int n, p; bool nans; };
  const Case cases[] = {{1, 1, false}, {2, 1, false}, {9, 2, false},  {3, 5, false},
                        {40, 5, true}, {61, 10, true}, {50, 32, false}, {45, 33, true}, {20, 70, true},
                        {0, 3, false}};
  for (const Case& c : cases) {
    const Vec x = data(c.n, c.p, c.nans, 11 + c.p);
    const Vec z = weights(c.n, 3 + c.n);
    Vec mean_ref, U_ref;
    const double total_ref = blas_fold(x, z, c.n, c.p, mean_ref, U_ref);
    Vec mean(c.p, -7.0), U(static_cast<size_t>(c.p) * c.p, -7.0), w(c.p, 0.0);
    const double total = zor::orientation::factor_weighted_scatter(
        zor::matrix(x.data(), c.n, c.p), z.data(), mean.data(), zor::matrix(U.data(), c.p, c.p),
        w.data());
    const auto where = testing::Message() << "n " << c.n << " p " << c.p;
    EXPECT_EQ(bits(&total, 1), bits(&total_ref, 1)) << where;
    EXPECT_EQ(bits(mean.data(), c.p), bits(mean_ref.data(), c.p)) << where;
    // The upper triangle is the factor; the strict lower triangle is cleared.
    EXPECT_EQ(bits(U.data(), U.size()), bits(U_ref.data(), U_ref.size())) << where;
  }
}

// Scaled distances as BLAS calls: per row dcopy, daxpy(-1), dgemv "N"
// (alpha 1, beta 0) with V^T, divisions by the divisors, ddot.
Vec blas_distances(const Vec& x, int n, int p, const Vec& mean, const Vec& Vt, const Vec& s) {
  const ReferenceBlas& b = blas();
  const int one = 1;
  const double minus_one = -1.0, alpha = 1.0, beta = 0.0;
  Vec centred(p), rotated(p), d(n);
  for (int i = 0; i < n; ++i) {
    b.dcopy(&p, &x[i], &n, centred.data(), &one);
    b.daxpy(&p, &minus_one, mean.data(), &one, centred.data(), &one);
    b.dgemv("N", &p, &p, &alpha, Vt.data(), &p, centred.data(), &one, &beta, rotated.data(), &one,
            1);
    for (int j = 0; j < p; ++j) rotated[j] /= s[j];
    d[i] = b.ddot(&p, rotated.data(), &one, rotated.data(), &one);
  }
  return d;
}

TEST(FusedPasses, DistancesAndTermsAreTheBlasRowsBitForBit) {
  ASSERT_TRUE(blas().loaded()) << kReferenceBlas;
  struct Case { int n, p; bool nans; bool nan_mean; bool nan_orientation = false; };
  const Case cases[] = {{1, 1, false, false}, {8, 2, false, false}, {21, 3, true, false},
                        {37, 7, true, true},  {19, 20, true, false}, {23, 6, true, false, true},
                        {5, 257, false, false},
                        {0, 4, false, false}};
  for (const Case& c : cases) {
    const Vec x = data(c.n, c.p, c.nans, 5 + c.n);
    zor_test::Random rng(c.p);
    Vec mean(c.p), Vt(static_cast<size_t>(c.p) * c.p), s(c.p);
    for (double& v : mean) v = rng.normal();
    for (double& v : Vt) v = rng.normal();
    for (double& v : s) v = 0.5 + rng.uniform();
    if (c.nan_mean) mean[1] = nan_with_payload(0x123);
    if (c.nan_orientation) Vt[2] = nan_with_payload(0x45);
    const Vec d_ref = blas_distances(x, c.n, c.p, mean, Vt, s);
    const auto X = zor::matrix(x.data(), c.n, c.p);
    Vec scratch(c.p), d(c.n, -7.0), terms(c.n, -7.0), plain(c.n, -7.0);
    zor::orientation::store_distances(X, mean.data(), Vt.data(), s.data(), scratch.data(),
                                      d.data());
    const auto where = testing::Message() << "n " << c.n << " p " << c.p;
    EXPECT_EQ(bits(d.data(), c.n), bits(d_ref.data(), c.n)) << where;
    // The term exp(-(d / volume + c) / 2), weighted and unweighted.
    const double volume = 1.7, constant = 2.3, weight = 0.3;
    zor::orientation::store_terms(X, mean.data(), Vt.data(), s.data(), volume, constant, &weight,
                                  scratch.data(), terms.data());
    zor::orientation::store_terms(X, mean.data(), Vt.data(), s.data(), volume, constant, nullptr,
                                  scratch.data(), plain.data());
    for (int i = 0; i < c.n; ++i) {
      const double t = std::exp(-(d_ref[i] / volume + constant) * 0.5);
      const double tw = t * weight;
      EXPECT_EQ(bits(&plain[i], 1), bits(&t, 1)) << where << " row " << i;
      EXPECT_EQ(bits(&terms[i], 1), bits(&tw, 1)) << where << " row " << i;
    }
  }
}

#if defined(__GNUC__) && defined(__x86_64__)
// The AVX2 block and the baseline block give the same bits (run where the
// processor has AVX2; otherwise only the baseline exists to run).
TEST(FusedPasses, InstructionSetsAgreeOnABlock) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this processor";
  for (const int p : {1, 3, 8, 21}) {
    zor_test::Random rng(40 + p);
    const int rows = zor::orientation::kRowBlock;
    Vec centred(static_cast<size_t>(p) * rows), Vt(static_cast<size_t>(p) * p), s(p);
    for (double& v : centred) v = 1e3 * rng.normal();
    for (double& v : Vt) v = rng.normal();
    for (double& v : s) v = 1e-3 + rng.uniform();
    Vec baseline(rows), avx2(rows);
    zor::orientation::rotated_distances<rows>(p, centred.data(), Vt.data(), s.data(),
                                              baseline.data());
    zor::orientation::rotated_block_distances_avx2(p, centred.data(), Vt.data(), s.data(),
                                                   avx2.data());
    EXPECT_EQ(bits(avx2.data(), rows), bits(baseline.data(), rows)) << "p " << p;
  }
}
#endif

}  // namespace
