// The stage search of the table-based agglomeration routines (hcei_, hcvi_,
// hcvvv_, hcefv_, hcvfv_) against the plain scan: the library and a second
// build of it whose search reads the whole table at every stage
// (plain_search.cpp) run on the same cases, and every output must agree bit
// for bit: the merge sequence, the costs, alpha, nd and lwork.
//
// Both libraries are loaded side by side with RTLD_LOCAL, each keeping its
// own records; the host routines they need come from libzorhost, loaded
// first into the global scope.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "testing.h"

namespace {

using HcEi = void (*)(double*, const int*, const int*, int*, const int*, const int*, double*,
                      const int*, double*);
using HcVi = void (*)(double*, const int*, const int*, int*, const int*, const int*, double*,
                      double*, const int*, double*);
using HcVvv = void (*)(double*, const int*, const int*, int*, const int*, const int*, double*,
                       const double*, double*, double*, double*, double*, const int*, double*);
using HcEfv = void (*)(double*, const int*, const int*, int*, const int*, const int*, int*,
                       double*, double*, double*, double*, double*, double*, double*, int*,
                       double*);
using HcVfv = void (*)(double*, const int*, const int*, int*, const int*, const int*, int*,
                       double*, double*, double*, double*, double*, double*, double*, double*,
                       int*, double*);

struct Library {
  HcEi hcei = nullptr;
  HcVi hcvi = nullptr;
  HcVvv hcvvv = nullptr;
  HcEfv hcefv = nullptr;
  HcVfv hcvfv = nullptr;
};

template <class F>
F symbol(void* handle, const char* name) {
  return reinterpret_cast<F>(dlsym(handle, name));
}

Library load(const char* path) {
  static void* host = dlopen(ZOR_HOST_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
  EXPECT_NE(host, nullptr) << dlerror();
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(handle, nullptr) << dlerror();
  if (!handle) return {};
  return {symbol<HcEi>(handle, "hcei_"), symbol<HcVi>(handle, "hcvi_"),
          symbol<HcVvv>(handle, "hcvvv_"), symbol<HcEfv>(handle, "hcefv_"),
          symbol<HcVfv>(handle, "hcvfv_")};
}

struct Case {
  int n;
  int p;
  std::vector<double> x;  // n by p + 1 (two columns at least)
  std::vector<int> ic;
  int ng;
};

// Data of a kind: normal; integers 0..2 (many exact ties); every row twice;
// magnitudes whose costs overflow (inf, and NaN from inf - inf); a NaN and
// infinities among the entries; points 0, t and -t, t chosen so that two
// singletons 0 and t cost exactly BIG under ei (and t, -t cost inf; p = 1
// has only the overflow).
enum Kind { normal, ties, duplicates, overflow, non_finite, at_big, kinds };

// A point (t1, t2) whose ei cost with the origin, as two singletons, is
// exactly BIG: the merge vector is (fl(t1 w), fl(t2 w)), w = sqrt(1/2), and
// the cost ((0 + u1^2) + u2^2) with u1^2 just below BIG and u2^2 making up
// the rest. {0, 0} if rounding defeats the search.
struct BigPoint {
  double t1;
  double t2;
};

double cost_from_origin(BigPoint t) {
  const double w = std::sqrt(0.5);
  const double u1 = t.t1 * w;
  const double u2 = t.t2 * w;
  return (0.0 + u1 * u1) + u2 * u2;
}

BigPoint point_costing_big() {
  const double w = std::sqrt(0.5);
  const double t1 = std::sqrt(DBL_MAX) * 0.999999 / w;
  const double rest = DBL_MAX - (t1 * w) * (t1 * w);
  BigPoint t{t1, std::sqrt(rest) / w};
  for (int step = 0; step < 200 && cost_from_origin(t) != DBL_MAX; ++step) {
    t.t2 = cost_from_origin(t) > DBL_MAX ? std::nextafter(t.t2, 0.0)
                                          : std::nextafter(t.t2, INFINITY);
  }
  return cost_from_origin(t) == DBL_MAX ? t : BigPoint{0.0, 0.0};
}

Case make_case(Kind kind, int n, int p, int ng, zor_test::Random& rng) {
  const int columns = p + 1 < 2 ? 2 : p + 1;
  Case c{n, p, std::vector<double>(static_cast<size_t>(n) * columns, 0.0), std::vector<int>(n),
         ng};
  const BigPoint t = point_costing_big();
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < p; ++j) {
      double& e = c.x[i + static_cast<size_t>(j) * n];
      switch (kind) {
        case ties: e = static_cast<double>(rng.next() % 3); break;
        case overflow: e = rng.normal() * 1e154; break;
        case at_big: e = p == 1 ? rng.normal() * 1e154 : 0.0; break;
        default: e = rng.normal(); break;
      }
    }
  }
  if (kind == at_big && p >= 2) {
    for (int i = 0; i < n; ++i) {
      const int where = static_cast<int>(rng.next() % 3);  // 0, t or -t
      const double sign = where == 2 ? -1.0 : 1.0;
      c.x[i] = where == 0 ? 0.0 : sign * t.t1;
      c.x[i + static_cast<size_t>(n)] = where == 0 ? 0.0 : sign * t.t2;
    }
  }
  if (kind == duplicates) {
    for (int i = n / 2; i < n; ++i)
      for (int j = 0; j < p; ++j) c.x[i + static_cast<size_t>(j) * n] = c.x[i - n / 2 + static_cast<size_t>(j) * n];
  }
  if (kind == non_finite) {
    c.x[n / 3] = std::nan("");
    c.x[n - 1] = INFINITY;
    c.x[0] = -INFINITY;
  }
  // Labels 1..ng by first appearance, the rest of the rows in random groups.
  int next = 1;
  for (int i = 0; i < n; ++i) {
    const int unseen = ng - (next - 1);
    if (unseen == n - i || (unseen > 0 && (next == 1 || rng.next() % 2 == 0))) {
      c.ic[i] = next++;
    } else {
      c.ic[i] = 1 + static_cast<int>(rng.next() % (next - 1));
    }
  }
  return c;
}

// Every output of one call as bit patterns (integers as they are).
using Outputs = std::vector<std::uint64_t>;

void add(Outputs& out, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  out.push_back(bits);
}

void add_merges(Outputs& out, const Case& c, const std::vector<double>& x,
                const std::vector<double>& d, int ns) {
  for (int s = 0; s < ns; ++s) {
    add(out, x[s]);
    add(out, x[s + static_cast<size_t>(c.n)]);
    add(out, d[s]);
  }
}

enum Routine { ei, vi, vvv, efv, vfv, routines };
const char* const kNames[] = {"hcei_", "hcvi_", "hcvvv_", "hcefv_", "hcvfv_"};

Outputs run(const Library& lib, Routine routine, const Case& c, int ns, int slack) {
  const int n = c.n;
  const int p = c.p;
  const int ng = c.ng;
  const long table = static_cast<long>(ng) * (ng - 1) / 2 + (routine >= efv ? ng : 0);
  int nd = static_cast<int>(std::max<long>(table, 3L * ns)) + slack;
  std::vector<double> x = c.x;
  std::vector<int> ic = c.ic;
  std::vector<double> d(nd), v(p), ut(p * p), uw(p * p), uc(p * p), us(p * p), work(8 * p + 64);
  std::vector<double> shape(p);
  for (int k = 0; k < p; ++k) shape[k] = 1.0 / (1.0 + k);
  double alpha = 0.0;  // raised to the machine epsilon
  const double beta = 1.0;
  int lwork = static_cast<int>(work.size());
  Outputs out;
  switch (routine) {
    case ei: lib.hcei(x.data(), &n, &p, ic.data(), &ng, &ns, v.data(), &nd, d.data()); break;
    case vi: lib.hcvi(x.data(), &n, &p, ic.data(), &ng, &ns, &alpha, v.data(), &nd, d.data());
      break;
    case vvv:
      lib.hcvvv(x.data(), &n, &p, ic.data(), &ng, &ns, &alpha, &beta, v.data(), ut.data(),
                uw.data(), uc.data(), &nd, d.data());
      break;
    case efv:
      lib.hcefv(x.data(), &n, &p, ic.data(), &ng, &ns, &lwork, shape.data(), v.data(),
                work.data(), us.data(), ut.data(), uw.data(), uc.data(), &nd, d.data());
      break;
    default:
      alpha = 0.5;
      lib.hcvfv(x.data(), &n, &p, ic.data(), &ng, &ns, &lwork, &alpha, shape.data(), v.data(),
                work.data(), us.data(), ut.data(), uw.data(), uc.data(), &nd, d.data());
      break;
  }
  add(out, alpha);
  if (routine >= efv) {
    out.push_back(static_cast<std::uint64_t>(nd));
    out.push_back(static_cast<std::uint64_t>(lwork));
    if (nd != 0) return out;  // a failed decomposition: no merge sequence
  }
  add_merges(out, c, x, d, ns);
  return out;
}

TEST(AgglomerationSearch, EveryOutputAsWithThePlainScan) {
  const Library fast = load(ZOR_LIBRARY);
  const Library plain = load(ZOR_PLAIN_SEARCH_LIBRARY);
  ASSERT_TRUE(fast.hcei && fast.hcvfv && plain.hcei && plain.hcvfv);
  ASSERT_NE(point_costing_big().t1, 0.0);
  zor_test::Random rng(16);
  int compared = 0;
  for (int kind = 0; kind < kinds; ++kind) {
    for (int p : {1, 2, 3}) {
      for (int n : {4, 7, 12, 25, 41}) {
        // Singletons, and starting partitions with groups of several rows.
        for (int ng : {n, n - 2, n / 2 + 1}) {
          if (ng < 2) continue;
          const Case c = make_case(static_cast<Kind>(kind), n, p, ng, rng);
          for (int ns = 1; ns < ng; ++ns) {
            for (int slack : {0, 3 * ng}) {  // the shortest d, and one with room
              for (int r = 0; r < routines; ++r) {
                const auto routine = static_cast<Routine>(r);
                const Outputs want = run(plain, routine, c, ns, slack);
                const Outputs got = run(fast, routine, c, ns, slack);
                ++compared;
                ASSERT_EQ(got, want) << kNames[r] << " kind " << kind << " n " << n << " p " << p
                                     << " ng " << ng << " ns " << ns << " slack " << slack;
              }
            }
          }
        }
      }
    }
  }
  EXPECT_GT(compared, 0);
}

}  // namespace
