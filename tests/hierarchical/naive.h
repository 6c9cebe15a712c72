// Plain reference computations for the agglomeration and classification
// likelihood tests: partitions kept as member lists, group statistics formed
// directly from the data, and a greedy agglomeration that evaluates every
// pair's criterion from scratch at every stage.
#ifndef ZOR_TESTS_HIERARCHICAL_NAIVE_H
#define ZOR_TESTS_HIERARCHICAL_NAIVE_H

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "support/sample.h"

namespace naive {

// The data, kept aside from the array the routine destroys.
using calls::Sample;

using Members = std::vector<int>;  // 0-based observation indices

// Groups by label (label k at index k-1), empty once merged away.
struct Partition {
  std::vector<Members> groups;

  static Partition from_labels(const std::vector<int>& ic) {
    Partition part;
    for (size_t i = 0; i < ic.size(); ++i) {
      if (static_cast<size_t>(ic[i]) > part.groups.size()) part.groups.resize(ic[i]);
      part.groups[ic[i] - 1].push_back(static_cast<int>(i));
    }
    return part;
  }
  void merge(int a, int b) {  // label a absorbs label b
    auto& ga = groups[a - 1];
    auto& gb = groups[b - 1];
    ga.insert(ga.end(), gb.begin(), gb.end());
    gb.clear();
  }
};

inline Members joined(const Members& a, const Members& b) {
  Members m = a;
  m.insert(m.end(), b.begin(), b.end());
  return m;
}

inline Members everyone(int n) {
  Members m(n);
  for (int i = 0; i < n; ++i) m[i] = i;
  return m;
}

inline std::vector<double> mean(const Sample& d, const Members& g) {
  std::vector<double> mu(d.p, 0.0);
  for (int i : g)
    for (int j = 0; j < d.p; ++j) mu[j] += d.at(i, j);
  for (double& v : mu) v /= static_cast<double>(g.size());
  return mu;
}

// Within-group scatter matrix sum (x_i - mean)(x_i - mean)^T, row-major p by p.
inline std::vector<double> scatter(const Sample& d, const Members& g) {
  const auto mu = mean(d, g);
  std::vector<double> W(static_cast<size_t>(d.p) * d.p, 0.0);
  for (int i : g)
    for (int a = 0; a < d.p; ++a)
      for (int b = 0; b < d.p; ++b) W[a * d.p + b] += (d.at(i, a) - mu[a]) * (d.at(i, b) - mu[b]);
  return W;
}

inline double trace(const std::vector<double>& W, int p) {
  double t = 0;
  for (int a = 0; a < p; ++a) t += W[a * p + a];
  return t;
}

// Within-group sum of squares, the trace of the scatter.
inline double within_ss(const Sample& d, const Members& g) { return trace(scatter(d, g), d.p); }

// log det of a symmetric p by p matrix by Gaussian elimination with partial
// pivoting; -inf when singular to working precision (a zero pivot).
inline double log_det(std::vector<double> A, int p) {
  double s = 0;
  for (int k = 0; k < p; ++k) {
    int piv = k;
    for (int r = k + 1; r < p; ++r)
      if (std::fabs(A[r * p + k]) > std::fabs(A[piv * p + k])) piv = r;
    if (A[piv * p + k] == 0.0) return -std::numeric_limits<double>::infinity();
    if (piv != k)
      for (int c = 0; c < p; ++c) std::swap(A[k * p + c], A[piv * p + c]);
    s += std::log(std::fabs(A[k * p + k]));
    for (int r = k + 1; r < p; ++r) {
      const double f = A[r * p + k] / A[k * p + k];
      for (int c = k; c < p; ++c) A[r * p + c] -= f * A[k * p + c];
    }
  }
  return s;
}

struct Merge {
  int a;  // smaller label
  int b;
  double cost;
};

// Greedy agglomeration: at every stage the pair of live groups with the
// smallest cost(members_a, members_b) is merged, the smaller label kept.
// Meant for data without ties.
inline std::vector<Merge> agglomerate(
    const Sample& d, Partition part, int ns,
    const std::function<double(const Members&, const Members&)>& cost) {
  std::vector<Merge> out;
  for (int s = 0; s < ns; ++s) {
    Merge best{0, 0, std::numeric_limits<double>::infinity()};
    const int g = static_cast<int>(part.groups.size());
    for (int a = 1; a <= g; ++a) {
      if (part.groups[a - 1].empty()) continue;
      for (int b = a + 1; b <= g; ++b) {
        if (part.groups[b - 1].empty()) continue;
        const double c = cost(part.groups[a - 1], part.groups[b - 1]);
        if (c < best.cost) best = {a, b, c};
      }
    }
    out.push_back(best);
    part.merge(best.a, best.b);
  }
  (void)d;
  return out;
}

// True when the pairs form a merge sequence of ng groups: labels in range,
// the smaller first, and no label used after it was merged away.
inline bool valid_sequence(const std::vector<Merge>& merges, int ng) {
  std::vector<bool> gone(ng + 1, false);
  for (const Merge& m : merges) {
    if (m.a < 1 || m.a >= m.b || m.b > ng || gone[m.a] || gone[m.b]) return false;
    gone[m.b] = true;
  }
  return true;
}

// Labels 1..ng numbered by first appearance for n observations, random
// assignment with every group non-empty.
template <class Rng>
std::vector<int> random_labels(int n, int ng, Rng& rng) {
  std::vector<int> raw(n);
  for (int i = 0; i < n; ++i) raw[i] = i < ng ? i : static_cast<int>(rng.next() % ng);
  // shuffle so the heads are not the first rows
  for (int i = n - 1; i > 0; --i) std::swap(raw[i], raw[rng.next() % (i + 1)]);
  std::vector<int> map(ng, 0), ic(n);
  int next = 0;
  for (int i = 0; i < n; ++i) {
    if (map[raw[i]] == 0) map[raw[i]] = ++next;
    ic[i] = map[raw[i]];
  }
  return ic;
}

}  // namespace naive

#endif
