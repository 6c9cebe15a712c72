// The agglomeration's inline row operations against the reference BLAS
// itself (dcopy is a plain copy and not compared): every result bit for
// bit, the NaN that comes out of two NaNs meeting included.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "hierarchical/short_vectors.h"
#include "testing.h"

namespace {

using Dot = double (*)(const int*, const double*, const int*, const double*, const int*);
using Axpy = void (*)(const int*, const double*, const double*, const int*, double*, const int*);
using Scal = void (*)(const int*, const double*, double*, const int*);

constexpr const char* kReferenceBlas = "/usr/lib/x86_64-linux-gnu/blas/libblas.so.3";

struct ReferenceBlas {
  Dot dot = nullptr;
  Axpy axpy = nullptr;
  Scal scal = nullptr;
  ReferenceBlas() {
    void* handle = dlopen(kReferenceBlas, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    dot = reinterpret_cast<Dot>(dlsym(handle, "ddot_"));
    axpy = reinterpret_cast<Axpy>(dlsym(handle, "daxpy_"));
    scal = reinterpret_cast<Scal>(dlsym(handle, "dscal_"));
  }
};

std::uint64_t bits(double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

// NaNs of both signs and two payloads (R's NA is a NaN with a payload), so
// that the NaN kept where two meet shows.
double nan_with(std::uint64_t payload, bool negative) {
  const std::uint64_t u = (negative ? 0xfff8000000000000ull : 0x7ff8000000000000ull) | payload;
  double v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

TEST(ShortRows, AsTheReferenceBlasOnSpecialValues) {
  const ReferenceBlas ref;
  ASSERT_TRUE(ref.dot && ref.axpy && ref.scal) << kReferenceBlas;
  const double inf = std::numeric_limits<double>::infinity();
  const double values[] = {1.5,  -2.0, 0.0, -0.0, inf, -inf, nan_with(0, false), nan_with(1954, false),
                           nan_with(0, true), 1e300, 3.0};
  // The multipliers the agglomeration uses (merge weights, -1, sqrt(1/2))
  // and 0, after which daxpy adds nothing.
  const double multipliers[] = {0.7071067811865476, -1.0, -0.3, 1.0, 0.0, -0.0, 2.5};
  zor_test::Random rng(5);
  const int one = 1;
  for (int trial = 0; trial < 20000; ++trial) {
    const int n = 1 + static_cast<int>(rng.next() % 12);  // whole groups of five and remainders
    std::vector<double> x(n), y(n);
    for (int k = 0; k < n; ++k) {
      x[k] = values[rng.next() % 11];
      y[k] = values[rng.next() % 11];
    }
    const double a = multipliers[rng.next() % 7];

    EXPECT_EQ(bits(zor::hc::rows::self_dot(n, x.data())), bits(ref.dot(&n, x.data(), &one, x.data(), &one)))
        << "n " << n << " trial " << trial;

    std::vector<double> want = y, got = y;
    ref.axpy(&n, &a, x.data(), &one, want.data(), &one);
    zor::hc::rows::axpy(n, a, x.data(), 1, got.data(), 1);
    for (int k = 0; k < n; ++k) ASSERT_EQ(bits(got[k]), bits(want[k])) << "axpy a " << a << " k " << k;

    want = x;
    got = x;
    ref.scal(&n, &a, want.data(), &one);
    zor::hc::rows::scal(n, a, got.data(), 1);
    for (int k = 0; k < n; ++k) ASSERT_EQ(bits(got[k]), bits(want[k])) << "scal a " << a << " k " << k;
  }
}

// The agglomeration calls axpy with the literal -1 (the difference of two
// singletons): inlined, a compiler may turn the product by -1 into a change
// of sign, which flips the sign of a NaN. Written here with the literal too.
TEST(ShortRows, ProductByLiteralMinusOneKeepsTheSignOfANaN) {
  const ReferenceBlas ref;
  ASSERT_TRUE(ref.axpy) << kReferenceBlas;
  const double na = nan_with(1954, false);  // R's NA
  double x[] = {na, 1.0, -std::numeric_limits<double>::infinity()};
  double want[] = {2.0, na, std::numeric_limits<double>::infinity()};
  double got[] = {2.0, na, std::numeric_limits<double>::infinity()};
  const int n = 3;
  const int one = 1;
  const double minus_one = -1.0;
  ref.axpy(&n, &minus_one, x, &one, want, &one);
  zor::hc::rows::axpy(3, -1.0, x, 1, got, 1);
  for (int k = 0; k < n; ++k) EXPECT_EQ(bits(got[k]), bits(want[k])) << k;
}

}  // namespace
