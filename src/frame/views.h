// Column-major matrix and strided vector views over caller storage.
//
// Index arithmetic inside the library is 0-based; a view never owns memory.
// Offsets are computed in std::ptrdiff_t, since n * p may exceed 2^31.
#ifndef ZOR_FRAME_VIEWS_H
#define ZOR_FRAME_VIEWS_H

#include <cstddef>

namespace zor {

// A vector of `size` elements spaced `inc` apart (a row of a column-major
// matrix has inc equal to the leading dimension).
template <class T>
struct Strided {
  T* data;
  int size;
  int inc;
  T& operator[](int k) const { return data[static_cast<std::ptrdiff_t>(k) * inc]; }
};

// A rows-by-cols column-major matrix with leading dimension ld.
template <class T>
struct Matrix {
  T* data;
  int rows;
  int cols;
  int ld;
  T& operator()(int i, int j) const {
    return data[i + static_cast<std::ptrdiff_t>(j) * ld];
  }
  T* col(int j) const { return data + static_cast<std::ptrdiff_t>(j) * ld; }
  T* at(int i, int j) const { return &(*this)(i, j); }
  Strided<T> row(int i) const { return {data + i, cols, ld}; }
  Strided<T> column(int j) const { return {col(j), rows, 1}; }
};

// The same view, read only: a view of writable storage handed to a helper
// that takes a Matrix<const T>.
template <class T>
inline Matrix<const T> read_only(const Matrix<T>& A) {
  return {A.data, A.rows, A.cols, A.ld};
}

template <class T>
inline Matrix<T> matrix(T* data, int rows, int cols, int ld) {
  return {data, rows, cols, ld};
}
template <class T>
inline Matrix<T> matrix(T* data, int rows, int cols) {
  return {data, rows, cols, rows};
}

}  // namespace zor

#endif
