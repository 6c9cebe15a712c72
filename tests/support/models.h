// The call objects of calls.h by covariance model: with_estep(), with_mstep()
// and with_em() make the call object of model m's routine (with or without
// noise) and hand it to a generic function, so a test can run several
// models on one input through one piece of code.
//
// Adding a model: its call objects in calls.h, an enumerator before `count`
// and its Routines entry here. Every loop over kAllModels (the cross-family
// tests of tests/consistency, the smallest-sizes test) then runs it; a
// property that does not hold for it is excluded in that test's case table,
// with the reason.
#ifndef ZOR_TESTS_SUPPORT_MODELS_H
#define ZOR_TESTS_SUPPORT_MODELS_H

#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "support/calls.h"

namespace calls {

// The covariance models of the E-, M- and EM families. A model is one
// enumerator here and one Routines entry below; everything that runs "every
// model" (the dispatch, kAllModels, name, form) reads those two.
enum class Model { ei, vi, eee, vvv, eev, vev, eei, vei, evi, vvi, eve, vee, vve, evv, count };
constexpr int kModelCount = static_cast<int>(Model::count);

// How a model's routines pass the covariances: one variance per component
// (sigsq, 1 or G entries), full matrices (Sigma, p by p by 1 or G),
// orientation and shape (the M-step's O; the E-step esxev_ takes full
// matrices), diagonals (sigsq, p by G), or principal axes (volumes scale,
// shapes p by G, orientations O p by p by G, in and out alike).
enum class Form { spherical, full, decomposed, diagonal, axes };

// The call objects of one model: E-step, M-step and EM, without and with
// noise (eev and vev share the E-step esxev_), and what the M-step leaves
// in z: the weighted densities of each row (rows not normalised) or, for ei
// and eev, other terms (distances); the noise term in column G+1 or, for
// vev, that column as it was.
template <Model M> struct Routines;
template <> struct Routines<Model::ei> {
  static constexpr const char* name = "ei";
  static constexpr Form form = Form::spherical;
  static constexpr bool mstep_densities = false, mstep_noise_column = true;
  using estep = esei; using nestep = esnei;
  using mstep = msei; using nmstep = msnei;
  using em = meei; using nem = menei;
};
template <> struct Routines<Model::vi> {
  static constexpr const char* name = "vi";
  static constexpr Form form = Form::spherical;
  static constexpr bool mstep_densities = true, mstep_noise_column = true;
  using estep = esvi; using nestep = esnvi;
  using mstep = msvi; using nmstep = msnvi;
  using em = mevi; using nem = menvi;
};
template <> struct Routines<Model::eee> {
  static constexpr const char* name = "eee";
  static constexpr Form form = Form::full;
  static constexpr bool mstep_densities = true, mstep_noise_column = true;
  using estep = eseee; using nestep = esneee;
  using mstep = mseee; using nmstep = msneee;
  using em = meeee; using nem = meneee;
};
template <> struct Routines<Model::vvv> {
  static constexpr const char* name = "vvv";
  static constexpr Form form = Form::full;
  static constexpr bool mstep_densities = true, mstep_noise_column = true;
  using estep = esvvv; using nestep = esnvvv;
  using mstep = msvvv; using nmstep = msnvvv;
  using em = mevvv; using nem = menvvv;
};
template <> struct Routines<Model::eev> {
  static constexpr const char* name = "eev";
  static constexpr Form form = Form::decomposed;
  static constexpr bool mstep_densities = false, mstep_noise_column = true;
  using estep = esxev; using nestep = esnxev;
  using mstep = mseev; using nmstep = msneev;
  using em = meeev; using nem = meneev;
};
template <> struct Routines<Model::vev> {
  static constexpr const char* name = "vev";
  static constexpr Form form = Form::decomposed;
  static constexpr bool mstep_densities = true, mstep_noise_column = false;
  using estep = esxev; using nestep = esnxev;
  using mstep = msvev; using nmstep = msnvev;
  using em = mevev; using nem = menvev;
};
template <> struct Routines<Model::eei> {
  static constexpr const char* name = "eei";
  static constexpr Form form = Form::diagonal;
  static constexpr bool mstep_densities = true, mstep_noise_column = true;
  using estep = eseei; using nestep = esneei;
  using mstep = mseei; using nmstep = msneei;
  using em = meeei; using nem = meneei;
};
template <> struct Routines<Model::vei> {
  static constexpr const char* name = "vei";
  static constexpr Form form = Form::diagonal;
  static constexpr bool mstep_densities = true, mstep_noise_column = true;
  using estep = esvei; using nestep = esnvei;
  using mstep = msvei; using nmstep = msnvei;
  using em = mevei; using nem = menvei;
};
template <> struct Routines<Model::evi> {
  static constexpr const char* name = "evi";
  static constexpr Form form = Form::diagonal;
  static constexpr bool mstep_densities = true, mstep_noise_column = true;
  using estep = esevi; using nestep = esnevi;
  using mstep = msevi; using nmstep = msnevi;
  using em = meevi; using nem = menevi;
};
template <> struct Routines<Model::vvi> {
  static constexpr const char* name = "vvi";
  static constexpr Form form = Form::diagonal;
  static constexpr bool mstep_densities = true, mstep_noise_column = true;
  using estep = esvvi; using nestep = esnvvi;
  using mstep = msvvi; using nmstep = msnvvi;
  using em = mevvi; using nem = menvvi;
};

template <> struct Routines<Model::eve> {
  static constexpr const char* name = "eve";
  static constexpr Form form = Form::axes;
  static constexpr bool mstep_densities = true, mstep_noise_column = true;
  using estep = eseve; using nestep = esneve;
  using mstep = mseve; using nmstep = msneve;
  using em = meeve; using nem = meneve;
};
template <> struct Routines<Model::vee> {
  static constexpr const char* name = "vee";
  static constexpr Form form = Form::axes;
  static constexpr bool mstep_densities = true, mstep_noise_column = true;
  using estep = esvee; using nestep = esnvee;
  using mstep = msvee; using nmstep = msnvee;
  using em = mevee; using nem = menvee;
};
template <> struct Routines<Model::vve> {
  static constexpr const char* name = "vve";
  static constexpr Form form = Form::axes;
  static constexpr bool mstep_densities = true, mstep_noise_column = true;
  using estep = esvve; using nestep = esnvve;
  using mstep = msvve; using nmstep = msnvve;
  using em = mevve; using nem = menvve;
};
template <> struct Routines<Model::evv> {
  static constexpr const char* name = "evv";
  static constexpr Form form = Form::axes;
  static constexpr bool mstep_densities = true, mstep_noise_column = true;
  using estep = esevv; using nestep = esnevv;
  using mstep = msevv; using nmstep = msnevv;
  using em = meevv; using nem = menevv;
};

// f(Routines<m>{}) for the model m given at run time.
template <class F, std::size_t First, std::size_t... Rest>
decltype(auto) dispatch(Model m, F& f, std::index_sequence<First, Rest...>) {
  constexpr Model here = static_cast<Model>(First);
  if constexpr (sizeof...(Rest) == 0) {
    return f(Routines<here>{});
  } else {
    if (m == here) return f(Routines<here>{});
    return dispatch(m, f, std::index_sequence<Rest...>{});
  }
}
template <class F>
decltype(auto) with_model(Model m, F&& f) {
  return dispatch(m, f, std::make_index_sequence<kModelCount>{});
}

template <std::size_t... I>
constexpr std::array<Model, kModelCount> every_model(std::index_sequence<I...>) {
  return {static_cast<Model>(I)...};
}
constexpr std::array<Model, kModelCount> kAllModels = every_model(std::make_index_sequence<kModelCount>{});

inline const char* name(Model m) {
  return with_model(m, [](auto r) { return decltype(r)::name; });
}
inline Form form(Model m) {
  return with_model(m, [](auto r) { return decltype(r)::form; });
}
inline bool mstep_leaves_densities(Model m) {
  return with_model(m, [](auto r) { return decltype(r)::mstep_densities; });
}
inline bool mstep_writes_noise_column(Model m) {
  return with_model(m, [](auto r) { return decltype(r)::mstep_noise_column; });
}
// The E-step routine's code: xev for eev and vev.
inline const char* estep_name(Model m) {
  return form(m) == Form::decomposed ? "xev" : name(m);
}

// Members some call objects have: which parameters a model returns.
template <class T, template <class> class Member, class = void>
struct detect : std::false_type {};
template <class T, template <class> class Member>
struct detect<T, Member, std::void_t<Member<T>>> : std::true_type {};
template <class T> using sigsq_of = decltype(std::declval<T&>().sigsq);
template <class T> using Sigma_of = decltype(std::declval<T&>().Sigma);
template <class T> using O_of = decltype(std::declval<T&>().O);
template <class T> using scale_of = decltype(std::declval<T&>().scale);
template <class T> using shape_of = decltype(std::declval<T&>().shape);
template <class T> using pro_of = decltype(std::declval<T&>().pro);
template <class T> using mu_of = decltype(std::declval<T&>().mu);
template <class T> constexpr bool has_sigsq = detect<std::decay_t<T>, sigsq_of>::value;
template <class T> constexpr bool has_Sigma = detect<std::decay_t<T>, Sigma_of>::value;
template <class T> constexpr bool has_O = detect<std::decay_t<T>, O_of>::value;
template <class T> constexpr bool has_scale = detect<std::decay_t<T>, scale_of>::value;
template <class T> constexpr bool has_shape = detect<std::decay_t<T>, shape_of>::value;
template <class T> constexpr bool has_pro = detect<std::decay_t<T>, pro_of>::value;
template <class T> constexpr bool has_mu = detect<std::decay_t<T>, mu_of>::value;
template <class T> using eps_of = std::decay_t<decltype(std::declval<T&>().eps)>;
template <class T> constexpr bool has_eps = detect<std::decay_t<T>, eps_of>::value;
// eps as two bounds (eev, vev, xev) rather than one value.
template <class T>
constexpr bool two_bounds() {
  if constexpr (has_eps<T>)
    return std::is_same_v<eps_of<std::decay_t<T>>, Reals>;
  else
    return false;
}

// f(call object) for model m's E-step, M-step or EM routine (with or
// without noise) on n observations, p variables and G components.
template <class F>
decltype(auto) with_estep(Model m, bool noise, int n, int p, int G, F&& f) {
  return with_model(m, [&](auto r) {
    using R = decltype(r);
    return noise ? f(typename R::nestep(n, p, G)) : f(typename R::estep(n, p, G));
  });
}
template <class F>
decltype(auto) with_mstep(Model m, bool noise, int n, int p, int G, F&& f) {
  return with_model(m, [&](auto r) {
    using R = decltype(r);
    return noise ? f(typename R::nmstep(n, p, G)) : f(typename R::mstep(n, p, G));
  });
}
template <class F>
decltype(auto) with_em(Model m, bool noise, int n, int p, int G, F&& f) {
  return with_model(m, [&](auto r) {
    using R = decltype(r);
    return noise ? f(typename R::nem(n, p, G)) : f(typename R::em(n, p, G));
  });
}

}  // namespace calls

#endif
