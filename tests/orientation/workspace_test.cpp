// A workspace length below 1 is the illegal length it is for LAPACK, never a
// size query: -1 must not make a routine report a decomposition it never
// made. Expected outputs are those of a positive length that LAPACK itself
// rejects (1), whose INFO = -13 reaches the routine through the host's
// returning xerbla.
#include <gtest/gtest.h>

#include <vector>

#include "zor.h"

namespace {

struct EstepOutputs {
  std::vector<double> mu, Sigma, eps, s, z;
  double hood;
};

EstepOutputs eev_estep(int lwork) {
  int n = 4, p = 2, G = 1;
  const std::vector<double> x = {1, 0, -1, 0, 0, 1, 0, -1};
  EstepOutputs o{{0, 0}, {4, 0, 0, 1}, {0, 0}, {0.5, 0.5}, std::vector<double>(n, -1.0), 7.0};
  const double pro = 1.0;
  std::vector<double> w(64, 0.0);
  esxev_(x.data(), o.mu.data(), o.Sigma.data(), &pro, &n, &p, &G, o.eps.data(), o.s.data(),
         w.data(), &lwork, o.z.data(), &o.hood);
  return o;
}

TEST(WorkspaceLength, EstepTreatsNonPositiveLengthAsIllegal) {
  const EstepOutputs rejected = eev_estep(1);
  ASSERT_LT(rejected.hood, 0.0);  // an illegal-argument status, not a log-likelihood
  for (const int lwork : {0, -1, -7}) {
    const EstepOutputs o = eev_estep(lwork);
    EXPECT_EQ(o.hood, rejected.hood) << lwork;
    EXPECT_EQ(o.z, rejected.z) << lwork;
    EXPECT_EQ(o.eps, rejected.eps) << lwork;
    EXPECT_EQ(o.mu, rejected.mu) << lwork;
  }
}

struct MstepOutputs {
  std::vector<double> z, eps, shape, mu, O, pro;
  double hood;
};

MstepOutputs eev_mstep(int lwork) {
  int n = 6, p = 2, G = 2;
  std::vector<double> x = {0, 1, 0.5, 5, 6, 5.5, 0, 0.3, 1, 4, 5.2, 4.4};
  MstepOutputs o{{1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1}, {0, 0}, std::vector<double>(2, -1.0),
                 std::vector<double>(4, -1.0), std::vector<double>(8, -1.0),
                 std::vector<double>(2, -1.0), 7.0};
  std::vector<double> s(2), w(64, 0.0);
  mseev_(x.data(), o.z.data(), &n, &p, &G, o.eps.data(), o.shape.data(), s.data(), w.data(),
         &lwork, &o.hood, o.mu.data(), o.O.data(), o.pro.data());
  return o;
}

TEST(WorkspaceLength, MstepTreatsNonPositiveLengthAsIllegal) {
  const MstepOutputs rejected = eev_mstep(1);
  for (const int lwork : {0, -1}) {
    const MstepOutputs o = eev_mstep(lwork);
    EXPECT_EQ(o.hood, rejected.hood) << lwork;
    EXPECT_EQ(o.eps, rejected.eps) << lwork;
    EXPECT_EQ(o.shape, rejected.shape) << lwork;
    EXPECT_EQ(o.z, rejected.z) << lwork;
  }
}

}  // namespace
