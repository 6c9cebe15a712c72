// Control of the EM iteration shared by every EM routine.
//
// Each EM routine keeps its own M-step, degeneracy stop and E-step in its
// body; this header holds only the bookkeeping around them: the iteration
// counter (from 1), the previous log-likelihood (BIG/2 before the first
// E-step), the relative change err = |L_prev - L| / (1 + |L|), the stop on
// convergence (tol >= err) or on the iteration limit (it >= maxi), and what
// is written back to tol and maxi on leaving.
//
// Usage:
//
//   if (!zor::em_runs(*maxi)) return;            // maxi < 1: nothing written
//   *tol = zor::clamped_at_zero(*tol);           // write-back is the caller's
//                                                // (some routines keep the
//                                                // clamped value to themselves)
//   const double big = zor::big_value();
//   zor::EmIteration em(*tol, *maxi, big);
//   for (;;) {
//     ... M-step ...
//     if (degenerate) break;                     // z keeps the previous E-step
//     const double L = ... E-step ...;
//     if (em.converged_or_done(L)) break;        // counter advances otherwise
//   }
//   em.write_back(tol, maxi);                    // tol := err, maxi := it
//
// Before any E-step has completed (a degeneracy stop in the first iteration)
// err() is the tolerance the iteration was constructed with, so write_back
// leaves tol at the value it had when the loop started; a routine that wants
// another value passes it as the fourth constructor argument.
#ifndef ZOR_FRAME_ITERATION_H
#define ZOR_FRAME_ITERATION_H

#include <cmath>

#include "variant.h"

namespace zor {

// An EM call with an iteration limit below 1 returns at once.
inline bool em_runs(int maxi) { return maxi >= 1; }

class EmIteration {
 public:
  EmIteration(double tol, int maxi, double big)
      : EmIteration(tol, maxi, big, tol) {}
  EmIteration(double tol, int maxi, double big, double err_before_any_estep)
      : tol_(tol), maxi_(maxi), previous_(big / 2), err_(err_before_any_estep) {}

  // Takes the log-likelihood of the E-step just completed; true when the loop
  // must end (converged, or the iteration limit reached), otherwise moves on
  // to the next iteration with L as the previous log-likelihood.
  bool converged_or_done(double loglik) {
    err_ = relative_change(previous_, loglik);
    if (tol_ >= err_) return true;       // a NaN err never converges
    if (it_ >= maxi_) return true;
    ++it_;
    previous_ = loglik;
    return false;
  }

  // Number of the iteration under way (or last performed), from 1.
  int iteration() const { return it_; }
  // err of the last completed E-step (see the note above for none).
  double err() const { return err_; }
  // Log-likelihood of the E-step before the current iteration (BIG/2 first).
  double previous_loglik() const { return previous_; }

  // tol := err, maxi := iterations performed.
  void write_back(double* tol, int* maxi) const {
    *tol = err_;
    *maxi = it_;
  }

  static double relative_change(double previous, double current) {
    return std::fabs(previous - current) / (1.0 + std::fabs(current));
  }

 private:
  double tol_;
  int maxi_;
  int it_ = 1;
  double previous_;
  double err_;
};

}  // namespace zor

#endif
