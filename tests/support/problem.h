// Deterministic inputs for the call objects of calls.h: mixture data with
// its weighted parameters, partitions and merge sequences, and fill(), which
// sets every input of a call object by its argument name, so one case
// description serves every routine.
#ifndef ZOR_TESTS_SUPPORT_PROBLEM_H
#define ZOR_TESTS_SUPPORT_PROBLEM_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/calls.h"

namespace calls {

using Vec = std::vector<double>;

// Shapes of data that reach different paths.
enum class Data {
  clustered,   // G well separated groups with correlated spreads
  ties,        // values on a coarse grid: exact ties among distances and costs
  duplicates,  // every third row repeats the row before it
  collinear,   // the last variable a multiple of the first: singular scatters
  constant,    // every observation the same: zero variances
  nan,         // one entry not a number: failed decompositions, NaN comparisons
};

inline const char* name(Data d) {
  switch (d) {
    case Data::clustered: return "clustered";
    case Data::ties: return "ties";
    case Data::duplicates: return "duplicates";
    case Data::collinear: return "collinear";
    case Data::constant: return "constant";
    case Data::nan: return "nan";
  }
  return "?";
}

class Random {  // splitmix64 with Box-Muller normals
 public:
  explicit Random(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() { return s_.next(); }
  double uniform() { return (s_.next() >> 11) * (1.0 / 9007199254740992.0); }
  double normal() {
    const double u1 = uniform() + 1e-300, u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }

 private:
  Scramble s_;
};

// Data, conditional probabilities leaning to each row's own group, and the
// weighted means, variances and covariances under those probabilities.
struct Problem {
  int n = 0, p = 0, g = 0;  // g components (>= 1 for the parameters)
  Vec x;                    // n by p
  Vec z, zn;                // n by g; n by g+1 (last column noise)
  Vec mu;                   // p by g
  Vec sigsq;                // g spherical variances
  Vec variances;            // p by g diagonal variances (the diagonals of Sigma)
  Vec Sigma;                // p by p by g covariances
  Vec pro, pron;            // g; g+1
  double Vinv = 0.0;        // 1 / product of the coordinate ranges
};

inline Problem make_problem(int n, int p, int g, Data kind, std::uint64_t seed) {
  Problem m;
  m.n = n, m.p = p, m.g = std::max(g, 1);
  const int G = m.g;
  Random rng(seed * 7919 + 17);
  Vec centre(static_cast<size_t>(p) * G);
  for (auto& c : centre) c = 4.0 * rng.normal();
  m.x.assign(count(n, p), 0.0);
  for (int i = 0; i < n; ++i) {
    const int k = i % G;
    double first = 0.0;
    for (int j = 0; j < p; ++j) {
      double v = centre[j + static_cast<size_t>(k) * p] + (0.5 + 0.3 * j + 0.2 * k) * rng.normal();
      if (j > 0) v += 0.4 * first;
      if (j == 0) first = v - centre[static_cast<size_t>(k) * p];
      if (kind == Data::ties) v = std::round(v);
      if (kind == Data::collinear && j == p - 1 && p > 1) v = -2.0 * m.x[i];
      if (kind == Data::constant) v = 1.5;
      m.x[i + static_cast<Index>(j) * n] = v;
    }
    if (kind == Data::duplicates && i % 3 == 2)
      for (int j = 0; j < p; ++j) m.x[i + Index(j) * n] = m.x[i - 1 + Index(j) * n];
  }
  if (kind == Data::nan && n > 0 && p > 0) m.x[n / 2] = std::nan("");
  // Probabilities: 0.7 on the own group (0.6 with noise), the rest spread.
  m.z.assign(count(n, G), 0.0);
  m.zn.assign(count(n, G + 1), 0.0);
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < G; ++k) {
      const double jitter = 0.05 * rng.uniform();
      const double own = (i % G == k);
      m.z[i + Index(k) * n] = G == 1 ? 1.0 : own ? 0.7 - jitter : (0.3 + jitter) / (G - 1);
      m.zn[i + Index(k) * n] = 0.9 * m.z[i + Index(k) * n];
    }
    m.zn[i + Index(G) * n] = 0.1;
  }
  m.mu.assign(count(p, G), 0.0);
  m.sigsq.assign(G, 0.0);
  m.Sigma.assign(count(p, p, G), 0.0);
  m.pro.assign(G, 0.0);
  for (int k = 0; k < G; ++k) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += m.z[i + Index(k) * n];
    if (s <= 0) s = 1.0;
    for (int j = 0; j < p; ++j) {
      double t = 0.0;
      for (int i = 0; i < n; ++i) t += m.z[i + Index(k) * n] * m.x[i + Index(j) * n];
      m.mu[j + Index(k) * p] = t / s;
    }
    double ss = 0.0;
    for (int a = 0; a < p; ++a)
      for (int b = 0; b < p; ++b) {
        double t = 0.0;
        for (int i = 0; i < n; ++i)
          t += m.z[i + Index(k) * n] * (m.x[i + Index(a) * n] - m.mu[a + Index(k) * p]) *
               (m.x[i + Index(b) * n] - m.mu[b + Index(k) * p]);
        m.Sigma[a + Index(b) * p + Index(k) * p * p] = t / s;
        if (a == b) ss += t;
      }
    m.sigsq[k] = p > 0 ? ss / (s * p) : 0.0;
    m.pro[k] = n > 0 ? s / n : 1.0 / G;
  }
  m.pron.assign(G + 1, 0.0);
  for (int k = 0; k < G; ++k) m.pron[k] = 0.9 * m.pro[k];
  m.pron[G] = 0.1;
  double volume = 1.0;
  for (int j = 0; j < p; ++j) {
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (int i = 0; i < n; ++i) lo = std::min(lo, m.x[i + Index(j) * n]), hi = std::max(hi, m.x[i + Index(j) * n]);
    volume *= (n > 0 && hi > lo) ? hi - lo : 1.0;
  }
  m.Vinv = 1.0 / volume;
  m.variances.assign(count(p, G), 0.0);
  for (int k = 0; k < G; ++k)
    for (int j = 0; j < p; ++j) m.variances[j + Index(k) * p] = m.Sigma[j + Index(j) * p + Index(k) * p * p];
  return m;
}

// Initial partitions of n observations into ng groups, labels numbered by
// first appearance.
inline std::vector<int> singletons(int n) {
  std::vector<int> ic(n);
  for (int i = 0; i < n; ++i) ic[i] = i + 1;
  return ic;
}
// ng groups: the first ng rows open the groups, later rows join i mod ng.
inline std::vector<int> cyclic_partition(int n, int ng) {
  std::vector<int> ic(n);
  for (int i = 0; i < n; ++i) ic[i] = i < ng ? i + 1 : 1 + (i * 7) % ng;
  return ic;
}
// Merges of a classification likelihood: stage s joins group 1 with group
// s + 1 (a chain), 2 by ns.
inline std::vector<int> chain_merges(int ns) {
  std::vector<int> ij(count(2, ns));
  for (int s = 0; s < ns; ++s) ij[2 * s] = 1, ij[2 * s + 1] = s + 2;
  return ij;
}
// The merge pairs x(s, 1..2) an agglomeration returned, as 2 by ns labels.
inline std::vector<int> merges_of(const Reals& x, int n, int ns) {
  std::vector<int> ij(count(2, ns));
  for (int s = 0; s < ns; ++s)
    ij[2 * s] = static_cast<int>(x[s]), ij[2 * s + 1] = static_cast<int>(x[s + Index(n)]);
  return ij;
}

// The values a case gives the inputs of a call object, by argument name.
struct Inputs {
  const Problem* problem = nullptr;
  double floor = 0.0;          // hood of the E- and M-steps
  double eps = 0.0;            // eps of the M-steps and EM routines
  Vec eps2 = {0.0, 0.0};       // eps(1..2) of the eev/vev routines
  Vec tol = {1e-5, 1e-10};     // EM tolerance (and inner passes)
  std::vector<int> maxi = {100, 100};
  std::vector<int> ic, ij;
  double alpha = 1.0, beta = 1.0;
  Vec shape;                   // fixed shape of efv/vfv (default: 1, 1/2, ...)
  Vec extra;                   // R, v, d, r of the helpers
  double s = 1.0, w = 0.0;     // scalars of det2zr, vvvtij
  double shrink = 0.01;        // prior: kappa, and nu = p + 2 + extra_dof
  double extra_dof = 0.0;
  std::uint64_t seed = 1;      // garbage in the work arrays
  Garbage garbage = Garbage::random;
};

// The prior's default hyperparameters for a problem: the column means, and
// the covariance of the data divided by g^(2/p).
inline Vec prior_mean(const Problem& m) {
  Vec mean(count(m.p), 0.0);
  for (int j = 0; j < m.p; ++j) {
    double s = 0.0;
    for (int i = 0; i < m.n; ++i) s += m.x[i + Index(j) * m.n];
    mean[j] = m.n > 0 ? s / m.n : 0.0;
  }
  return mean;
}
inline Vec prior_scale(const Problem& m) {
  const Vec mean = prior_mean(m);
  Vec scale(count(m.p, m.p), 0.0);
  const double divisor = m.p > 0 ? std::pow(double(m.g), 2.0 / m.p) : 1.0;
  for (int a = 0; a < m.p; ++a)
    for (int b = 0; b < m.p; ++b) {
      double s = 0.0;
      for (int i = 0; i < m.n; ++i)
        s += (m.x[i + Index(a) * m.n] - mean[a]) * (m.x[i + Index(b) * m.n] - mean[b]);
      scale[a + Index(b) * m.p] = m.n > 1 ? s / (m.n - 1) / divisor : (a == b ? 1.0 : 0.0);
    }
  return scale;
}

// Sentinels for outputs, so that an entry left unwritten is seen as such.
constexpr double kUnwritten = -7.25;
constexpr int kUnwrittenInt = -7;

template <class Call>
void fill(Call& c, const Inputs& in) {
  Scramble scramble(in.seed);
  const Problem& m = *in.problem;
  c.visit([&](Role role, const char* name_c, auto& arg, Extent = Extent::all()) {
    using T = std::decay_t<decltype(arg)>;
    const std::string name = name_c;
    if (role == Role::dim || role == Role::dim_out) return;
    if constexpr (std::is_same_v<T, Reals> || std::is_same_v<T, Ints>) {
      if (is_work(role)) return spoil(arg, in.garbage, scramble);
      if constexpr (std::is_same_v<T, Reals>) {
        arg.fill(kUnwritten);
        if (role == Role::out) return;
        if (name == "x") arg.assign(m.x);
        else if (name == "z") arg.assign(arg.size() == Index(m.zn.size()) && arg.size() != Index(m.z.size()) ? m.zn : m.z);
        else if (name == "mu") arg.assign(m.mu);
        else if (name == "sigsq") arg.assign(arg.size() == Index(m.variances.size()) ? m.variances : m.sigsq);
        else if (name == "Sigma") arg.assign(m.Sigma);
        else if (name == "pro") arg.assign(arg.size() == Index(m.pron.size()) ? m.pron : m.pro);
        else if (name == "eps") arg.assign(in.eps2);
        else if (name == "tol") arg.assign(in.tol);
        else if (name == "mean") arg.assign(prior_mean(m));
        else if (name == "scale") arg.assign(prior_scale(m));
        else if (name == "shape") {
          for (Index j = 0; j < arg.size(); ++j) arg[j] = 1.0 / (1.0 + j);
          arg.assign(in.shape);
        } else arg.assign(in.extra);  // R, v, d, r
      } else {
        arg.fill(kUnwrittenInt);
        if (role == Role::out) return;
        if (name == "ic") arg.assign(in.ic);
        else if (name == "ij") arg.assign(in.ij);
        else if (name == "maxi") arg.assign(in.maxi);
      }
    } else {
      if (role == Role::out) {
        arg = std::is_floating_point_v<T> ? T(kUnwritten) : T(kUnwrittenInt);
        return;
      }
      if constexpr (std::is_floating_point_v<T>) {
        if (name == "hood") arg = in.floor;
        else if (name == "eps") arg = in.eps;
        else if (name == "tol") arg = in.tol[0];
        else if (name == "Vinv") arg = m.Vinv;
        else if (name == "alpha" || name == "vvvzor alpha") arg = in.alpha;
        else if (name == "beta" || name == "vvvzor beta") arg = in.beta;
        else if (name == "zormch") arg = kBig;
        else if (name == "s") arg = in.s;
        else if (name == "w") arg = in.w;
        else if (name == "shrink") arg = in.shrink;
        else if (name == "dof") arg = m.p + 2.0 + in.extra_dof;
      } else {
        if (name == "maxi") arg = in.maxi[0];
        else if (name == "info") arg = kUnwrittenInt;
      }
    }
  });
}

// Fills call object c from `in`, lets before(c) change it, runs it and
// returns its results.
template <class Call, class Before>
Bytes filled_run(Call c, const Inputs& in, Before before) {
  fill(c, in);
  before(c);
  c.run();
  return results(c);
}
template <class Call>
Bytes filled_run(Call c, const Inputs& in) {
  return filled_run(std::move(c), in, [](Call&) {});
}

}  // namespace calls

#endif
