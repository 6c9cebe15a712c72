// EM to the posterior mode under the conjugate prior of prior/kernel.h, one
// routine per covariance model, with and without a uniform noise component:
// posterior-mode M-steps and log-space E-steps until the log posterior
// settles.
#include "prior/kernel.h"
#include "zor.h"

namespace {

using zor::Noise;
using zor::prior::Model;
using zor::prior::Variant;

constexpr Variant kMepei{Model::ei, Noise::without};
constexpr Variant kMepvi{Model::vi, Noise::without};
constexpr Variant kMepeee{Model::eee, Noise::without};
constexpr Variant kMepvvv{Model::vvv, Noise::without};
constexpr Variant kMepeev{Model::eev, Noise::without};
constexpr Variant kMepvev{Model::vev, Noise::without};
constexpr Variant kMepeei{Model::eei, Noise::without};
constexpr Variant kMepvei{Model::vei, Noise::without};
constexpr Variant kMepevi{Model::evi, Noise::without};
constexpr Variant kMepvvi{Model::vvi, Noise::without};
constexpr Variant kMepnei{Model::ei, Noise::with};
constexpr Variant kMepnvi{Model::vi, Noise::with};
constexpr Variant kMepneee{Model::eee, Noise::with};
constexpr Variant kMepnvvv{Model::vvv, Noise::with};
constexpr Variant kMepneev{Model::eev, Noise::with};
constexpr Variant kMepnvev{Model::vev, Noise::with};
constexpr Variant kMepneei{Model::eei, Noise::with};
constexpr Variant kMepnvei{Model::vei, Noise::with};
constexpr Variant kMepnevi{Model::evi, Noise::with};
constexpr Variant kMepnvvi{Model::vvi, Noise::with};

template <const Variant& v>
void em(const double* x, double* z, const int* n, const int* p, int* G, const double* shrink,
        const double* mean, const double* dof, const double* scale, double* tol, int* maxi,
        double* mu, double* Sigma, double* pro, double* hood, double* w, double vinv) {
  if (*maxi < 1) return;
  const bool equal = zor::take_component_count(G) == zor::Proportions::equal;
  zor::prior::Fit f{*n, *p, *G, equal, x, z, mu, Sigma, pro, vinv, 0.0};
  const zor::prior::Hyper h{*shrink, mean, *dof, scale};
  zor::prior::em<v>(f, h, w, tol, maxi, hood);
}

}  // namespace

// mepei_: EM to the posterior mode for ei (one variance for every component and variable).
//   x (n by p) in; z (n by G) in: starting probabilities, out: those of the
//   last E-step (kept on failure); G in-out (|G| stored; G < 0 equal
//   proportions); shrink, mean, dof, scale in: the prior, as mspei_;
//   tol (2) in: EM tolerance on the relative change of the log posterior
//   and the inner passes' (vei, vev), clamped at 0; out tol(1) the last
//   relative change (BIG before a second iteration), tol(2) the largest
//   final pass err (vei, vev); maxi (2) in: iteration and pass limits
//   (maxi(1) < 1: nothing written), out: iterations performed and the most
//   passes in one M-step (vei, vev); mu, Sigma, pro out: the last M-step's;
//   hood (2) out: log-likelihood and log posterior of the last iteration,
//   BIG both when an M-step failed; w: work as mspei_.
//   Differs from meei_: the posterior mode, log-space E-steps, the stop
//   on the log posterior, covariances in full, no bound eps.
void mepei_(const double* x, double* z, const int* n, const int* p, int* G,
             const double* shrink, const double* mean, const double* dof, const double* scale,
             double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
             double* w) noexcept {
  em<kMepei>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w, 0.0);
}

// mepvi_: EM to the posterior mode for vi (a variance per component); as mepei_.
//   Differs from mepei_: the model.
void mepvi_(const double* x, double* z, const int* n, const int* p, int* G,
             const double* shrink, const double* mean, const double* dof, const double* scale,
             double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
             double* w) noexcept {
  em<kMepvi>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w, 0.0);
}

// mepeee_: EM to the posterior mode for eee (one covariance); as mepei_.
//   Differs from mepvvv_: the model.
void mepeee_(const double* x, double* z, const int* n, const int* p, int* G,
             const double* shrink, const double* mean, const double* dof, const double* scale,
             double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
             double* w) noexcept {
  em<kMepeee>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w, 0.0);
}

// mepvvv_: EM to the posterior mode for vvv (a covariance per component); as mepei_.
//   Differs from mepeee_: the model.
void mepvvv_(const double* x, double* z, const int* n, const int* p, int* G,
             const double* shrink, const double* mean, const double* dof, const double* scale,
             double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
             double* w) noexcept {
  em<kMepvvv>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w, 0.0);
}

// mepeev_: EM to the posterior mode for eev (common volume and shape, orientation per component); as mepei_.
//   Differs from mepvev_: the model.
void mepeev_(const double* x, double* z, const int* n, const int* p, int* G,
             const double* shrink, const double* mean, const double* dof, const double* scale,
             double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
             double* w) noexcept {
  em<kMepeev>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w, 0.0);
}

// mepvev_: EM to the posterior mode for vev (common shape; volume, orientation per component; inner passes); as mepei_.
//   Differs from mepeev_: the model.
void mepvev_(const double* x, double* z, const int* n, const int* p, int* G,
             const double* shrink, const double* mean, const double* dof, const double* scale,
             double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
             double* w) noexcept {
  em<kMepvev>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w, 0.0);
}

// mepeei_: EM to the posterior mode for eei (one diagonal covariance); as mepei_.
//   Differs from mepvvi_: the model.
void mepeei_(const double* x, double* z, const int* n, const int* p, int* G,
             const double* shrink, const double* mean, const double* dof, const double* scale,
             double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
             double* w) noexcept {
  em<kMepeei>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w, 0.0);
}

// mepvei_: EM to the posterior mode for vei (common diagonal shape, volume per component; inner passes); as mepei_.
//   Differs from mepevi_: the model.
void mepvei_(const double* x, double* z, const int* n, const int* p, int* G,
             const double* shrink, const double* mean, const double* dof, const double* scale,
             double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
             double* w) noexcept {
  em<kMepvei>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w, 0.0);
}

// mepevi_: EM to the posterior mode for evi (common volume, diagonal shape per component); as mepei_.
//   Differs from mepvei_: the model.
void mepevi_(const double* x, double* z, const int* n, const int* p, int* G,
             const double* shrink, const double* mean, const double* dof, const double* scale,
             double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
             double* w) noexcept {
  em<kMepevi>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w, 0.0);
}

// mepvvi_: EM to the posterior mode for vvi (a diagonal covariance per component); as mepei_.
//   Differs from mepeei_: the model.
void mepvvi_(const double* x, double* z, const int* n, const int* p, int* G,
             const double* shrink, const double* mean, const double* dof, const double* scale,
             double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
             double* w) noexcept {
  em<kMepvvi>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w, 0.0);
}

// mepnei_: mepei_ with a uniform noise component of density Vinv (z, pro
//   with G+1 columns/entries, as mspnei_).
//   Differs from mepei_: the noise column.
void mepnei_(const double* x, double* z, const int* n, const int* p, int* G,
              const double* shrink, const double* mean, const double* dof, const double* scale,
              double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
              double* w, const double* Vinv) noexcept {
  em<kMepnei>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w,
                *Vinv);
}

// mepnvi_: mepvi_ with a uniform noise component of density Vinv (z, pro
//   with G+1 columns/entries, as mspnvi_).
//   Differs from mepvi_: the noise column.
void mepnvi_(const double* x, double* z, const int* n, const int* p, int* G,
              const double* shrink, const double* mean, const double* dof, const double* scale,
              double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
              double* w, const double* Vinv) noexcept {
  em<kMepnvi>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w,
                *Vinv);
}

// mepneee_: mepeee_ with a uniform noise component of density Vinv (z, pro
//   with G+1 columns/entries, as mspneee_).
//   Differs from mepeee_: the noise column.
void mepneee_(const double* x, double* z, const int* n, const int* p, int* G,
              const double* shrink, const double* mean, const double* dof, const double* scale,
              double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
              double* w, const double* Vinv) noexcept {
  em<kMepneee>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w,
                *Vinv);
}

// mepnvvv_: mepvvv_ with a uniform noise component of density Vinv (z, pro
//   with G+1 columns/entries, as mspnvvv_).
//   Differs from mepvvv_: the noise column.
void mepnvvv_(const double* x, double* z, const int* n, const int* p, int* G,
              const double* shrink, const double* mean, const double* dof, const double* scale,
              double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
              double* w, const double* Vinv) noexcept {
  em<kMepnvvv>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w,
                *Vinv);
}

// mepneev_: mepeev_ with a uniform noise component of density Vinv (z, pro
//   with G+1 columns/entries, as mspneev_).
//   Differs from mepeev_: the noise column.
void mepneev_(const double* x, double* z, const int* n, const int* p, int* G,
              const double* shrink, const double* mean, const double* dof, const double* scale,
              double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
              double* w, const double* Vinv) noexcept {
  em<kMepneev>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w,
                *Vinv);
}

// mepnvev_: mepvev_ with a uniform noise component of density Vinv (z, pro
//   with G+1 columns/entries, as mspnvev_).
//   Differs from mepvev_: the noise column.
void mepnvev_(const double* x, double* z, const int* n, const int* p, int* G,
              const double* shrink, const double* mean, const double* dof, const double* scale,
              double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
              double* w, const double* Vinv) noexcept {
  em<kMepnvev>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w,
                *Vinv);
}

// mepneei_: mepeei_ with a uniform noise component of density Vinv (z, pro
//   with G+1 columns/entries, as mspneei_).
//   Differs from mepeei_: the noise column.
void mepneei_(const double* x, double* z, const int* n, const int* p, int* G,
              const double* shrink, const double* mean, const double* dof, const double* scale,
              double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
              double* w, const double* Vinv) noexcept {
  em<kMepneei>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w,
                *Vinv);
}

// mepnvei_: mepvei_ with a uniform noise component of density Vinv (z, pro
//   with G+1 columns/entries, as mspnvei_).
//   Differs from mepvei_: the noise column.
void mepnvei_(const double* x, double* z, const int* n, const int* p, int* G,
              const double* shrink, const double* mean, const double* dof, const double* scale,
              double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
              double* w, const double* Vinv) noexcept {
  em<kMepnvei>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w,
                *Vinv);
}

// mepnevi_: mepevi_ with a uniform noise component of density Vinv (z, pro
//   with G+1 columns/entries, as mspnevi_).
//   Differs from mepevi_: the noise column.
void mepnevi_(const double* x, double* z, const int* n, const int* p, int* G,
              const double* shrink, const double* mean, const double* dof, const double* scale,
              double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
              double* w, const double* Vinv) noexcept {
  em<kMepnevi>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w,
                *Vinv);
}

// mepnvvi_: mepvvi_ with a uniform noise component of density Vinv (z, pro
//   with G+1 columns/entries, as mspnvvi_).
//   Differs from mepvvi_: the noise column.
void mepnvvi_(const double* x, double* z, const int* n, const int* p, int* G,
              const double* shrink, const double* mean, const double* dof, const double* scale,
              double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
              double* w, const double* Vinv) noexcept {
  em<kMepnvvi>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w,
                *Vinv);
}
