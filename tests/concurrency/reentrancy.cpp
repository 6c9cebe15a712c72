// Reentrancy: every routine that touches neither zormch_ nor vvvzor_ keeps
// its state in its arguments, so calls on disjoint arrays from several
// threads at once must give, bit for bit, what one thread gives. Built with
// ThreadSanitizer by run.sh, which also reports any data race inside the
// library (a hidden static, a shared scratch buffer).
//
// Each case runs one routine on fresh copies of fixed inputs and returns
// every output argument as bytes. The cases are first run alone, then all
// of them on every thread in a different order, many times over.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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
template <class T, class... Rest>
Bytes collect(const T& first, const Rest&... rest) {
  Bytes out;
  append(out, first);
  (append(out, rest), ...);
  return out;
}

// Deterministic data: two clusters in p dimensions (splitmix64 noise).
std::vector<double> data(int n, int p, unsigned seed) {
  unsigned long long state = seed;
  auto uniform = [&] {
    unsigned long long z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return ((z ^ (z >> 31)) >> 11) * (1.0 / 9007199254740992.0);
  };
  std::vector<double> x(static_cast<size_t>(n) * p);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < p; ++j) x[i + static_cast<size_t>(j) * n] = (i % 2) * 3.0 * (j + 1) + uniform();
  return x;
}

// Conditional probabilities leaning to the generating cluster.
std::vector<double> start_z(int n, int columns) {
  std::vector<double> z(static_cast<size_t>(n) * columns);
  for (int i = 0; i < n; ++i) {
    double total = 0;
    for (int k = 0; k < columns; ++k) total += z[i + static_cast<size_t>(k) * n] = (i % columns == k) ? 4.0 : 1.0;
    for (int k = 0; k < columns; ++k) z[i + static_cast<size_t>(k) * n] /= total;
  }
  return z;
}

std::vector<double> identity_slices(int p, int g, double scale) {
  std::vector<double> s(static_cast<size_t>(p) * p * g, 0.0);
  for (int k = 0; k < g; ++k)
    for (int j = 0; j < p; ++j) s[j + j * p + static_cast<size_t>(k) * p * p] = scale;
  return s;
}

struct Case {
  std::string name;
  std::function<Bytes()> run;
};

constexpr int N = 30, P = 3, G = 2;

std::vector<Case> cases() {
  const auto x = data(N, P, 7);
  const auto x2 = data(N, P < 2 ? 2 : P, 7);  // at least two columns for hc routines
  std::vector<double> mu(P * G);
  for (int k = 0; k < G; ++k)
    for (int j = 0; j < P; ++j) mu[j + k * P] = k * 3.0 * (j + 1) + 0.5;
  const std::vector<double> pro = {0.4, 0.5, 0.1};
  const double Vinv = 1e-3;
  std::vector<Case> list;

  // Frame
  list.push_back({"zortrw_", [=] {
    auto xc = x;
    std::vector<double> xbar(P);
    double ss = 0;
    int n = N, p = P;
    zortrw_(xc.data(), &n, &p, xbar.data(), &ss);
    return collect(xc, xbar, ss);
  }});
  list.push_back({"zorvol_", [=] {
    auto xc = x;
    int n = N, p = P, lwork = N + 1 + 6 * P + 2 * P * P, liwork = 6 * P + 3 + 5 * P, info = 0;
    std::vector<double> v(P), A(P * P), S(P * P), w(lwork);
    std::vector<int> iwork(liwork);
    zorvol_(xc.data(), &n, &p, v.data(), A.data(), S.data(), w.data(), &lwork, iwork.data(),
            &liwork, &info);
    return collect(xc, v, A, lwork, liwork, info);
  }});
  list.push_back({"zorrup_", [=] {
    std::vector<double> R(P * P, 0.0), v(P);
    int m = P, ld = P;
    for (int i = 0; i < N; ++i) {
      for (int j = 0; j < P; ++j) v[j] = x[i + j * N];
      int l = i + 2;
      zorrup_(&l, &m, v.data(), R.data(), &ld);
    }
    double vmin = 0, vmax = 0;
    int inc = P + 1;
    drnge_(&m, R.data(), &inc, &vmin, &vmax);
    return collect(R, vmin, vmax);
  }});

  // Spherical E-steps
  list.push_back({"esei_", [=] {
    std::vector<double> z(N * G);
    int n = N, p = P, g = G;
    double sigsq = 0.7, hood = 0;
    esei_(x.data(), mu.data(), &sigsq, pro.data(), &n, &p, &g, z.data(), &hood);
    return collect(z, hood);
  }});
  list.push_back({"esnvi_", [=] {
    std::vector<double> z(N * (G + 1)), sigsq = {0.6, 0.9};
    int n = N, p = P, g = G;
    double hood = 0;
    esnvi_(x.data(), mu.data(), sigsq.data(), pro.data(), &n, &p, &g, z.data(), &hood, &Vinv);
    return collect(z, hood);
  }});

  // Spherical M-steps, EM, single-component fits
  list.push_back({"msnvi_", [=] {
    auto z = start_z(N, G + 1);
    std::vector<double> m(P * G), sigsq(G), pr(G + 1);
    int n = N, p = P, g = G;
    double hood = 1e-10;
    msnvi_(x.data(), z.data(), &n, &p, &g, &hood, m.data(), sigsq.data(), pr.data(), &Vinv);
    return collect(z, hood, m, sigsq, pr);
  }});
  list.push_back({"meei_", [=] {
    auto z = start_z(N, G);
    std::vector<double> w(N * G), m(P), pr(G);
    int n = N, p = P, g = G, maxi = 25;
    double eps = 1e-10, tol = 1e-9;
    meei_(x.data(), z.data(), &n, &p, &g, &eps, &tol, &maxi, w.data(), m.data(), pr.data());
    return collect(z, eps, tol, maxi, m, pr);
  }});
  list.push_back({"menvi_", [=] {
    auto z = start_z(N, G + 1);
    std::vector<double> w(N * G), m(P);
    int n = N, p = P, g = -G, maxi = 25;
    double eps = -1e-6, tol = 1e-9;
    menvi_(x.data(), z.data(), &n, &p, &g, &eps, &tol, &maxi, w.data(), m.data(), &Vinv);
    return collect(z, eps, tol, maxi, m, g);
  }});
  list.push_back({"onexev_", [=] {
    auto xc = x;
    int n = N, p = P, lwork = 5 * P + 10;
    std::vector<double> shape(P), w(lwork), m(P), O(P * P);
    double hood = 0, rc = 0;
    onexev_(xc.data(), &n, &p, shape.data(), w.data(), &lwork, m.data(), O.data(), &hood, &rc);
    return collect(xc, shape, m, O, hood, rc);
  }});

  // Ellipsoidal E-steps, M-steps, EM
  list.push_back({"esvvv_", [=] {
    auto Sigma = identity_slices(P, G, 0.8);
    std::vector<double> z(N * G), w(P > 2 ? P : 2);
    int n = N, p = P, g = G;
    double hood = 1e-12;
    esvvv_(x.data(), mu.data(), Sigma.data(), pro.data(), &n, &p, &g, w.data(), z.data(), &hood);
    return collect(Sigma, z, hood);
  }});
  list.push_back({"msneee_", [=] {
    auto xc = x;
    auto z = start_z(N, G + 1);
    std::vector<double> w(P), m(P * G), Sigma(P * P), pr(G + 1);
    int n = N, p = P, g = G;
    double eps = 1e-12, hood = 0;
    msneee_(xc.data(), z.data(), &n, &p, &g, &eps, w.data(), &hood, m.data(), Sigma.data(),
            pr.data(), &Vinv);
    return collect(xc, z, eps, hood, m, Sigma, pr);
  }});
  list.push_back({"mevvv_", [=] {
    auto z = start_z(N, G);
    std::vector<double> dens(N * G), mk(P), U(P * P), w(P);
    int n = N, p = P, g = G, maxi = 20;
    double eps = 1e-12, tol = 1e-9;
    mevvv_(x.data(), z.data(), &n, &p, &g, &eps, &tol, &maxi, dens.data(), mk.data(), U.data(),
           w.data());
    return collect(z, eps, tol, maxi);
  }});
  list.push_back({"meneee_", [=] {
    auto z = start_z(N, G + 1);
    std::vector<double> m(P * G), Sigma(P * P), pr(G + 1), w(P);
    int n = N, p = P, g = G, maxi = 20;
    double eps = 1e-12, tol = 1e-9;
    meneee_(x.data(), z.data(), &n, &p, &g, &eps, &tol, &maxi, m.data(), Sigma.data(), pr.data(),
            w.data(), &Vinv);
    return collect(z, eps, tol, maxi, m, Sigma, pr);
  }});

  // Varying-orientation E-step, M-steps, EM
  list.push_back({"esnxev_", [=] {
    auto m = mu;
    auto Sigma = identity_slices(P, G, 0.9);
    int n = N, p = P, g = G, lwork = 5 * P + 4;
    std::vector<double> eps = {1e-12, 1e-12}, sv(P), w(lwork), z(N * (G + 1));
    double hood = 0;
    esnxev_(x.data(), m.data(), Sigma.data(), pro.data(), &n, &p, &g, eps.data(), sv.data(),
            w.data(), &lwork, z.data(), &hood, &Vinv);
    return collect(m, Sigma, eps, z, hood);
  }});
  list.push_back({"msvev_", [=] {
    auto xc = x;
    auto z = start_z(N, G);
    int n = N, p = P, g = G, maxi = 20, lwork = 5 * P + 4;
    std::vector<double> eps = {1e-12, 1e-12}, scale(G), shape(P), shape0(P), omega(P * G),
                        w(lwork + G), m(P * G), O(P * P * G), pr(G);
    double tol = 1e-8, hood = 0;
    msvev_(xc.data(), z.data(), &n, &p, &g, eps.data(), &tol, &maxi, scale.data(), shape.data(),
           shape0.data(), omega.data(), w.data(), &lwork, &hood, m.data(), O.data(), pr.data());
    return collect(xc, z, eps, tol, maxi, scale, shape, shape0, omega, hood, m, O, pr);
  }});
  list.push_back({"meeev_", [=] {
    auto z = start_z(N, G);
    int n = N, p = P, g = G, maxi = 20, lwork = 5 * P + 4;
    std::vector<double> eps = {1e-12, 1e-12}, m(P * G), O(P * P * G), pr(G), shape(P), sv(P),
                        w(lwork);
    double tol = 1e-9;
    meeev_(x.data(), z.data(), &n, &p, &g, eps.data(), &tol, &maxi, m.data(), O.data(), pr.data(),
           shape.data(), sv.data(), w.data(), &lwork);
    return collect(z, eps, tol, maxi, m, O, pr, shape);
  }});
  list.push_back({"menvev_", [=] {
    auto z = start_z(N, G + 1);
    int n = N, p = P, g = G, lwork = 5 * P + 4;
    std::vector<double> eps = {1e-12, 1e-12}, tol = {1e-9, 1e-7}, m(P * G), O(P * P * G),
                        pr(G + 1), scale(G), shape(P), shape0(P), omega(P * G), w(lwork + G);
    std::vector<int> maxi = {15, 20};
    menvev_(x.data(), z.data(), &n, &p, &g, eps.data(), tol.data(), maxi.data(), m.data(),
            O.data(), pr.data(), scale.data(), shape.data(), shape0.data(), omega.data(),
            w.data(), &lwork, &Vinv);
    return collect(z, eps, tol, maxi, m, O, pr, scale, shape, shape0, omega);
  }});

  // Agglomeration and classification likelihoods that keep BIG locally
  list.push_back({"hcvfv_", [=] {
    auto xc = x2;
    std::vector<int> ic(N);
    for (int i = 0; i < N; ++i) ic[i] = i + 1;
    int n = N, p = P, ng = N, ns = N - 1, nd = N * (N + 1) / 2 + 3 * N, lwork = 5 * P + 4;
    std::vector<double> shape = {1.5, 1.0, 0.6}, v(P), work(lwork), us(P * P), ut(P * P),
                        uw(P * P), uc(P * P), d(nd);
    double alpha = 0.01;
    hcvfv_(xc.data(), &n, &p, ic.data(), &ng, &ns, &lwork, &alpha, shape.data(), v.data(),
           work.data(), us.data(), ut.data(), uw.data(), uc.data(), &nd, d.data());
    return collect(xc, d, nd, lwork, shape);
  }});
  list.push_back({"likvi_", [=] {
    auto xc = x2;
    std::vector<int> ic(N);
    for (int i = 0; i < N; ++i) ic[i] = i + 1;
    // Merge observation 2k+1 into 2k, then pairs of pairs: a fixed sequence.
    std::vector<int> ij;
    for (int k = 1; k + 1 <= N; k += 2) ij.insert(ij.end(), {k, k + 1});
    for (int k = 1; k + 2 <= N; k += 4) ij.insert(ij.end(), {k, k + 2});
    int ns = static_cast<int>(ij.size() / 2), n = N, p = P, ng = N;
    std::vector<double> v(P), loglik(ns + 1);
    std::vector<int> nsize(ns);
    double alpha = 0.01;
    likvi_(ij.data(), &ns, xc.data(), &n, &p, ic.data(), &ng, &alpha, v.data(), nsize.data(),
           loglik.data());
    return collect(nsize, loglik);
  }});
  list.push_back({"hcei_", [=] {
    auto xc = x2;
    std::vector<int> ic(N);
    for (int i = 0; i < N; ++i) ic[i] = i + 1;
    int n = N, p = P, ng = N, ns = N - 1, nd = N * (N - 1) / 2 + 3 * N;
    std::vector<double> v(P), d(nd);
    hcei_(xc.data(), &n, &p, ic.data(), &ng, &ns, v.data(), &nd, d.data());
    return collect(xc, d);
  }});
  list.push_back({"hcvi_", [=] {
    auto xc = x2;
    std::vector<int> ic(N);
    for (int i = 0; i < N; ++i) ic[i] = i + 1;
    int n = N, p = P, ng = N, ns = N - 1, nd = N * (N - 1) / 2 + 3 * N;
    std::vector<double> v(P), d(nd);
    double alpha = 0.01;
    hcvi_(xc.data(), &n, &p, ic.data(), &ng, &ns, &alpha, v.data(), &nd, d.data());
    return collect(xc, d, alpha);
  }});
  return list;
}

}  // namespace

int main() {
  const auto list = cases();
  std::vector<Bytes> reference;
  for (const auto& c : list) reference.push_back(c.run());
  for (size_t k = 0; k < list.size(); ++k) {
    if (list[k].run() != reference[k]) {
      std::printf("FAIL: %s differs between two calls on one thread\n", list[k].name.c_str());
      return 1;
    }
  }

  const int threads = 8, rounds = 6;
  std::vector<int> mismatches(list.size() * threads, 0);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (int r = 0; r < rounds; ++r) {
        for (size_t i = 0; i < list.size(); ++i) {
          const size_t k = (i * (t + 1) + r) % list.size();  // a different order per thread
          if (list[k].run() != reference[k]) mismatches[k * threads + t]++;
        }
      }
    });
  }
  for (auto& th : pool) th.join();

  int failures = 0;
  for (size_t k = 0; k < list.size(); ++k) {
    int count = 0;
    for (int t = 0; t < threads; ++t) count += mismatches[k * threads + t];
    if (count) {
      std::printf("FAIL: %s gave different bits on %d concurrent calls\n", list[k].name.c_str(),
                  count);
      ++failures;
    }
  }
  std::printf("%zu routines, %d threads x %d rounds: %s\n", list.size(), threads, rounds,
              failures ? "MISMATCH" : "identical to the single-threaded results");
  return failures ? 1 : 0;
}
