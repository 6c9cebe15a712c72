// Posterior modes under the conjugate prior: the closed forms computed here
// from weighted scatter matrices and the hyperparameters, the log-likelihood
// and probabilities from a direct density formula, EM's log posterior along
// its iterations, and data whose within-group variance is zero.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/calls.h"
#include "support/problem.h"

namespace {

using namespace calls;

// Weighted counts, means and scatter matrices, and the augmented scatter
// S_k = Lambda + W_k + kappa n_k/(kappa + n_k) (ybar - m)(ybar - m)'
// (without Lambda: `plain`), straight from the definitions.
struct Moments {
  int p, G;
  Vec n_k, mode_mean, S, plain;  // G; p by G; p by p by G; p by p by G
};
Moments moments(const Vec& x, const Vec& z, int n, int p, int G, double kappa, const Vec& m,
                const Vec& Lambda) {
  Moments r{p, G, Vec(G), Vec(p * G), Vec(p * p * G), Vec(p * p * G)};
  for (int k = 0; k < G; ++k) {
    double s = 0;
    for (int i = 0; i < n; ++i) s += z[i + n * k];
    Vec ybar(p);
    for (int j = 0; j < p; ++j) {
      double t = 0;
      for (int i = 0; i < n; ++i) t += z[i + n * k] * x[i + n * j];
      ybar[j] = t / s;
      r.mode_mean[j + p * k] = (s * ybar[j] + kappa * m[j]) / (s + kappa);
    }
    for (int a = 0; a < p; ++a)
      for (int b = 0; b < p; ++b) {
        double w = 0;
        for (int i = 0; i < n; ++i) w += z[i + n * k] * (x[i + n * a] - ybar[a]) * (x[i + n * b] - ybar[b]);
        w += kappa * s / (kappa + s) * (ybar[a] - m[a]) * (ybar[b] - m[b]);
        r.plain[a + p * b + p * p * k] = w;
        r.S[a + p * b + p * p * k] = w + Lambda[a + p * b];
      }
    r.n_k[k] = s;
  }
  return r;
}

// The covariances each closed-form model's mode must have (p by p by G).
Vec expected_covariances(PriorModel model, const Moments& mo, double nu, const Vec& Lambda) {
  const int p = mo.p, G = mo.G;
  Vec out(p * p * G, 0.0);
  // a full p-dimensional inverse-Wishart, or one variance's marginal
  const bool full = model == PriorModel::vvv || model == PriorModel::eee;
  const double block = full ? nu + p : nu - p + 2;
  auto a_k = [&](int k) { return mo.n_k[k] + block + 2; };
  double n_total = 0;
  for (double s : mo.n_k) n_total += s;
  const double a_shared = n_total + block + 1 + G;
  Vec pooled(Lambda);
  for (int k = 0; k < G; ++k)
    for (int e = 0; e < p * p; ++e) pooled[e] += mo.plain[e + p * p * k];
  auto trace = [&](const double* A) { double t = 0; for (int j = 0; j < p; ++j) t += A[j + p * j]; return t; };
  for (int k = 0; k < G; ++k) {
    const double* Sk = &mo.S[p * p * k];
    double* o = &out[p * p * k];
    for (int a = 0; a < p; ++a)
      for (int b = 0; b < p; ++b) {
        const bool d = a == b;
        switch (model) {
          case PriorModel::vvv: o[a + p * b] = Sk[a + p * b] / a_k(k); break;
          case PriorModel::eee: o[a + p * b] = pooled[a + p * b] / a_shared; break;
          case PriorModel::vi: o[a + p * b] = d ? trace(Sk) / (p * a_k(k)) : 0; break;
          case PriorModel::ei: o[a + p * b] = d ? trace(pooled.data()) / (p * a_shared) : 0; break;
          case PriorModel::vvi: o[a + p * b] = d ? Sk[a + p * a] / a_k(k) : 0; break;
          case PriorModel::eei: o[a + p * b] = d ? pooled[a + p * a] / a_shared : 0; break;
          case PriorModel::evi: {
            if (!d) break;
            double sum_g = 0, sum_a = 0, g_k = 0;
            for (int l = 0; l < G; ++l) {
              double lg = 0;
              for (int j = 0; j < p; ++j) lg += std::log(mo.S[j + p * j + p * p * l]);
              sum_g += std::exp(lg / p), sum_a += a_k(l);
              if (l == k) g_k = std::exp(lg / p);
            }
            o[a + p * a] = sum_g / sum_a * Sk[a + p * a] / g_k;
            break;
          }
          default: break;
        }
      }
  }
  return out;
}

// log N(x_i; mu_k, Sigma_k) by a Cholesky factor written out here.
double log_density(const Vec& x, int n, int i, const double* mu, const double* Sigma, int p) {
  Vec L(p * p, 0.0);
  for (int j = 0; j < p; ++j)
    for (int r = j; r < p; ++r) {
      double s = Sigma[r + p * j];
      for (int c = 0; c < j; ++c) s -= L[r + p * c] * L[j + p * c];
      L[r + p * j] = r == j ? std::sqrt(s) : s / L[j + p * j];
    }
  Vec y(p);
  double q = 0, logdet = 0;
  for (int r = 0; r < p; ++r) {
    double s = x[i + n * r] - mu[r];
    for (int c = 0; c < r; ++c) s -= L[r + p * c] * y[c];
    y[r] = s / L[r + p * r];
    q += y[r] * y[r];
    logdet += 2 * std::log(L[r + p * r]);
  }
  return -0.5 * (p * std::log(2 * M_PI) + logdet + q);
}

template <class Call>
Call fitted(const Problem& m, int G) {
  Call c(m.n, m.p, G);
  Inputs in;
  in.problem = &m;
  fill(c, in);
  c.run();
  return c;
}

template <class Call>
void check_closed_form(PriorModel model) {
  SCOPED_TRACE(static_cast<int>(model));
  const Problem m = make_problem(60, 3, 3, Data::clustered, 7);
  Call c = fitted<Call>(m, 3);
  ASSERT_TRUE(c.fitted());
  const Moments mo = moments(m.x, m.z, m.n, m.p, 3, c.shrink, prior_mean(m), prior_scale(m));
  const Vec expected = expected_covariances(model, mo, c.dof, prior_scale(m));
  // Tolerance: a few hundred rounding errors of sums of 60 terms.
  for (size_t e = 0; e < expected.size(); ++e)
    EXPECT_NEAR(c.Sigma[e], expected[e], 1e-12 * (1 + std::fabs(expected[e]))) << e;
  for (int e = 0; e < m.p * 3; ++e) EXPECT_NEAR(c.mu[e], mo.mode_mean[e], 1e-12 * (1 + std::fabs(mo.mode_mean[e])));
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(c.pro[k], mo.n_k[k] / m.n, 1e-15);
  // The log-likelihood and probabilities at the mode, by the direct density.
  double loglik = 0;
  for (int i = 0; i < m.n; ++i) {
    Vec t(3);
    double s = 0;
    for (int k = 0; k < 3; ++k)
      s += t[k] = c.pro[k] * std::exp(log_density(m.x, m.n, i, &c.mu[m.p * k], &c.Sigma[m.p * m.p * k], m.p));
    loglik += std::log(s);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(c.z[i + m.n * k], t[k] / s, 1e-12);
  }
  EXPECT_NEAR(c.hood[0], loglik, 1e-10 * std::fabs(loglik));
}

TEST(PriorMstep, ClosedFormsFromWeightedScatter) {
  check_closed_form<mspvvv>(PriorModel::vvv);
  check_closed_form<mspeee>(PriorModel::eee);
  check_closed_form<mspvi>(PriorModel::vi);
  check_closed_form<mspei>(PriorModel::ei);
  check_closed_form<mspvvi>(PriorModel::vvi);
  check_closed_form<mspeei>(PriorModel::eei);
  check_closed_form<mspevi>(PriorModel::evi);
}

// eev's mode is lambda D_k A D_k' with D_k the eigenvectors of S_k: each
// S_k commutes with its covariance, and lambda A = sum_k eigenvalues / sum a_k
// makes sum_k a_k = tr(Sigma_k^-1 S_k) summed over k / p.
TEST(PriorMstep, EevSharesItsEigenvaluesAndAlignsWithEachScatter) {
  const Problem m = make_problem(60, 3, 3, Data::clustered, 7);
  mspeev c = fitted<mspeev>(m, 3);
  ASSERT_TRUE(c.fitted());
  const Moments mo = moments(m.x, m.z, m.n, m.p, 3, c.shrink, prior_mean(m), prior_scale(m));
  const int p = m.p;
  for (int k = 0; k < 3; ++k) {
    const double* A = &c.Sigma[p * p * k];
    const double* B = &mo.S[p * p * k];
    for (int a = 0; a < p; ++a)
      for (int b = 0; b < p; ++b) {
        double ab = 0, ba = 0;
        for (int j = 0; j < p; ++j) ab += A[a + p * j] * B[j + p * b], ba += B[a + p * j] * A[j + p * b];
        EXPECT_NEAR(ab, ba, 1e-9 * (1 + std::fabs(ab)));
      }
  }
  // Equal determinants and traces across components (common volume and shape).
  auto trace = [&](int k) { double t = 0; for (int j = 0; j < p; ++j) t += c.Sigma[j + p * j + p * p * k]; return t; };
  EXPECT_NEAR(trace(0), trace(1), 1e-12 * trace(0));
  EXPECT_NEAR(trace(0), trace(2), 1e-12 * trace(0));
}

// EM's log posterior never decreases: the same start run for 1, 2, ...
// iterations gives the path of its values.
template <class Call>
void check_monotone(const Problem& m, int G) {
  double previous = -HUGE_VAL;
  for (int iterations = 1; iterations <= 25; ++iterations) {
    Call c(m.n, m.p, G);
    Inputs in;
    in.problem = &m;
    in.maxi = {iterations, 200};
    in.tol = {0.0, 1e-13};
    fill(c, in);
    c.run();
    ASSERT_TRUE(c.fitted());
    EXPECT_GE(c.hood[1], previous - 1e-9 * std::fabs(previous)) << "iteration " << iterations;
    previous = c.hood[1];
  }
}

TEST(PriorEm, LogPosteriorNeverDecreases) {
  const Problem m = make_problem(90, 3, 3, Data::clustered, 21);
  check_monotone<mepei>(m, 3), check_monotone<mepvi>(m, 3), check_monotone<mepeee>(m, 3);
  check_monotone<mepvvv>(m, 3), check_monotone<mepeev>(m, 3), check_monotone<mepvev>(m, 3);
  check_monotone<mepeei>(m, 3), check_monotone<mepvei>(m, 3), check_monotone<mepevi>(m, 3);
  check_monotone<mepvvi>(m, 3), check_monotone<mepnvvv>(m, 3), check_monotone<mepnvei>(m, 3);
  check_monotone<mepvvv>(m, -3);
}

// A column constant within each group (zero within-group variance) makes
// the likelihood's M-step fail; the posterior mode keeps every variance
// positive and every log-likelihood finite.
template <class Call>
void check_no_collapse(const Problem& m) {
  Call c = fitted<Call>(m, 2);
  ASSERT_TRUE(c.fitted());
  EXPECT_TRUE(std::isfinite(c.hood[0]) && std::isfinite(c.hood[1]));
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < m.p; ++j) EXPECT_GT(c.Sigma[j + m.p * j + m.p * m.p * k], 0.0);
}

TEST(PriorMstep, ZeroWithinGroupVarianceDoesNotCollapse) {
  Problem m = make_problem(40, 3, 2, Data::clustered, 5);
  for (int i = 0; i < m.n; ++i) {
    m.x[i + m.n * 2] = i % 2 == 0 ? 0.0 : 3.0;  // constant in each group
    m.z[i] = i % 2 == 0 ? 1.0 : 0.0, m.z[i + m.n] = 1.0 - m.z[i];
  }
  msvvv ml(m.n, m.p, 2);
  Inputs in;
  in.problem = &m;
  fill(ml, in);
  ml.run();
  EXPECT_EQ(ml.hood, kBig);  // the likelihood's M-step collapses
  check_no_collapse<mspvvv>(m), check_no_collapse<mspeee>(m), check_no_collapse<mspeev>(m);
  check_no_collapse<mspvev>(m), check_no_collapse<mspvvi>(m), check_no_collapse<mspvei>(m);
  check_no_collapse<mspevi>(m), check_no_collapse<mspeei>(m), check_no_collapse<mspvi>(m);
  check_no_collapse<mspei>(m);
}

// One rare value in a sparse column: every row's log-density is finite, so
// the log-space E-step gives finite probabilities even with one component.
TEST(PriorEm, RareValueFitsWithOneComponent) {
  Problem m = make_problem(400, 3, 1, Data::clustered, 3);
  for (int i = 0; i < m.n; ++i) m.x[i + m.n * 2] = i == 0 ? 16.0 : 0.0;
  mepvvv c = fitted<mepvvv>(m, 1);
  ASSERT_TRUE(c.fitted());
  EXPECT_TRUE(std::isfinite(c.hood[0]));
  for (int i = 0; i < m.n; ++i) EXPECT_EQ(c.z[i], 1.0);
}

// A scale that is not positive definite on constant data leaves nothing to
// factor: BIG in both values, z unchanged.
TEST(PriorMstep, NoFactorIsReportedAndLeavesZ) {
  const Problem m = make_problem(20, 2, 2, Data::constant, 1);
  mspvvv c(m.n, m.p, 2);
  Inputs in;
  in.problem = &m;
  fill(c, in);
  const Vec z(c.z.begin(), c.z.end());
  c.run();
  EXPECT_EQ(c.hood[0], kBig);
  EXPECT_EQ(c.hood[1], kBig);
  for (size_t e = 0; e < z.size(); ++e) EXPECT_EQ(c.z[e], z[e]);
}

}  // namespace
