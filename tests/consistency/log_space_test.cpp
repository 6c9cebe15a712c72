// The log-space E-steps and EM routines (les*_, lme*_) of every family:
//  - on rows whose densities lie beyond the range of doubles (a row
//    thousands of log-units from every mean; components so concentrated
//    that every density overflows) they return the probabilities and the
//    log-likelihood of a log-sum-exp written out in this test, where their
//    plain siblings return -inf or NaN;
//  - EM from the true labels converges with one outlier between two far
//    groups, to probabilities that are the E-step (by the formula here) of
//    the parameters it returns;
//  - on ordinary data they agree with their plain siblings: the same
//    failures, written values and iteration counts, and results equal to
//    rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "support/problem.h"

namespace {

using calls::Extent;
using calls::Inputs;
using calls::Problem;
using calls::Reals;
using calls::Role;
using Vec = std::vector<double>;

constexpr double kLog2Pi = 1.8378770664093453;

// Every result of a call by name (ints as doubles), the part its extent
// defines.
using Results = std::map<std::string, Vec>;

template <class Call>
Results results_of(Call& c) {
  Results out;
  c.visit([&](Role role, const char* name, auto& arg, Extent e = Extent::all()) {
    using T = std::decay_t<decltype(arg)>;
    if (!calls::is_result(role) || role == Role::in) return;
    Vec v;
    if constexpr (std::is_same_v<T, Reals> || std::is_same_v<T, calls::Ints>) {
      calls::for_each_entry(arg, e, [&](auto value) { v.push_back(static_cast<double>(value)); });
    } else {
      v.push_back(static_cast<double>(arg));
    }
    out[name] = v;
  });
  return out;
}

// log sum_k exp(l_k), shifted by the largest.
double log_sum_exp(const Vec& l) {
  double top = -INFINITY;
  for (double v : l) top = v > top ? v : top;
  double sum = 0.0;
  for (double v : l) sum += std::exp(v - top);
  return top + std::log(sum);
}

// A mixture whose every component has covariance v I (so that every family
// holds it), as fill() hands it to the call objects.
Problem isotropic_mixture(const Vec& x, int n, int p, const Vec& mu, double v, const Vec& pro,
                          double noise_pro, double vinv) {
  Problem m;
  m.n = n, m.p = p, m.g = static_cast<int>(pro.size());
  const int g = m.g;
  m.x = x;
  m.mu = mu;
  m.sigsq.assign(g, v);
  m.variances.assign(static_cast<size_t>(p) * g, v);
  m.Sigma.assign(static_cast<size_t>(p) * p * g, 0.0);
  for (int k = 0; k < g; ++k)
    for (int j = 0; j < p; ++j) m.Sigma[j + static_cast<size_t>(j) * p + static_cast<size_t>(k) * p * p] = v;
  m.pro = pro;
  m.pron = pro;
  for (double& w : m.pron) w *= 1.0 - noise_pro;
  m.pron.push_back(noise_pro);
  m.z.assign(static_cast<size_t>(n) * g, 0.0);
  m.zn.assign(static_cast<size_t>(n) * (g + 1), 0.0);
  m.Vinv = vinv;
  return m;
}

// The E-step of that mixture by the formula: z (n by G [+1]) and the
// log-likelihood. Equal proportions weigh every component, noise included,
// by 1 / count.
struct Expected {
  Vec z;
  double loglik = 0.0;
};
Expected direct_estep(const Problem& m, double v, bool noise, bool equal) {
  const int n = m.n, p = m.p, g = m.g, count = g + noise;
  Expected e;
  e.z.assign(static_cast<size_t>(n) * count, 0.0);
  for (int i = 0; i < n; ++i) {
    Vec l(count);
    for (int k = 0; k < g; ++k) {
      double d = 0.0;
      for (int j = 0; j < p; ++j) {
        const double diff = m.x[i + static_cast<size_t>(j) * n] - m.mu[j + static_cast<size_t>(k) * p];
        d += diff * diff;
      }
      const double w = equal ? 1.0 / count : noise ? m.pron[k] : m.pro[k];
      l[k] = std::log(w) - 0.5 * (p * (kLog2Pi + std::log(v)) + d / v);
    }
    if (noise) l[g] = std::log((equal ? 1.0 / count : m.pron[g]) * m.Vinv);
    const double total = log_sum_exp(l);
    e.loglik += total;
    for (int k = 0; k < count; ++k) e.z[i + static_cast<size_t>(k) * n] = std::exp(l[k] - total);
  }
  return e;
}

bool all_finite(const Vec& v) {
  for (double a : v)
    if (!std::isfinite(a)) return false;
  return true;
}

// ------------------------------------------------ beyond the range of doubles

struct Extreme {
  const char* what;
  int n, p;
  Vec x, mu;
  double v;
};

// Two components on p variables; data column-major.
Extreme far_row() {
  // Three rows near the means and one 40 units out in each coordinate: its
  // log-densities are about -1600 and -1500, below exp's range (-745).
  return {"a row 40 standard deviations out", 4, 2,
          {0.1, 0.9, -0.2, 40.0, 0.3, 1.2, -0.1, 40.0}, {0.0, 0.0, 1.0, 1.0}, 1.0};
}
Extreme concentrated() {
  // p = 20, variance 1e-40: the densities near the means are about e^900,
  // above exp's range (+709).
  const int n = 4, p = 20;
  Extreme e{"variances 1e-40 on 20 variables", n, p, Vec(n * p), Vec(p * 2), 1e-40};
  for (int j = 0; j < p; ++j) {
    e.mu[j] = 0.0;
    e.mu[p + j] = 3e-20;
    for (int i = 0; i < n; ++i) e.x[i + j * n] = (i % 2 ? 3e-20 : 0.0) + 1e-21 * ((i + j) % 3 - 1);
  }
  return e;
}

template <class Call>
void far_beyond_doubles(const char* routine, bool noise) {
  for (const Extreme& c : {far_row(), concentrated()}) {
    for (bool equal : {false, true}) {
      SCOPED_TRACE(std::string(routine) + ": " + c.what + (equal ? ", equal proportions" : ""));
      const Problem m = isotropic_mixture(c.x, c.n, c.p, c.mu, c.v, {0.3, 0.7}, 0.1, 1e-3);
      Inputs in;
      in.problem = &m;
      Call call(c.n, c.p, equal ? -2 : 2);
      calls::fill(call, in);
      call.run();
      const Expected e = direct_estep(m, c.v, noise, equal);
      EXPECT_EQ(call.G, 2);
      // Tolerance: the log-terms reach a few hundred or thousand, rounded
      // to 1e-16 relative by each family's own arithmetic (a solve, a
      // singular value decomposition); 1e-12 leaves room for that and for
      // nothing a wrong constant or weight would give.
      EXPECT_NEAR(call.hood, e.loglik, 1e-12 * (1.0 + std::fabs(e.loglik)));
      for (size_t k = 0; k < e.z.size(); ++k) EXPECT_NEAR(call.z[k], e.z[k], 1e-12) << "z entry " << k;
    }
  }
}

TEST(LogSpaceEstep, RowsBeyondTheRangeOfDoublesGiveTheLogSumExp) {
  using namespace calls;
  far_beyond_doubles<lesei>("lesei", false);
  far_beyond_doubles<lesvi>("lesvi", false);
  far_beyond_doubles<lesnei>("lesnei", true);
  far_beyond_doubles<lesnvi>("lesnvi", true);
  far_beyond_doubles<leseee>("leseee", false);
  far_beyond_doubles<lesneee>("lesneee", true);
  far_beyond_doubles<lesvvv>("lesvvv", false);
  far_beyond_doubles<lesnvvv>("lesnvvv", true);
  far_beyond_doubles<lesxev>("lesxev", false);
  far_beyond_doubles<lesnxev>("lesnxev", true);
  far_beyond_doubles<leseei>("leseei", false);
  far_beyond_doubles<lesvei>("lesvei", false);
  far_beyond_doubles<lesevi>("lesevi", false);
  far_beyond_doubles<lesvvi>("lesvvi", false);
  far_beyond_doubles<lesneei>("lesneei", true);
  far_beyond_doubles<lesnvei>("lesnvei", true);
  far_beyond_doubles<lesnevi>("lesnevi", true);
  far_beyond_doubles<lesnvvi>("lesnvvi", true);
}

// The fixtures above do reach what the plain sums cannot hold.
TEST(LogSpaceEstep, ThePlainSumsFailOnTheSameRows) {
  for (const Extreme& c : {far_row(), concentrated()}) {
    SCOPED_TRACE(c.what);
    const Problem m = isotropic_mixture(c.x, c.n, c.p, c.mu, c.v, {0.3, 0.7}, 0.1, 1e-3);
    Inputs in;
    in.problem = &m;
    calls::esvi plain(c.n, c.p, 2);
    calls::fill(plain, in);
    plain.run();
    EXPECT_FALSE(std::isfinite(plain.hood) && all_finite(plain.z.vec()));
  }
}

// The one-dimensional case of the issue: 38.7 standard deviations out.
TEST(LogSpaceEstep, OneRowBelowTheExponentialsRange) {
  calls::lesei c(4, 1, 2);
  c.x.assign({0.0, 0.5, -0.3, 38.7});
  c.mu.assign({0.0, 1.0});
  c.sigsq.assign({1.0});
  c.pro.assign({0.5, 0.5});
  c.hood = 0.0;
  c.run();
  double expected = 0.0;
  for (double x : {0.0, 0.5, -0.3, 38.7}) {
    expected += log_sum_exp({std::log(0.5) - 0.5 * (kLog2Pi + x * x),
                             std::log(0.5) - 0.5 * (kLog2Pi + (x - 1) * (x - 1))});
  }
  EXPECT_NEAR(c.hood, expected, 1e-12 * std::fabs(expected));
  EXPECT_NEAR(c.hood, -715.725, 5e-4);
  EXPECT_NEAR(c.z[3 + 4], 1.0, 1e-15);  // the far row belongs to the nearer mean
}

// ------------------------------------------------ EM with an outlier

// Two groups of m rows 100 apart in the first variable and one row half way:
// with m = 20000 the outlier raises no variance above about 1.06, and its
// log-densities under either group are below -1100.
Vec outlier_data(int m, int p) {
  const int n = 2 * m + 1;
  Vec x(static_cast<size_t>(n) * p);
  calls::Random rng(30);
  for (int i = 0; i < 2 * m; ++i)
    for (int j = 0; j < p; ++j) x[i + static_cast<size_t>(j) * n] = (j == 0 && i >= m ? 100.0 : 0.0) + rng.normal();
  x[2 * m] = 50.0;
  return x;
}

template <class Call>
void converges_with_an_outlier(const char* routine, bool noise, double eps) {
  SCOPED_TRACE(routine);
  const int m = 20000, p = 2, n = 2 * m + 1, g = 2;
  const Vec x = outlier_data(m, p);
  Call c(n, p, g);
  Problem problem;
  problem.n = n, problem.p = p, problem.g = g;
  problem.x = x;
  problem.z.assign(static_cast<size_t>(n) * g, 0.0);
  problem.zn.assign(static_cast<size_t>(n) * (g + 1), 0.0);
  for (int i = 0; i < n; ++i) {  // the true labels, the outlier with the first group
    problem.z[i + static_cast<size_t>(i >= m && i < 2 * m) * n] = 1.0;
    problem.zn[i + static_cast<size_t>(i >= m && i < 2 * m) * n] = 1.0;
  }
  problem.Vinv = 1e-4;
  Inputs in;
  in.problem = &problem;
  in.eps = eps;
  in.eps2 = {0.0, 0.0};
  calls::fill(c, in);
  c.run();
  const Results r = results_of(c);
  const Vec& z = r.at("z");
  ASSERT_TRUE(all_finite(z));
  const int iterations = static_cast<int>(r.at("maxi")[0]);
  EXPECT_LT(iterations, 100);  // converged, not stopped by the limit
  EXPECT_LE(r.at("tol")[0], 1e-5);
  for (int i = 0; i < n; ++i) {
    double sum = 0.0;
    for (int k = 0; k < g + noise; ++k) sum += z[i + static_cast<size_t>(k) * n];
    EXPECT_NEAR(sum, 1.0, 1e-14) << "row " << i;
  }
  // The groups keep their rows.
  EXPECT_GT(z[0], 0.99);
  EXPECT_GT(z[m + static_cast<size_t>(n)], 0.99);
}

TEST(LogSpaceEm, ConvergesWithAnOutlierBetweenTwoFarGroups) {
  using namespace calls;
  converges_with_an_outlier<lmeei>("lmeei", false, 0.0);
  converges_with_an_outlier<lmevi>("lmevi", false, 0.0);
  converges_with_an_outlier<lmenei>("lmenei", true, 0.0);
  converges_with_an_outlier<lmenvi>("lmenvi", true, 0.0);
  converges_with_an_outlier<lmeeee>("lmeeee", false, 0.0);
  converges_with_an_outlier<lmeneee>("lmeneee", true, 0.0);
  converges_with_an_outlier<lmevvv>("lmevvv", false, 0.0);
  converges_with_an_outlier<lmenvvv>("lmenvvv", true, 0.0);
  converges_with_an_outlier<lmeeev>("lmeeev", false, 0.0);
  converges_with_an_outlier<lmeneev>("lmeneev", true, 0.0);
  converges_with_an_outlier<lmevev>("lmevev", false, 0.0);
  converges_with_an_outlier<lmenvev>("lmenvev", true, 0.0);
  converges_with_an_outlier<lmeeei>("lmeeei", false, 0.0);
  converges_with_an_outlier<lmevei>("lmevei", false, 0.0);
  converges_with_an_outlier<lmeevi>("lmeevi", false, 0.0);
  converges_with_an_outlier<lmevvi>("lmevvi", false, 0.0);
  converges_with_an_outlier<lmeneei>("lmeneei", true, 0.0);
  converges_with_an_outlier<lmenvei>("lmenvei", true, 0.0);
  converges_with_an_outlier<lmenevi>("lmenevi", true, 0.0);
  converges_with_an_outlier<lmenvvi>("lmenvvi", true, 0.0);
}

// The diagonal EM returns every parameter: its last z must be the E-step of
// them by the formula (log-sum-exp over the diagonal densities).
TEST(LogSpaceEm, TheLastProbabilitiesAreTheEstepOfTheParametersReturned) {
  const int m = 20000, p = 2, n = 2 * m + 1, g = 2;
  calls::lmevvi c(n, p, g);
  c.x.assign(outlier_data(m, p));
  for (int i = 0; i < n; ++i) {
    c.z[i] = i < m || i == 2 * m ? 1.0 : 0.0;
    c.z[i + n] = 1.0 - c.z[i];
  }
  c.eps = 0.0;
  c.tol[0] = 1e-5;
  c.maxi[0] = 100;
  c.run();
  double worst = 0.0;
  for (int i = 0; i < n; ++i) {
    Vec l(g);
    for (int k = 0; k < g; ++k) {
      l[k] = std::log(c.pro[k]);
      for (int j = 0; j < p; ++j) {
        const double v = c.sigsq[j + k * p];
        const double d = c.x[i + j * n] - c.mu[j + k * p];
        l[k] -= 0.5 * (kLog2Pi + std::log(v) + d * d / v);
      }
    }
    const double total = log_sum_exp(l);
    for (int k = 0; k < g; ++k) worst = std::fmax(worst, std::fabs(c.z[i + k * n] - std::exp(l[k] - total)));
  }
  EXPECT_LT(worst, 1e-12);
}

// ------------------------------------------------ beside the plain siblings

// Results equal to rounding; sizes, counts and failure values equal exactly.
// Tolerance 1e-9 relative to 1 + |value|: an EM call iterates the rounding
// differences of its E-steps (each near 1e-16) through a few dozen
// iterations; a changed stop or iteration count would differ by far more.
template <class Plain, class Log, class Make>
void agree(const char* routine, const Inputs& in, Make make) {
  SCOPED_TRACE(routine);
  Plain plain = make(static_cast<Plain*>(nullptr));
  Log log = make(static_cast<Log*>(nullptr));
  calls::fill(plain, in);
  calls::fill(log, in);
  plain.run();
  log.run();
  const Results a = results_of(plain), b = results_of(log);
  ASSERT_EQ(a.size(), b.size());
  for (const auto& [name, values] : a) {
    const Vec& other = b.at(name);
    ASSERT_EQ(values.size(), other.size()) << name;
    for (size_t k = 0; k < values.size(); ++k) {
      if (std::isnan(values[k])) {
        EXPECT_TRUE(std::isnan(other[k])) << name << "[" << k << "]";
      } else if (std::isinf(values[k]) || std::fabs(values[k]) == calls::kBig) {
        EXPECT_EQ(values[k], other[k]) << name << "[" << k << "]";
      } else {
        EXPECT_NEAR(values[k], other[k], 1e-9 * (1.0 + std::fabs(values[k])))
            << name << "[" << k << "]";
      }
    }
  }
}

TEST(LogSpace, AgreesWithThePlainRoutinesOnOrdinaryData) {
  using namespace calls;
  const int n = 60, p = 3, G = 3;
  const Problem m = make_problem(n, p, G, Data::clustered, 30);
  for (int g : {G, -G}) {
    for (double floor : {0.0, 1e3}) {  // 1e3: every E-step fails its check
      SCOPED_TRACE("G = " + std::to_string(g) + ", floor " + std::to_string(floor));
      Inputs in;
      in.problem = &m;
      in.floor = floor;
      in.eps2 = {floor, floor > 0 ? 0.5 : 0.0};
      const auto sized = [&](auto* type) { return std::remove_pointer_t<decltype(type)>(n, p, g); };
      if (floor > 0) {
        // A failure leaves log-terms where the plain routine leaves terms:
        // only the ratio-and-bound values are compared, by the routines
        // whose failure writes nothing into z.
        agree<esei, lesei>("esei", in, sized);
        agree<eseee, leseee>("eseee", in, sized);
        agree<esneee, lesneee>("esneee", in, sized);
        agree<eseei, leseei>("eseei", in, sized);
        agree<esnvvi, lesnvvi>("esnvvi", in, sized);
        continue;
      }
      agree<esei, lesei>("esei", in, sized);
      agree<esvi, lesvi>("esvi", in, sized);
      agree<esnei, lesnei>("esnei", in, sized);
      agree<esnvi, lesnvi>("esnvi", in, sized);
      agree<eseee, leseee>("eseee", in, sized);
      agree<esneee, lesneee>("esneee", in, sized);
      agree<esvvv, lesvvv>("esvvv", in, sized);
      agree<esnvvv, lesnvvv>("esnvvv", in, sized);
      agree<esxev, lesxev>("esxev", in, sized);
      agree<esnxev, lesnxev>("esnxev", in, sized);
      agree<eseei, leseei>("eseei", in, sized);
      agree<esvei, lesvei>("esvei", in, sized);
      agree<esevi, lesevi>("esevi", in, sized);
      agree<esvvi, lesvvi>("esvvi", in, sized);
      agree<esneei, lesneei>("esneei", in, sized);
      agree<esnvei, lesnvei>("esnvei", in, sized);
      agree<esnevi, lesnevi>("esnevi", in, sized);
      agree<esnvvi, lesnvvi>("esnvvi", in, sized);
      for (double eps : {0.0, 1e-3, -1e-3}) {  // stopping and flooring or regularising modes
        in.eps = eps;
        agree<meei, lmeei>("meei", in, sized);
        agree<mevi, lmevi>("mevi", in, sized);
        agree<menei, lmenei>("menei", in, sized);
        agree<menvi, lmenvi>("menvi", in, sized);
        agree<meeee, lmeeee>("meeee", in, sized);
        agree<meneee, lmeneee>("meneee", in, sized);
        agree<mevvv, lmevvv>("mevvv", in, sized);
        agree<menvvv, lmenvvv>("menvvv", in, sized);
        agree<meeev, lmeeev>("meeev", in, sized);
        agree<meneev, lmeneev>("meneev", in, sized);
        agree<mevev, lmevev>("mevev", in, sized);
        agree<menvev, lmenvev>("menvev", in, sized);
        agree<meeei, lmeeei>("meeei", in, sized);
        agree<mevei, lmevei>("mevei", in, sized);
        agree<meevi, lmeevi>("meevi", in, sized);
        agree<mevvi, lmevvi>("mevvi", in, sized);
        agree<meneei, lmeneei>("meneei", in, sized);
        agree<menvei, lmenvei>("menvei", in, sized);
        agree<menevi, lmenevi>("menevi", in, sized);
        agree<menvvi, lmenvvi>("menvvi", in, sized);
      }
    }
  }
}

}  // namespace
