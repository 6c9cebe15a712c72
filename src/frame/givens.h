// Givens rotations as inline code, with the arithmetic of the reference
// BLAS drotg and drot (LAPACK 3.10 and later) operation for operation, so
// that a factor built here is bit for bit the one the library calls build.
//
// drotg(a, b) finds c, s and r with [c s; -s c] [a; b] = [r; 0]:
//   b = 0:   c = 1, s = 0, b := 0 (a kept)
//   a = 0:   c = 0, s = 1, a := b, b := 1
//   else:    scl = min(safmax, max(safmin, |a|, |b|)),
//            r = +-(scl sqrt((a/scl)^2 + (b/scl)^2)), the sign of a when
//            |a| > |b| and of b otherwise; c = a/r, s = b/r; a := r and b
//            := s when |a| > |b|, else 1/c (1 when c = 0).
// safmin = 2^-1022 and safmax = 2^1023. A NaN makes both tests "= 0" and
// "|a| > |b|" false; the maximum and minimum are taken as max(x, y) = x > y
// ? x : y, left to right from safmin, as the compiled library takes them
// (its maxsd and minsd keep the second operand when either is a NaN). The
// sign is applied by flipping the sign bit, as there, not by multiplying.
//
// drot applies the rotation to two vectors: x := c x + s y, y := c y - s x,
// for every pair, also when s = 0 (1 x + 0 y is not always x: -0 and
// infinities).
//
// Where two NaNs meet in one operation the result is the first operand's
// (the x86 rule), so the order of the operands of a sum or a product is
// part of the result; see first_plus and first_times.
#ifndef ZOR_FRAME_GIVENS_H
#define ZOR_FRAME_GIVENS_H

#include <cmath>
#include <cstddef>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ZOR_GIVENS_SSE2 1
#endif

#include "views.h"

namespace zor::givens {

// a + b and a * b with a as the first operand of the instruction: the NaN of
// a when both are NaNs, as the compiled library orders them. A compiler
// may swap the operands of a commutative operation, so on x86-64 the
// instruction is named; elsewhere the plain operation.
inline double first_plus(double a, double b) {
#if defined(__x86_64__) && defined(__GNUC__)
  asm("addsd %1, %0" : "+x"(a) : "x"(b));
  return a;
#else
  return a + b;
#endif
}
inline double first_times(double a, double b) {
#if defined(__x86_64__) && defined(__GNUC__)
  asm("mulsd %1, %0" : "+x"(a) : "x"(b));
  return a;
#else
  return a * b;
#endif
}

struct Rotation {
  double c;
  double s;
};

constexpr double kSafeMin = 0x1p-1022;
constexpr double kSafeMax = 0x1p+1023;

// A b negligible beside a: when 2^-900 <= |a| <= safmax and |b| < 2^-27 |a|,
// the scale is |a|, a/scl is +-1 exactly and (b/scl)^2 <= 2^-53 vanishes
// in 1 + (b/scl)^2, so the square root is 1, r = a, c = a/a = 1 and
// s = b/a: the same values without the two scalings and the square root
// (whose tiny square would go through the slow subnormal range).
constexpr double kNegligible = 0x1p-27;
constexpr double kNegligibleFloor = 0x1p-900;
inline bool negligible_beside(double anorm, double bnorm) {
  return bnorm < anorm * kNegligible && anorm >= kNegligibleFloor && anorm <= kSafeMax;
}

// The rotation of drotg; a and b are overwritten as drotg overwrites them
// (a := r, b := the reconstruction value z).
inline Rotation generate(double& a, double& b) {
  const double anorm = std::fabs(a);
  const double bnorm = std::fabs(b);
  if (b == 0.0) {
    b = 0.0;
    return {1.0, 0.0};
  }
  if (a == 0.0) {
    a = b;
    b = 1.0;
    return {0.0, 1.0};
  }
  if (negligible_beside(anorm, bnorm)) {
    const double s = b / a;
    b = s;
    return {1.0, s};
  }
  double scl = kSafeMin > bnorm ? kSafeMin : bnorm;
  scl = scl > anorm ? scl : anorm;
  scl = scl < kSafeMax ? scl : kSafeMax;
  const double as = a / scl;
  const double bs = b / scl;
  const double norm = scl * std::sqrt(first_plus(as * as, bs * bs));
  const bool a_dominates = anorm > bnorm;
  const bool negative = std::signbit(a_dominates ? a : b);
  const double r = negative ? -norm : norm;
  const double c = a / r;
  const double s = b / r;
  a = r;
  b = a_dominates ? s : (c != 0.0 ? 1.0 / c : 1.0);
  return {c, s};
}

#if ZOR_GIVENS_SSE2
// The two-lane forms (SSE2, part of every x86-64): each lane is the scalar
// operation on its own operands, with the same first operand.
inline __m128d first_plus(__m128d a, __m128d b) {
  asm("addpd %1, %0" : "+x"(a) : "x"(b));
  return a;
}
inline __m128d first_times(__m128d a, __m128d b) {
  asm("mulpd %1, %0" : "+x"(a) : "x"(b));
  return a;
}
#endif

// Two independent drotg steps at once, (a0, b0) and (a1, b1): the rotations
// of generate, and a := r as generate leaves it. The reconstruction value
// is not formed: b is left as it was, for callers that discard the row.
inline void generate_pair(double& a0, double& b0, double& a1, double& b1, Rotation& r0,
                          Rotation& r1) {
#if ZOR_GIVENS_SSE2
  const __m128d a = _mm_set_pd(a1, a0);
  const __m128d b_in = _mm_set_pd(b1, b0);
  const __m128d zero = _mm_setzero_pd();
  const __m128d sign = _mm_set1_pd(-0.0);
  const __m128d anorm = _mm_andnot_pd(sign, a);
  // Lanes whose nonzero b is negligible (see negligible_beside) take c = 1,
  // s = b/a and keep a; the general formula runs on b = 0 there instead.
  const __m128d negligible = _mm_and_pd(
      _mm_and_pd(_mm_cmpneq_pd(b_in, zero),
                 _mm_cmplt_pd(_mm_andnot_pd(sign, b_in),
                              _mm_mul_pd(anorm, _mm_set1_pd(kNegligible)))),
      _mm_and_pd(_mm_cmpge_pd(anorm, _mm_set1_pd(kNegligibleFloor)),
                 _mm_cmple_pd(anorm, _mm_set1_pd(kSafeMax))));
  if (_mm_movemask_pd(negligible) == 3) {
    double ss[2];
    _mm_storeu_pd(ss, _mm_div_pd(b_in, a));
    r0 = {1.0, ss[0]};
    r1 = {1.0, ss[1]};
    return;
  }
  const __m128d b = _mm_andnot_pd(negligible, b_in);
  const __m128d bnorm = _mm_andnot_pd(sign, b);
  const __m128d b_zero = _mm_cmpeq_pd(b, zero);
  const __m128d a_zero = _mm_andnot_pd(b_zero, _mm_cmpeq_pd(a, zero));
  __m128d scl = _mm_max_pd(_mm_set1_pd(kSafeMin), bnorm);
  scl = _mm_max_pd(scl, anorm);
  scl = _mm_min_pd(scl, _mm_set1_pd(kSafeMax));
  const __m128d as = _mm_div_pd(a, scl);
  const __m128d bs = _mm_div_pd(b, scl);
  const __m128d norm =
      _mm_mul_pd(scl, _mm_sqrt_pd(first_plus(_mm_mul_pd(as, as), _mm_mul_pd(bs, bs))));
  const __m128d a_dominates = _mm_cmpgt_pd(anorm, bnorm);
  const __m128d dominant = _mm_or_pd(_mm_and_pd(a_dominates, a), _mm_andnot_pd(a_dominates, b));
  const __m128d r = _mm_xor_pd(norm, _mm_and_pd(sign, dominant));
  __m128d c = _mm_div_pd(a, r);
  __m128d s = _mm_div_pd(b, r);
  // b = 0: c = 1, s = 0, a kept; a = 0: c = 0, s = 1, a := b.
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d special = _mm_or_pd(b_zero, a_zero);
  c = _mm_or_pd(_mm_andnot_pd(special, c), _mm_and_pd(b_zero, one));
  s = _mm_or_pd(_mm_andnot_pd(special, s), _mm_and_pd(a_zero, one));
  const __m128d new_a = _mm_or_pd(_mm_andnot_pd(special, r),
                                  _mm_or_pd(_mm_and_pd(b_zero, a), _mm_and_pd(a_zero, b)));
  if (_mm_movemask_pd(negligible) != 0)
    s = _mm_or_pd(_mm_andnot_pd(negligible, s), _mm_and_pd(negligible, _mm_div_pd(b_in, a)));
  double cs[2], ss[2], as_out[2];
  _mm_storeu_pd(cs, c);
  _mm_storeu_pd(ss, s);
  _mm_storeu_pd(as_out, new_a);
  r0 = {cs[0], ss[0]};
  r1 = {cs[1], ss[1]};
  a0 = as_out[0];
  a1 = as_out[1];
#else
  double z0 = b0;
  double z1 = b1;
  r0 = generate(a0, z0);
  r1 = generate(a1, z1);
#endif
}

// drot on n pairs of contiguous vectors x and y (unit strides), two pairs at
// a time where the instruction set allows.
inline void apply_contiguous(int n, double* x, double* y, Rotation rotation) {
  int k = 0;
#if ZOR_GIVENS_SSE2
  const __m128d c = _mm_set1_pd(rotation.c);
  const __m128d s = _mm_set1_pd(rotation.s);
  for (; k + 2 <= n; k += 2) {
    const __m128d xk = _mm_loadu_pd(x + k);
    const __m128d yk = _mm_loadu_pd(y + k);
    _mm_storeu_pd(x + k, first_plus(first_times(xk, c), first_times(yk, s)));
    _mm_storeu_pd(y + k, _mm_sub_pd(first_times(yk, c), first_times(xk, s)));
  }
#endif
  for (; k < n; ++k) {
    const double xk = x[k];
    const double yk = y[k];
    x[k] = first_plus(first_times(xk, rotation.c), first_times(yk, rotation.s));
    y[k] = first_times(yk, rotation.c) - first_times(xk, rotation.s);
  }
}

#if ZOR_GIVENS_SSE2
// Four-lane forms for processors with AVX, chosen at run time: the same
// operations lane by lane, in VEX encoding (no fused multiply-add), so the
// same bits as the scalar and two-lane forms.
inline bool avx_available() { return __builtin_cpu_supports("avx"); }
#endif

// How many lanes the wide forms take: two (SSE2, or plain code elsewhere),
// or four where the processor has AVX. Every choice gives the same bits.
enum class Lanes { two, four };
inline Lanes widest_lanes() {
#if ZOR_GIVENS_SSE2
  return avx_available() ? Lanes::four : Lanes::two;
#else
  return Lanes::two;
#endif
}

#if ZOR_GIVENS_SSE2

__attribute__((target("avx"))) inline double vex_first_plus(double a, double b) {
  double r;
  asm("vaddsd %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
  return r;
}
__attribute__((target("avx"))) inline double vex_first_times(double a, double b) {
  double r;
  asm("vmulsd %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
  return r;
}
__attribute__((target("avx"))) inline __m128d vex_first_plus(__m128d a, __m128d b) {
  __m128d r;
  asm("vaddpd %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
  return r;
}
__attribute__((target("avx"))) inline __m128d vex_first_times(__m128d a, __m128d b) {
  __m128d r;
  asm("vmulpd %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
  return r;
}
__attribute__((target("avx"))) inline __m256d first_plus(__m256d a, __m256d b) {
  __m256d r;
  asm("vaddpd %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
  return r;
}
__attribute__((target("avx"))) inline __m256d first_times(__m256d a, __m256d b) {
  __m256d r;
  asm("vmulpd %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
  return r;
}

// Four independent drotg steps (a[l], b[l]), as generate_pair.
__attribute__((target("avx"))) inline void generate_quad(double* const a[4], double* const b[4],
                                                         Rotation rotation[4]) {
  const __m256d av = _mm256_set_pd(*a[3], *a[2], *a[1], *a[0]);
  const __m256d b_in = _mm256_set_pd(*b[3], *b[2], *b[1], *b[0]);
  const __m256d zero = _mm256_setzero_pd();
  const __m256d sign = _mm256_set1_pd(-0.0);
  const __m256d anorm = _mm256_andnot_pd(sign, av);
  const __m256d negligible = _mm256_and_pd(
      _mm256_and_pd(_mm256_cmp_pd(b_in, zero, _CMP_NEQ_OQ),
                    _mm256_cmp_pd(_mm256_andnot_pd(sign, b_in),
                                  _mm256_mul_pd(anorm, _mm256_set1_pd(kNegligible)), _CMP_LT_OQ)),
      _mm256_and_pd(_mm256_cmp_pd(anorm, _mm256_set1_pd(kNegligibleFloor), _CMP_GE_OQ),
                    _mm256_cmp_pd(anorm, _mm256_set1_pd(kSafeMax), _CMP_LE_OQ)));
  if (_mm256_movemask_pd(negligible) == 15) {
    double ss[4];
    _mm256_storeu_pd(ss, _mm256_div_pd(b_in, av));
    for (int l = 0; l < 4; ++l) rotation[l] = {1.0, ss[l]};
    return;
  }
  const __m256d bv = _mm256_andnot_pd(negligible, b_in);
  const __m256d bnorm = _mm256_andnot_pd(sign, bv);
  const __m256d b_zero = _mm256_cmp_pd(bv, zero, _CMP_EQ_OQ);
  const __m256d a_zero = _mm256_andnot_pd(b_zero, _mm256_cmp_pd(av, zero, _CMP_EQ_OQ));
  __m256d scl = _mm256_max_pd(_mm256_set1_pd(kSafeMin), bnorm);
  scl = _mm256_max_pd(scl, anorm);
  scl = _mm256_min_pd(scl, _mm256_set1_pd(kSafeMax));
  const __m256d as = _mm256_div_pd(av, scl);
  const __m256d bs = _mm256_div_pd(bv, scl);
  const __m256d norm = _mm256_mul_pd(
      scl, _mm256_sqrt_pd(first_plus(_mm256_mul_pd(as, as), _mm256_mul_pd(bs, bs))));
  const __m256d a_dominates = _mm256_cmp_pd(anorm, bnorm, _CMP_GT_OQ);
  const __m256d dominant =
      _mm256_or_pd(_mm256_and_pd(a_dominates, av), _mm256_andnot_pd(a_dominates, bv));
  const __m256d r = _mm256_xor_pd(norm, _mm256_and_pd(sign, dominant));
  __m256d c = _mm256_div_pd(av, r);
  __m256d sv = _mm256_div_pd(bv, r);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d special = _mm256_or_pd(b_zero, a_zero);
  c = _mm256_or_pd(_mm256_andnot_pd(special, c), _mm256_and_pd(b_zero, one));
  sv = _mm256_or_pd(_mm256_andnot_pd(special, sv), _mm256_and_pd(a_zero, one));
  const __m256d new_a = _mm256_or_pd(
      _mm256_andnot_pd(special, r), _mm256_or_pd(_mm256_and_pd(b_zero, av), _mm256_and_pd(a_zero, bv)));
  if (_mm256_movemask_pd(negligible) != 0)
    sv = _mm256_or_pd(_mm256_andnot_pd(negligible, sv),
                      _mm256_and_pd(negligible, _mm256_div_pd(b_in, av)));
  double cs[4], ss[4], as_out[4];
  _mm256_storeu_pd(cs, c);
  _mm256_storeu_pd(ss, sv);
  _mm256_storeu_pd(as_out, new_a);
  for (int l = 0; l < 4; ++l) {
    rotation[l] = {cs[l], ss[l]};
    *a[l] = as_out[l];
  }
}

// apply_contiguous, four pairs at a time.
__attribute__((target("avx"))) inline void apply_contiguous_avx(int n, double* x, double* y,
                                                                Rotation rotation) {
  int k = 0;
  const __m256d c = _mm256_set1_pd(rotation.c);
  const __m256d s = _mm256_set1_pd(rotation.s);
  for (; k + 4 <= n; k += 4) {
    const __m256d xk = _mm256_loadu_pd(x + k);
    const __m256d yk = _mm256_loadu_pd(y + k);
    _mm256_storeu_pd(x + k, first_plus(first_times(xk, c), first_times(yk, s)));
    _mm256_storeu_pd(y + k, _mm256_sub_pd(first_times(yk, c), first_times(xk, s)));
  }
  if (k + 2 <= n) {
    const __m128d c2 = _mm_set1_pd(rotation.c);
    const __m128d s2 = _mm_set1_pd(rotation.s);
    const __m128d xk = _mm_loadu_pd(x + k);
    const __m128d yk = _mm_loadu_pd(y + k);
    _mm_storeu_pd(x + k, vex_first_plus(vex_first_times(xk, c2), vex_first_times(yk, s2)));
    _mm_storeu_pd(y + k, _mm_sub_pd(vex_first_times(yk, c2), vex_first_times(xk, s2)));
    k += 2;
  }
  if (k < n) {
    const double xk = x[k];
    const double yk = y[k];
    x[k] = vex_first_plus(vex_first_times(xk, rotation.c), vex_first_times(yk, rotation.s));
    y[k] = vex_first_times(yk, rotation.c) - vex_first_times(xk, rotation.s);
  }
}
#endif

// drot on n pairs x[k incx], y[k incy].
inline void apply(int n, double* x, std::ptrdiff_t incx, double* y, std::ptrdiff_t incy,
                  Rotation rotation) {
  const double c = rotation.c;
  const double s = rotation.s;
  for (int k = 0; k < n; ++k) {
    const double xk = x[k * incx];
    const double yk = y[k * incy];
    x[k * incx] = first_plus(first_times(xk, c), first_times(yk, s));
    y[k * incy] = first_times(yk, c) - first_times(xk, s);
  }
}

// Rotates the row v (U.cols entries, stride inc; destroyed) into the upper
// triangular factor U, so that U^T U grows by v v^T. For j = 1..p-1 the
// rotation from drotg(U_jj, v_j) annihilates v_j and is applied to the rest
// of row j of U and of v; a last drotg folds v_p into U_pp. v is left
// holding drotg's reconstruction values.
inline void fold_row(const Matrix<double>& U, double* v, std::ptrdiff_t inc) {
  const int p = U.cols;
  if (p < 1) return;
  for (int j = 0; j < p - 1; ++j) {
    const Rotation rotation = generate(U(j, j), v[j * inc]);
    apply(p - j - 1, U.at(j, j + 1), U.ld, &v[(j + 1) * inc], inc, rotation);
  }
  generate(U(p - 1, p - 1), v[(p - 1) * inc]);
}

// Adds the row v (m entries, destroyed) to the factor R (leading dimension
// ldr) of a group that, with v, has counter - 1 rows. While the factor has
// fewer than m rows the added row is copied in as row counter - 1 and
// rotated against the rows above it, its entries left of the diagonal then
// holding drotg's reconstruction values; once complete, v is folded into it.
inline void add_row(int counter, int m, double* v, double* R, int ldr) {
  const int rows = counter - 1;
  if (rows < 1 || m < 1) return;
  const auto U = matrix(R, rows <= m ? rows : m, m, ldr);
  if (rows > m) {
    fold_row(U, v, 1);
    return;
  }
  const int last = rows - 1;
  for (int k = 0; k < m; ++k) U(last, k) = v[k];
  for (int k = 0; k < last; ++k) {
    const Rotation rotation = generate(U(k, k), U(last, k));
    apply(m - k - 1, U.at(k, k + 1), U.ld, U.at(last, k + 1), U.ld, rotation);
  }
}

}  // namespace zor::givens

#endif
