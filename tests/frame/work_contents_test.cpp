// Determinism: the same call twice gives the same bits, one routine of each
// family (data summaries, E-, M-steps, EM, single-component fits,
// agglomeration, classification likelihoods). The second call starts with its work arrays and pure outputs
// filled with different garbage (NaN, then huge values) than the first
// (zeros): their entry contents must not matter, so a read of an unwritten
// work entry shows up as a difference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "testing.h"
#include "zor.h"

namespace {

using Bytes = std::vector<unsigned char>;

template <class T>
void append(Bytes& out, const std::vector<T>& v) {
  const auto* b = reinterpret_cast<const unsigned char*>(v.data());
  out.insert(out.end(), b, b + v.size() * sizeof(T));
}
template <class T>
void append(Bytes& out, const T& scalar) {
  const auto* b = reinterpret_cast<const unsigned char*>(&scalar);
  out.insert(out.end(), b, b + sizeof(T));
}
template <class... T>
Bytes collect(const T&... parts) {
  Bytes out;
  (append(out, parts), ...);
  return out;
}

const double kGarbage[] = {0.0, std::numeric_limits<double>::quiet_NaN(), 1e300};

std::vector<double> filled(size_t size, double value) { return std::vector<double>(size, value); }

// Soft assignments leaning to the generating cluster of row i (i % columns).
std::vector<double> start_z(int n, int columns) {
  std::vector<double> z(static_cast<size_t>(n) * columns);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < columns; ++k)
      z[i + static_cast<size_t>(k) * n] = (i % columns == k ? 4.0 : 1.0) / (columns + 3.0);
  return z;
}

// The merge sequence of an agglomeration: x(s,1), x(s,2) for s = 1..ns (the
// rest of x is work).
std::vector<double> merge_sequence(const std::vector<double>& x, int n, int ns) {
  std::vector<double> out(x.begin(), x.begin() + ns);
  out.insert(out.end(), x.begin() + n, x.begin() + n + ns);
  return out;
}

constexpr int N = 24, P = 3, G = 2;

std::vector<double> data() {
  return zor_test::clustered_data(N, P, {{0, 0, 0}, {3, 6, 9}}, 1.0, 5);
}

// Runs call(garbage) for every garbage value and expects identical bytes.
template <class F>
void expect_deterministic(const char* name, F call) {
  const Bytes first = call(kGarbage[0]);
  for (double g : kGarbage) EXPECT_EQ(call(g), first) << name << " with work filled by " << g;
}

TEST(Determinism, FrameVolume) {
  expect_deterministic("zorvol_", [](double g) {
    auto x = data();
    int n = N, p = P, lwork = N + 1 + 6 * P + 2 * P * P, liwork = 6 * P + 3 + 5 * P, info = -7;
    auto v = filled(P, g), A = filled(P * P, g), S = filled(P * P, g), w = filled(lwork, g);
    std::vector<int> iwork(liwork, -1);
    zorvol_(x.data(), &n, &p, v.data(), A.data(), S.data(), w.data(), &lwork, iwork.data(),
            &liwork, &info);
    return collect(x, v, A, lwork, liwork, info);
  });
}

TEST(Determinism, SphericalEstep) {
  expect_deterministic("esnvi_", [](double g) {
    const auto x = data();
    const std::vector<double> mu = {0, 0, 0, 3, 6, 9}, sigsq = {0.8, 1.3}, pro = {0.5, 0.4, 0.1};
    int n = N, p = P, G_ = G;
    double hood = 0, Vinv = 1e-3;
    auto z = filled(N * (G + 1), g);
    esnvi_(x.data(), mu.data(), sigsq.data(), pro.data(), &n, &p, &G_, z.data(), &hood, &Vinv);
    return collect(z, hood);
  });
}

TEST(Determinism, OrientationMstep) {
  expect_deterministic("msvev_", [](double g) {
    auto x = data();
    auto z = start_z(N, G);
    int n = N, p = P, G_ = G, maxi = 20, lwork = 5 * P + 4;
    std::vector<double> eps = {1e-12, 1e-12};
    double tol = 1e-8, hood = g;
    auto scale = filled(G, g), shape = filled(P, g), shape0 = filled(P, g),
         omega = filled(P * G, g), w = filled(lwork + G, g), mu = filled(P * G, g),
         O = filled(P * P * G, g), pro = filled(G, g);
    msvev_(x.data(), z.data(), &n, &p, &G_, eps.data(), &tol, &maxi, scale.data(), shape.data(),
           shape0.data(), omega.data(), w.data(), &lwork, &hood, mu.data(), O.data(), pro.data());
    return collect(x, z, eps, tol, maxi, scale, shape, shape0, omega, hood, mu, O, pro);
  });
}

TEST(Determinism, SingleComponentFit) {
  expect_deterministic("onexev_", [](double g) {
    auto x = data();
    int n = N, p = P, lwork = 5 * P + 4;
    auto shape = filled(P, g), w = filled(lwork, g), mu = filled(P, g), O = filled(P * P, g);
    double hood = g, rc = g;
    onexev_(x.data(), &n, &p, shape.data(), w.data(), &lwork, mu.data(), O.data(), &hood, &rc);
    return collect(x, shape, mu, O, hood, rc);
  });
}

TEST(Determinism, EllipsoidalEm) {
  expect_deterministic("mevvv_", [](double g) {
    const auto x = data();
    auto z = start_z(N, G);
    int n = N, p = P, G_ = G, maxi = 30;
    double eps = 1e-10, tol = 1e-10;
    auto dens = filled(N * G, g), mk = filled(P, g), U = filled(P * P, g), w = filled(P, g);
    mevvv_(x.data(), z.data(), &n, &p, &G_, &eps, &tol, &maxi, dens.data(), mk.data(), U.data(),
           w.data());
    return collect(z, eps, tol, maxi);
  });
}

TEST(Determinism, Agglomeration) {
  expect_deterministic("hcvi_", [](double g) {
    auto x = data();
    std::vector<int> ic(N);
    for (int i = 0; i < N; ++i) ic[i] = i + 1;
    int n = N, p = P, ng = N, ns = N - 1, nd = N * (N - 1) / 2 + 3 * N;
    auto v = filled(P, g), d = filled(nd, g);
    double alpha = 0.01;
    hcvi_(x.data(), &n, &p, ic.data(), &ng, &ns, &alpha, v.data(), &nd, d.data());
    // x(s,1), x(s,2) and d(s) for s <= ns are the results; the rest is work.
    d.resize(ns);
    return collect(merge_sequence(x, N, ns), d, alpha);
  });
}

TEST(Determinism, FixedShapeAgglomeration) {
  expect_deterministic("hcvfv_", [](double g) {
    auto x = data();
    std::vector<int> ic(N);
    for (int i = 0; i < N; ++i) ic[i] = i + 1;
    int n = N, p = P, ng = N, ns = N - 1, nd = N * (N + 1) / 2 + 3 * N, lwork = 5 * P + 4;
    std::vector<double> shape = {1.5, 1.0, 0.6};
    auto v = filled(P, g), work = filled(lwork, g), us = filled(P * P, g), ut = filled(P * P, g),
         uw = filled(P * P, g), uc = filled(P * P, g), d = filled(nd, g);
    double alpha = 0.01;
    hcvfv_(x.data(), &n, &p, ic.data(), &ng, &ns, &lwork, &alpha, shape.data(), v.data(),
           work.data(), us.data(), ut.data(), uw.data(), uc.data(), &nd, d.data());
    d.resize(ns);
    return collect(merge_sequence(x, N, ns), d, nd, lwork, alpha, shape);
  });
}

TEST(Determinism, ClassificationLikelihood) {
  expect_deterministic("likvfv_", [](double g) {
    auto x = data();
    std::vector<int> ic(N);
    for (int i = 0; i < N; ++i) ic[i] = i + 1;
    std::vector<int> ij;  // pairs, then pairs of pairs
    for (int k = 1; k + 1 <= N; k += 2) ij.insert(ij.end(), {k, k + 1});
    for (int k = 1; k + 2 <= N; k += 4) ij.insert(ij.end(), {k, k + 2});
    int ns = static_cast<int>(ij.size() / 2), n = N, p = P, ng = N, lwork = 5 * P + 4, info = 0;
    std::vector<double> shape = {1.5, 1.0, 0.6};
    auto work = filled(lwork, g), v = filled(P, g), us = filled(P * P, g), u = filled(P * P, g),
         su = filled(P * P, g), svt = filled(P * P, g), loglik = filled(ns + 1, g);
    std::vector<int> nsize(ns, -1);
    double alpha = 0.01;
    likvfv_(ij.data(), &ns, x.data(), &n, &p, ic.data(), &ng, &alpha, shape.data(), &lwork,
            work.data(), v.data(), us.data(), u.data(), su.data(), svt.data(), nsize.data(),
            loglik.data(), &info);
    return collect(shape, lwork, nsize, loglik, info);
  });
}

}  // namespace
