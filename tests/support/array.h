// Caller storage for the routines of zor.h: an exact heap block per argument,
// so that AddressSanitizer sees any access beyond the length a routine is
// entitled to (a zero-length array is still a block of its own), and the
// roles the call objects give their arguments.
#ifndef ZOR_TESTS_SUPPORT_ARRAY_H
#define ZOR_TESTS_SUPPORT_ARRAY_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace calls {

using Index = std::ptrdiff_t;

template <class T>
class Array {
 public:
  Array() : Array(0) {}
  explicit Array(Index size, T value = T()) : size_(std::max<Index>(size, 0)), data_(new T[size_]()) {
    if (value != T()) fill(value);
  }
  Array(const Array& other) : Array(other.size_) {
    std::copy(other.begin(), other.end(), begin());
  }
  Array& operator=(const Array& other) {
    if (this != &other) {
      Array copy(other);
      swap(copy);
    }
    return *this;
  }
  Array(Array&& other) noexcept : Array(0) { swap(other); }
  Array& operator=(Array&& other) noexcept {
    swap(other);
    return *this;
  }
  void swap(Array& other) noexcept {
    std::swap(size_, other.size_);
    std::swap(data_, other.data_);
  }

  Index size() const { return size_; }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  T& operator[](Index k) { return data_[k]; }
  const T& operator[](Index k) const { return data_[k]; }
  // A call object passes its arrays straight to the routine.
  operator T*() { return data(); }
  operator const T*() const { return data(); }

  void fill(T value) { std::fill(begin(), end(), value); }
  // Copies as much of `values` as fits; the rest keeps what it holds.
  void assign(const std::vector<T>& values) {
    std::copy_n(values.begin(), std::min<Index>(size_, static_cast<Index>(values.size())), begin());
  }
  std::vector<T> vec() const { return std::vector<T>(begin(), end()); }
  bool operator==(const Array& other) const {
    return size_ == other.size_ && std::equal(begin(), end(), other.begin());
  }

 private:
  Index size_;
  std::unique_ptr<T[]> data_;
};

using Reals = Array<double>;
using Ints = Array<int>;

// What an argument is to the routine, as zor.h documents it:
//  in       read and left unchanged (the unchanged contents are checked too);
//  inout    read, and its final contents are a result;
//  out      a result only (its entry contents are not read);
//  work     entry contents must not matter; final contents are no result,
//           except the part named by the extent (work_out);
//  consumed read, then overwritten as work: no result;
//  dim      a size fixed when the call object is made, never written;
//  dim_out  a size fixed when the call object is made that the routine
//           overwrites with a result (G, lwork, nd, ...).
enum class Role { in, inout, out, work, work_out, consumed, dim, dim_out };

inline bool is_result(Role r) {
  return r == Role::in || r == Role::inout || r == Role::out || r == Role::work_out ||
         r == Role::dim_out;
}
inline bool is_work(Role r) { return r == Role::work || r == Role::work_out; }

// The part of an argument that carries a result: `rows` entries from
// `offset` in each of `cols` columns `ld` apart. rows < 0 means all of it;
// rows = 0 means nothing (the result is not defined on this path).
struct Extent {
  Index rows = -1;
  Index cols = 1;
  Index ld = 0;
  Index offset = 0;
  static Extent all() { return {}; }
  static Extent none() { return {0, 0, 0, 0}; }
  static Extent first(Index count) { return {std::max<Index>(count, 0), 1, 0, 0}; }
  static Extent block(Index rows, Index cols, Index ld, Index offset = 0) {
    return {std::max<Index>(rows, 0), std::max<Index>(cols, 0), ld, offset};
  }
  static Extent when(bool defined) { return defined ? all() : none(); }
};

// Visits the entries of `a` that `e` names.
template <class T, class F>
void for_each_entry(const Array<T>& a, const Extent& e, F f) {
  if (e.rows < 0) {
    for (Index k = 0; k < a.size(); ++k) f(a[k]);
    return;
  }
  for (Index j = 0; j < e.cols; ++j)
    for (Index i = 0; i < e.rows; ++i) {
      const Index k = e.offset + i + j * e.ld;
      if (k < a.size()) f(a[k]);
    }
}

// Entry contents of work arrays: a routine's results must not depend on them.
enum class Garbage { zero, nan, huge, random };

inline const char* name(Garbage g) {
  switch (g) {
    case Garbage::zero: return "zero";
    case Garbage::nan: return "nan";
    case Garbage::huge: return "huge";
    case Garbage::random: return "random";
  }
  return "?";
}
constexpr Garbage kAllGarbage[] = {Garbage::zero, Garbage::nan, Garbage::huge, Garbage::random};

class Scramble {  // splitmix64
 public:
  explicit Scramble(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_;
};

inline void spoil(Reals& a, Garbage g, Scramble& s) {
  for (auto& v : a) {
    switch (g) {
      case Garbage::zero: v = 0.0; break;
      case Garbage::nan: v = std::numeric_limits<double>::quiet_NaN(); break;
      case Garbage::huge: v = 1e300; break;
      case Garbage::random: v = (static_cast<double>(s.next() >> 11) / 4503599627370496.0 - 1.0) * 1e3;
    }
  }
}
inline void spoil(Ints& a, Garbage g, Scramble& s) {
  for (auto& v : a) {
    switch (g) {
      case Garbage::zero: v = 0; break;
      case Garbage::nan: v = std::numeric_limits<int>::min(); break;
      case Garbage::huge: v = std::numeric_limits<int>::max(); break;
      case Garbage::random: v = static_cast<int>(s.next() >> 33) - (1 << 30);
    }
  }
}

}  // namespace calls

#endif
