// Decoding of fuzzer input into calls of the library's routines, through
// the call objects of tests/support/calls.h.
//
// Sizes are drawn within each routine's documented requirements (small n, p,
// G; work arrays of the stated lengths), contents are arbitrary: NaN,
// infinities, the largest and smallest doubles, subnormals, signed zeros,
// ordinary values, rows of zeros and duplicated observations. Every argument
// is a separate heap block of exactly the length the routine is entitled
// to, so AddressSanitizer reports any access beyond it.
#ifndef ZOR_TESTS_FUZZ_FUZZ_H
#define ZOR_TESTS_FUZZ_FUZZ_H

#include <fuzzer/FuzzedDataProvider.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "support/calls.h"

namespace zor_fuzz {

using calls::Ints;
using calls::Reals;
using calls::Role;

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : fdp_(data, size) {}

  int count(int lo, int hi) { return fdp_.ConsumeIntegralInRange<int>(lo, hi); }
  bool flag() { return fdp_.ConsumeBool(); }
  std::uint8_t byte() { return fdp_.ConsumeIntegral<std::uint8_t>(); }

  // A real from a palette weighted towards the values that break arithmetic.
  double real() {
    switch (byte() % 20) {
      case 0: return 0.0;
      case 1: return -0.0;
      case 2: return std::numeric_limits<double>::quiet_NaN();
      case 3: return std::numeric_limits<double>::infinity();
      case 4: return -std::numeric_limits<double>::infinity();
      case 5: return DBL_MAX;
      case 6: return -DBL_MAX;
      case 7: return DBL_MIN;
      case 8: return std::numeric_limits<double>::denorm_min();
      case 9: return 1e-300;
      case 10: return 1e300;
      case 11: return 1.0;
      case 12: return -1.0;
      case 13: {
        const std::uint64_t bits = fdp_.ConsumeIntegral<std::uint64_t>();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
      }
      default:  // an ordinary value, eighths in [-16, 16)
        return fdp_.ConsumeIntegral<std::int8_t>() / 8.0;
    }
  }

  // A real that is usually ordinary: data that reaches the deep branches.
  double mostly_ordinary() {
    if (byte() % 8 == 0) return real();
    return fdp_.ConsumeIntegral<std::int8_t>() / 8.0;
  }

  // An arbitrary label: mostly in [lo, hi], sometimes anything at all.
  int label(int lo, int hi) {
    switch (byte() % 8) {
      case 0: return fdp_.ConsumeIntegral<int>();
      case 1: return 0;
      case 2: return -1;
      default: return count(lo, hi);
    }
  }

  void fill(calls::Reals& a) {
    const bool ordinary = flag();
    for (std::ptrdiff_t k = 0; k < a.size(); ++k) a[k] = ordinary ? mostly_ordinary() : real();
  }

  // Probabilities-like content: nonnegative weights summing roughly to one,
  // or arbitrary reals.
  void fill_weights(calls::Reals& a) {
    if (flag()) {
      fill(a);
      return;
    }
    for (std::ptrdiff_t k = 0; k < a.size(); ++k) a[k] = (byte() % 9) / 8.0;
  }

  // `slices` p-by-p matrices: arbitrary, or symmetric with a dominant
  // positive diagonal (positive definite), so the factor checks pass and the
  // densities are reached.
  void fill_covariances(calls::Reals& a, int p, int slices) {
    if (flag()) {
      fill(a);
      return;
    }
    for (int k = 0; k < slices; ++k)
      for (int j = 0; j < p; ++j)
        for (int i = 0; i <= j; ++i) {
          const double value = i == j ? p + std::fabs(mostly_ordinary()) : mostly_ordinary() / 16;
          const std::ptrdiff_t base = static_cast<std::ptrdiff_t>(k) * p * p;
          a[base + i + static_cast<std::ptrdiff_t>(j) * p] = value;
          a[base + j + static_cast<std::ptrdiff_t>(i) * p] = value;
        }
  }

  // An n-by-cols data matrix (leading dimension n): arbitrary values, with
  // some rows set to zero or copied from an earlier row.
  void fill_data(calls::Reals& x, int n, int cols) {
    fill(x);
    if (n < 2) return;
    const int edits = count(0, n);
    for (int e = 0; e < edits; ++e) {
      const int row = count(0, n - 1);
      const int source = count(0, n - 1);
      const bool zero = flag();
      for (int j = 0; j < cols; ++j) {
        const std::ptrdiff_t at = row + static_cast<std::ptrdiff_t>(j) * n;
        x[at] = zero ? 0.0 : x[source + static_cast<std::ptrdiff_t>(j) * n];
      }
    }
  }

 private:
  FuzzedDataProvider fdp_;
};

// Sizes of a mixture routine's call: n observations (0 allowed), p >= 1
// variables, G components of either sign (0 allowed).
struct Sizes {
  int n, p, G;
};

inline Sizes mixture_sizes(Input& in, int max_n = 9, int max_p = 4, int max_g = 3) {
  Sizes s;
  s.n = in.count(0, max_n);
  s.p = in.count(1, max_p);
  s.G = in.count(-max_g, max_g);
  return s;
}

// An initial partition of n observations: either labels numbered by first
// appearance (with ng their number), or arbitrary labels with an arbitrary
// ng. Returns ng.
inline int partition(Input& in, std::vector<int>& ic, int n) {
  ic.assign(n > 0 ? n : 0, 0);
  if (in.byte() % 4 == 0) {
    for (int i = 0; i < n; ++i) ic[i] = in.label(1, n);
    return in.count(-1, n + 2);
  }
  int groups = 0;
  for (int i = 0; i < n; ++i) {
    const int pick = in.count(0, groups);  // groups means "a new group"
    ic[i] = (i == 0 || pick == groups) ? ++groups : pick + 1;
  }
  return in.byte() % 8 == 0 ? in.count(-1, n + 2) : groups;
}

// A number of stages: usually 1..ng-1 (from `least`), sometimes anything
// near that range.
inline int stages(Input& in, int ng, int least = 1) {
  return in.byte() % 4 == 0 ? in.count(-1, ng + 1) : in.count(least, ng > least + 1 ? ng - 1 : least);
}

// A merge sequence of ns stages (2 by ns): usually valid for ng groups (two
// different labels still present; the first keeps its label), sometimes
// arbitrary labels.
inline std::vector<int> merges(Input& in, int ns, int ng) {
  std::vector<int> ij(2 * static_cast<std::size_t>(ns > 0 ? ns : 0));
  const bool arbitrary = in.byte() % 4 == 0;
  std::vector<int> alive;
  for (int k = 0; k < ng; ++k) alive.push_back(k + 1);
  for (int s = 0; s < ns; ++s) {
    const int live = static_cast<int>(alive.size());
    if (arbitrary || live < 2) {
      ij[2 * s] = in.label(1, ng + 1);
      ij[2 * s + 1] = in.label(1, ng + 1);
      continue;
    }
    const int a = in.count(0, live - 1);
    int b = in.count(0, live - 2);
    if (b >= a) ++b;
    ij[2 * s] = alive[a];
    ij[2 * s + 1] = alive[b];
    alive[b] = alive.back();  // label ij(2,s) is gone
    alive.pop_back();
  }
  return ij;
}

// A length for d: usually the documented minimum (plus a little), sometimes
// anything, so that the routines' own check of nd is exercised.
inline int table_length(Input& in, std::ptrdiff_t required) {
  if (required < 0) required = 0;
  if (required > 100000) required = 100000;
  const int least = static_cast<int>(required);
  if (in.byte() % 8 == 0) return in.count(0, least + 2);
  return in.count(least, least + 3);
}

// A dgesvd workspace length: at least LAPACK's minimum for the p-column
// decompositions the routines make (5p), or, when `illegal` allows it,
// sometimes a length below 1, which the routines report themselves.
inline int workspace(Input& in, int p, bool illegal) {
  if (illegal && in.byte() % 8 == 0) return in.count(-1, 0);
  return in.count(5 * p > 1 ? 5 * p : 1, 5 * p + 6);
}

// Each input is run twice (twice() below): the work arrays hold zeros the
// first time and NaN (integers INT_MIN) the second. Every result the call
// object names (the part zor.h defines on the path the call took; arrays a
// routine only uses as scratch are none) goes into the run's digest, which
// must be the same both times.
inline int& run_index() {
  static int index = 0;
  return index;
}
// What one call leaves: each argument's bytes under its name, behind the
// call object's type.
using Digest = std::vector<std::pair<std::string, calls::Bytes>>;
using Bytes = Digest;

// n and p of a call object that has them (the mixture, agglomeration and
// likelihood routines), for the shape of x and Sigma.
template <class Call>
auto observations(const Call& c, int) -> decltype(int(c.n)) { return c.n; }
template <class Call>
int observations(const Call&, long) { return 0; }
template <class Call>
auto variables(const Call& c, int) -> decltype(int(c.p)) { return c.p; }
template <class Call>
int variables(const Call&, long) { return 0; }

// Fills every input of call object c from the fuzzer's data, in argument
// order: the data matrix, weights, covariances, bounds and scalars; ic and
// ij as the target set them; outputs a fixed value; work arrays garbage.
template <class Call>
void fill(Input& in, Call& c) {
  calls::Scramble unused(0);
  const calls::Garbage garbage = run_index() == 0 ? calls::Garbage::zero : calls::Garbage::nan;
  c.visit([&](Role role, const char* name_c, auto& arg, calls::Extent = calls::Extent::all()) {
    using T = std::decay_t<decltype(arg)>;
    const std::string name = name_c;
    if (role == Role::dim || role == Role::dim_out || name == "ic" || name == "ij") return;
    if constexpr (std::is_same_v<T, Reals> || std::is_same_v<T, Ints>) {
      if (calls::is_work(role)) return calls::spoil(arg, garbage, unused);
      if (role == Role::out) return arg.fill(0);
      if constexpr (std::is_same_v<T, Ints>) {
        for (auto& v : arg) v = in.count(-1, 8);  // iteration limits
      } else if (name == "x") {
        const int n = observations(c, 0);
        in.fill_data(arg, n, n > 0 ? static_cast<int>(arg.size() / n) : 0);
      } else if (name == "z" || name == "pro") {
        in.fill_weights(arg);
      } else if (name == "Sigma") {
        const int p = variables(c, 0);
        in.fill_covariances(arg, p, p > 0 ? static_cast<int>(arg.size() / (p * p)) : 0);
      } else if (name == "tol") {
        for (auto& v : arg) v = in.flag() ? in.real() : 1e-8;
      } else if (name == "shape" && !in.flag()) {
        for (auto& v : arg) v = 1.0 + (in.byte() % 8) / 4.0;
      } else {
        in.fill(arg);
      }
    } else if (role == Role::out) {
      arg = T(0);
    } else if constexpr (std::is_floating_point_v<T>) {
      if (name == "zormch")
        arg = DBL_MAX;  // as every writer of the record leaves it
      else
        arg = name == "tol" && !in.flag() ? 1e-8 : in.real();
    } else {
      arg = in.count(-1, 8);
    }
  });
}

// The results of a call by argument name, with its sizes (for the report).
template <class Call>
Digest digest(Call& c) {
  Digest out = {{typeid(Call).name(), {}}};
  c.visit([&](Role role, const char* name, auto& arg, calls::Extent e = calls::Extent::all()) {
    using T = std::decay_t<decltype(arg)>;
    if (!calls::is_result(role) && role != Role::dim) return;
    calls::Bytes bytes;
    if constexpr (std::is_same_v<T, Reals> || std::is_same_v<T, Ints>)
      calls::for_each_entry(arg, e, [&](auto value) { calls::append(bytes, value); });
    else if (e.rows != 0)
      calls::append(bytes, arg);
    out.emplace_back(name, std::move(bytes));
  });
  return out;
}

// Fills, runs and digests one call.
template <class Call>
Bytes exercise(Input& in, Call c) {
  fill(in, c);
  c.run();
  return digest(c);
}

// Runs body (Input& -> Bytes) on the input twice, with different garbage
// in the work arrays, and requires the digests to agree bit for bit: a
// routine whose results depend on what its work arrays held on entry reads a
// work entry before writing it. The second run also asks for three threads
// inside the call (ZOR_THREADS, parts of one row allowed), so that the
// threaded paths must give the bits of the first, single-threaded run.
template <class Body>
int twice(const std::uint8_t* data, std::size_t size, Body body) {
  Bytes first;
  for (int r = 0; r < 2; ++r) {
    run_index() = r;
    if (r == 0) {
      unsetenv("ZOR_THREADS");
    } else {
      setenv("ZOR_THREADS", "3", 1);
      setenv("ZOR_THREAD_ROWS", "1", 1);
    }
    Input in(data, size);
    Bytes now = body(in);
    unsetenv("ZOR_THREADS");
    if (r == 0) {
      first.swap(now);
    } else if (now != first) {
      std::string which = first.empty() ? "?" : first[0].first;
      for (std::size_t k = 1; k < first.size() && k < now.size(); ++k) {
        const auto& [name, bytes] = first[k];
        if (bytes != now[k].second) which += ", differs: " + name;
        if (bytes.size() == sizeof(int) && name.size() <= 3) {  // sizes, for the report
          int value;
          std::memcpy(&value, bytes.data(), sizeof value);
          which += ", " + name + " = " + std::to_string(value);
        }
      }
      std::fprintf(stderr,
                   "results depend on the entry contents of a work array or on the thread "
                   "count: %s\n",
                   which.c_str());
      std::abort();
    }
  }
  return 0;
}

}  // namespace zor_fuzz

#endif
