"""E-steps, M-steps, EM, agglomeration and the data-region volume on
validated arrays, as the R package's estep(), mstep(), em(), hc() and
volume() call them: the same routine for each model and variant, the same
arguments in the same order, the same reading of the failure values and
the same checks of results the routines do not flag. Parameters are kept
in the R package's shapes: mu p x G, sigmasq (a number for ei, G for vi, p x
G for the diagonal models), sigma (p x p for eee, p x p x G otherwise), pro
(G, plus the noise proportion); the principal-axes models eve, vee, vve, evv
also carry their parts: scale (G volumes), shape (p x G) and orientation
(p x p x G, the axes as columns).
"""
import math

import numpy as np

from ._conditions import OK, first_failure, report, status
from ._models import MODELS, VARIANCE_MODELS
from ._native import (BIG, EPS, HALF_EPS, TINY, available, call,
                      routine_name, space_prefix, svd_lwork)

# Spreads at or below this fraction of the largest magnitude of the data are
# rounding noise.
ROUNDING_SPREAD = 64 * EPS


def rounding_variance(x):
    return (ROUNDING_SPREAD * np.max(np.abs(x))) ** 2


def data_overflows(x):
    top = np.max(np.abs(x))
    with np.errstate(over="ignore"):
        return not np.isfinite(top * top * x.size)


def overflow_status(what, x):
    why = ("the squared data exceed the range of doubles" if data_overflows(x)
           else "the parameters exceed the range of doubles")
    return status(f"{what}: {why}", "overflow")


def finite_status(values, what, x):
    return OK if np.all(np.isfinite(values)) else overflow_status(what, x)


def variance_status(sigmasq, x):
    sigmasq = np.asarray(sigmasq)
    if not np.all(np.isfinite(sigmasq)):
        return overflow_status("the variance is not finite", x)
    if np.any(sigmasq <= rounding_variance(x)):
        return status("a variance (%.3g) is at the level of rounding error of the data: they "
                      "are constant up to rounding" % np.min(sigmasq), "rounding_variance")
    return OK


def covariance_status(sigma, x):
    if not np.all(np.isfinite(sigma)):
        return overflow_status("the covariance matrix is not finite", x)
    p = x.shape[1]
    slices = np.reshape(sigma, (p, p, -1), order="F")
    smallest = min(np.linalg.eigvalsh(slices[:, :, k]).min() for k in range(slices.shape[2]))
    if smallest <= rounding_variance(x):
        return status("a covariance matrix is singular up to rounding (smallest eigenvalue "
                      "%.3g)" % smallest, "singular")
    return OK


def component_names(G, noise):
    return [str(k + 1) for k in range(G)] + (["noise"] if noise else [])


def default_eps(model):
    return [EPS, EPS] if MODELS[model].family in ("orientation", "axes") else EPS


# ---------------------------------------------------------------- principal axes

def axes_work(p, G):
    """The work array of the principal-axes M-steps and EM."""
    return np.zeros(p * p * (2 * G + 3) + p * (G + 266) + 2 * G + 8)


def axes_sigma(scale, shape, O, p, G):
    """Covariances lambda_k D_k diag(A_k) D_k^T (p x p x G) from the parts
    the principal-axes routines return, formed as R forms them (the
    products through BLAS)."""
    O = np.reshape(O, (p, p, G), order="F")
    shape = np.reshape(shape, (p, G), order="F")
    sigma = np.empty((p, p, G), order="F")
    for k in range(G):
        D = np.asfortranarray(O[:, :, k])
        sigma[:, :, k] = scale[k] * (D @ np.asfortranarray(shape[:, k][:, None] * D.T))
    return sigma


def _symmetric_eigen(a):
    """R's eigen(symmetric = TRUE): LAPACK's dsyevr on the lower triangle,
    values and vectors in decreasing order of the values."""
    from scipy.linalg import eigh
    values, vectors = eigh(a, lower=True, driver="evr")
    return values[::-1].copy(), np.asfortranarray(vectors[:, ::-1])


def axes_decompose(sigma, model, p, G):
    """The parts of covariances (p x p x G) in the model's form, as the
    R package takes them apart: evv each component's eigenvectors; the
    others one set of axes for every component, the eigenvectors of
    sum_k k Sigma_k (covariances that share eigenvectors share them with any
    such combination, and distinct weights keep equal eigenvalues of one
    component from leaving the axes undecided), the variances along them
    diag(D^T Sigma_k D). A variance that is not positive makes every part of
    its component NaN, which the E-steps report."""
    sigma = np.reshape(np.asarray(sigma, dtype=float), (p, p, G), order="F")
    values = np.empty((p, G))
    O = np.empty((p, p, G), order="F")
    if model == "evv":
        for k in range(G):
            values[:, k], O[:, :, k] = _symmetric_eigen(sigma[:, :, k])
    else:
        pooled = np.zeros((p, p))
        for k in range(G):
            pooled = pooled + (k + 1) * sigma[:, :, k]
        D = _symmetric_eigen(pooled)[1]
        for k in range(G):
            O[:, :, k] = D
            values[:, k] = np.diag(D.T @ np.asfortranarray(sigma[:, :, k] @ D))
    values[~(values > 0)] = np.nan
    scale = np.array([_log_mean_exp_volume(values[:, k]) for k in range(G)])
    return {"scale": scale, "shape": values / scale, "O": O}


def _eps_arg(eps):
    return np.asarray(eps, dtype=float) if np.ndim(eps) else float(eps)


def _need(routine, what):
    if not available(routine):
        raise RuntimeError(f"{what} is not available in this build of zor "
                           f"(routine {routine}_ is missing)")
    return routine


# ---------------------------------------------------------------- E-step

# The failure values the E-step and M-step routines return in their
# log-likelihood, decoded in one place: by step, the models' families (or
# layouts) whose routines use the value, the value (+-: either sign)
# and what it means. Rows are tried in order; a NaN log-likelihood, and
# after the rows an infinite one, mean the same for every routine.
SENTINELS = (
    (("estep", "mstep"), ("spherical", "diagonal"), "+big",
     "a variance is at or below 'eps'", "small_variance"),
    (("estep", "mstep"), ("cholesky",), "+big",
     "a covariance matrix is too ill-conditioned for 'eps'", "singular"),
    (("estep",), ("cholesky",), "+-tiny",
     "a covariance matrix is not positive definite", "singular"),
    (("estep",), ("orientation",), "+-half_eps",
     "a covariance matrix is not positive definite", "singular"),
    (("estep", "mstep"), ("orientation",), "+-tiny",
     "the singular value decomposition failed", "failure"),
    (("estep",), ("orientation",), "-big",
     "a covariance matrix is too ill-conditioned for 'eps[2]'", "singular"),
    (("estep",), ("orientation",), "+big",
     "a covariance matrix has a volume at or below 'eps[1]'", "small_variance"),
    (("mstep",), ("eev",), "+big",
     "the scatter is singular or the volume is at or below 'eps[1]'", "singular"),
    (("mstep",), ("eev",), "-big",
     "the shape is too ill-conditioned for 'eps[2]'", "singular"),
    (("mstep",), ("vev",), "-big",
     "the scatter is singular, a volume is at or below 'eps[1]' or the shape is too "
     "ill-conditioned for 'eps[2]'", "singular"),
    (("estep",), ("axes",), "+big",
     "a variance along a component's axes is at or below 'eps'", "small_variance"),
    (("mstep",), ("axes",), "+big",
     "a component is empty, or the smallest volume or shape ratio is at or below its bound "
     "'eps[1]' or 'eps[2]'", "singular"),
    (("mstep",), ("axes",), "+tiny",
     "a scatter matrix is not finite or its eigen decomposition failed", "failure"),
)

_SENTINEL_VALUES = {"+big": lambda h: h == BIG, "-big": lambda h: h == -BIG,
                    "+tiny": lambda h: h == TINY, "+-tiny": lambda h: abs(h) == TINY,
                    "+-half_eps": lambda h: abs(h) == HALF_EPS}


def hood_status(hood, model, step):
    """The status a routine of `step` ("estep", "mstep") for `model` reports
    through its log-likelihood `hood`."""
    if np.isnan(hood):
        return status("the log-likelihood is not a number", "no_likelihood")
    kinds = (MODELS[model].family, MODELS[model].layout)
    for steps, where, value, text, cause in SENTINELS:
        if step in steps and any(k in where for k in kinds) and _SENTINEL_VALUES[value](hood):
            return status(text, cause)
    if not np.isfinite(hood):
        return status("every component density underflows for some observation", "underflow")
    return OK


def estep_status(hood, model):
    return hood_status(hood, model, "estep")


def mstep_status(hood, model):
    return hood_status(hood, model, "mstep")


def estep(x, model, par, vinv=None, equal_pro=False, eps=None, warn=True, log_space=False):
    """Conditional probabilities and log-likelihood at parameters `par`
    (mu, sigmasq or sigma, pro). Returns dict(z, loglik, status)."""
    n, p = x.shape
    mu = np.asarray(par["mu"], dtype=float)
    G = mu.shape[1]
    noise = vinv is not None
    pro = np.zeros(G + noise) if equal_pro else np.asarray(par["pro"], dtype=float)
    eps = default_eps(model) if eps is None else eps
    family = MODELS[model].family
    routine = _need(routine_name(space_prefix("es", log_space), MODELS[model].estep, noise),
                    f'the E-step of model "{model}"')
    Gin = -G if equal_pro else G
    z = np.zeros((n, G + noise), order="F")
    extra = [("vinv", float(vinv))] if noise else []
    if family in ("spherical", "diagonal"):
        sigsq = np.asarray(par["sigmasq"], dtype=float)
        if family == "diagonal" and sigsq.ndim == 1:
            sigsq = np.repeat(sigsq[:, None], G, axis=1)
        out = call(routine, ("x", x), ("mu", mu), ("sigsq", sigsq), ("pro", pro), ("n", n),
                   ("p", p), ("G", Gin), ("z", z), ("hood", _eps_arg(eps)), *extra)
    elif family == "cholesky":
        out = call(routine, ("x", x), ("mu", mu), ("sigma", par["sigma"]), ("pro", pro),
                   ("n", n), ("p", p), ("G", Gin), ("w", np.zeros(max(p, 2))), ("z", z),
                   ("hood", _eps_arg(eps)), *extra)
    elif family == "axes":
        # the routines read the parts; a floor on the variances in hood
        parts = axes_decompose(par["sigma"], model, p, G)
        out = call(routine, ("x", x), ("mu", mu), ("scale", parts["scale"]),
                   ("shape", parts["shape"]), ("O", parts["O"]), ("pro", pro), ("n", n),
                   ("p", p), ("G", Gin), ("z", z), ("hood", float(np.atleast_1d(eps)[0])),
                   *extra)
    else:
        lwork = svd_lwork(p)
        out = call(routine, ("x", x), ("mu", mu), ("sigma", par["sigma"]), ("pro", pro),
                   ("n", n), ("p", p), ("G", Gin), ("eps", np.asarray(eps, dtype=float)),
                   ("s", np.zeros(p)), ("w", np.zeros(max(lwork, 2 * p))), ("lwork", lwork),
                   ("z", z), ("hood", 0.0), *extra)
    hood = out.scalar("hood")
    zout = out["z"].reshape((n, G + noise), order="F")
    st = first_failure(estep_status(hood, model),
                       lambda: finite_status(zout, "the conditional probabilities are not "
                                                   "finite", x))
    if warn:
        st = report(st, "estep")
    if not (st == "ok" or np.isinf(hood)):
        zout = np.full((n, G + noise), np.nan)
    return {"z": zout, "loglik": hood if st == "ok" else np.nan, "status": st}


# ---------------------------------------------------------------- M-step

def run_mstep(x, z, model, vinv, equal_pro, eps, tol, maxi, log_space=False):
    """The M-step of one model; parameters in the R package's shapes."""
    n, p = x.shape
    noise = vinv is not None
    G = z.shape[1] - noise
    routine = _need(routine_name("ms", model, noise), f'the M-step of model "{model}"')
    Gin = -G if equal_pro else G
    extra = [("vinv", float(vinv))] if noise else []
    pro = np.zeros(G + noise)
    mu = np.zeros((p, G))
    head = [("x", x), ("z", z), ("n", n), ("p", p), ("G", Gin)]
    info = MODELS[model]
    layout = info.layout
    if layout in ("ei", "vi"):
        out = call(routine, *head, ("hood", _eps_arg(eps)), ("mu", mu),
                   ("sigsq", np.zeros(int(info.covariance(G, p)))), ("pro", pro), *extra)
    elif layout == "eei":
        out = call(routine, *head, ("hood", _eps_arg(eps)), ("mu", mu),
                   ("sigsq", np.zeros(p * G)), ("pro", pro), *extra)
    elif layout == "vei":
        out = call(routine, *head, ("hood", _eps_arg(eps)), ("tol", float(tol)),
                   ("maxi", int(maxi)), ("scale", np.zeros(G)), ("shape", np.zeros(p)),
                   ("mu", mu), ("sigsq", np.zeros(p * G)), ("pro", pro), *extra)
    elif layout in ("eee", "vvv"):
        out = call(routine, *head, ("eps", _eps_arg(eps)), ("w", np.zeros(p)), ("hood", 0.0),
                   ("mu", mu), ("sigma", np.zeros(p * p * (1 if layout == "eee" else G))),
                   ("pro", pro), *extra)
    elif layout == "eev":
        lwork = svd_lwork(p)
        out = call(routine, *head, ("eps", np.asarray(eps, dtype=float)), ("shape", np.zeros(p)),
                   ("s", np.zeros(p)), ("w", np.zeros(max(lwork, p))), ("lwork", lwork),
                   ("hood", 0.0), ("mu", mu), ("O", np.zeros(p * p * G)), ("pro", pro), *extra)
    elif layout == "axes":
        inner = [("tol", float(tol)), ("maxi", int(maxi))] if info.nested else []
        out = call(routine, *head, ("eps", np.asarray(eps, dtype=float)), *inner,
                   ("w", axes_work(p, G)), ("hood", 0.0), ("mu", mu), ("scale", np.zeros(G)),
                   ("shape", np.zeros(p * G)), ("O", np.zeros(p * p * G)), ("pro", pro),
                   *extra)
    else:  # vev
        lwork = svd_lwork(p)
        out = call(routine, *head, ("eps", np.asarray(eps, dtype=float)), ("tol", float(tol)),
                   ("maxi", int(maxi)), ("scale", np.zeros(G)), ("shape", np.zeros(p)),
                   ("shape0", np.zeros(p)), ("omega", np.zeros(p * G)),
                   ("w", np.zeros(max(lwork, 2 * p, G))), ("lwork", lwork), ("hood", 0.0),
                   ("mu", mu), ("O", np.zeros(p * p * G)), ("pro", pro), *extra)
    hood = out.scalar("hood")
    st = mstep_status(hood, model)
    # the M-steps sum plain exponentials: for an EM in log space an infinite
    # log-likelihood of theirs is no failure of the parameters (em() takes
    # their log-likelihood from the log-space E-step)
    if log_space and np.isinf(hood):
        st = OK
    covariances = None
    if info.family == "axes":
        # the covariances from their parts, only for parts that passed the bounds
        if st == "ok":
            covariances = axes_sigma(out["scale"], out["shape"], out["O"], p, G)
    elif model not in VARIANCE_MODELS:
        covariances = out["sigma" if info.family == "cholesky" else "O"]
    if st == "ok":
        st = first_failure(
            finite_status(out["mu"], "the means are not finite", x),
            lambda: (variance_status(out["sigsq"], x) if model in VARIANCE_MODELS
                     else covariance_status(covariances, x)))
    fit = {"model": model, "G": G, "noise": noise, "vinv": vinv,
           "loglik": hood if st == "ok" else np.nan, "status": st,
           "mu": out["mu"].reshape((p, G), order="F")}
    if equal_pro:
        fit["pro"] = np.full(G + noise, 1.0 / (G + noise))
    elif st != "ok":
        # after a failure some routines leave proportions unwritten: they are
        # the column means of z by definition
        fit["pro"] = z.sum(axis=0) / n
    else:
        fit["pro"] = out["pro"].copy()
    if layout == "ei":
        fit["sigmasq"] = out.scalar("sigsq")
    elif layout == "vi":
        fit["sigmasq"] = out["sigsq"].copy()
    elif info.family == "diagonal":
        fit["sigmasq"] = out["sigsq"].reshape((p, G), order="F")
        if layout == "vei" and st == "ok":
            fit["scale"] = out["scale"].copy()
            fit["shape"] = out["shape"].copy()
    elif info.family == "axes":
        if st == "ok":
            fit["sigma"] = covariances
            fit["scale"] = out["scale"].copy()
            fit["shape"] = out["shape"].reshape((p, G), order="F")
            fit["orientation"] = out["O"].reshape((p, p, G), order="F")
    elif st == "ok":
        s = covariances.reshape((p, p, -1), order="F")
        fit["sigma"] = s[:, :, 0].copy() if layout == "eee" else s.copy()
    if layout == "eev" and st == "ok":
        fit["scale"] = float(out["eps"][0])
        fit["shape"] = out["shape"] ** 2
    if layout == "vev" and st == "ok":
        fit["scale"] = out["scale"].copy()
        fit["shape"] = out["shape0"].copy()
    return fit


def check_enough_rows(x, model):
    if MODELS[model].full_rank and x.shape[0] < x.shape[1]:
        raise ValueError(f'model "{model}" needs at least as many observations (rows of '
                         f"'X') as variables ({x.shape[1]})")


def mstep(x, z, model, vinv=None, equal_pro=False, eps=None):
    check_enough_rows(x, model)
    eps = default_eps(model) if eps is None else eps
    fit = run_mstep(x, z, model, vinv, equal_pro, eps, np.sqrt(EPS), 100)
    fit["status"] = report(fit["status"], "mstep")
    return fit


# ---------------------------------------------------------------- EM

def em_degenerate(model, noise, eps_in, eps_out):
    eps_in = np.atleast_1d(np.asarray(eps_in, dtype=float))
    eps_out = np.atleast_1d(eps_out)
    rule = MODELS[model].stop
    if rule == "orientation":
        bound = np.maximum(eps_in, 0)
        return bool(abs(eps_out[0]) == BIG or eps_out[0] <= bound[0] or eps_out[1] <= bound[1])
    e = eps_in[0]
    stops = {"positive": e > 0, "nonnegative": e >= 0,
             "nonnegative_with_noise": (e >= 0) if noise else (e > 0)}[rule]
    return bool(stops and eps_out[0] <= e)


def final_mstep(x, z, model, vinv, equal_pro, eps, tol, maxi, log_space=False):
    """The M-step that gives an EM fit its parameters, in the mode the EM
    iteration used (a negative eps of model ei is a floor there)."""
    noise = vinv is not None
    e = float(np.atleast_1d(eps)[0])
    if model != "ei" or e >= 0 or (noise and equal_pro):
        return run_mstep(x, z, model, vinv, equal_pro, eps, tol, maxi, log_space)
    fit = run_mstep(x, z, model, vinv, equal_pro, 0.0, tol, maxi, log_space)
    if not noise or not (fit["sigmasq"] < -e):
        return fit
    G = fit["G"]
    fit["sigmasq"] = -e
    n, p = x.shape
    out = call(_need(routine_name(space_prefix("es", log_space), "ei", True),
                     'the E-step of model "ei" with noise'), ("x", x),
               ("mu", fit["mu"]), ("sigsq", fit["sigmasq"]), ("pro", fit["pro"]), ("n", n),
               ("p", p), ("G", G), ("z", np.zeros((n, G + 1))), ("hood", 0.0),
               ("vinv", float(vinv)))
    hood = out.scalar("hood")
    fit["status"] = estep_status(hood, model)
    fit["loglik"] = hood if fit["status"] == "ok" else np.nan
    return fit


def em(x, z, model, vinv=None, equal_pro=False, eps=None, tol=None, maxi=None,
       log_space=False):
    """EM from conditional probabilities z (n x G, one more column for the
    noise component). Returns dict(z, iterations, converged, status,
    loglik, parameters, ...), as the R package's em()."""
    n, p = x.shape
    noise = vinv is not None
    G = z.shape[1] - noise
    nested = MODELS[model].nested
    layout = MODELS[model].layout
    eps = default_eps(model) if eps is None else eps
    tol_default = [1e-5, np.sqrt(EPS)] if nested else [1e-5]
    maxi_default = [1000, 100] if nested else [1000]
    tol = tol_default if tol is None else list(np.atleast_1d(tol)) + tol_default[len(np.atleast_1d(tol)):]
    maxi = maxi_default if maxi is None else [int(m) for m in np.atleast_1d(maxi)] + maxi_default[len(np.atleast_1d(maxi)):]
    routine = _need(routine_name(space_prefix("me", log_space), model, noise),
                    f'EM for model "{model}"')
    Gin = -G if equal_pro else G
    extra = [("vinv", float(vinv))] if noise else []
    tol_arg = np.asarray(tol, dtype=float) if nested else float(tol[0])
    maxi_arg = np.asarray(maxi, dtype=np.int32) if nested else int(maxi[0])
    head = [("x", x), ("z", z), ("n", n), ("p", p), ("G", Gin), ("eps", _eps_arg(eps)),
            ("tol", tol_arg), ("maxi", maxi_arg)]
    lwork = svd_lwork(p)
    zeros = np.zeros
    if layout == "ei":
        rest = [("w", zeros(n * G)), ("mu", zeros(p)), ("pro", zeros(G + noise))]
    elif layout == "vi":
        rest = [("w", zeros(n * G)), ("mu", zeros(p))]
    elif layout == "eei":
        rest = [("mu", zeros(p * G)), ("sigsq", zeros(p * G)), ("pro", zeros(G + noise))]
    elif layout == "vei":
        rest = [("scale", zeros(G)), ("shape", zeros(p)), ("mu", zeros(p * G)),
                ("sigsq", zeros(p * G)), ("pro", zeros(G + noise))]
    elif layout == "eee":
        rest = [("mu", zeros(p * G)), ("sigma", zeros(p * p)), ("pro", zeros(G + noise)),
                ("w", zeros(p))]
    elif layout == "vvv":
        rest = [("dens", zeros(n * G)), ("mk", zeros(p)), ("U", zeros(p * p)), ("w", zeros(p))]
    elif layout == "eev":
        rest = [("mu", zeros(p * G)), ("O", zeros(p * p * G)), ("pro", zeros(G + noise)),
                ("shape", zeros(p)), ("s", zeros(p)), ("w", zeros(max(lwork, p))),
                ("lwork", lwork)]
    elif layout == "axes":
        rest = [("w", axes_work(p, G)), ("mu", zeros(p * G)), ("scale", zeros(G)),
                ("shape", zeros(p * G)), ("O", zeros(p * p * G)), ("pro", zeros(G + noise))]
    else:  # vev
        rest = [("mu", zeros(p * G)), ("O", zeros(p * p * G)), ("pro", zeros(G + noise)),
                ("scale", zeros(G)), ("shape", zeros(p)), ("shape0", zeros(p)),
                ("omega", zeros(p * G)), ("w", zeros(max(lwork, 2 * p, G))), ("lwork", lwork)]
    out = call(routine, *head, *rest, *extra)
    zout = out["z"].reshape((n, G + noise), order="F")
    eps_out = out["eps"].reshape(-1)
    broken = not np.all(np.isfinite(zout))
    degenerate = (not broken) and em_degenerate(model, noise, eps, eps_out)
    change = float(out["tol"].reshape(-1)[0])
    iterations = int(out["maxi"].reshape(-1)[0])
    converged = (not broken) and (not degenerate) and change <= tol[0]
    if broken and data_overflows(x):
        st = status("the fit broke down: the squared data exceed the range of doubles",
                    "overflow")
    elif broken:
        st = status("the fit broke down: the probabilities are not finite (a component may "
                    "have emptied)", "breakdown")
    elif degenerate:
        st = status("stopped early: the model degenerated (see 'eps')", "collapse")
    elif converged:
        st = "converged"
    else:
        st = status("iteration limit reached before convergence", "convergence")
    if not converged:
        st = report(st, "em")
    fit = None if (degenerate or broken) else final_mstep(x, zout, model, vinv, equal_pro, eps,
                                                           tol[-1], maxi[-1], log_space)
    if fit is not None and fit["status"] != "ok":
        st = report(status("the M-step on the final probabilities failed: %s" % fit["status"],
                           getattr(fit["status"], "cause", None) or "failure"), "em")
    params = None
    if fit is not None:
        params = {k: v for k, v in fit.items()
                  if k not in ("model", "G", "noise", "vinv", "loglik", "status")}
    result = {"model": model, "G": G, "noise": noise, "vinv": vinv, "equal_pro": equal_pro,
              "z": zout, "iterations": iterations,
              "change": np.nan if (degenerate and iterations == 1) else change,
              "converged": converged, "status": st, "eps": eps_out,
              "loglik": np.nan if fit is None else fit["loglik"], "parameters": params,
              "log_space": log_space}
    if log_space and fit is not None and fit["status"] == "ok":
        # the M-step sums plain exponentials; the log-likelihood of its
        # parameters is the log-space E-step's
        result["loglik"] = fit_estep(result, x)["loglik"]
    return result


def fit_estep(fit, x):
    """The E-step at the parameters of an EM fit, in the space it ran in."""
    return estep(x, fit["model"], fit["parameters"], fit["vinv"], fit["equal_pro"],
                 log_space=bool(fit.get("log_space")))


# ---------------------------------------------------------------- agglomeration

def _pad_columns(x, width):
    if x.shape[1] >= width:
        return x
    return np.hstack([x, np.zeros((x.shape[0], width - x.shape[1]))])


def hc(x, model, alpha=1.0, beta=1.0, shape=None, warn=True):
    """Agglomeration from singletons. Returns dict(merge (ns x 2, 1-based
    labels as the routine gives them), status, cost or logdet/trace)."""
    n, p = x.shape
    ng = n
    ns = ng - 1
    nd = int(max(ng * (ng - 1) // 2, 3 * ns))
    ic = np.arange(1, n + 1, dtype=np.int32)
    lwork = svd_lwork(p)
    shape = np.ones(p) if shape is None else np.asarray(shape, dtype=float)
    routine = _need("hc" + model, f'agglomeration under model "{model}"')
    result = {"model": model, "n": n}
    st = OK
    zeros = np.zeros
    if model == "eee":
        out = call(routine, ("x", _pad_columns(x, 2)), ("n", n), ("p", p), ("ic", ic),
                   ("ng", ng), ("ns", ns), ("io", np.zeros(ns, dtype=np.int32)),
                   ("jo", np.zeros(ns, dtype=np.int32)), ("v", zeros(max(p, 2))),
                   ("s", zeros(max(p * p, 2))), ("ut", zeros(p * p)), ("u", zeros(p * p)))
        xo = out["x"].reshape((n, -1), order="F")
        rows = np.arange(1, ns + 1)
        if p >= 4:
            merge = np.column_stack([xo[rows, 2], xo[rows, 3]])
        elif p == 3:
            merge = np.column_stack([xo[rows, 2], out["jo"]])
        else:
            merge = np.column_stack([out["io"], out["jo"]])
        logdet = xo[np.r_[0, rows], 0].copy()
        logdet[logdet == -BIG] = np.nan
        result["logdet"] = logdet
        result["trace"] = xo[np.r_[0, rows], 1].copy()
    else:
        width = p + 1 if model == "vvv" else max(p, 2)
        common = [("x", _pad_columns(x, width)), ("n", n), ("p", p), ("ic", ic), ("ng", ng),
                  ("ns", ns)]
        if model in ("efv", "vfv"):
            nd = int(max(ng * (ng + 1) // 2, 3 * ns))
        svdw = [("v", zeros(p)), ("work", zeros(lwork)), ("us", zeros(p * p)),
                ("ut", zeros(p * p)), ("uw", zeros(p * p)), ("uc", zeros(p * p))]
        if model == "ei":
            out = call(routine, *common, ("v", zeros(p)), ("nd", nd), ("d", zeros(nd)))
        elif model == "vi":
            out = call(routine, *common, ("alpha", float(alpha)), ("v", zeros(p)), ("nd", nd),
                       ("d", zeros(nd)))
        elif model == "vvv":
            out = call(routine, *common, ("alpha", float(alpha)), ("beta", float(beta)),
                       ("v", zeros(p)), ("ut", zeros(p * p)), ("uw", zeros(p * p)),
                       ("uc", zeros(p * p)), ("nd", nd), ("d", zeros(nd)))
        elif model == "efv":
            out = call(routine, *common, ("lwork", lwork), ("shape", shape), *svdw, ("nd", nd),
                       ("d", zeros(nd)))
        else:
            out = call(routine, *common, ("lwork", lwork), ("alpha", float(alpha)),
                       ("shape", shape), *svdw, ("nd", nd), ("d", zeros(nd)))
        if model in ("efv", "vfv") and out.scalar("nd") != 0:
            st = status("the singular value decomposition failed (info %d)" % out.scalar("nd"),
                        "failure")
        xo = out["x"].reshape((n, -1), order="F")
        merge = xo[:ns, 0:2]
        result["cost"] = out["d"][:ns].copy()
    with np.errstate(invalid="ignore"):
        merge = np.round(np.asarray(merge, dtype=float))
    if st == "ok" and (not np.all(np.isfinite(merge)) or np.any(merge < 1)):
        st = status("the routine rejected its input", "failure")
    if st == "ok":
        st = hc_status(x, result)
    result["merge"] = merge.astype(np.int64) if st == "ok" else None
    result["status"] = report(st, "hc") if warn else st
    return result


def hc_status(x, tree):
    if data_overflows(x):
        return status("the squared data exceed the range of doubles, so the merge costs are "
                      "meaningless", "overflow")
    if "cost" in tree:
        values = tree["cost"]
    else:
        values = np.r_[tree["trace"], tree["logdet"][~np.isnan(tree["logdet"])]]
    bad = int(np.sum(~np.isfinite(values)))
    if bad:
        return status(f"{bad} of {len(values)} merge costs are not finite, so the merges are "
                      "arbitrary", "nonfinite_cost")
    return OK


def partition_labels(tree, G):
    """Group labels 0..G-1 (by first appearance) of the partition into G
    groups read off an agglomeration from singletons."""
    n = tree["n"]
    label = np.arange(1, n + 1)
    for a, b in tree["merge"][: n - G]:
        label[label == b] = a
    _, first, inverse = np.unique(label, return_index=True, return_inverse=True)
    order = np.argsort(first)
    rank = np.empty_like(order)
    rank[order] = np.arange(len(order))
    return rank[inverse]


# ---------------------------------------------------------------- volume

def volume(x, warn=True):
    """The data region along its principal axes: dict(ranges, volume, vinv,
    status)."""
    n, p = x.shape
    lwork = int(max(n, 1 + 6 * p + 2 * p * p, 8 * p))
    liwork = int(max(3 + 5 * p, 6 * p))
    out = call("zorvol", ("x", x), ("n", n), ("p", p), ("v", np.zeros(p)),
               ("A", np.zeros(p * p)), ("S", np.zeros(p * p)), ("w", np.zeros(lwork)),
               ("lwork", lwork), ("iwork", np.zeros(liwork, dtype=np.int32)),
               ("liwork", liwork), ("info", 0))
    if out.scalar("info") != 0:
        st = status("the eigen-decomposition of the scatter matrix failed (info %d)"
                    % out.scalar("info"), "failure")
        if warn:
            report(st, "volume")
        return {"ranges": np.full(p, np.nan), "volume": np.nan, "vinv": np.nan, "status": st}
    v = out["v"]
    with np.errstate(over="ignore", under="ignore"):
        vol = float(np.prod(v))
    st = volume_status(v, out["A"], vol, x)
    if warn:
        st = report(st, "volume")
    if st != "ok" and not np.all(np.isfinite(v)):
        vol = np.nan
    return {"ranges": v.copy(), "axes": out["A"].reshape((p, p), order="F"), "volume": vol,
            "vinv": 1.0 / vol if st == "ok" else np.nan, "status": st}


def volume_status(ranges, axes, vol, x):
    if not (np.all(np.isfinite(ranges)) and np.all(np.isfinite(axes))):
        return overflow_status("the ranges along the principal axes are not finite", x)
    if np.min(ranges) <= ROUNDING_SPREAD * np.max(np.abs(x)):
        return status("the data region has zero volume up to rounding (smallest range %.3g): "
                      "the data lie in a subspace" % np.min(ranges), "zero_volume")
    if not np.isfinite(vol):
        return status("the volume of the data region exceeds the range of doubles",
                      "infinite_volume")
    if not vol > 0:
        return status("the volume of the data region is below the smallest double",
                      "zero_volume")
    return OK


# ---------------------------------------------------------------- posterior mode

class PriorControl:
    """A conjugate prior on the means and covariances of the components:
    mu_k | Sigma_k ~ N(mean, Sigma_k / shrink), the covariances
    inverse-Wishart IW_p(dof, scale) (each variance of the diagonal and
    spherical models its one-dimensional marginal). None takes the default
    from the data each fit sees: the column means, dof = p + 2 and scale =
    cov(x) / G^(2/p). EM then runs to the posterior mode, in log space.
    """

    def __init__(self, shrink=0.01, mean=None, dof=None, scale=None):
        self.shrink = shrink
        self.mean = mean
        self.dof = dof
        self.scale = scale

    def __repr__(self):
        return "PriorControl(shrink=%r, mean=%r, dof=%r, scale=%r)" % (
            self.shrink, self.mean, self.dof, self.scale)

    def __eq__(self, other):
        return isinstance(other, PriorControl) and repr(self) == repr(other)

    def __hash__(self):
        return hash(repr(self))

    def validated(self):
        """A copy with checked values, or ValueError naming the field."""
        def positive(v, name):
            if isinstance(v, (bool, np.bool_)) or not isinstance(v, (int, float, np.number)) \
                    or not np.isfinite(v) or not v > 0:
                raise ValueError(f"'prior': '{name}' must be a positive finite number, not {v!r}")
            return float(v)
        shrink = positive(self.shrink, "shrink")
        dof = None if self.dof is None else positive(self.dof, "dof")
        mean = None
        if self.mean is not None:
            mean = np.asarray(self.mean, dtype=float).ravel()
            if not mean.size or not np.all(np.isfinite(mean)):
                raise ValueError("'prior': 'mean' must be None or finite numbers, one per "
                                 "variable")
        scale = None
        if self.scale is not None:
            scale = np.atleast_2d(np.asarray(self.scale, dtype=float))
            ok = scale.ndim == 2 and scale.shape[0] == scale.shape[1] and \
                np.all(np.isfinite(scale)) and np.array_equal(scale, scale.T)
            if ok:
                try:
                    np.linalg.cholesky(scale)
                except np.linalg.LinAlgError:
                    ok = False
            if not ok:
                raise ValueError("'prior': 'scale' must be None or a symmetric positive "
                                 "definite matrix, one row and column per variable")
        return PriorControl(shrink, mean, dof, scale)


def _sequential_sum(v):
    """A sum accumulated in long double from the first term to the last, as
    R's C code accumulates it."""
    return np.cumsum(np.asarray(v).astype(np.longdouble))[-1]


def col_means(x):
    """R's colMeans(): a long double sum divided by n."""
    n = x.shape[0]
    return np.array([float(_sequential_sum(x[:, j]) / n) for j in range(x.shape[1])])


def r_cov(x):
    """R's cov() of complete data: column means with a correction pass,
    stored as doubles, then the cross products of the centred columns formed
    and summed in long double."""
    n, p = x.shape
    centred = []
    for j in range(p):
        v = x[:, j].astype(np.longdouble)
        m = _sequential_sum(v) / n
        if np.isfinite(m):
            m = m + _sequential_sum(v - m) / n
        centred.append(v - np.longdouble(np.float64(m)))
    out = np.empty((p, p))
    for i in range(p):
        for j in range(i + 1):
            out[i, j] = out[j, i] = float(_sequential_sum(centred[i] * centred[j]) / (n - 1))
    return out


def prior_hyperparameters(prior, x, G):
    """The hyperparameters of one fit with G components on data x."""
    n, p = x.shape
    mean = col_means(x) if prior.mean is None else np.asarray(prior.mean, dtype=float)
    if mean.size != p:
        raise ValueError(f"'prior': 'mean' must have {p} entries, one per variable")
    scale = prior.scale
    if scale is None:
        scale = r_cov(x) if n > 1 else np.eye(p)
        d = np.diag(scale).copy()
        flat = ~(d > 0)
        if flat.any():
            if flat.all():
                fill = 1.0
            else:
                m = _sequential_sum(d[~flat]) / np.sum(~flat)
                fill = float(m + _sequential_sum(d[~flat].astype(np.longdouble) - m)
                             / np.sum(~flat))
            scale[flat, :] = 0.0
            scale[:, flat] = 0.0
            scale[flat, flat] = fill
        scale = scale / math.pow(G, 2 / p)
    elif scale.shape[0] != p:
        raise ValueError(f"'prior': 'scale' must be {p} by {p}")
    dof = p + 2.0 if prior.dof is None else prior.dof
    if not dof > p - 1:
        raise ValueError(f"'prior': 'dof' must exceed p - 1 = {p - 1}")
    return {"shrink": prior.shrink, "mean": mean, "dof": float(dof),
            "scale": np.asarray(scale, dtype=float)}


def scale_prior(prior, s):
    """A given mean and scale of the prior in the units of data divided by
    s (one scale or one per variable); the defaults follow the data."""
    if prior is None:
        return None
    out = PriorControl(prior.shrink, prior.mean, prior.dof, prior.scale)
    if prior.mean is not None:
        out.mean = prior.mean / s
    if prior.scale is not None:
        q = prior.scale.shape[0]
        r = np.resize(np.asarray(s, dtype=float), q)
        out.scale = prior.scale / np.outer(r, r)
    return out


def unscale_hyperparameters(hyper, s):
    if hyper is None:
        return None
    p = hyper["mean"].size
    r = np.resize(np.asarray(s, dtype=float), p)
    return dict(hyper, mean=hyper["mean"] * r, scale=hyper["scale"] * np.outer(r, r))


def prior_failure(hood):
    if np.any(np.isnan(hood)):
        return status("the log-likelihood is not a number", "no_likelihood")
    if hood[0] == BIG:
        return status("a covariance of the posterior mode has no Cholesky factor (is the "
                      "prior's scale positive definite and the data finite?)", "singular")
    if not np.isfinite(hood[0]):
        return status("some observation has zero density under every component", "underflow")
    return OK


def _log_mean_exp_volume(values):
    """exp of the mean of the logs (R's exp(colMeans(log(v))) on a vector)."""
    return math.exp(float(_sequential_sum(np.array([math.log(t) for t in values]))
                          / len(values)))


def prior_parameters(out, model, p, G):
    """The parameters a prior routine returns (covariances in full, p x p x
    G) in the shapes of the M-steps for the model."""
    sigma = out["Sigma"].reshape((p, p, G), order="F")
    par = {"mu": out["mu"].reshape((p, G), order="F"), "pro": out["pro"].copy()}
    variances = np.column_stack([np.diag(sigma[:, :, k]) for k in range(G)])
    info = MODELS[model]
    if info.layout == "ei":
        par["sigmasq"] = float(variances[0, 0])
    elif info.layout == "vi":
        par["sigmasq"] = variances[0, :].copy()
    elif info.family == "diagonal":
        par["sigmasq"] = variances
        if info.layout == "vei":
            volume = np.array([_log_mean_exp_volume(variances[:, k]) for k in range(G)])
            par["scale"] = volume
            par["shape"] = variances[:, 0] / volume[0]
    elif info.layout == "eee":
        par["sigma"] = sigma[:, :, 0].copy()
    else:
        par["sigma"] = sigma.copy()
        if info.family == "orientation":
            from scipy.linalg import eigh
            # LAPACK's dsyevr, as R's eigen(symmetric = TRUE), decreasing
            values = np.column_stack([eigh(sigma[:, :, k], lower=True, eigvals_only=True,
                                           driver="evr")[::-1] for k in range(G)])
            volume = np.array([_log_mean_exp_volume(values[:, k]) for k in range(G)])
            par["scale"] = float(volume[0]) if info.layout == "eev" else volume
            par["shape"] = values[:, 0] / volume[0]
    return par


def _prior_call(routine, x, z, G, equal_pro, hyper, tol, maxi, vinv):
    n, p = x.shape
    args = [("x", x), ("z", z), ("n", n), ("p", p), ("G", -G if equal_pro else G),
            ("shrink", float(hyper["shrink"])), ("mean", hyper["mean"]),
            ("dof", float(hyper["dof"])), ("scale", hyper["scale"]),
            ("tol", np.asarray(tol, dtype=float)), ("maxi", np.asarray(maxi, dtype=np.int32)),
            ("mu", np.zeros(p * G)), ("Sigma", np.zeros(p * p * G)),
            ("pro", np.zeros(z.shape[1])), ("hood", np.zeros(2)),
            ("w", np.zeros(n * p + p * (p + G + 4) + 3 * G))]
    if vinv is not None:
        args.append(("vinv", float(vinv)))
    return call(routine, *args)


def prior_em(x, z, model, vinv, equal_pro, prior, tol=None, maxi=None):
    """EM to the posterior mode under `prior` (a validated PriorControl)."""
    n, p = x.shape
    noise = vinv is not None
    G = z.shape[1] - noise
    routine = _need(routine_name("mep", model, noise),
                    f'EM to the posterior mode for model "{model}"')
    hyper = prior_hyperparameters(prior, x, G)
    tol = (list(np.atleast_1d(tol)) if tol is not None else [1e-5]) + [np.sqrt(EPS)]
    maxi = ([int(m) for m in np.atleast_1d(maxi)] if maxi is not None else [1000]) + [100]
    tol, maxi = tol[:2], maxi[:2]
    out = _prior_call(routine, x, z, G, equal_pro, hyper, tol, maxi, vinv)
    hood = out["hood"]
    failure = prior_failure(hood)
    ok = failure == "ok"
    change = float(out["tol"][0])
    iterations = int(out["maxi"][0])
    converged = ok and change <= tol[0]
    st = failure if not ok else ("converged" if converged else
                                 status("iteration limit reached before convergence",
                                        "convergence"))
    if not converged:
        st = report(st, "em")
    return {"model": model, "G": G, "noise": noise, "vinv": vinv, "equal_pro": equal_pro,
            "z": out["z"].reshape((n, G + noise), order="F"), "iterations": iterations,
            "change": change if iterations > 1 else np.nan, "converged": converged,
            "status": st, "eps": np.nan, "loglik": float(hood[0]) if ok else np.nan,
            "log_posterior": float(hood[1]) if ok else np.nan,
            "parameters": prior_parameters(out, model, p, G) if ok else None,
            "prior": hyper, "log_space": True}
