// M-steps to the posterior mode under the conjugate prior of prior/kernel.h,
// one per covariance model, with and without a uniform noise component, each
// followed by the log-space E-step at the updated parameters. Every model takes
// the same arguments: the covariances are returned in full (p by p by G),
// whatever the model's structure.
#include "prior/kernel.h"
#include "zor.h"

namespace {

using zor::Noise;
using zor::prior::Model;
using zor::prior::Variant;

constexpr Variant kMspei{Model::ei, Noise::without};
constexpr Variant kMspvi{Model::vi, Noise::without};
constexpr Variant kMspeee{Model::eee, Noise::without};
constexpr Variant kMspvvv{Model::vvv, Noise::without};
constexpr Variant kMspeev{Model::eev, Noise::without};
constexpr Variant kMspvev{Model::vev, Noise::without};
constexpr Variant kMspeei{Model::eei, Noise::without};
constexpr Variant kMspvei{Model::vei, Noise::without};
constexpr Variant kMspevi{Model::evi, Noise::without};
constexpr Variant kMspvvi{Model::vvi, Noise::without};
constexpr Variant kMspnei{Model::ei, Noise::with};
constexpr Variant kMspnvi{Model::vi, Noise::with};
constexpr Variant kMspneee{Model::eee, Noise::with};
constexpr Variant kMspnvvv{Model::vvv, Noise::with};
constexpr Variant kMspneev{Model::eev, Noise::with};
constexpr Variant kMspnvev{Model::vev, Noise::with};
constexpr Variant kMspneei{Model::eei, Noise::with};
constexpr Variant kMspnvei{Model::vei, Noise::with};
constexpr Variant kMspnevi{Model::evi, Noise::with};
constexpr Variant kMspnvvi{Model::vvi, Noise::with};

template <const Variant& v>
void mstep(const double* x, double* z, const int* n, const int* p, int* G, const double* shrink,
           const double* mean, const double* dof, const double* scale, double* tol, int* maxi,
           double* mu, double* Sigma, double* pro, double* hood, double* w, double vinv) {
  const bool equal = zor::take_component_count(G) == zor::Proportions::equal;
  zor::prior::Fit f{*n, *p, *G, equal, x, z, mu, Sigma, pro, vinv, 0.0};
  const zor::prior::Hyper h{*shrink, mean, *dof, scale};
  zor::prior::Inner inner{zor::clamped_at_zero(*tol), *maxi, 0.0, 0};
  zor::prior::mstep<v>(f, h, w, &inner, hood);
  if (zor::prior::has_inner_passes(v.model)) *tol = inner.err, *maxi = inner.passes;
}

}  // namespace

// mspei_: posterior-mode M-step for ei (one variance for every component and variable).
//   x (n by p) in; z (n by G) in: the weights, out: the conditional
//   probabilities of the log-space E-step at the updated parameters (unchanged
//   on failure); G in-out (|G| stored; G < 0 equal proportions); shrink
//   (kappa > 0), mean (p), dof (nu), scale (Lambda, p by p, positive
//   definite) in: the prior; tol, maxi in: the inner passes' tolerance and
//   limit (vei, vev; read by no other model), out: their err and count;
//   mu (p by G), Sigma (p by p by G, the covariances in full), pro (G) out;
//   hood (2) out: log-likelihood and log posterior at the updated parameters, BIG
//   both when a covariance has no Cholesky factor; w: work of length
//   n p + p (p + G + 4) + 3 G.
//   Differs from msei_: the posterior mode in place of the likelihood's,
//   covariances in full, probabilities in z, no bound eps.
void mspei_(const double* x, double* z, const int* n, const int* p, int* G,
             const double* shrink, const double* mean, const double* dof, const double* scale,
             double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
             double* w) noexcept {
  mstep<kMspei>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w, 0.0);
}

// mspvi_: posterior-mode M-step for vi (a variance per component); as mspei_.
//   Differs from mspei_: the model.
void mspvi_(const double* x, double* z, const int* n, const int* p, int* G,
             const double* shrink, const double* mean, const double* dof, const double* scale,
             double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
             double* w) noexcept {
  mstep<kMspvi>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w, 0.0);
}

// mspeee_: posterior-mode M-step for eee (one covariance); as mspei_.
//   Differs from mspvvv_: the model.
void mspeee_(const double* x, double* z, const int* n, const int* p, int* G,
             const double* shrink, const double* mean, const double* dof, const double* scale,
             double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
             double* w) noexcept {
  mstep<kMspeee>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w, 0.0);
}

// mspvvv_: posterior-mode M-step for vvv (a covariance per component); as mspei_.
//   Differs from mspeee_: the model.
void mspvvv_(const double* x, double* z, const int* n, const int* p, int* G,
             const double* shrink, const double* mean, const double* dof, const double* scale,
             double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
             double* w) noexcept {
  mstep<kMspvvv>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w, 0.0);
}

// mspeev_: posterior-mode M-step for eev (common volume and shape, orientation per component); as mspei_.
//   Differs from mspvev_: the model.
void mspeev_(const double* x, double* z, const int* n, const int* p, int* G,
             const double* shrink, const double* mean, const double* dof, const double* scale,
             double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
             double* w) noexcept {
  mstep<kMspeev>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w, 0.0);
}

// mspvev_: posterior-mode M-step for vev (common shape; volume, orientation per component; inner passes); as mspei_.
//   Differs from mspeev_: the model.
void mspvev_(const double* x, double* z, const int* n, const int* p, int* G,
             const double* shrink, const double* mean, const double* dof, const double* scale,
             double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
             double* w) noexcept {
  mstep<kMspvev>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w, 0.0);
}

// mspeei_: posterior-mode M-step for eei (one diagonal covariance); as mspei_.
//   Differs from mspvvi_: the model.
void mspeei_(const double* x, double* z, const int* n, const int* p, int* G,
             const double* shrink, const double* mean, const double* dof, const double* scale,
             double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
             double* w) noexcept {
  mstep<kMspeei>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w, 0.0);
}

// mspvei_: posterior-mode M-step for vei (common diagonal shape, volume per component; inner passes); as mspei_.
//   Differs from mspevi_: the model.
void mspvei_(const double* x, double* z, const int* n, const int* p, int* G,
             const double* shrink, const double* mean, const double* dof, const double* scale,
             double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
             double* w) noexcept {
  mstep<kMspvei>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w, 0.0);
}

// mspevi_: posterior-mode M-step for evi (common volume, diagonal shape per component); as mspei_.
//   Differs from mspvei_: the model.
void mspevi_(const double* x, double* z, const int* n, const int* p, int* G,
             const double* shrink, const double* mean, const double* dof, const double* scale,
             double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
             double* w) noexcept {
  mstep<kMspevi>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w, 0.0);
}

// mspvvi_: posterior-mode M-step for vvi (a diagonal covariance per component); as mspei_.
//   Differs from mspeei_: the model.
void mspvvi_(const double* x, double* z, const int* n, const int* p, int* G,
             const double* shrink, const double* mean, const double* dof, const double* scale,
             double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
             double* w) noexcept {
  mstep<kMspvvi>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w, 0.0);
}

// mspnei_: mspei_ with a uniform noise component of density Vinv: z and pro
//   have G+1 columns/entries, pro(G+1) the mean of column G+1 of z.
//   Differs from mspei_: the noise column.
void mspnei_(const double* x, double* z, const int* n, const int* p, int* G,
              const double* shrink, const double* mean, const double* dof, const double* scale,
              double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
              double* w, const double* Vinv) noexcept {
  mstep<kMspnei>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w,
                   *Vinv);
}

// mspnvi_: mspvi_ with a uniform noise component of density Vinv: z and pro
//   have G+1 columns/entries, pro(G+1) the mean of column G+1 of z.
//   Differs from mspvi_: the noise column.
void mspnvi_(const double* x, double* z, const int* n, const int* p, int* G,
              const double* shrink, const double* mean, const double* dof, const double* scale,
              double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
              double* w, const double* Vinv) noexcept {
  mstep<kMspnvi>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w,
                   *Vinv);
}

// mspneee_: mspeee_ with a uniform noise component of density Vinv: z and pro
//   have G+1 columns/entries, pro(G+1) the mean of column G+1 of z.
//   Differs from mspeee_: the noise column.
void mspneee_(const double* x, double* z, const int* n, const int* p, int* G,
              const double* shrink, const double* mean, const double* dof, const double* scale,
              double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
              double* w, const double* Vinv) noexcept {
  mstep<kMspneee>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w,
                   *Vinv);
}

// mspnvvv_: mspvvv_ with a uniform noise component of density Vinv: z and pro
//   have G+1 columns/entries, pro(G+1) the mean of column G+1 of z.
//   Differs from mspvvv_: the noise column.
void mspnvvv_(const double* x, double* z, const int* n, const int* p, int* G,
              const double* shrink, const double* mean, const double* dof, const double* scale,
              double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
              double* w, const double* Vinv) noexcept {
  mstep<kMspnvvv>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w,
                   *Vinv);
}

// mspneev_: mspeev_ with a uniform noise component of density Vinv: z and pro
//   have G+1 columns/entries, pro(G+1) the mean of column G+1 of z.
//   Differs from mspeev_: the noise column.
void mspneev_(const double* x, double* z, const int* n, const int* p, int* G,
              const double* shrink, const double* mean, const double* dof, const double* scale,
              double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
              double* w, const double* Vinv) noexcept {
  mstep<kMspneev>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w,
                   *Vinv);
}

// mspnvev_: mspvev_ with a uniform noise component of density Vinv: z and pro
//   have G+1 columns/entries, pro(G+1) the mean of column G+1 of z.
//   Differs from mspvev_: the noise column.
void mspnvev_(const double* x, double* z, const int* n, const int* p, int* G,
              const double* shrink, const double* mean, const double* dof, const double* scale,
              double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
              double* w, const double* Vinv) noexcept {
  mstep<kMspnvev>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w,
                   *Vinv);
}

// mspneei_: mspeei_ with a uniform noise component of density Vinv: z and pro
//   have G+1 columns/entries, pro(G+1) the mean of column G+1 of z.
//   Differs from mspeei_: the noise column.
void mspneei_(const double* x, double* z, const int* n, const int* p, int* G,
              const double* shrink, const double* mean, const double* dof, const double* scale,
              double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
              double* w, const double* Vinv) noexcept {
  mstep<kMspneei>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w,
                   *Vinv);
}

// mspnvei_: mspvei_ with a uniform noise component of density Vinv: z and pro
//   have G+1 columns/entries, pro(G+1) the mean of column G+1 of z.
//   Differs from mspvei_: the noise column.
void mspnvei_(const double* x, double* z, const int* n, const int* p, int* G,
              const double* shrink, const double* mean, const double* dof, const double* scale,
              double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
              double* w, const double* Vinv) noexcept {
  mstep<kMspnvei>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w,
                   *Vinv);
}

// mspnevi_: mspevi_ with a uniform noise component of density Vinv: z and pro
//   have G+1 columns/entries, pro(G+1) the mean of column G+1 of z.
//   Differs from mspevi_: the noise column.
void mspnevi_(const double* x, double* z, const int* n, const int* p, int* G,
              const double* shrink, const double* mean, const double* dof, const double* scale,
              double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
              double* w, const double* Vinv) noexcept {
  mstep<kMspnevi>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w,
                   *Vinv);
}

// mspnvvi_: mspvvi_ with a uniform noise component of density Vinv: z and pro
//   have G+1 columns/entries, pro(G+1) the mean of column G+1 of z.
//   Differs from mspvvi_: the noise column.
void mspnvvi_(const double* x, double* z, const int* n, const int* p, int* G,
              const double* shrink, const double* mean, const double* dof, const double* scale,
              double* tol, int* maxi, double* mu, double* Sigma, double* pro, double* hood,
              double* w, const double* Vinv) noexcept {
  mstep<kMspnvvi>(x, z, n, p, G, shrink, mean, dof, scale, tol, maxi, mu, Sigma, pro, hood, w,
                   *Vinv);
}
