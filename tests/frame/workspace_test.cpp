// svdlwk_, the dgesvd workspace length every caller passes: at least what
// dgesvd requires for each shape the library decomposes (p by p, and the
// rows <= p of a group's factor by p), and at least the optimum LAPACK itself
// reports once its blocked code runs, so that a caller passing it gets the
// same blocking as one that asked LAPACK.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>

#include "zor.h"

extern "C" void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a,
                        const int* lda, double* s, double* u, const int* ldu, double* vt,
                        const int* ldvt, double* work, const int* lwork, int* info, std::size_t,
                        std::size_t);

namespace {

int svdlwk(int p) {
  int lwork = -7;
  svdlwk_(&p, &lwork);
  return lwork;
}

// dgesvd's answer to a workspace query (lwork = -1) for an m-by-n matrix.
int optimum(char jobu, char jobvt, int m, int n) {
  double a = 0.0, s = 0.0, u = 0.0, vt = 0.0, work = 0.0;
  // Leading dimensions as the library passes them for full singular vectors.
  const int query = -1, lda = std::max(m, 1), ldu = lda, ldvt = std::max(n, 1);
  int info = 0;
  dgesvd_(&jobu, &jobvt, &m, &n, &a, &lda, &s, &u, &ldu, &vt, &ldvt, &work, &query, &info, 1, 1);
  EXPECT_EQ(info, 0);
  return static_cast<int>(work);
}

TEST(SvdWorkspace, CoversDgesvdsMinimumAndItsBlockedOptimum) {
  for (int p : {1, 2, 3, 5, 8, 20, 58, 59, 60, 127, 128, 129, 200, 400}) {
    SCOPED_TRACE(::testing::Message() << "p = " << p);
    const int lwork = svdlwk(p);
    for (int m : {1, p / 2 + 1, p}) {  // the square fits and smaller groups' factors
      const int k = std::min(m, p);
      EXPECT_GE(lwork, std::max({1, 3 * k + std::max(m, p), 5 * k})) << m << " rows";
    }
    // From the blocking crossover on, a shorter workspace would change the
    // block size and so the arithmetic.
    if (p >= 59) {
      EXPECT_GE(lwork, optimum('N', 'O', p, p));
      for (int m : {p / 2 + 1, p}) {
        EXPECT_GE(lwork, optimum('N', 'N', m, p)) << m << " rows";
        EXPECT_GE(lwork, optimum('A', 'A', m, p)) << m << " rows";
      }
    }
  }
}

TEST(SvdWorkspace, NoVariablesAndLengthsBeyondAnInt) {
  EXPECT_EQ(svdlwk(0), 64);
  EXPECT_EQ(svdlwk(-5), 64);        // a negative order counts as none
  EXPECT_EQ(svdlwk(46340), INT_MAX);  // 46340^2 + 8 46340 > 2^31 - 1
  EXPECT_EQ(svdlwk(46000), 46000 * 46000 + 8 * 46000);  // the largest that fits stays exact
  EXPECT_EQ(svdlwk(INT_MAX), INT_MAX);
}

}  // namespace
