// The call objects of calls.h by covariance model: with_estep(), with_mstep()
// and with_em() make the call object of model m's routine (with or without
// noise) and hand it to a generic function, so a test can run several
// models on one input through one piece of code.
#ifndef ZOR_TESTS_SUPPORT_MODELS_H
#define ZOR_TESTS_SUPPORT_MODELS_H

#include <type_traits>
#include <utility>

#include "support/calls.h"

namespace calls {

// The mixture models of the E-, M- and EM families; xev is the E-step
// shared by eev and vev.
enum class Model { ei, vi, eee, vvv, eev, vev, xev };

inline const char* name(Model m) {
  switch (m) {
    case Model::ei: return "ei";
    case Model::vi: return "vi";
    case Model::eee: return "eee";
    case Model::vvv: return "vvv";
    case Model::eev: return "eev";
    case Model::vev: return "vev";
    case Model::xev: return "xev";
  }
  return "?";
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

template <class F>
auto with_estep(Model m, bool noise, int n, int p, int G, F&& f) {
  switch (m) {
    case Model::ei: return noise ? f(esnei(n, p, G)) : f(esei(n, p, G));
    case Model::vi: return noise ? f(esnvi(n, p, G)) : f(esvi(n, p, G));
    case Model::eee: return noise ? f(esneee(n, p, G)) : f(eseee(n, p, G));
    case Model::vvv: return noise ? f(esnvvv(n, p, G)) : f(esvvv(n, p, G));
    default: return noise ? f(esnxev(n, p, G)) : f(esxev(n, p, G));
  }
}

template <class F>
auto with_mstep(Model m, bool noise, int n, int p, int G, F&& f) {
  switch (m) {
    case Model::ei: return noise ? f(msnei(n, p, G)) : f(msei(n, p, G));
    case Model::vi: return noise ? f(msnvi(n, p, G)) : f(msvi(n, p, G));
    case Model::eee: return noise ? f(msneee(n, p, G)) : f(mseee(n, p, G));
    case Model::vvv: return noise ? f(msnvvv(n, p, G)) : f(msvvv(n, p, G));
    case Model::eev: return noise ? f(msneev(n, p, G)) : f(mseev(n, p, G));
    default: return noise ? f(msnvev(n, p, G)) : f(msvev(n, p, G));
  }
}

template <class F>
auto with_em(Model m, bool noise, int n, int p, int G, F&& f) {
  switch (m) {
    case Model::ei: return noise ? f(menei(n, p, G)) : f(meei(n, p, G));
    case Model::vi: return noise ? f(menvi(n, p, G)) : f(mevi(n, p, G));
    case Model::eee: return noise ? f(meneee(n, p, G)) : f(meeee(n, p, G));
    case Model::vvv: return noise ? f(menvvv(n, p, G)) : f(mevvv(n, p, G));
    case Model::eev: return noise ? f(meneev(n, p, G)) : f(meeev(n, p, G));
    default: return noise ? f(menvev(n, p, G)) : f(mevev(n, p, G));
  }
}

}  // namespace calls

#endif
