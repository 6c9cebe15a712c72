// hcefv_ and hcvfv_: the workspace length they return. On success it is the
// largest optimal length that any decomposition of the run reported; after
// a failed decomposition it is the caller's value, even when decompositions
// have already succeeded. The optimal and minimal lengths are LAPACK's own,
// asked of dgesvd directly for the problem sizes the run meets: a group
// factor of M = min(p, N - 1) rows by p columns, no singular vectors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/abi.h"
#include "testing.h"
#include "zor.h"

namespace {

enum class Model { efv, vfv };

// dgesvd('N', 'N') on an M by N matrix with lwork entries of workspace:
// INFO, and work(1) (the optimal length when lwork = -1).
struct Svd {
  int info;
  double work1;
};
Svd svd(int M, int N, int lwork) {
  zor_test::Random rng(5);
  std::vector<double> a(static_cast<size_t>(M) * N), s(N), work(lwork > 0 ? lwork : 1);
  for (double& v : a) v = rng.normal();
  double u = 0, vt = 0;
  int one = 1, info = 0;
  dgesvd_("N", "N", &M, &N, a.data(), &M, s.data(), &u, &one, &vt, &one, work.data(), &lwork,
          &info, 1, 1);
  return {info, work[0]};
}

struct ShapeCall {
  int lwork;
  int nd;
  std::string printed;
};

// Every observation its own group: the initial table needs no decomposition
// (pairs of singletons use the norm of their merge vector); the first
// decomposition is of a merged pair with a singleton (2 rows).
ShapeCall run_singletons(Model model, int n, int p, int ns, int lwork) {
  zor_test::Random rng(17);
  const int cols = p < 2 ? 2 : p;
  std::vector<double> x(static_cast<size_t>(n) * cols);
  for (double& v : x) v = rng.normal();
  std::vector<int> ic(n);
  for (int i = 0; i < n; ++i) ic[i] = i + 1;
  const int ng = n;
  int nd = ng * (ng + 1) / 2 > 3 * ns ? ng * (ng + 1) / 2 : 3 * ns;
  std::vector<double> d(nd), shape(p), v(p), work(lwork > 0 ? lwork : 1), us(p * p), ut(p * p),
      uw(p * p), uc(p * p);
  for (int j = 0; j < p; ++j) shape[j] = 1.0 / (j + 1);
  double alpha = 0.5;
  ShapeCall r{lwork, 0, {}};
  testing::internal::CaptureStdout();
  if (model == Model::efv) {
    hcefv_(x.data(), &n, &p, ic.data(), &ng, &ns, &r.lwork, shape.data(), v.data(), work.data(),
           us.data(), ut.data(), uw.data(), uc.data(), &nd, d.data());
  } else {
    hcvfv_(x.data(), &n, &p, ic.data(), &ng, &ns, &r.lwork, &alpha, shape.data(), v.data(),
           work.data(), us.data(), ut.data(), uw.data(), uc.data(), &nd, d.data());
  }
  r.printed = testing::internal::GetCapturedStdout();
  r.nd = nd;
  return r;
}

TEST(HcShapeWorkspace, LargestOptimalLengthOverTheWholeRun) {
  // p = 3, eight singletons merged to the end: trial factors of 2 rows
  // (merged pair with a singleton) and of 3 rows (any larger merge).
  const int opt2 = static_cast<int>(svd(2, 3, -1).work1);
  const int opt3 = static_cast<int>(svd(3, 3, -1).work1);
  const int expected = opt2 > opt3 ? opt2 : opt3;
  for (const Model model : {Model::efv, Model::vfv}) {
    SCOPED_TRACE(model == Model::efv ? "efv" : "vfv");
    const ShapeCall r = run_singletons(model, 8, 3, 7, 400);
    EXPECT_EQ(r.nd, 0);
    EXPECT_EQ(r.printed, "");
    EXPECT_EQ(r.lwork, expected);
  }
}

TEST(HcShapeWorkspace, FailureInAnUpdatePassKeepsTheCallersLength) {
  // A workspace that holds a 2 by 3 decomposition but not a 3 by 3 one: the
  // first update pass succeeds, a later one fails with INFO = -13. The call
  // stops there (one message) and lwork keeps its entry value, not the
  // optimal length of the decompositions that succeeded.
  // LAPACK's documented minimum for M by N: max(3 min(M,N) + max(M,N),
  // 5 min(M,N)), 10 for 2 by 3 and 15 for 3 by 3.
  const int lwork = 10;
  ASSERT_EQ(svd(2, 3, lwork).info, 0);
  ASSERT_EQ(svd(3, 3, lwork).info, -13);
  ASSERT_NE(static_cast<int>(svd(2, 3, -1).work1), lwork);  // else "unchanged" shows nothing
  for (const Model model : {Model::efv, Model::vfv}) {
    SCOPED_TRACE(model == Model::efv ? "efv" : "vfv");
    const ShapeCall r = run_singletons(model, 6, 3, 5, lwork);
    EXPECT_EQ(r.printed, "SVD fails\n[1] -13\n");
    EXPECT_EQ(r.nd, -13);
    EXPECT_EQ(r.lwork, lwork);
  }
}

}  // namespace
