// Growth of one EM fit with the threads a caller asks for (ZOR_THREADS):
// seconds per EM iteration of mevvv_, mevev_, mevi_, mevvi_ and meeee_ (or,
// when named, the log-space lmevvv_ and lmevi_) at
// 1, 2, 4, 8, 15 threads (or the counts given), on separated and on
// overlapping clusters, and a check that every thread count leaves the same
// bits in every output (z, tol, maxi, eps).
//
// Usage: bench_thread_growth [n p G iterations [routine...]]
//        (default 1000000 10 5 5, every routine); THREADS="1 2 4 8 15".
// Prints one line per routine, kind of data and thread count: seconds per
// iteration and the ratio against one thread. The machine is shared: the
// first line is the load average when the run started.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "zor.h"

namespace {

struct Data {
  int n, p, G;
  std::vector<double> x, z;
};

// G clusters of equal size, means `spacing` apart along a random direction
// per variable, unit spherical noise; z starts at 0.7 on the generating
// cluster, the rest spread evenly.
Data make(int n, int p, int G, double spacing, unsigned seed) {
  Data d{n, p, G, std::vector<double>(static_cast<std::size_t>(n) * p),
         std::vector<double>(static_cast<std::size_t>(n) * (G + 1))};
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal;
  std::vector<double> means(static_cast<std::size_t>(p) * G);
  for (auto& m : means) m = spacing * normal(rng);
  for (int i = 0; i < n; ++i) {
    const int k = i % G;
    for (int j = 0; j < p; ++j)
      d.x[i + static_cast<std::size_t>(j) * n] = means[j + static_cast<std::size_t>(k) * p] +
                                                  (1.0 + 0.3 * k) * normal(rng);
    for (int c = 0; c < G; ++c)
      d.z[i + static_cast<std::size_t>(c) * n] = c == k ? 0.7 : 0.3 / (G - 1);
  }
  return d;
}

struct Result {
  double seconds;
  int iterations;
  std::vector<double> bits;  // every output, for the comparison
};

Result fit(const std::string& routine, const Data& d, int maxi_in) {
  const int n = d.n, p = d.p;
  int G = d.G, maxi = maxi_in;
  double eps[2] = {0.0, 0.0};
  double tol = 0.0;
  std::vector<double> z(d.z.begin(), d.z.begin() + static_cast<std::ptrdiff_t>(n) * G);
  std::vector<double> out;
  const auto start = std::chrono::steady_clock::now();
  if (routine == "mevvv" || routine == "lmevvv") {
    std::vector<double> dens(static_cast<std::size_t>(n) * G), mk(p), U(p * p), w(p);
    (routine == "mevvv" ? mevvv_ : lmevvv_)(d.x.data(), z.data(), &n, &p, &G, eps, &tol, &maxi,
                                            dens.data(), mk.data(), U.data(), w.data());
    out = U;
  } else if (routine == "meeee") {
    std::vector<double> mu(p * G), S(p * p), pro(G), w(p);
    meeee_(d.x.data(), z.data(), &n, &p, &G, eps, &tol, &maxi, mu.data(), S.data(), pro.data(),
           w.data());
    out = S;
  } else if (routine == "mevi" || routine == "lmevi") {
    std::vector<double> w(static_cast<std::size_t>(n) * G), mu(p * G);
    (routine == "mevi" ? mevi_ : lmevi_)(d.x.data(), z.data(), &n, &p, &G, eps, &tol, &maxi,
                                         w.data(), mu.data());
    out = mu;
  } else if (routine == "mevvi") {
    std::vector<double> mu(p * G), sigsq(p * G), pro(G);
    mevvi_(d.x.data(), z.data(), &n, &p, &G, eps, &tol, &maxi, mu.data(), sigsq.data(),
           pro.data());
    out = sigsq;
  } else if (routine == "mevev") {
    int lwork = std::max({64, 5 * p + 64, p * p + 8 * p});
    double tols[2] = {0.0, 1e-5};
    int maxis[2] = {maxi_in, 10};
    std::vector<double> mu(p * G), O(static_cast<std::size_t>(p) * p * G), pro(G), scale(G),
        shape(p), shape0(p), omega(p * G), w(std::max({lwork, 2 * p, G}));
    mevev_(d.x.data(), z.data(), &n, &p, &G, eps, tols, maxis, mu.data(), O.data(), pro.data(),
           scale.data(), shape.data(), shape0.data(), omega.data(), w.data(), &lwork);
    tol = tols[0];
    maxi = maxis[0];
    out = O;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out.insert(out.end(), z.begin(), z.end());
  out.push_back(tol);
  out.push_back(maxi);
  out.push_back(eps[0]);
  return {seconds, maxi, out};
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int p = argc > 2 ? std::atoi(argv[2]) : 10;
  const int G = argc > 3 ? std::atoi(argv[3]) : 5;
  const int iterations = argc > 4 ? std::atoi(argv[4]) : 5;
  std::vector<std::string> routines;
  for (int a = 5; a < argc; ++a) routines.push_back(argv[a]);
  if (routines.empty()) routines = {"mevvv", "mevev", "mevi", "mevvi", "meeee"};
  std::vector<int> counts;
  std::istringstream list(std::getenv("THREADS") ? std::getenv("THREADS") : "1 2 4 8 15");
  for (int t; list >> t;) counts.push_back(t);
  double load[3] = {0, 0, 0};
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
    std::fclose(f);
  }
  std::printf("# load average %.2f %.2f %.2f; n %d p %d G %d, %d EM iterations per fit\n",
              load[0], load[1], load[2], n, p, G, iterations);
  std::printf("%-6s %-12s %7s %12s %8s %s\n", "model", "data", "threads", "s/iteration",
              "speedup", "bits");
  int failures = 0;
  for (const auto& routine : routines) {
    for (const double spacing : {6.0, 1.0}) {
      const Data d = make(n, p, G, spacing, 17);
      Result one{};
      for (const int t : counts) {
        setenv("ZOR_THREADS", std::to_string(t).c_str(), 1);
        const Result r = fit(routine, d, iterations);
        const double per = r.seconds / (r.iterations > 0 ? r.iterations : 1);
        if (t == counts.front()) one = r;
        const bool same = same_bits(r.bits, one.bits);
        failures += !same;
        std::printf("%-6s %-12s %7d %12.4f %8.2f %s\n", routine.c_str(),
                    spacing > 3 ? "separated" : "overlapping", t, per,
                    (one.seconds / one.iterations) / per, same ? "same" : "DIFFER");
        std::fflush(stdout);
      }
    }
  }
  unsetenv("ZOR_THREADS");
  return failures ? 1 : 0;
}
