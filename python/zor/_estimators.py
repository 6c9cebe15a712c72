"""The estimators: GaussianMixture (one covariance model, one number of
components) and ModelBasedClustering (every model and number of
components, chosen by BIC or ICL). Both fit through _cluster.cluster, the
steps of the R package's zor(); the chosen fit of ModelBasedClustering is
its best_estimator_, a fitted GaussianMixture.

Components are numbered 0..G-1; the noise component, where there is one, is
the last column of predict_proba and the label -1 of predict.
"""
import numbers
import warnings

import numpy as np
from scipy.linalg import cholesky, solve_triangular
from sklearn.base import BaseEstimator, ClusterMixin, DensityMixin
from sklearn.utils import check_random_state
from sklearn.utils.validation import check_is_fitted

from . import _cluster, _routines
from ._conditions import NoFitError, warn
from ._models import EM_MODELS, HC_MODELS, MODELS, PRIOR_MODELS

_LOG_2PI = float(np.log(2 * np.pi))


# ----------------------------------------------------------------- checks

def _check_model(model, name="model"):
    if not isinstance(model, str) or model not in EM_MODELS:
        if isinstance(model, str) and model in HC_MODELS:
            raise ValueError(f"'{name}' is {model!r}: an agglomeration-only model, which gives "
                             f"starting partitions (as 'hc_model') but is not fitted by EM; "
                             f"the models are {', '.join(EM_MODELS)}")
        raise ValueError(f"'{name}' must be one of {', '.join(EM_MODELS)}, not {model!r}")
    return model


def _check_int(value, name, low, high=None):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral) or \
            value < low or (high is not None and value > high):
        rng = f"from {low}" + (f" to {high}" if high is not None else "")
        raise ValueError(f"'{name}' must be a whole number {rng}, not {value!r}")
    return int(value)


def _check_float(value, name, low=0.0, strict=False, high=None):
    ok = isinstance(value, numbers.Real) and not isinstance(value, (bool, np.bool_)) and \
        np.isfinite(value) and (value > low if strict else value >= low) and \
        (high is None or value < high)
    if not ok:
        raise ValueError(f"'{name}' must be a finite number {'above' if strict else 'from'} "
                         f"{low}{'' if high is None else f' below {high}'}, not {value!r}")
    return float(value)


def _check_flag(value, name):
    if not isinstance(value, (bool, np.bool_)):
        raise ValueError(f"'{name}' must be True or False, not {value!r}")
    return bool(value)


def _check_noise(noise):
    if noise is None or noise is False or noise is True:
        return noise
    if isinstance(noise, numbers.Real) and not isinstance(noise, np.bool_) and \
            np.isfinite(noise) and noise > 0:
        return float(noise)
    raise ValueError("'noise' must be None, False, True or the noise density as a positive "
                     f"number, not {noise!r}")


def _check_hc_subset(value, n):
    """None, a number of rows from 2 to 65535, or the rows themselves
    (distinct indices into X, at least 2)."""
    if value is None or isinstance(value, numbers.Integral):
        return None if value is None else _check_int(value, "hc_subset", 2, 65535)
    rows = np.asarray(value)
    if rows.ndim != 1 or rows.dtype.kind not in "iu" or not 2 <= rows.size <= 65535 or \
            np.any(rows < 0) or np.any(rows >= n) or np.unique(rows).size != rows.size:
        raise ValueError("'hc_subset' must be None, a whole number of rows from 2 to 65535 or "
                         f"2 to 65535 distinct row indices from 0 to {n - 1}")
    return rows.astype(np.int64)


def _check_prior(prior, p):
    if prior is None or prior is False:
        return None
    if prior is True:
        return _routines.PriorControl().validated()
    if not isinstance(prior, _routines.PriorControl):
        raise ValueError("'prior' must be None, False, True or a zor.PriorControl, not "
                         f"{prior!r}")
    prior = prior.validated()
    if prior.mean is not None and prior.mean.size != p:
        raise ValueError(f"'prior': 'mean' must have {p} entries, one per variable")
    if prior.scale is not None and prior.scale.shape[0] != p:
        raise ValueError(f"'prior': 'scale' must be {p} by {p}")
    if prior.dof is not None and not prior.dof > p - 1:
        raise ValueError(f"'prior': 'dof' must exceed p - 1 = {p - 1}")
    return prior


def _check_prior_models(models, prior):
    if prior is None:
        return
    for m in models:
        if not MODELS[m].prior:
            raise ValueError(f'model "{m}" has no posterior-mode fit: \'prior\' is for the '
                             f"models {', '.join(PRIOR_MODELS)}")


def _check_threads(threads):
    if threads is None:
        return None
    return min(_check_int(threads, "threads", 1), 64)


def _check_settings(est, n, p):
    hc_model = est.hc_model
    if hc_model is not None and hc_model not in HC_MODELS:
        raise ValueError(f"'hc_model' must be None or one of {', '.join(HC_MODELS)}, "
                         f"not {hc_model!r}")
    hc_subset = _check_hc_subset(est.hc_subset, n)
    return dict(refine_start=_check_flag(est.refine_start, "refine_start"),
                kmeans_start=_check_flag(est.kmeans_start, "kmeans_start"),
                prior=_check_prior(est.prior, p), threads=_check_threads(est.threads),
                noise=_check_noise(est.noise), hc_model=hc_model, hc_subset=hc_subset,
                noise_fraction=_check_float(est.noise_fraction, "noise_fraction", 0.0,
                                            high=1.0),
                equal_pro=_check_flag(est.equal_proportions, "equal_proportions"),
                tol=_check_float(est.tol, "tol"),
                max_iter=_check_int(est.max_iter, "max_iter", 1),
                log_space=_check_log_space(est.log_space))


def _check_log_space(value):
    if value is None or isinstance(value, (bool, np.bool_)):
        return None if value is None else bool(value)
    raise ValueError(f"'log_space' must be True, False or None, not {value!r}")


# ----------------------------------------------------------------- parameters

def _covariances(model, par, G, p):
    """The G covariance matrices (G x p x p) of a fit, whatever the model."""
    out = np.empty((G, p, p))
    for k in range(G):
        family = MODELS[model].family
        if family == "spherical":
            out[k] = np.eye(p) * np.resize(par["sigmasq"], G)[k]
        elif family == "diagonal":
            sq = np.asarray(par["sigmasq"]).reshape(p, -1)
            out[k] = np.diag(sq[:, min(k, sq.shape[1] - 1)])
        elif np.ndim(par["sigma"]) == 2:  # one matrix for all components
            out[k] = par["sigma"]
        else:
            out[k] = par["sigma"][:, :, k]
    return out


class _FittedMixture:
    """Log-densities from fitted parameters, evaluated (as the R package's
    predict() does) on new data divided by the scale the fit ran on, each
    row's largest term subtracted before exponentiating, so that a row far
    from every component keeps a finite log-density."""

    @staticmethod
    def log_terms(est, X):
        s = np.asarray(est.data_scale_, dtype=float)
        if s.ndim == 0:
            xs, shift, scale = X / float(s), -X.shape[1] * np.log(float(s)), np.full(X.shape[1], float(s))
        else:
            xs, shift, scale = X / s, -float(np.sum(np.log(s))), s
        G = len(est.weights_)
        terms = np.empty((X.shape[0], G + est.noise_))
        for k in range(G):
            mean = est.means_[k] / scale
            S = est.covariances_[k] / np.outer(scale, scale)
            Rf = cholesky(S, lower=False)
            d = solve_triangular(Rf, (xs - mean).T, trans="T", lower=False)
            with np.errstate(over="ignore"):
                terms[:, k] = (np.log(est.weights_[k])
                               - 0.5 * (np.sum(d * d, axis=0) + X.shape[1] * _LOG_2PI)
                               - np.sum(np.log(np.diag(Rf))))
        if est.noise_:
            vinv_scaled = est.noise_density_ * np.exp(-shift)
            terms[:, -1] = np.log(est.noise_weight_) + np.log(vinv_scaled)
        return terms, shift

    @staticmethod
    def posterior(est, X):
        terms, shift = _FittedMixture.log_terms(est, X)
        top = terms.max(axis=1, keepdims=True)
        scaled = np.exp(terms - top)
        total = scaled.sum(axis=1, keepdims=True)
        return scaled / total, (top + np.log(total)).ravel() + shift


def _set_fit(est, result):
    """Fitted attributes of a GaussianMixture from the chosen fit of a
    clustering result."""
    fit = result["fit"]
    p = result["p"]
    G = fit["G"]
    par = fit["parameters"]
    est.model_ = result["model"]
    est.parameters_ = par
    pro = np.asarray(par["pro"], dtype=float)
    est.weights_ = pro[:G].copy()
    est.noise_ = bool(fit["noise"])
    est.noise_weight_ = float(pro[G]) if est.noise_ else 0.0
    est.noise_density_ = fit["vinv"] if est.noise_ else None
    est.means_ = np.asarray(par["mu"]).T.copy()
    est.covariances_ = _covariances(result["model"], par, G, p)
    est.data_scale_ = fit["data_scale"]
    est.log_likelihood_ = float(fit["loglik"])
    est.converged_ = bool(fit["converged"])
    est.n_iter_ = int(fit["iterations"])
    est.status_ = str(fit["status"])
    est.responsibilities_ = fit["z"]
    est.start_ = result["start_method"]
    est.log_space_ = bool(fit["log_space"])
    est.prior_ = fit.get("prior")
    est.n_features_in_ = p
    est.n_parameters_ = _cluster.mixture_parameters(result["model"], G, p, est.noise_,
                                                    result["equal_pro"])
    return est


class _MixtureMethods:
    """predict, predict_proba, score_samples, score, bic, aic, sample on a
    fitted mixture (self or its best_estimator_)."""

    def _fitted(self):
        check_is_fitted(self, "means_")
        return self

    def _check_X(self, X):
        return self._validate_data(X, reset=False, dtype=np.float64)

    def predict_proba(self, X):
        """Conditional probabilities (n x G, one more column for noise)."""
        est = self._fitted()
        return _FittedMixture.posterior(est, self._check_X(X))[0]

    def predict(self, X):
        """The most probable component of each row; -1 for noise."""
        z = self.predict_proba(X)
        labels = np.argmax(z, axis=1)
        if self._fitted().noise_:
            labels[labels == z.shape[1] - 1] = -1
        return labels

    def score_samples(self, X):
        """Log of the mixture density at each row."""
        est = self._fitted()
        return _FittedMixture.posterior(est, self._check_X(X))[1]

    def score(self, X, y=None):
        """Mean log-density per row (scikit-learn's convention)."""
        return float(np.mean(self.score_samples(X)))

    def bic(self, X):
        """-2 log L + k log n on X (smaller is better, as in scikit-learn)."""
        X = self._check_X(X)
        return -2 * self.score(X) * X.shape[0] + self._fitted().n_parameters_ * np.log(X.shape[0])

    def aic(self, X):
        """-2 log L + 2 k on X (smaller is better)."""
        X = self._check_X(X)
        return -2 * self.score(X) * X.shape[0] + 2 * self._fitted().n_parameters_

    def sample(self, n_samples=1):
        """Draws n_samples rows; returns (X, labels). Noise rows (label -1)
        are uniform on the box along the training data's principal axes
        whose volume is the reciprocal of the noise density."""
        est = self._fitted()
        n_samples = _check_int(n_samples, "n_samples", 1)
        rng = check_random_state(getattr(self, "random_state", None))
        pro = np.r_[est.weights_, est.noise_weight_] if est.noise_ else est.weights_
        counts = rng.multinomial(n_samples, pro / pro.sum())
        X, y = [], []
        for k in range(len(est.weights_)):
            if counts[k]:
                X.append(rng.multivariate_normal(est.means_[k], est.covariances_[k], counts[k]))
                y.append(np.full(counts[k], k))
        if est.noise_ and counts[-1]:
            axes, low, high = est.noise_box_
            u = rng.uniform(low, high, size=(counts[-1], len(low)))
            X.append(u @ axes.T)
            y.append(np.full(counts[-1], -1))
        return np.vstack(X), np.concatenate(y)


def _noise_box(X, vinv):
    """The box the noise component is uniform on, as the R package's
    simulate() builds it: the principal axes of the data region, along each
    the range of the data's projections, scaled about its centre to the
    volume 1 / vinv. Returns (axes, low, high)."""
    vol = _routines.volume(np.asfortranarray(X), warn=False)
    axes = vol["axes"]
    proj = X @ axes
    lo, hi = proj.min(axis=0), proj.max(axis=0)
    with np.errstate(divide="ignore", over="ignore"):
        stretch = (1.0 / (vinv * np.prod(hi - lo))) ** (1.0 / X.shape[1])
    if not np.isfinite(stretch):
        stretch = 1.0
    centre, half = (lo + hi) / 2, stretch * (hi - lo) / 2
    return axes, centre - half, centre + half


def _raise_no_fit(result):
    reasons = [r for r in result["reason"].ravel(order="F") if r]
    raise NoFitError("no model could be fitted: " + (reasons[0] if reasons else "unknown"))


class GaussianMixture(_MixtureMethods, DensityMixin, BaseEstimator):
    """A Gaussian mixture of one covariance model with n_components
    components, fitted by EM from the agglomeration's partition (of a random
    subset of hc_subset rows on larger data) or from given starting
    responsibilities or labels (init), as the R package's zor() fits one
    (model, G) cell.

    Parameters
    ----------
    model : one of "ei", "vi", "eee", "vvv", "eev", "vev", "eei", "vei",
        "evi", "vvi", "eve", "vee", "vve", "evv" (scikit-learn's spherical
        is "vi", full "vvv", tied "eee", diag "vvi"). The last four split
        each covariance lambda_k D_k A_k D_k^T into a volume, a shape and an
        orientation, some shared by every component; their fits also give
        parameters_["scale"] (volumes), ["shape"] (p x G) and
        ["orientation"] (p x p x G, the axes as columns). They have no
        posterior-mode fit (no 'prior').
    n_components : number of Gaussian components.
    noise : None/False (no noise component), True (a uniform component whose
        density is the reciprocal of the volume of the data region) or the
        density as a positive number.
    equal_proportions : equal mixing proportions (with noise all G + 1).
    tol, max_iter : EM stops at a relative change of the log-likelihood
        below tol, or after max_iter iterations (ConvergenceWarning).
    init : "agglomeration", an n x G matrix of responsibilities or n labels.
    hc_model : the agglomeration's model (None: vvv, ei on small data).
    hc_subset : rows agglomerated on larger data: a number (that many rows
        drawn at random when there are more; None: all rows) or the rows
        themselves (indices into X, e.g. the rows another run drew).
    noise_fraction : share of the rows the noise component starts with.
    log_space : True (the default, as in the R package): the E-steps keep
        each term as its logarithm, so that rows far from every component
        neither underflow nor break the fit; False: plain sums of
        exponentials; None: plain, repeated in log space where the plain fit
        breaks down.
    refine_start : on a subset start, EM on the subset's rows from its
        partition before the one E-step that extends it to all rows (False:
        one M-step of the partition).
    kmeans_start : a second start from k-means of the same rows (k-means++
        centres drawn with random_state); the fit with the higher
        log-likelihood is kept, the agglomeration's on a tie.
    prior : None, True (PriorControl()) or a PriorControl: EM to the
        posterior mode under a conjugate prior (log-space E-steps).
    threads : threads inside each fit (None: the cores this process may
        use; the results are the same bits for every count).
    random_state : draws the subset, the k-means++ centres and the rows of
        sample().
    """

    def __init__(self, model="vvv", n_components=3, noise=None, equal_proportions=False,
                 tol=1e-5, max_iter=1000, init="agglomeration", hc_model=None, hc_subset=2000,
                 noise_fraction=0.1, log_space=True, refine_start=True, kmeans_start=False,
                 prior=None, threads=None, random_state=None):
        self.model = model
        self.n_components = n_components
        self.noise = noise
        self.equal_proportions = equal_proportions
        self.tol = tol
        self.max_iter = max_iter
        self.init = init
        self.hc_model = hc_model
        self.hc_subset = hc_subset
        self.noise_fraction = noise_fraction
        self.log_space = log_space
        self.refine_start = refine_start
        self.kmeans_start = kmeans_start
        self.prior = prior
        self.threads = threads
        self.random_state = random_state

    def fit(self, X, y=None):
        X = self._validate_data(X, dtype=np.float64, ensure_min_samples=2, order="F")
        n = X.shape[0]
        model = _check_model(self.model)
        G = _check_int(self.n_components, "n_components", 1, n)
        settings = _check_settings(self, n, X.shape[1])
        _check_prior_models([model], settings["prior"])
        start = None
        if not (isinstance(self.init, str) and self.init == "agglomeration"):
            if isinstance(self.init, str):
                raise ValueError("'init' must be \"agglomeration\", an n x n_components matrix "
                                 f"of responsibilities or n labels, not {self.init!r}")
            start = self.init
            seed = _cluster.user_seed(start, n, "init")
            if seed["G"] != G:
                raise ValueError(f"'init' gives {seed['G']} components, but 'n_components' "
                                 f"is {G}")
        with warnings.catch_warnings(record=True) as later:
            warnings.simplefilter("always")
            result = _cluster.cluster(X, [G], [model], start=start,
                                      rng=check_random_state(self.random_state), **settings)
        # the fit's own conditions (an early stop, a degenerate result),
        # which the clustering steps record rather than raise, then what
        # the clustering steps said of the result
        for _, _, cause, _, message in result["conditions"]:
            warn(cause, message, stacklevel=2)
        for w in later:
            warnings.warn(w.message, w.category, stacklevel=2)
        if result["fit"] is None:
            _raise_no_fit(result)
        if result["reason"][0, 0]:
            self.reason_ = result["reason"][0, 0]
        _set_fit(self, result)
        self.noise_box_ = _noise_box(X, self.noise_density_) if self.noise_ else None
        self.icl_ = float(result["icl"][0, 0])
        return self

    def _more_tags(self):
        return {"non_deterministic": False}


class ModelBasedClustering(_MixtureMethods, ClusterMixin, BaseEstimator):
    """Every covariance model in `models` with every number of components in
    n_components, each fitted by EM from the agglomeration's partitions,
    scored by BIC = 2 log L - k log n and ICL = BIC + 2 sum log max z
    (larger is better, as in the R package's tables), and the best chosen by
    `criterion`, ties going to the model with the fewest free parameters.
    The fits run through joblib (n_jobs; joblib.parallel_backend("dask")
    runs them on a Dask cluster) with results identical to n_jobs=1; the
    threads (None: the cores this process may use) are shared among the
    workers. `models` None fits every model (with a prior: every model that
    has a posterior mode), in the R package's order. The other parameters
    are GaussianMixture's.

    Attributes: bic_, icl_, loglik_ (len(n_components) x len(models), NaN
    where no fit), reason_, cause_ (why a cell has no fit, or its warning
    class), models_, n_components_range_, model_, n_components_,
    best_estimator_ (the chosen fit as a fitted GaussianMixture), labels_
    (the training rows' components, -1 for noise).
    """

    def __init__(self, models=None, n_components=tuple(range(1, 10)), criterion="bic",
                 noise=None, equal_proportions=False, tol=1e-5, max_iter=1000, init=None,
                 hc_model=None, hc_subset=2000, noise_fraction=0.1, log_space=True,
                 refine_start=True, kmeans_start=False, prior=None, threads=None, n_jobs=None,
                 random_state=None):
        self.models = models
        self.n_components = n_components
        self.criterion = criterion
        self.noise = noise
        self.equal_proportions = equal_proportions
        self.tol = tol
        self.max_iter = max_iter
        self.init = init
        self.hc_model = hc_model
        self.hc_subset = hc_subset
        self.noise_fraction = noise_fraction
        self.log_space = log_space
        self.refine_start = refine_start
        self.kmeans_start = kmeans_start
        self.prior = prior
        self.threads = threads
        self.n_jobs = n_jobs
        self.random_state = random_state

    def fit(self, X, y=None):
        X = self._validate_data(X, dtype=np.float64, ensure_min_samples=2, order="F")
        n = X.shape[0]
        settings = _check_settings(self, n, X.shape[1])
        if self.models is None:
            # every model, or under a prior every model with a posterior mode
            models = list(EM_MODELS if settings["prior"] is None else PRIOR_MODELS)
        else:
            models = [self.models] if isinstance(self.models, str) else list(self.models)
            if not models:
                raise ValueError("'models' must name at least one model")
            models = list(dict.fromkeys(_check_model(m, "models") for m in models))
        _check_prior_models(models, settings["prior"])
        Gs = [self.n_components] if isinstance(self.n_components, numbers.Integral) else \
            list(self.n_components)
        if not Gs:
            raise ValueError("'n_components' must give at least one number of components")
        default = tuple(Gs) == tuple(range(1, 10))
        if default and self.init is None:
            Gs = [g for g in Gs if g <= n]
        Gs = sorted(set(_check_int(g, "n_components", 1, n) for g in Gs))
        criterion = self.criterion
        if not isinstance(criterion, str) or criterion.upper() not in ("BIC", "ICL"):
            raise ValueError(f"'criterion' must be \"bic\" or \"icl\", not {criterion!r}")
        if self.n_jobs is not None and (_check_int(self.n_jobs, "n_jobs", -(2 ** 31)) == 0):
            raise ValueError("'n_jobs' must not be 0")
        start = self.init
        if start is not None:
            seeds = [_cluster.user_seed(s, n, "init") for s in
                     (start if isinstance(start, (list, tuple)) else [start])]
            given = {s["G"] for s in seeds}
            if default:
                Gs = sorted(given | ({1} if 1 in Gs else set()))
            missing = [g for g in Gs if g != 1 and g not in given]
            if missing:
                raise ValueError(f"'init' gives starts for {sorted(given)} components, but "
                                 f"'n_components' also asks for {missing}")
        result = _cluster.cluster(X, Gs, models, criterion=criterion.upper(), start=start,
                                  rng=check_random_state(self.random_state), n_jobs=self.n_jobs,
                                  **settings)
        self.models_ = models
        self.n_components_range_ = np.array(Gs)
        self.bic_ = result["bic"]
        self.icl_ = result["icl"]
        self.loglik_ = result["loglik"]
        self.log_space_ = result["log_space"]
        self.reason_ = result["reason"]
        self.cause_ = result["cause"]
        self.conditions_ = result["conditions"]
        self.start_ = result["start_method"]
        self.hc_model_ = result["hc_model"]
        if result["fit"] is None:
            _raise_no_fit(result)
        best = GaussianMixture(
            model=result["model"], n_components=result["components"], noise=self.noise,
            equal_proportions=self.equal_proportions, tol=self.tol, max_iter=self.max_iter,
            hc_model=self.hc_model, hc_subset=self.hc_subset,
            noise_fraction=self.noise_fraction, log_space=self.log_space,
            refine_start=self.refine_start, kmeans_start=self.kmeans_start, prior=self.prior,
            threads=self.threads, random_state=self.random_state)
        _set_fit(best, result)
        best.noise_box_ = _noise_box(X, best.noise_density_) if best.noise_ else None
        self.best_estimator_ = best
        self.model_ = result["model"]
        self.n_components_ = result["components"]
        for name in ("weights_", "means_", "covariances_", "noise_", "noise_weight_",
                     "noise_density_", "data_scale_", "noise_box_", "n_parameters_",
                     "log_likelihood_", "n_iter_", "converged_"):
            setattr(self, name, getattr(best, name))
        z = best.responsibilities_
        labels = np.argmax(z, axis=1)
        if best.noise_:
            labels[labels == z.shape[1] - 1] = -1
        self.labels_ = labels
        return self
