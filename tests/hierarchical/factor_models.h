// Reference terms of the per-group covariance models (vvv, efv, vfv),
// computed directly from each group's scatter matrix, and a greedy
// agglomeration over them. Independent of the library: determinants by
// elimination, eigenvalues by Jacobi rotations, no triangular factors.
#ifndef ZOR_TESTS_HIERARCHICAL_FACTOR_MODELS_H
#define ZOR_TESTS_HIERARCHICAL_FACTOR_MODELS_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "hierarchical/naive.h"
#include "testing.h"

namespace factor_models {

using naive::Sample;
using naive::Members;

// Three clusters of unit spread around well separated centres.
inline Sample clustered(int n, int p, std::uint64_t seed) {
  std::vector<std::vector<double>> centres(3, std::vector<double>(p));
  for (int j = 0; j < p; ++j) {
    centres[1][j] = 4.0 * std::cos(j + 1.0);
    centres[2][j] = 4.0 * std::sin(2.0 * j + 1.0);
  }
  return {n, p, zor_test::clustered_data(n, p, centres, 1.0, seed)};
}

// Eigenvalues of a symmetric p by p matrix (row-major) by cyclic Jacobi
// rotations, in decreasing order.
inline std::vector<double> eigenvalues(std::vector<double> A, int p) {
  double norm = 0.0;
  for (double v : A) norm += v * v;
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0;
    for (int a = 0; a < p; ++a)
      for (int b = a + 1; b < p; ++b) off += A[a * p + b] * A[a * p + b];
    if (off <= 1e-34 * norm) break;
    for (int a = 0; a < p; ++a) {
      for (int b = a + 1; b < p; ++b) {
        const double apq = A[a * p + b];
        if (apq == 0.0) continue;
        const double theta = (A[b * p + b] - A[a * p + a]) / (2 * apq);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1);
        const double s = t * c;
        for (int k = 0; k < p; ++k) {  // columns a, b
          const double ka = A[k * p + a];
          const double kb = A[k * p + b];
          A[k * p + a] = c * ka - s * kb;
          A[k * p + b] = s * ka + c * kb;
        }
        for (int k = 0; k < p; ++k) {  // rows a, b
          const double ak = A[a * p + k];
          const double bk = A[b * p + k];
          A[a * p + k] = c * ak - s * bk;
          A[b * p + k] = s * ak + c * bk;
        }
      }
    }
  }
  std::vector<double> ev(p);
  for (int a = 0; a < p; ++a) ev[a] = A[a * p + a];
  std::sort(ev.begin(), ev.end(), std::greater<double>());
  return ev;
}

// vvv: l log(det(W/l) + beta (alpha + w)/l) for a group of l > p members
// with a nonsingular scatter W of trace w, else l log(beta (alpha + w)/l).
inline double vvv_term(const Sample& d, const Members& g, double alpha, double beta) {
  const double l = static_cast<double>(g.size());
  const auto W = naive::scatter(d, g);
  const double w = naive::trace(W, d.p);
  const double c = beta * (alpha + w) / l;
  if (static_cast<int>(g.size()) <= d.p || w == 0.0) return l * std::log(c);
  const double logdet = naive::log_det(W, d.p) - d.p * std::log(l);
  return l * std::log(std::exp(logdet) + c);
}

// Sum over the L = min(p, l-1) largest eigenvalues lambda_i of the group's
// scatter of lambda_i / a_i^2: the squared singular values of its factor,
// each divided by the shape value of its rank.
inline double shape_sum(const Sample& d, const Members& g, const std::vector<double>& shape) {
  if (g.size() < 2) return 0.0;
  const auto ev = eigenvalues(naive::scatter(d, g), d.p);
  const int L = std::min<int>(d.p, static_cast<int>(g.size()) - 1);
  double S = 0.0;
  for (int i = 0; i < L; ++i) S += ev[i] / (shape[i] * shape[i]);
  return S;
}

inline double efv_term(const Sample& d, const Members& g, const std::vector<double>& shape) {
  return shape_sum(d, g, shape);
}

inline double vfv_term(const Sample& d, const Members& g, const std::vector<double>& shape,
                       double alpha) {
  if (g.size() == 1) return std::log(alpha);
  const double l = static_cast<double>(g.size());
  return l * std::log((shape_sum(d, g, shape) + alpha) / l);
}

struct Stage {
  int a;  // smaller label
  int b;
  double cost;
  double scale;  // |T_ab| + |T_a| + |T_b|: the size of the numbers cancelled
};

using Term = std::function<double(const Members&)>;

// Greedy agglomeration on the change of the sum of terms: at each stage the
// live pair (a < b) of smallest T_ab - (T_a + T_b) merges, label a kept.
inline std::vector<Stage> agglomerate(naive::Partition part, int ns, const Term& term) {
  std::vector<Stage> out;
  const int g = static_cast<int>(part.groups.size());
  for (int s = 0; s < ns; ++s) {
    Stage best{0, 0, std::numeric_limits<double>::infinity(), 0.0};
    for (int a = 1; a <= g; ++a) {
      if (part.groups[a - 1].empty()) continue;
      for (int b = a + 1; b <= g; ++b) {
        if (part.groups[b - 1].empty()) continue;
        const double ta = term(part.groups[a - 1]);
        const double tb = term(part.groups[b - 1]);
        const double tab = term(naive::joined(part.groups[a - 1], part.groups[b - 1]));
        const double c = tab - (ta + tb);
        if (c < best.cost) best = {a, b, c, std::fabs(tab) + std::fabs(ta) + std::fabs(tb)};
      }
    }
    out.push_back(best);
    part.merge(best.a, best.b);
  }
  return out;
}

inline int label_count(const std::vector<int>& ic) { return *std::max_element(ic.begin(), ic.end()); }

inline std::vector<int> singletons(int n) {
  std::vector<int> ic(n);
  for (int i = 0; i < n; ++i) ic[i] = i + 1;
  return ic;
}

}  // namespace factor_models

#endif
