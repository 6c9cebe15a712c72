// Decoding of fuzzer input into calls of the library's routines.
//
// Sizes are drawn within each routine's documented requirements (small n, p,
// G; work arrays of the stated lengths), contents are arbitrary: NaN,
// infinities, the largest and smallest doubles, subnormals, signed zeros,
// ordinary values, rows of zeros and duplicated observations. Every array is
// a separate heap block of exactly the length the routine is entitled to, so
// AddressSanitizer reports any access beyond it.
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
#include <memory>
#include <type_traits>
#include <vector>

#include "zor.h"

namespace zor_fuzz {

// Each input is run twice (see twice() below). An array is either data (an
// input, an output, or both) or work; work arrays start each run with
// different garbage, since their entry contents must not matter, and the
// final contents of all data arrays are gathered into the run's digest.
enum class Role { data, work };

struct Run {
  bool active = false;  // inside twice(): digests are gathered
  int index = 0;
  bool compare = true;
  std::vector<unsigned char> digest;
};
inline Run& current_run() {
  static Run run;
  return run;
}

template <class T>
T garbage(int run) {
  if (run == 0) return T(0);
  if constexpr (std::is_floating_point_v<T>)
    return std::numeric_limits<T>::quiet_NaN();
  else
    return T(-12345);
}

// A heap array of exactly `size` elements (a zero-sized block when size is 0,
// so that even one access is reported).
template <class T>
class Array {
 public:
  explicit Array(std::ptrdiff_t size, Role role = Role::data)
      : size_(size > 0 ? size : 0), role_(role), data_(new T[size_]()) {
    if (role_ == Role::work)
      for (std::ptrdiff_t k = 0; k < size_; ++k) data_[k] = garbage<T>(current_run().index);
  }
  ~Array() {
    if (role_ != Role::data || !current_run().active) return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data_.get());
    auto& digest = current_run().digest;
    digest.insert(digest.end(), bytes, bytes + size_ * sizeof(T));
  }
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;
  T* data() { return data_.get(); }
  std::ptrdiff_t size() const { return size_; }
  T& operator[](std::ptrdiff_t k) { return data_[k]; }

 private:
  std::ptrdiff_t size_;
  Role role_;
  std::unique_ptr<T[]> data_;
};

constexpr Role work = Role::work;

// Adds the final value of scalar outputs (hood, eps, tol, maxi, ...) to the
// run's digest, as data arrays add theirs when they go.
template <class... T>
void keep(const T&... values) {
  if (!current_run().active) return;
  auto& digest = current_run().digest;
  (digest.insert(digest.end(), reinterpret_cast<const unsigned char*>(&values),
                 reinterpret_cast<const unsigned char*>(&values) + sizeof(T)),
   ...);
}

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

  void fill(Array<double>& a) {
    const bool ordinary = flag();
    for (std::ptrdiff_t k = 0; k < a.size(); ++k) a[k] = ordinary ? mostly_ordinary() : real();
  }

  // Probabilities-like content: nonnegative weights summing roughly to one,
  // or arbitrary reals.
  void fill_weights(Array<double>& a) {
    if (flag()) {
      fill(a);
      return;
    }
    for (std::ptrdiff_t k = 0; k < a.size(); ++k) a[k] = (byte() % 9) / 8.0;
  }

  // `slices` p-by-p matrices: arbitrary, or symmetric with a dominant
  // positive diagonal (positive definite), so the factor checks pass and the
  // densities are reached.
  void fill_covariances(Array<double>& a, int p, int slices) {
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
  void fill_data(Array<double>& x, int n, int cols) {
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
// variables, G components of either sign (g = |G|, 0 allowed).
struct Sizes {
  int n, p, G, g;
  std::ptrdiff_t np() const { return static_cast<std::ptrdiff_t>(n) * p; }
  std::ptrdiff_t ng(int extra = 0) const { return static_cast<std::ptrdiff_t>(n) * (g + extra); }
  std::ptrdiff_t pg() const { return static_cast<std::ptrdiff_t>(p) * g; }
  std::ptrdiff_t pp() const { return static_cast<std::ptrdiff_t>(p) * p; }
  std::ptrdiff_t ppg() const { return pp() * g; }
};

inline Sizes mixture_sizes(Input& in, int max_n = 9, int max_p = 4, int max_g = 3) {
  Sizes s;
  s.n = in.count(0, max_n);
  s.p = in.count(1, max_p);
  s.G = in.count(-max_g, max_g);
  s.g = s.G < 0 ? -s.G : s.G;
  return s;
}

// An initial partition of n observations: either labels numbered by first
// appearance (with ng their number), or arbitrary labels with an arbitrary
// ng. Returns ng.
inline int partition(Input& in, Array<int>& ic, int n) {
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

// A length for d: usually the documented minimum (plus a little), sometimes
// anything, so that the routines' own check of nd is exercised.
inline int table_length(Input& in, std::ptrdiff_t required) {
  if (required < 0) required = 0;
  if (required > 100000) required = 100000;
  const int least = static_cast<int>(required);
  if (in.byte() % 8 == 0) return in.count(0, least + 2);
  return in.count(least, least + 3);
}

// Keeps the two runs of this input from being compared (the other checks
// stay): for routines with a known, reported dependence on work contents.
inline void skip_work_check() { current_run().compare = false; }

// Runs body on the input twice, the work arrays holding zeros the first
// time and NaN (integers -12345) the second, and requires the data arrays to
// end bit for bit the same: a routine whose results depend on what its work
// arrays held on entry reads a work entry before writing it.
template <class Body>
int twice(const std::uint8_t* data, std::size_t size, Body body) {
  Run& run = current_run();
  run.compare = true;
  run.active = true;
  std::vector<unsigned char> first;
  for (int r = 0; r < 2; ++r) {
    run.index = r;
    run.digest.clear();
    Input in(data, size);
    body(in);
    if (r == 0) first.swap(run.digest);
  }
  run.active = false;
  if (run.compare && first != run.digest) {
    std::fprintf(stderr, "results depend on the entry contents of a work array\n");
    std::abort();
  }
  return 0;
}

// det2zr_, detzr2_ and vvvtij_ read BIG from zormch_, which every caller in
// the library stores first; a harness calling them directly does the same.
inline void store_big() { zormch_.big = DBL_MAX; }

}  // namespace zor_fuzz

#endif
