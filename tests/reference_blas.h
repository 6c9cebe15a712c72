// The reference BLAS's own routines, opened by path (ZOR_REFERENCE_BLAS, set
// by the build), so that a test compares inline arithmetic with them
// whichever BLAS the test program is linked to or given.
#ifndef ZOR_TESTS_REFERENCE_BLAS_H
#define ZOR_TESTS_REFERENCE_BLAS_H

#include <dlfcn.h>

#include <cstdint>
#include <cstring>

namespace zor_test {

// Every argument goes by address, as Fortran expects. The trailing size_t values of Trsv are the
// hidden lengths of its three character arguments, passed by value after the others.
struct ReferenceBlas {
  using Rotg = void (*)(double*, double*, double*, double*);
  using Rot = void (*)(const int*, double*, const int*, double*, const int*, const double*,
                       const double*);
  using Trsv = void (*)(const char*, const char*, const char*, const int*, const double*,
                        const int*, double*, const int*, std::size_t, std::size_t, std::size_t);
  using Dot = double (*)(const int*, const double*, const int*, const double*, const int*);
  using Axpy = void (*)(const int*, const double*, const double*, const int*, double*,
                        const int*);
  using Scal = void (*)(const int*, const double*, double*, const int*);

  Rotg rotg = nullptr;
  Rot rot = nullptr;
  Trsv trsv = nullptr;
  Dot dot = nullptr;
  Axpy axpy = nullptr;
  Scal scal = nullptr;

  // dlsym yields null for a name it cannot find, so one missing routine, or a library that did not
  // open, makes this false. Check it before calling through any pointer.
  bool loaded() const { return rotg && rot && trsv && dot && axpy && scal; }

  static const ReferenceBlas& get() {
    // Built on the first call and shared by later ones, so the library is opened once. The handle
    // is not closed, which keeps the pointers valid until the program ends.
    static const ReferenceBlas blas;
    return blas;
  }

 private:
  ReferenceBlas() {
    // RTLD_LOCAL keeps these symbols from resolving references in libraries loaded later; RTLD_NOW
    // makes an unresolved symbol fail here rather than at a call.
    void* handle = dlopen(ZOR_REFERENCE_BLAS, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    rotg = reinterpret_cast<Rotg>(dlsym(handle, "drotg_"));
    rot = reinterpret_cast<Rot>(dlsym(handle, "drot_"));
    trsv = reinterpret_cast<Trsv>(dlsym(handle, "dtrsv_"));
    dot = reinterpret_cast<Dot>(dlsym(handle, "ddot_"));
    axpy = reinterpret_cast<Axpy>(dlsym(handle, "daxpy_"));
    scal = reinterpret_cast<Scal>(dlsym(handle, "dscal_"));
  }
};

// Comparing bit patterns tells 0.0 from -0.0 and lets identical NaNs match, which == on doubles
// does not.
inline std::uint64_t bits(double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

inline double from_bits(std::uint64_t u) {
  double v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

}  // namespace zor_test

#endif
