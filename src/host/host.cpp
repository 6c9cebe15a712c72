// Stand-ins for the host routines R supplies, for programs that use the
// library without R: the machine constants, the labelled integer printer,
// and an xerbla_ that reports an illegal LAPACK/BLAS argument and returns
// (reference LAPACK's own ends the program), so that the caller sees the
// negative INFO as R's callers would see R's error.
#include <cstddef>
#include <cstdio>
#include <limits>

extern "C" {

__attribute__((visibility("default"))) double d1mach_(const int* i) {
  switch (*i) {
    case 1: return std::numeric_limits<double>::min();      // 2^-1022
    case 2: return std::numeric_limits<double>::max();
    case 3: return std::numeric_limits<double>::epsilon() / 2;  // 2^-53
    case 4: return std::numeric_limits<double>::epsilon();      // 2^-52
    case 5: return 0.30102999566398119521;  // log10(2), as Fortran's d1mach
    default: return 0.0;
  }
}

// Prints the label on one line and the integers on the next, as R does
// ("[1] 42"). nchar < 0 means the whole label, whose length is the hidden
// Fortran length argument; the label need not be NUL-terminated.
__attribute__((visibility("default"))) void intpr_(const char* label, const int* nchar,
                                                   const int* data, const int* ndata,
                                                   std::size_t label_length) {
  const std::size_t count = *nchar < 0 ? label_length : static_cast<std::size_t>(*nchar);
  if (count > 0) {
    std::fwrite(label, 1, count, stdout);
    std::fputc('\n', stdout);
  }
  if (*ndata > 0) {
    std::fputs("[1]", stdout);
    for (int k = 0; k < *ndata; ++k) std::printf(" %d", data[k]);
    std::fputc('\n', stdout);
  }
  std::fflush(stdout);
}

// A program with its own xerbla_ (the fuzz targets trap illegal arguments)
// builds this file without this one.
#ifndef ZOR_HOST_WITHOUT_XERBLA
__attribute__((visibility("default"))) void xerbla_(const char* name, const int* info,
                                                    std::size_t name_length) {
  std::size_t len = name_length;
  while (len > 0 && name[len - 1] == ' ') --len;
  std::fprintf(stderr, " ** On entry to %.*s parameter number %d had an illegal value\n",
               static_cast<int>(len), name, *info);
}

#endif

}  // extern "C"
