// The inline Givens rotations against the reference BLAS's own drotg_ and
// drot_, bit for bit. The reference library is opened by its path, so the
// comparison holds whichever BLAS the test program itself was given.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "frame/givens.h"
#include "reference_blas.h"
#include "testing.h"

namespace {

using zor_test::bits;
using zor_test::from_bits;

struct Reference {
  zor_test::ReferenceBlas::Rotg rotg;
  zor_test::ReferenceBlas::Rot rot;
};
Reference reference() {
  const auto& blas = zor_test::ReferenceBlas::get();
  return {blas.rotg, blas.rot};
}

// Values that reach every branch and edge of drotg: signed zeros, the
// scaling limits and their neighbours, subnormals, huge values whose squares
// overflow, infinities and NaNs of both signs.
std::vector<double> special_values() {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double base[] = {0.0,
                         1.0,
                         0.5,
                         3.0,
                         1.0 + DBL_EPSILON,
                         1e-300,
                         1e300,
                         DBL_MIN,
                         std::nextafter(DBL_MIN, 0.0),
                         std::nextafter(DBL_MIN, 1.0),
                         4.9406564584124654e-324,
                         1e-310,
                         0x1p+1023,
                         std::nextafter(0x1p+1023, 0.0),
                         DBL_MAX,
                         1e154,
                         1e-154,
                         inf,
                         nan};
  std::vector<double> values;
  for (double v : base) {
    values.push_back(v);
    values.push_back(-v);
  }
  values.push_back(from_bits(0xfff8000000000123ull));  // a NaN with a payload
  values.push_back(from_bits(0x7ff00000000007a2ull));  // R's NA, signalling
  return values;
}

void expect_rotg_matches(double a, double b) {
  double ra = a, rb = b, rc = -7.0, rs = -7.0;
  reference().rotg(&ra, &rb, &rc, &rs);
  double ia = a, ib = b;
  const zor::givens::Rotation rotation = zor::givens::generate(ia, ib);
  const bool same = bits(ra) == bits(ia) && bits(rb) == bits(ib) && bits(rc) == bits(rotation.c) &&
                    bits(rs) == bits(rotation.s);
  EXPECT_TRUE(same) << "a=" << a << " b=" << b << ": reference (" << ra << ", " << rb << ", "
                    << rc << ", " << rs << "), inline (" << ia << ", " << ib << ", "
                    << rotation.c << ", " << rotation.s << ")";
}

// A double with a random sign, mantissa and an exponent spread over the
// whole range (subnormals and infinities included now and then).
double wild(zor_test::Random& rng) {
  const std::uint64_t u = rng.next();
  const std::uint64_t exponent = (u >> 52) & 0x7ff;
  return from_bits(exponent < 0x20 ? (u & 0x800fffffffffffffull) : u);
}

TEST(Givens, ReferenceBlasIsAvailable) {
  ASSERT_TRUE(zor_test::ReferenceBlas::get().loaded()) << ZOR_REFERENCE_BLAS;
}

TEST(Givens, GenerateMatchesReferenceOnSpecialPairs) {
  if (!reference().rotg) GTEST_FAIL() << "no reference BLAS";
  const std::vector<double> values = special_values();
  for (double a : values)
    for (double b : values) expect_rotg_matches(a, b);
}

// Every pair of special operands under rotations from special pairs: where
// two NaNs meet, the one kept depends on the order of the operands.
TEST(Givens, ApplyMatchesReferenceOnSpecialOperands) {
  if (!reference().rot) GTEST_FAIL() << "no reference BLAS";
  const std::vector<double> values = special_values();
  const int one = 1;
  for (size_t i = 0; i < values.size(); i += 3) {
    for (size_t j = 1; j < values.size(); j += 3) {
      double a = values[i], b = values[j], c = 0.0, s = 0.0;
      reference().rotg(&a, &b, &c, &s);
      for (double x0 : values) {
        for (double y0 : values) {
          double rx = x0, ry = y0, x = x0, y = y0;
          reference().rot(&one, &rx, &one, &ry, &one, &c, &s);
          zor::givens::apply(1, &x, 1, &y, 1, {c, s});
          ASSERT_TRUE(bits(rx) == bits(x) && bits(ry) == bits(y))
              << "c=" << c << " s=" << s << " x=" << x0 << " y=" << y0;
        }
      }
    }
  }
}

TEST(Givens, GenerateMatchesReferenceOnRandomPairs) {
  if (!reference().rotg) GTEST_FAIL() << "no reference BLAS";
  zor_test::Random rng(2024);
  for (int trial = 0; trial < 200000; ++trial) {
    switch (trial % 4) {
      case 0:  // ordinary magnitudes, both orders of dominance
        expect_rotg_matches(rng.normal(), rng.normal());
        break;
      case 1:  // nearly equal magnitudes
      {
        const double a = rng.normal();
        expect_rotg_matches(a, std::nextafter(a, (trial & 8) ? 10.0 : -10.0) * ((trial & 16) ? -1 : 1));
        break;
      }
      case 2:  // b near the edge of negligible beside a: |b| / |a| about 2^-27
      {
        const double a = rng.normal() * std::ldexp(1.0, static_cast<int>(rng.next() % 1900) - 950);
        const double ratio = std::ldexp(1.0 + 0.5 * rng.normal(), -27 - static_cast<int>(rng.next() % 3));
        expect_rotg_matches(a, a * ratio * ((trial & 8) ? -1 : 1));
        break;
      }
      default:
        expect_rotg_matches(wild(rng), wild(rng));
    }
    if (HasFailure()) return;
  }
}

TEST(Givens, ApplyMatchesReferenceWithStrides) {
  if (!reference().rot) GTEST_FAIL() << "no reference BLAS";
  zor_test::Random rng(7);
  const std::vector<double> specials = special_values();
  for (int trial = 0; trial < 2000; ++trial) {
    const int n = trial % 13;
    const int incx = 1 + trial % 3;
    const int incy = 1 + (trial / 3) % 4;
    std::vector<double> x(static_cast<size_t>(n) * incx + 1), y(static_cast<size_t>(n) * incy + 1);
    for (double& v : x) v = trial % 5 == 0 ? specials[rng.next() % specials.size()] : rng.normal();
    for (double& v : y) v = trial % 7 == 0 ? specials[rng.next() % specials.size()] : rng.normal();
    double c = rng.normal(), s = rng.normal();
    if (trial % 11 == 0) {  // the b = 0 rotation of drotg, applied to -0 and infinities
      c = 1.0;
      s = 0.0;
    }
    std::vector<double> rx = x, ry = y;
    reference().rot(&n, rx.data(), &incx, ry.data(), &incy, &c, &s);
    zor::givens::apply(n, x.data(), incx, y.data(), incy, {c, s});
    for (size_t k = 0; k < x.size(); ++k) ASSERT_EQ(bits(rx[k]), bits(x[k])) << trial;
    for (size_t k = 0; k < y.size(); ++k) ASSERT_EQ(bits(ry[k]), bits(y[k])) << trial;
  }
}

// The fold of row after row into a factor, once with the reference
// library's calls (the sequence the library used to make) and once inline.
TEST(Givens, FoldRowMatchesReferenceCalls) {
  if (!reference().rotg) GTEST_FAIL() << "no reference BLAS";
  zor_test::Random rng(99);
  const std::vector<double> specials = special_values();
  for (int p = 1; p <= 12; ++p) {
    for (int variant = 0; variant < 4; ++variant) {
      const int ld = p + variant;  // a factor inside a larger array
      const int inc = 1 + variant % 2;
      std::vector<double> ref(static_cast<size_t>(ld) * p, 0.0), mine = ref;
      for (int i = 0; i < 3 * p + 5; ++i) {
        std::vector<double> row(static_cast<size_t>(p) * inc);
        for (double& v : row) {
          v = rng.normal() * (variant == 3 ? 1e150 : 1.0);
          if (variant == 2 && rng.next() % 9 == 0) v = specials[rng.next() % specials.size()];
          if (i % 4 == 3 && rng.next() % 3 == 0) v = 0.0;  // sparse rows: the b = 0 branch
        }
        std::vector<double> ref_row = row, my_row = row;
        double c = 0.0, s = 0.0;
        for (int j = 0; j < p - 1; ++j) {
          const int len = p - j - 1;
          reference().rotg(&ref[j + static_cast<size_t>(j) * ld], &ref_row[j * inc], &c, &s);
          reference().rot(&len, &ref[j + static_cast<size_t>(j + 1) * ld], &ld,
                          &ref_row[(j + 1) * inc], &inc, &c, &s);
        }
        reference().rotg(&ref[p - 1 + static_cast<size_t>(p - 1) * ld], &ref_row[(p - 1) * inc],
                         &c, &s);
        zor::givens::fold_row(zor::matrix(mine.data(), p, p, ld), my_row.data(), inc);
        for (size_t k = 0; k < ref.size(); ++k)
          ASSERT_EQ(bits(ref[k]), bits(mine[k])) << "p=" << p << " variant=" << variant << " row " << i;
        for (size_t k = 0; k < row.size(); ++k) ASSERT_EQ(bits(ref_row[k]), bits(my_row[k]));
      }
    }
  }
}

// The two- and four-lane drotg steps, lane by lane against the reference
// drotg (r and the rotation; the lanes do not form the reconstruction
// value), with every special value in every lane.
TEST(Givens, LanesOfGenerateMatchReference) {
  if (!reference().rotg) GTEST_FAIL() << "no reference BLAS";
  std::vector<double> values = special_values();
  // Magnitudes around the negligible ratio 2^-27 and the floor 2^-900, so
  // that lanes with and without a negligible b meet in one step.
  for (int e : {-26, -27, -28, -60, -890, -900, -910})
    for (double f : {1.0, 0.75, 1.5}) values.push_back(std::ldexp(f, e));
  const size_t m = values.size();
  const bool four = zor::givens::widest_lanes() == zor::givens::Lanes::four;
  for (size_t i = 0; i < m * m; ++i) {
    double a[4], b[4], ra[4], rb[4], rc[4], rs[4];
    for (int l = 0; l < 4; ++l) {  // lane l takes pair i + l m + l of the table
      const size_t k = (i + l * m + l) % (m * m);
      a[l] = ra[l] = values[k / m];
      b[l] = rb[l] = values[k % m];
      reference().rotg(&ra[l], &rb[l], &rc[l], &rs[l]);
    }
    double pa[4] = {a[0], a[1], a[2], a[3]};
    double pb[4] = {b[0], b[1], b[2], b[3]};
    zor::givens::Rotation rotation[4];
    zor::givens::generate_pair(pa[0], pb[0], pa[1], pb[1], rotation[0], rotation[1]);
    zor::givens::generate_pair(pa[2], pb[2], pa[3], pb[3], rotation[2], rotation[3]);
    for (int l = 0; l < 4; ++l) {
      ASSERT_TRUE(bits(pa[l]) == bits(ra[l]) && bits(rotation[l].c) == bits(rc[l]) &&
                  bits(rotation[l].s) == bits(rs[l]))
          << "pair lane " << l << ": a=" << a[l] << " b=" << b[l];
    }
#if ZOR_GIVENS_SSE2
    if (!four) continue;
    double qa[4] = {a[0], a[1], a[2], a[3]};
    double qb[4] = {b[0], b[1], b[2], b[3]};
    double* const ap[4] = {&qa[0], &qa[1], &qa[2], &qa[3]};
    double* const bp[4] = {&qb[0], &qb[1], &qb[2], &qb[3]};
    zor::givens::generate_quad(ap, bp, rotation);
    for (int l = 0; l < 4; ++l) {
      ASSERT_TRUE(bits(qa[l]) == bits(ra[l]) && bits(rotation[l].c) == bits(rc[l]) &&
                  bits(rotation[l].s) == bits(rs[l]))
          << "quad lane " << l << ": a=" << a[l] << " b=" << b[l];
    }
#else
    (void)four;
#endif
  }
}

// The contiguous drot forms of every width against the reference drot, on
// lengths that exercise every tail.
TEST(Givens, ContiguousApplyMatchesReference) {
  if (!reference().rot) GTEST_FAIL() << "no reference BLAS";
  zor_test::Random rng(5);
  const std::vector<double> specials = special_values();
  const int one = 1;
  for (int trial = 0; trial < 3000; ++trial) {
    const int n = trial % 15;
    std::vector<double> x(n + 1), y(n + 1);
    for (double& v : x) v = trial % 3 == 0 ? specials[rng.next() % specials.size()] : rng.normal();
    for (double& v : y) v = trial % 4 == 0 ? specials[rng.next() % specials.size()] : rng.normal();
    double a = trial % 5 == 0 ? specials[rng.next() % specials.size()] : rng.normal();
    double b = trial % 7 == 0 ? specials[rng.next() % specials.size()] : rng.normal();
    double c = 0.0, s = 0.0;
    reference().rotg(&a, &b, &c, &s);
    std::vector<double> rx = x, ry = y;
    reference().rot(&n, rx.data(), &one, ry.data(), &one, &c, &s);
    std::vector<double> px = x, py = y;
    zor::givens::apply_contiguous(n, px.data(), py.data(), {c, s});
    for (int k = 0; k <= n; ++k)
      ASSERT_TRUE(bits(px[k]) == bits(rx[k]) && bits(py[k]) == bits(ry[k])) << trial << " " << k;
#if ZOR_GIVENS_SSE2
    if (zor::givens::widest_lanes() != zor::givens::Lanes::four) continue;
    std::vector<double> qx = x, qy = y;
    zor::givens::apply_contiguous_avx(n, qx.data(), qy.data(), {c, s});
    for (int k = 0; k <= n; ++k)
      ASSERT_TRUE(bits(qx[k]) == bits(rx[k]) && bits(qy[k]) == bits(ry[k])) << trial << " " << k;
#endif
  }
}

}  // namespace
