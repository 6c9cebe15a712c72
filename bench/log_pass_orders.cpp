// One log-space E-step (lesvvi_, lesnvvi_; n = 200000, p = 4, G = 5, best of
// 15 calls) on separated and on overlapping clusters, for timing two builds
// of libzor against each other in one run:
//   g++ -O2 -std=c++17 bench/log_pass_orders.cpp -o log_pass -Lbefore -lzor -lzorhost
//   LD_LIBRARY_PATH=before ZOR_THREADS=1 ./log_pass
//   LD_LIBRARY_PATH=after ZOR_THREADS=1 ./log_pass
// where before/ and after/ each hold a build's libzor.so and libzorhost.so.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>
extern "C" {
void lesvvi_(const double*, const double*, const double*, const double*, const int*, const int*,
             int*, double*, double*);
void lesnvvi_(const double*, const double*, const double*, const double*, const int*, const int*,
              int*, double*, double*, const double*);
}
int main() {
  const int n = 200000, p = 4, G = 5;
  for (double spread : {8.0, 0.5}) {  // separated, overlapping
    std::mt19937_64 rng(7);
    std::normal_distribution<double> N(0, 1);
    std::vector<double> x(size_t(n) * p), mu(p * G), s(p * G, 1.0), pro(G + 1, 1.0 / (G + 1)),
        z(size_t(n) * (G + 1));
    for (int k = 0; k < G; ++k) for (int j = 0; j < p; ++j) mu[j + k * p] = spread * k * (j + 1) / p;
    for (int i = 0; i < n; ++i) {
      int k = i % G;
      for (int j = 0; j < p; ++j) x[i + size_t(j) * n] = mu[j + k * p] + N(rng);
    }
    const double vinv = 1e-3;
    double best[2] = {1e9, 1e9}, hood = 0;
    for (int rep = 0; rep < 15; ++rep) {
      for (int which = 0; which < 2; ++which) {
        int g = G;
        auto t0 = std::chrono::steady_clock::now();
        if (which == 0) lesvvi_(x.data(), mu.data(), s.data(), pro.data(), &n, &p, &g, z.data(), &hood);
        else lesnvvi_(x.data(), mu.data(), s.data(), pro.data(), &n, &p, &g, z.data(), &hood, &vinv);
        double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (t < best[which]) best[which] = t;
      }
    }
    std::printf("%s lesvvi_ %.3f ms  lesnvvi_ %.3f ms  (hood %.6g)\n",
                spread > 1 ? "separated  " : "overlapping", best[0] * 1e3, best[1] * 1e3, hood);
  }
}
