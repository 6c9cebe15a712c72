// The shape sums of the fixed-shape models efv and vfv, shared by their
// agglomeration and their classification log-likelihoods. Every group has
// the caller's shape a_1 >= a_2 >= ..., which enters through the
// reciprocals 1/a_i; with sigma_1 >= sigma_2 >= ... the singular values of
// the group's triangular factor,
//   S_g = sum_i (sigma_i / a_i)^2.
// A group of two has a single factor row r, and S = (||r|| / a_1)^2 needs no
// decomposition.
#ifndef ZOR_HIERARCHICAL_SHAPE_SUMS_H
#define ZOR_HIERARCHICAL_SHAPE_SUMS_H

#include "frame/blas.h"
#include "frame/views.h"
#include "hierarchical/agglomeration.h"

namespace zor::hc {

// efv gives all groups one volume, vfv a volume each.
enum class Volume { equal, varying };

struct ShapeSums {
  int p;
  const double* reciprocal_shape;  // p: 1 / a_i
  double* sigma;                   // p: the singular values (the caller's v)
  double* us;                      // p by p copy handed to the decomposition
  double* work;
  int lwork;
  int optimal_lwork = 0;  // running maximum of work(1)

  // S of a group of two from its factor row r (p entries, stride inc).
  double of_row(const double* r, int inc) const {
    const double scaled = blas::nrm2(p, r, inc) * reciprocal_shape[0];
    return scaled * scaled;
  }

  // S of a group of `size` members: rows 1..min(p, size-1) of its factor F
  // into a cleared copy in us, its singular values into sigma by dgesvd,
  // each divided by the shape value of its rank, S their sum of squares.
  // jobs (for both sides) says which singular vectors dgesvd forms in u and
  // vt; the sum does not use them. Returns dgesvd's INFO (-13 for lwork < 1);
  // when it is not 0 the failure has been reported (report_svd_failure) and
  // S is not written.
  int of_factor(const Matrix<double>& F, int size, char jobs, double* u, int ldu, double* vt,
                int ldvt, double* S) {
    const int rows = p < size - 1 ? p : size - 1;
    const auto U = matrix(us, p, p);
    const double zero = 0.0;
    blas::copy(p * p, &zero, 0, us, 1);
    for (int r = 0; r < rows; ++r) blas::copy(p - r, F.at(r, r), F.ld, U.at(r, r), U.ld);
    const int info = lapack::gesvd(jobs, jobs, rows, p, us, p, sigma, u, ldu, vt, ldvt, work,
                                   lwork);
    if (info != 0) {
      report_svd_failure(info);
      return info;
    }
    const int optimal = static_cast<int>(work[0]);
    if (optimal > optimal_lwork) optimal_lwork = optimal;
    for (int i = 0; i < rows; ++i) sigma[i] *= reciprocal_shape[i];
    *S = blas::dot(rows, sigma, 1, sigma, 1);
    return 0;
  }
};

}  // namespace zor::hc

#endif
