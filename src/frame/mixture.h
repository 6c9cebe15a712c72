// One view of a mixture's conditional probabilities z, component count G,
// proportions (estimated or equal) and optional noise component, and the
// one pass over rows that every E-step and EM iteration ends with.
//
// The row pass: for each observation i the terms t(i,1..G) are in z; the
// noise term (when there is one) is stored in z(i,G+1); the row total
// s_i = [noise term] + t(i,1) + ... + t(i,G) is summed in that order; log s_i
// is added to the log-likelihood in increasing i; and, for an E-step, the row
// is scaled by the reciprocal 1/s_i (formed once, each entry t * (1/s_i), as
// dscal does on the row). Rows are taken in blocks so that the additions and
// scalings of a block run across its rows (each row keeps its own order) and
// vectorise; the logarithms stay one per row, added in row order.
//
// Usage:
//
//   const Proportions rule = take_component_count(G);     // G := |G|
//   const Mixture<Noise::with> m{matrix(z, n, g + 1), g, rule, pro, *Vinv};
//   ... terms of component k into column k of z, pro(k) times when estimated
//   *hood = pass_rows<Rows::normalised>(m, m.noise_term(), m.log_likelihood_start());
//
// The log-space pass (pass_rows_in_log_space, further down) is the same pass
// for terms held as logarithms l(i,k) = log t(i,k): each row's largest
// m_i = max(log noise term, l(i,1), ..., l(i,G)) is subtracted before the
// exponentials, s_i = sum exp(l - m_i) in the order above, log s_i + m_i goes
// into the log-likelihood and exp(l - m_i) / s_i into z. Since the largest
// shifted term is exp(0) = 1, no finite row can underflow to a zero total or
// overflow to an infinite one, however far it lies from every component or
// however concentrated the components are.
// That is its noise_first_scaled order; its noise_last_divided order
// (LogOrder) takes the noise log-term last and divides by the total.
#ifndef ZOR_FRAME_MIXTURE_H
#define ZOR_FRAME_MIXTURE_H

#include <cmath>
#include <limits>

#include "variant.h"
#include "views.h"

namespace zor {

// Sum of column j over the rows, in increasing i.
inline double column_sum(const Matrix<const double>& Z, int j) {
  double sum = 0.0;
  for (int i = 0; i < Z.rows; ++i) sum += Z(i, j);
  return sum;
}
inline double column_sum(const Matrix<double>& Z, int j) { return column_sum(read_only(Z), j); }

// Where a kernel leaves the terms of a row for the pass that ends its step:
// as the weighted densities themselves (pass_rows), or as their logarithms
// (pass_rows_in_log_space).
enum class Space { plain, log };

// What the pass does with a row once its total is known: an E-step
// normalises it into probabilities, an M-step leaves the terms as they are.
enum class Rows { normalised, unnormalised };

template <Noise noise>
struct Mixture {
  static constexpr bool with_noise = noise == Noise::with;

  Matrix<double> z;         // n rows; g columns, g + 1 with noise
  int g;                    // Gaussian components
  Proportions proportions;  //
  const double* pro;        // pro(1..g) [pro(g+1)]: read only when estimated
  double vinv;              // density of the noise component

  int rows() const { return z.rows; }
  // Entries of a row that take part in the normalisation.
  int count() const { return with_noise ? g + 1 : g; }
  bool equal() const { return proportions == Proportions::equal; }

  // The factor of component k's term: pro(k), or 1 with equal proportions
  // (t * 1 is t exactly, so equal proportions multiply by nothing).
  double weight(int k) const { return equal() ? 1.0 : pro[k]; }
  // Its logarithm, added to a log-density (0 with equal proportions).
  double log_weight(int k) const { return equal() ? 0.0 : std::log(pro[k]); }
  // The weight as a kernel working in `space` applies it.
  template <Space space>
  double factor(int k) const { return space == Space::plain ? weight(k) : log_weight(k); }

  // The log-likelihood before any row: equal proportions leave the factor
  // 1/count out of every term, so -n log(count) is added once.
  double log_likelihood_start() const {
    return equal() ? -static_cast<double>(z.rows) * std::log(static_cast<double>(count())) : 0.0;
  }

  // The noise proportion as column G+1 holds it: its mean over the rows.
  double noise_proportion_of_column() const { return column_sum(z, g) / z.rows; }
  // The unnormalised noise term Vinv pro(G+1), Vinv alone with equal
  // proportions (pro(G+1) is then not read).
  double noise_term() const { return equal() ? vinv : vinv * pro[g]; }
  // The same with the noise proportion estimated from column G+1 instead.
  double noise_term_of_column() const {
    return equal() ? vinv : vinv * noise_proportion_of_column();
  }
};

// Rows per block of a row pass: the block's totals live on the stack.
constexpr int kRowBlock = 64;

// The row pass over rows [first, last) (see the top of this file), handing
// log s_i to each_log(i, log s_i) in increasing i. fill(i0, b), called first
// for each block of b rows from i0, may write the block's terms into
// z(i0.., 1..G) (a fused step forms them there while the block's data are
// at hand). noise_term is read with noise only.
template <Rows rows, Noise noise, class Fill, class EachLog>
void pass_blocks(const Mixture<noise>& m, double noise_term, int first, int last, Fill fill,
                 EachLog each_log) {
  double total[kRowBlock];
  const double start = noise == Noise::with ? noise_term : 0.0;
  for (int i0 = first; i0 < last; i0 += kRowBlock) {
    const int b = last - i0 < kRowBlock ? last - i0 : kRowBlock;
    fill(i0, b);
    for (int r = 0; r < b; ++r) total[r] = start;
    for (int k = 0; k < m.g; ++k) {
      const double* t = m.z.col(k) + i0;
      for (int r = 0; r < b; ++r) total[r] += t[r];
    }
    for (int r = 0; r < b; ++r) each_log(i0 + r, std::log(total[r]));
    if constexpr (rows == Rows::normalised) {
      for (int r = 0; r < b; ++r) total[r] = 1.0 / total[r];
      for (int k = 0; k < m.g; ++k) {
        double* t = m.z.col(k) + i0;
        for (int r = 0; r < b; ++r) t[r] = total[r] * t[r];
      }
      if constexpr (noise == Noise::with) {
        double* t = m.z.col(m.g) + i0;
        for (int r = 0; r < b; ++r) t[r] = total[r] * noise_term;
      }
    } else if constexpr (noise == Noise::with) {
      double* t = m.z.col(m.g) + i0;
      for (int r = 0; r < b; ++r) t[r] = noise_term;
    }
  }
}

// The same, adding log s_i to loglik in increasing i.
template <Rows rows, Noise noise, class Fill>
double pass_rows(const Mixture<noise>& m, double noise_term, int first, int last, double loglik,
                 Fill fill) {
  pass_blocks<rows>(m, noise_term, first, last, fill,
                    [&loglik](int, double log_total) { loglik += log_total; });
  return loglik;
}

// The row pass over every row of terms already in z, from the
// log-likelihood start.
template <Rows rows, Noise noise>
double pass_rows(const Mixture<noise>& m, double noise_term, double start) {
  return pass_rows<rows>(m, noise_term, 0, m.rows(), start, [](int, int) {});
}

// The row pass for a kernel that learns only at run time whether z has a
// noise column: *noise_term in column g + 1, or none when noise_term is null.
// Proportions play no part in the pass itself.
template <Rows rows>
double pass_rows(const Matrix<double>& Z, int g, const double* noise_term, double start) {
  if (noise_term) {
    const Mixture<Noise::with> m{Z, g, Proportions::estimated, nullptr, 0.0};
    return pass_rows<rows>(m, *noise_term, start);
  }
  const Mixture<Noise::without> m{Z, g, Proportions::estimated, nullptr, 0.0};
  return pass_rows<rows>(m, 0.0, start);
}

// The summing mode of the row pass: s_i = [noise term] + t(i,1) + ... +
// t(i,G) in that order with t(i,k) = term(k, z(i,k)) formed from what z
// holds (distances, say), and log s_i added to loglik in increasing i.
// Nothing is written: z keeps what it holds. Rows are taken in blocks as in
// pass_blocks, each keeping its own order.
template <Noise noise, class Term>
double sum_rows(const Mixture<noise>& m, double noise_term, double loglik, const Term& term) {
  double total[kRowBlock];
  const double start = noise == Noise::with ? noise_term : 0.0;
  const int n = m.rows();
  for (int i0 = 0; i0 < n; i0 += kRowBlock) {
    const int b = n - i0 < kRowBlock ? n - i0 : kRowBlock;
    for (int r = 0; r < b; ++r) total[r] = start;
    for (int k = 0; k < m.g; ++k) {
      const double* t = m.z.col(k) + i0;
      for (int r = 0; r < b; ++r) total[r] += term(k, t[r]);
    }
    for (int r = 0; r < b; ++r) loglik += std::log(total[r]);
  }
  return loglik;
}

// The same for terms z holds already (an M-step that leaves its rows
// unnormalised).
template <Noise noise>
double sum_rows(const Mixture<noise>& m, double noise_term, double loglik) {
  return sum_rows(m, noise_term, loglik, [](int, double t) { return t; });
}

// The weighted term of a component whose log-density at a row is
// `exponent`: exp(exponent) * factor in plain space; exponent + factor in log
// space, where factor is then the logarithm of the weight.
template <Space space>
inline double weighted_term(double exponent, double factor) {
  if constexpr (space == Space::plain) {
    return std::exp(exponent) * factor;
  } else {
    return exponent + factor;
  }
}

// The shift of a row in log space: its largest log-term, or 0 when that is
// not finite (every term -inf: the total is 0 and log 0 = -inf, as in plain
// space; a +inf term: the total is +inf), so that no -inf - (-inf) or
// inf - inf makes a NaN the plain pass would not make.
inline double log_space_shift(double largest) {
  return std::fabs(largest) <= std::numeric_limits<double>::max() ? largest : 0.0;
}

// The two orders of the log-space row pass.
//   noise_first_scaled: the noise term (given plain, its logarithm taken
//     here) first in each row's largest and total; a largest that is not
//     finite shifts by 0 (log_space_shift); each entry is scaled by the
//     reciprocal of the total; m_i + log s_i is added to the log-likelihood.
//   noise_last_divided: the noise log-term in column G+1 like the others,
//     after them in each row's largest (fmax) and total; each entry is
//     divided by the total. A row whose log-terms are all -inf (or NaN) has
//     no component that can hold it: it becomes zeros and sets the
//     log-likelihood to -inf, whatever the rows before it summed to.
enum class LogOrder { noise_first_scaled, noise_last_divided };

// The row's logarithm l added to the log-likelihood as `order` adds it.
template <LogOrder order>
inline double add_row_log(double loglik, double l) {
  if constexpr (order == LogOrder::noise_last_divided) {
    if (l == -std::numeric_limits<double>::infinity()) return l;
  }
  return loglik + l;
}

// The log-space row pass over rows [first, last) (see the top of this file):
// z(i, 1..G) hold log-terms on entry (fill(i0, b) may write a block's first),
// the probabilities on return; z(i, G+1) := the noise share with noise.
// noise_term (plain, not its log) is read with noise only, and only in the
// noise_first_scaled order (noise_last_divided reads the noise log-terms
// from column G+1). Rows of a block run side by side as in pass_blocks, and
// each row's logarithm m_i + log s_i goes to each_log(i, m_i + log s_i) in
// increasing i (-inf for a row noise_last_divided zeroes).
template <LogOrder order = LogOrder::noise_first_scaled, Noise noise, class Fill, class EachLog>
void pass_blocks_in_log_space(const Mixture<noise>& m, double noise_term, int first, int last,
                              Fill fill, EachLog each_log) {
  constexpr bool with_noise = noise == Noise::with;
  constexpr double minus_infinity = -std::numeric_limits<double>::infinity();
  double shift[kRowBlock];
  double total[kRowBlock];
  if constexpr (order == LogOrder::noise_last_divided) {
    const int terms = m.count();
    for (int i0 = first; i0 < last; i0 += kRowBlock) {
      const int b = last - i0 < kRowBlock ? last - i0 : kRowBlock;
      fill(i0, b);
      for (int r = 0; r < b; ++r) shift[r] = minus_infinity;
      for (int k = 0; k < terms; ++k) {
        const double* t = m.z.col(k) + i0;
        for (int r = 0; r < b; ++r) shift[r] = std::fmax(shift[r], t[r]);
      }
      for (int r = 0; r < b; ++r) total[r] = 0.0;
      for (int k = 0; k < terms; ++k) {
        double* t = m.z.col(k) + i0;
        for (int r = 0; r < b; ++r) {
          t[r] = std::exp(t[r] - shift[r]);
          total[r] += t[r];
        }
      }
      for (int r = 0; r < b; ++r)
        each_log(i0 + r, shift[r] == minus_infinity ? minus_infinity
                                                    : shift[r] + std::log(total[r]));
      for (int k = 0; k < terms; ++k) {
        double* t = m.z.col(k) + i0;
        for (int r = 0; r < b; ++r) t[r] = shift[r] == minus_infinity ? 0.0 : t[r] / total[r];
      }
    }
    return;
  }
  const double log_noise = with_noise ? std::log(noise_term) : 0.0;
  for (int i0 = first; i0 < last; i0 += kRowBlock) {
    const int b = last - i0 < kRowBlock ? last - i0 : kRowBlock;
    fill(i0, b);
    for (int r = 0; r < b; ++r) shift[r] = with_noise ? log_noise : minus_infinity;
    for (int k = 0; k < m.g; ++k) {
      const double* t = m.z.col(k) + i0;
      for (int r = 0; r < b; ++r) shift[r] = t[r] > shift[r] ? t[r] : shift[r];  // NaN skipped
    }
    for (int r = 0; r < b; ++r) shift[r] = log_space_shift(shift[r]);
    for (int r = 0; r < b; ++r) total[r] = with_noise ? std::exp(log_noise - shift[r]) : 0.0;
    for (int k = 0; k < m.g; ++k) {
      double* t = m.z.col(k) + i0;
      for (int r = 0; r < b; ++r) {
        t[r] = std::exp(t[r] - shift[r]);
        total[r] += t[r];
      }
    }
    for (int r = 0; r < b; ++r) each_log(i0 + r, shift[r] + std::log(total[r]));
    for (int r = 0; r < b; ++r) total[r] = 1.0 / total[r];
    for (int k = 0; k < m.g; ++k) {
      double* t = m.z.col(k) + i0;
      for (int r = 0; r < b; ++r) t[r] = total[r] * t[r];
    }
    if constexpr (with_noise) {
      double* t = m.z.col(m.g) + i0;
      for (int r = 0; r < b; ++r) t[r] = total[r] * std::exp(log_noise - shift[r]);
    }
  }
}

// The same, adding each row's logarithm to loglik in increasing i.
template <LogOrder order = LogOrder::noise_first_scaled, Noise noise, class Fill>
double pass_rows_in_log_space(const Mixture<noise>& m, double noise_term, int first, int last,
                              double loglik, Fill fill) {
  pass_blocks_in_log_space<order>(
      m, noise_term, first, last, fill,
      [&loglik](int, double log_total) { loglik = add_row_log<order>(loglik, log_total); });
  return loglik;
}

// The block pass of `space` over rows [first, last): pass_blocks, or its
// log-space counterpart (which always normalises: its terms are logarithms,
// and only the normalised rows are a result). Both hand each row's
// logarithm to each_log in increasing i, so one caller can share either
// among threads.
template <Space space, Rows rows, LogOrder order = LogOrder::noise_first_scaled, Noise noise,
          class Fill, class EachLog>
void pass_blocks_in(const Mixture<noise>& m, double noise_term, int first, int last, Fill fill,
                    EachLog each_log) {
  if constexpr (space == Space::plain) {
    pass_blocks<rows>(m, noise_term, first, last, fill, each_log);
  } else {
    static_assert(rows == Rows::normalised, "the log-space pass normalises its rows");
    pass_blocks_in_log_space<order>(m, noise_term, first, last, fill, each_log);
  }
}

// The row pass of a step whose terms are in z already, in `space`: the
// normalising pass_rows, or its log-space counterpart.
template <Space space, Noise noise>
double normalising_pass(const Mixture<noise>& m, double noise_term, double start) {
  if constexpr (space == Space::plain) {
    return pass_rows<Rows::normalised>(m, noise_term, start);
  } else {
    return pass_rows_in_log_space(m, noise_term, 0, m.rows(), start, [](int, int) {});
  }
}

// The same with a fill that forms each block's terms (see pass_rows).
template <Space space, Noise noise, class Fill>
double normalising_pass(const Mixture<noise>& m, double noise_term, int first, int last,
                        double start, Fill fill) {
  if constexpr (space == Space::plain) {
    return pass_rows<Rows::normalised>(m, noise_term, first, last, start, fill);
  } else {
    return pass_rows_in_log_space(m, noise_term, first, last, start, fill);
  }
}

}  // namespace zor

#endif
