// esxev_ and esnxev_ against densities computed through an explicit inverse
// and eigen decompositions from a Jacobi solver (reference.h), and every
// failure row with the exact state of the outputs.
//
// Tolerances: 1e-10 relative for values that go through LAPACK on one side
// and Jacobi on the other (matrices here have condition numbers below 1e3,
// so both are accurate to ~1e-14); sentinels and untouched entries exact.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "orientation/reference.h"
#include "testing.h"
#include "zor.h"

namespace {

using ref::Mat;
using ref::Vec;
using zor_test::kBig;
using zor_test::kTiny;

constexpr int kN = 12, kP = 3, kLwork = 64;
constexpr double kD3 = 1.1102230246251565e-16;  // 2^-53
constexpr double kUntouched = -777.0;

Mat sym3(double a, double b, double c, double d, double e, double f) {
  Mat S(3);
  S(0, 0) = a; S(1, 1) = b; S(2, 2) = c;
  S(0, 1) = S(1, 0) = d; S(0, 2) = S(2, 0) = e; S(1, 2) = S(2, 1) = f;
  return S;
}

struct Problem {
  Vec x = zor_test::clustered_data(kN, kP, {{0, 0, 0}, {3, 1, -1}}, 1.0, 11);
  std::vector<Vec> mu{{0.1, -0.2, 0.05}, {2.8, 1.1, -0.9}};
  std::vector<Mat> S{sym3(2, 1, 0.5, 0.3, 0.1, 0.2), sym3(1, 1.5, 0.8, -0.4, 0, 0.3)};
  Vec pro{0.5, 0.3, 0.2};  // entry 3: noise
  double Vinv = 0.01;

  // Arguments as the routines take them; Sigma and mu are overwritten.
  Vec mu_arg() const {
    Vec m;
    for (const auto& v : mu) m.insert(m.end(), v.begin(), v.end());
    return m;
  }
  Vec sigma_arg() const {
    Vec s;
    for (const auto& m : S) s.insert(s.end(), m.a.begin(), m.a.end());
    return s;
  }
};

struct Outputs {
  Vec mu, sigma, z, eps;
  double hood = kUntouched;
  int G;
};

Outputs run(const Problem& pb, bool noise, int G, Vec eps, int lwork = kLwork, int p = kP) {
  const int g = G < 0 ? -G : G;
  Outputs o{pb.mu_arg(), pb.sigma_arg(), Vec(static_cast<size_t>(kN) * (g + 1), kUntouched), eps,
            kUntouched, G};
  Vec s(kP), w(kLwork);
  const int n = kN;
  if (noise) {
    esnxev_(pb.x.data(), o.mu.data(), o.sigma.data(), pb.pro.data(), &n, &p, &o.G, o.eps.data(),
            s.data(), w.data(), &lwork, o.z.data(), &o.hood, &pb.Vinv);
  } else {
    esxev_(pb.x.data(), o.mu.data(), o.sigma.data(), pb.pro.data(), &n, &p, &o.G, o.eps.data(),
           s.data(), w.data(), &lwork, o.z.data(), &o.hood);
  }
  return o;
}

double volume(const Mat& S) { return ref::geometric_mean(ref::jacobi(S).values); }
double ratio(const Mat& S) {
  const auto e = ref::jacobi(S).values;
  return std::sqrt(e[2]) / (std::sqrt(e[0]) + 1.0);
}
double term(const Problem& pb, int i, int k, bool weighted) {
  const double d = std::exp(ref::log_density(pb.x, kN, i, pb.mu[k], ref::inverse(pb.S[k])));
  return weighted ? pb.pro[k] * d : d;
}

// The by-products of a completed component k: scaled singular values in
// mu, V^T in the slice (rows = eigenvectors up to sign), volume at (1,1).
void expect_decomposed(const Outputs& o, const Mat& S, int k) {
  const ref::Eigen e = ref::jacobi(S);
  const double* slice = o.sigma.data() + k * kP * kP;
  for (int j = 0; j < kP; ++j) {
    EXPECT_NEAR(o.mu[k * kP + j], std::sqrt(e.values[j] / e.values[0]), 1e-10);
    double dot = 0.0;  // row j of V^T against eigenvector j, entries 2..p of row 1
    for (int l = j == 0 ? 1 : 0; l < kP; ++l) dot += slice[j + l * kP] * e.vectors(l, j);
    double norm = 0.0;
    for (int l = j == 0 ? 1 : 0; l < kP; ++l) norm += e.vectors(l, j) * e.vectors(l, j);
    EXPECT_NEAR(std::fabs(dot), norm, 1e-10);
  }
  EXPECT_NEAR(slice[0], volume(S), 1e-10 * volume(S));
}

TEST(OrientationEstep, ProbabilitiesLikelihoodAndByProducts) {
  const Problem pb;
  struct Case {
    bool noise;
    int G;
  };
  for (const Case c : {Case{false, 2}, Case{false, -2}, Case{true, 2}, Case{true, -2}}) {
    SCOPED_TRACE(testing::Message() << "noise " << c.noise << " G " << c.G);
    const bool equal = c.G < 0;
    const Outputs o = run(pb, c.noise, c.G, {0.0, 0.0});
    EXPECT_EQ(o.G, 2);
    double loglik = equal ? -kN * std::log(c.noise ? 3.0 : 2.0) : 0.0;
    for (int i = 0; i < kN; ++i) {
      const double t0 = c.noise ? (equal ? pb.Vinv : pb.Vinv * pb.pro[2]) : 0.0;
      const double t1 = term(pb, i, 0, !equal), t2 = term(pb, i, 1, !equal);
      const double total = t0 + t1 + t2;
      loglik += std::log(total);
      EXPECT_NEAR(o.z[i], t1 / total, 1e-10);
      EXPECT_NEAR(o.z[kN + i], t2 / total, 1e-10);
      if (c.noise) {
        EXPECT_NEAR(o.z[2 * kN + i], t0 / total, 1e-10);
      }
    }
    EXPECT_NEAR(o.hood, loglik, 1e-10 * std::fabs(loglik));
    expect_decomposed(o, pb.S[0], 0);
    expect_decomposed(o, pb.S[1], 1);
    EXPECT_NEAR(o.eps[0], std::min(volume(pb.S[0]), volume(pb.S[1])), 1e-12);
    const double r = std::min(ratio(pb.S[0]), ratio(pb.S[1]));
    EXPECT_NEAR(o.eps[1], r * r, 1e-12);
  }
}

TEST(OrientationEstep, FactorisationFailuresReportTheirStatus) {
  Problem pb;
  pb.S[1](2, 2) = -1.0;  // not positive definite: dpotrf fails at component 2
  for (bool noise : {false, true}) {
    const Outputs o = run(pb, noise, -2, {0.0, 0.0});
    EXPECT_EQ(o.G, 2);
    EXPECT_EQ(o.hood, kD3);
    EXPECT_EQ(o.eps[0], kBig);
    EXPECT_EQ(o.eps[1], kBig);
    for (int i = 0; i < kN; ++i) {
      EXPECT_NEAR(o.z[i], term(pb, i, 0, false), 1e-10);  // unnormalised term
      EXPECT_EQ(o.z[kN + i], kUntouched);
      EXPECT_EQ(o.z[2 * kN + i], kUntouched);
    }
    expect_decomposed(o, pb.S[0], 0);
    for (int j = 0; j < kP; ++j) EXPECT_EQ(o.mu[kP + j], pb.mu[1][j]);
    // The caller's strict lower triangle of the failed slice is kept.
    EXPECT_EQ(o.sigma[kP * kP + 1], pb.S[1](1, 0));
  }
  // An illegal workspace length fails in dgesvd with INFO < 0, at once.
  const Outputs bad_work = run(Problem{}, false, 2, {0.0, 0.0}, /*lwork=*/1);
  EXPECT_EQ(bad_work.hood, -kTiny);
  EXPECT_EQ(bad_work.eps[0], kBig);
  EXPECT_EQ(bad_work.z[0], kUntouched);
  EXPECT_EQ(bad_work.mu, Problem{}.mu_arg());
  EXPECT_EQ(bad_work.sigma[1], 0.0);  // strict lower triangle cleared before dgesvd
  // An illegal order fails in dpotrf with INFO < 0.
  const Outputs bad_order = run(Problem{}, false, 1, {0.0, 0.0}, kLwork, /*p=*/-1);
  EXPECT_EQ(bad_order.hood, -kD3);
}

TEST(OrientationEstep, ConditioningFailsAtOnceVolumeAfterAllComponents) {
  {  // component 2 ill-conditioned: fails there, eps(1) from component 1 only
    Problem pb;
    pb.S[1] = sym3(1, 1, 1e-8, 0, 0, 0);
    const double r2 = 1e-4 / 2;
    const Outputs o = run(pb, true, 2, {0.0, 1e-6});
    EXPECT_EQ(o.hood, -kBig);
    EXPECT_NEAR(o.eps[0], volume(pb.S[0]), 1e-12);
    EXPECT_NEAR(o.eps[1], r2 * r2, 1e-20);
    EXPECT_NEAR(o.z[0], term(pb, 0, 0, true), 1e-10 * term(pb, 0, 0, true));
    EXPECT_EQ(o.z[kN], kUntouched);
    EXPECT_EQ(o.z[2 * kN], kUntouched);
    for (int j = 0; j < kP; ++j) EXPECT_EQ(o.mu[kP + j], pb.mu[1][j]);
    EXPECT_NE(o.sigma[kP * kP], volume(pb.S[1]));  // V^T without the volume
  }
  {  // at the first component: eps(1) = BIG
    Problem pb;
    pb.S[0] = sym3(1, 1, 1e-8, 0, 0, 0);
    const Outputs o = run(pb, false, 2, {0.0, 1e-6});
    EXPECT_EQ(o.hood, -kBig);
    EXPECT_EQ(o.eps[0], kBig);
  }
  {  // component 1 below the volume bound: skipped, component 2 still done
    Problem pb;
    for (double& v : pb.S[0].a) v *= 0.01;
    const double bound = 0.5 * (volume(pb.S[0]) + volume(pb.S[1]));
    ASSERT_LT(volume(pb.S[0]), bound);
    ASSERT_GT(volume(pb.S[1]), bound);
    const Outputs o = run(pb, true, 2, {bound, 0.0});
    EXPECT_EQ(o.hood, kBig);
    EXPECT_NEAR(o.eps[0], volume(pb.S[0]), 1e-14);
    const double r = std::min(ratio(pb.S[0]), ratio(pb.S[1]));
    EXPECT_NEAR(o.eps[1], r * r, 1e-12);
    for (int i = 0; i < kN; ++i) {
      EXPECT_EQ(o.z[i], kUntouched);
      EXPECT_NEAR(o.z[kN + i], term(pb, i, 1, true), 1e-10);
      EXPECT_EQ(o.z[2 * kN + i], kUntouched);
    }
    expect_decomposed(o, pb.S[0], 0);
    expect_decomposed(o, pb.S[1], 1);
  }
}

TEST(OrientationEstep, EqualityWithTheBoundsFails) {
  // A diagonal covariance has exactly known singular values: Sigma =
  // diag(4, 1, 0.25) has s = (2, 1, 0.5), volume 1, ratio 0.5 / 3.
  Problem pb;
  pb.S = {sym3(4, 1, 0.25, 0, 0, 0)};
  const Outputs at_volume = run(pb, false, 1, {1.0, 0.0});
  EXPECT_EQ(at_volume.hood, kBig);
  EXPECT_EQ(at_volume.eps[0], 1.0);
  const double r = 0.5 / 3.0;
  const Outputs at_ratio = run(pb, false, 1, {0.0, r * r});
  EXPECT_EQ(at_ratio.hood, -kBig);
  EXPECT_EQ(at_ratio.eps[0], kBig);
  // NaN and negative bounds read as 0: success.
  const Outputs loose = run(pb, false, 1, {-1.0, std::nan("")});
  EXPECT_NEAR(loose.eps[0], 1.0, 1e-15);
  double L = 0.0;
  for (int i = 0; i < kN; ++i) L += std::log(term(pb, i, 0, true));
  EXPECT_NEAR(loose.hood, L, 1e-10 * std::fabs(L));
}

}  // namespace
