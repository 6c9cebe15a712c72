"""Model-based clustering end to end, in the steps of the R package's
zor(): the data in canonical order and per-family coordinates (_frame),
the starts (the agglomeration of all rows or of a subset, extended to all
rows through EM on the subset; a k-means partition as a second start; or
given partitions), one EM fit per (model, G), to the maximum of the
likelihood or the posterior mode under a prior, run through joblib with
the threads shared among the workers, BIC and ICL, and the choice, ties
going to the model with the fewest free parameters. Both estimators fit
through `cluster`: GaussianMixture is the grid of one model and one G.

The fits are pure functions of the data, their seed and the settings, so
their results do not depend on joblib's backend or number of workers.
"""
import math
import warnings

import numpy as np
from joblib import Parallel, delayed, effective_n_jobs

from . import _routines as R
from ._conditions import CAUSE_REASONS, WARNINGS, ZorWarning, status, warn
from ._frame import (Frame, family_coordinates, representation_failure, unscale_loglik,
                     unscale_parameters, unscale_vinv, r_log, r_sd, r_sum)
from ._models import MODELS
from ._native import available_cores, thread_count

HC_LIMIT = 65535

# ----------------------------------------------------------------- criteria

def mixture_parameters(model, G, p, noise=False, equal_pro=False):
    """Free parameters of a G-component mixture in p dimensions."""
    proportions = 0 if equal_pro else G - 1 + bool(noise)
    return G * p + proportions + MODELS[model].covariance(G, p)


def bic_value(loglik, k, n):
    return 2 * loglik - k * math.log(n)


def icl_value(bic, z):
    largest = z[np.arange(z.shape[0]), np.argmax(z, axis=1)]
    if np.any(largest <= 0):
        return -np.inf
    return bic + 2 * r_sum(r_log(largest))


# Two values of a criterion are equal when they differ by at most this
# fraction of the larger magnitude.
CRITERION_TIE = np.sqrt(np.finfo(float).eps)


def best_cell(table, k):
    """(row, column) of the chosen cell of a G x models table: among the
    values tied with the largest, the fewest free parameters, then the first
    in column-major order (the order of models, then the smaller G)."""
    flat = table.ravel(order="F")
    kf = k.ravel(order="F")
    ok = ~np.isnan(flat)
    top = np.max(flat[ok])
    tied = np.flatnonzero(ok & (np.where(ok, flat, -np.inf) >= top - CRITERION_TIE * abs(top)))
    tied = tied[np.lexsort((tied, kf[tied]))]
    return np.unravel_index(tied[0], table.shape, order="F")


# ----------------------------------------------------------------- conditions

def collect(fn, *args, **kwargs):
    """Runs fn and collects its warnings and its error as (cause, class,
    message); the value is None after an error."""
    conditions = []
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            value = fn(*args, **kwargs)
        except Exception as e:  # recorded, as the R package records it
            value = None
            error = e
        else:
            error = None
    for w in caught:
        if issubclass(w.category, ZorWarning):
            conditions.append((w.category.cause, w.category.__name__, str(w.message)))
    if error is not None:
        conditions.append(("error", type(error).__name__, str(error)))
    return value, conditions


def fit_reason(conditions):
    texts = []
    for cause, _, message in conditions:
        t = CAUSE_REASONS.get(cause, message)
        if t not in texts:
            texts.append(t)
    return "; ".join(texts)


# ----------------------------------------------------------------- starts

def count_distinct(x):
    if x.shape[0] < 2:
        return x.shape[0]
    return x.shape[0] - int(np.sum(np.all(x[1:] == x[:-1], axis=1)))


def agglomerate(x, hc_model):
    """The tree of the starting partitions: model vvv, or ei for small data
    or where vvv fails. Returns (tree or None, why)."""
    n, p = x.shape

    def attempt(model):
        tree, conditions = collect(R.hc, x, model)
        ok = tree is not None and tree["status"] == "ok"
        why = "" if ok else "the agglomeration under model %s failed: %s" % (
            model, conditions[0][2] if tree is None else tree["status"])
        return (tree if ok else None), why

    if hc_model is not None:
        return attempt(hc_model)
    if n > 3 * (p + 1):
        first = attempt("vvv")
        if first[0] is not None:
            return first
        second = attempt("ei")
        if second[0] is None:
            return None, first[1] + "; then " + second[1]
        return second
    return attempt("ei")


def noise_start(x, z, noise_fraction):
    """Moves noise_fraction of the observations, those farthest from their
    group's mean on standardised variables, to a noise column; each group
    keeps its member nearest the mean."""
    n = x.shape[0]
    spread = np.array([r_sd(x[:, j]) for j in range(x.shape[1])])
    spread[~np.isfinite(spread) | (spread == 0)] = 1.0
    xs = x / spread
    groups = np.argmax(z, axis=1)
    present = np.unique(groups)
    centres = np.array([xs[groups == g].sum(axis=0) / np.sum(groups == g) for g in present])
    where = np.searchsorted(present, groups)
    distance = np.sum((xs - centres[where]) ** 2, axis=1)
    nearest = [np.flatnonzero(groups == g)[np.argmin(distance[groups == g])] for g in present]
    candidates = [i for i in np.argsort(-distance, kind="stable") if i not in set(nearest)]
    far = np.array(candidates[:min(int(np.floor(noise_fraction * n)), len(candidates))],
                   dtype=int)
    z = np.column_stack([z, np.zeros(n)])
    z[far, :] = 0.0
    z[far, -1] = 1.0
    return np.asfortranarray(z)


def indicator_z(labels, G):
    z = np.zeros((len(labels), G), order="F")
    z[np.arange(len(labels)), labels] = 1.0
    return z


def user_seed(s, n, where):
    """A given start: a classification (n labels) or an n x G matrix of
    conditional probabilities."""
    a = np.asarray(s)
    if a.ndim == 2:
        if a.shape[0] != n:
            raise ValueError(f"'{where}' must have one row per observation ({n}), not "
                             f"{a.shape[0]}")
        a = np.asarray(a, dtype=float)
        if not np.all(np.isfinite(a)):
            raise ValueError(f"'{where}' must not contain missing, NaN or infinite values")
        if np.any(a < 0):
            raise ValueError(f"'{where}' must not contain negative values")
        if np.any(a.sum(axis=0) <= 0):
            raise ValueError(f"'{where}': every component needs some weight")
        return {"rows": None, "labels": None, "z": np.asfortranarray(a), "G": a.shape[1]}
    if a.ndim != 1 or a.shape[0] != n:
        raise ValueError(f"'{where}' must be a classification ({n} labels, one per "
                         f"observation) or a matrix of conditional probabilities with {n} rows")
    groups, labels = np.unique(a, return_inverse=True)
    return {"rows": None, "labels": labels, "z": None, "G": len(groups)}


def subset_rows(frame, hc_subset, rng):
    """The frame positions agglomerated, in the frame's order, or None for
    all rows: hc_subset positions drawn at random when there are more rows,
    or the caller's rows (indices into X) when hc_subset lists them."""
    n = frame.x.shape[0]
    if hc_subset is None:
        return None
    if np.ndim(hc_subset):
        return np.sort(frame.rank[np.asarray(hc_subset, dtype=int)])
    if n <= hc_subset:
        return None
    return np.sort(rng.choice(n, hc_subset, replace=False))


def kmeans_partition(x, G, rng):
    """A second starting partition of the rows of x into G groups, of another
    kind than the agglomeration's: k-means (Lloyd's iteration, at most 100
    passes) from centres chosen by k-means++ (the first a row drawn
    uniformly, each next a row drawn with probability proportional to its
    squared distance to the nearest centre so far). Groups are numbered by
    first appearance; None when the rows have fewer than G distinct values
    or a group empties."""
    from sklearn.cluster import KMeans
    n = x.shape[0]
    centres = [int(rng.randint(n))]
    nearest = np.sum((x - x[centres[0]]) ** 2, axis=1)
    for _ in range(1, G):
        if not np.any(nearest > 0):
            return None
        centres.append(int(rng.choice(n, p=nearest / nearest.sum())))
        nearest = np.minimum(nearest, np.sum((x - x[centres[-1]]) ** 2, axis=1))
    labels = KMeans(G, init=x[centres], n_init=1, max_iter=100, algorithm="lloyd").fit(x).labels_
    groups, first = np.unique(labels, return_index=True)
    if len(groups) < G:
        return None
    rank = np.empty(G, dtype=int)
    rank[np.argsort(first)] = np.arange(G)
    return rank[np.searchsorted(groups, labels)]


def plan_starts(frame, G, distinct, hc_model, hc_subset, start, rng, kmeans=False):
    """The start of every G, on the rows of the frame: method, the subset's
    rows, the tree and one seed per G (None where there is none); with
    kmeans, each seed carries a k-means partition of the same rows as its
    alternative."""
    n = frame.x.shape[0]
    seeds = {g: None for g in G}
    if 1 in seeds:
        seeds[1] = {"rows": None, "labels": None, "z": None, "G": 1}
    plan = {"method": "agglomeration", "rows": None, "tree": None, "why": "", "seeds": seeds}
    if start is not None:
        given = start if isinstance(start, (list, tuple)) else [start]
        for i, s in enumerate(given):
            seed = user_seed(s, n, "init" if len(given) == 1 else f"init[{i}]")
            if seed["labels"] is not None:
                seed["labels"] = seed["labels"][frame.order]
            else:
                seed["z"] = np.asfortranarray(seed["z"][frame.order])
            if seed["G"] in seeds:
                seeds[seed["G"]] = seed
        plan["method"] = "given"
        return plan
    wanted = [g for g in G if 1 < g <= distinct]
    if not wanted:
        return plan
    rows = subset_rows(frame, hc_subset, rng)
    subset = rows is not None
    xs = frame.start[rows] if subset else frame.start
    tree, why = agglomerate(xs, hc_model)
    plan.update(method="subset" if subset else "agglomeration", rows=rows, tree=tree, why=why)
    if tree is None:
        return plan
    size = len(rows) if subset else n
    for g in wanted:
        if g <= size:
            seeds[g] = {"rows": rows, "labels": R.partition_labels(tree, g), "z": None, "G": g}
    if kmeans:
        # drawn here, G by G: the partitions do not depend on how the fits run
        for g in wanted:
            if g <= size:
                labels = kmeans_partition(xs, g, rng)
                if labels is not None:
                    seeds[g]["alternative"] = {"rows": rows, "labels": labels, "z": None,
                                               "G": g}
    return plan


def extend_start(x, xs, fit, model, settings):
    """Probabilities on all rows from parameters fitted to some of them: one
    E-step at those parameters; a row whose density underflows under every
    component goes to the nearest mean (variables scaled by their spread
    among the fitted rows). None when the E-step fails or a component
    receives no weight."""
    vinv = settings["vinv"]
    e, _ = collect(R.estep, x, model, fit, vinv, settings["equal_pro"])
    if e is None:
        return None
    z = np.array(e["z"], order="F")
    mu = np.asarray(fit["mu"])
    if e["status"] != "ok":
        far = np.flatnonzero(~np.isfinite(z.sum(axis=1)))
        if len(far) == z.shape[0]:
            return None
        spread = np.array([r_sd(xs[:, j]) for j in range(xs.shape[1])])
        spread[~np.isfinite(spread) | (spread == 0)] = 1.0
        d = np.column_stack([np.sum(((x[far] - mu[:, k]) / spread) ** 2, axis=1)
                             for k in range(mu.shape[1])])
        z[far, :] = 0.0
        z[far, np.argmin(d, axis=1)] = 1.0
    if not np.all(z[:, :mu.shape[1]].sum(axis=0) > 0):
        return None
    return z


def subset_parameters(xs, zs, model, settings, refine):
    """Parameters from the subset's partition zs: one M-step of `model` on
    the subset rows, or (refine) EM of `model` on them from that partition,
    in the space and with the prior of the fits on all rows. Returns
    (parameters, EM iterations), or None when the M-step fails or the EM
    ends without parameters."""
    vinv = settings["vinv"]
    if not refine:
        fit, _ = collect(R.mstep, xs, zs, model, vinv, settings["equal_pro"])
        return None if fit is None or fit["status"] != "ok" else (fit, 0)
    fit, _ = fit_one(xs, zs, model, vinv, settings)
    if fit is None or fit["parameters"] is None or not np.isfinite(fit["loglik"]):
        return None
    return fit["parameters"], fit["iterations"]


def start_z(x, seed, model, settings):
    """The n-row starting probabilities of one fit, how it started, why
    there is none, and the EM iterations its start took. A seed on a subset
    of rows is extended to all rows under the model: parameters from the
    subset (EM on it with refine_start, else one M-step of its partition),
    then one E-step on all rows; should that fail, one M-step, then model
    ei's M-step (one variance pooled over all groups)."""
    vinv = settings["vinv"]
    if seed["rows"] is None:
        if seed["z"] is not None:
            z = seed["z"]
        elif seed["labels"] is not None:
            z = indicator_z(seed["labels"], seed["G"])
        else:
            z = np.ones((x.shape[0], 1), order="F")
        if vinv is not None:
            z = noise_start(x, z, settings["noise_fraction"])
        return z, "direct", "", 0
    xs = np.asfortranarray(x[seed["rows"]])
    z = indicator_z(seed["labels"], seed["G"])
    if vinv is not None:
        z = noise_start(xs, z, settings["noise_fraction"])
    attempts = [(model, True, "subset EM"), (model, False, "subset"), ("ei", False, "subset, ei")]
    if not settings["refine_start"]:
        attempts = attempts[1:]
    if model == "ei":
        attempts = attempts[:-1]
    for m, refine, how in attempts:
        got = subset_parameters(xs, z, m, settings, refine)
        zall = None if got is None else extend_start(x, xs, got[0], m, settings)
        if zall is not None:
            return zall, how, "", got[1]
    under = model if model == "ei" else model + " and under ei"
    return None, "none", ("no starting values: the subset partition into %d groups "
                          "degenerates under model %s" % (seed["G"], under)), 0


# ----------------------------------------------------------------- fits

def fitted_or_collapsed(fit, conditions):
    """Whether an EM run fitted, or stopped on a degeneracy, which the
    log-space arithmetic would not change."""
    return (fit is not None and np.isfinite(fit["loglik"])) or \
        any(c[0] == "collapse" for c in conditions)


def fit_one(x, z, model, vinv, settings):
    """One EM fit and the conditions it raised. log_space True or False runs
    EM in that space; None runs the plain EM and, when that fit breaks down
    (no finite log-likelihood without a degeneracy stop), the log-space EM
    from the same start, keeping it when it fits."""
    log_space = settings["log_space"]
    prior = settings.get("prior")
    if prior is not None:
        # a posterior-mode fit is in log space whatever log_space says
        return collect(R.prior_em, x, z, model, vinv, settings["equal_pro"], prior,
                       settings["tol"], settings["max_iter"])

    def attempt(log):
        return collect(R.em, x, z, model, vinv, settings["equal_pro"], None, settings["tol"],
                       settings["max_iter"], log)

    fit, conditions = attempt(log_space is True)
    if log_space is None and not fitted_or_collapsed(fit, conditions):
        second = attempt(True)
        if second[0] is not None and np.isfinite(second[0]["loglik"]):
            fit, conditions = second
    return fit, conditions


def not_fitted(model, G, n, p, distinct, tree_why):
    if G > distinct:
        return status(f"more components ({G}) than distinct observations ({distinct})",
                      "too_many_components")
    if MODELS[model].full_rank and n < p:
        return status("the model needs at least as many observations as variables "
                      f"({n} observations, {p} variables)", "too_few_observations")
    if G > 1 and tree_why:
        return status(f"no starting partition: {tree_why}", "no_start")
    return ""


def no_fit(task, reason, how, condition=None):
    return {"model": task["model"], "G": task["G"], "loglik": np.nan, "bic": np.nan,
            "icl": np.nan, "reason": reason, "start": how, "iterations": None,
            "converged": None, "status": None, "parameters": None,
            "conditions": [condition] if condition else []}


def fit_task(task, frame, settings, keep=False):
    """One fit from its seed. Returns its summary (log-likelihood, BIC, ICL in
    the units of the data, reason, start, parameters); with keep, also the
    whole fit with its probabilities in the caller's row order. A seed with
    an alternative (the k-means start) runs from both; the fit with the
    higher log-likelihood is kept, the agglomeration's on a tie."""
    alternative = task["seed"].get("alternative")
    if alternative is not None:
        first = fit_task(dict(task, seed={k: v for k, v in task["seed"].items()
                                          if k != "alternative"}), frame, settings, keep)
        second = fit_task(dict(task, seed=alternative), frame, settings, keep)
        second["start"] += ", k-means"
        better = np.isfinite(second["loglik"]) and not (first["loglik"] >= second["loglik"])
        out = second if better else first
        out["other_loglik"] = first["loglik"] if better else second["loglik"]
        return out
    with thread_count(settings["threads"]):
        return one_fit(task, frame, settings, keep)


def one_fit(task, frame, settings, keep):
    model, G = task["model"], task["G"]
    x, scale, vinv = family_coordinates(frame, model, settings["vinv"])
    n, p = x.shape
    local = dict(settings, vinv=vinv, prior=R.scale_prior(settings["prior"], scale))
    z0, how, why, start_iterations = start_z(x, task["seed"], model, local)
    if z0 is None:
        return no_fit(task, why, how, ("no_start", "NoStartWarning", why))
    out = no_fit(task, "", how)
    out["start_iterations"] = start_iterations
    fit, conditions = fit_one(x, z0, model, vinv, local)
    if (fit is None or not np.isfinite(fit["loglik"])) and not conditions:
        conditions = [("no_likelihood", "NoLikelihoodWarning",
                       "em: the fit has no finite log-likelihood")]
    out["reason"] = fit_reason(conditions) if conditions else ""
    out["conditions"] = conditions
    if fit is None or not np.isfinite(fit["loglik"]):
        if not out["reason"]:
            out["reason"] = "the fit has no finite log-likelihood"
        return out
    # a posterior-mode fit's z is already the (log-space) E-step at its parameters
    hard = fit if fit.get("prior") is not None else collect(R.fit_estep, fit, x)[0]
    loglik = unscale_loglik(fit["loglik"], n, p, scale)
    par = unscale_parameters(fit["parameters"], scale)
    bad = representation_failure(par, loglik, p)
    if bad != "ok":
        return no_fit(task, str(bad), how,
                      (bad.cause, WARNINGS[bad.cause].__name__, "zor: " + bad))
    out["loglik"] = loglik
    out["bic"] = bic_value(loglik, mixture_parameters(model, G, p, vinv is not None,
                                                      settings["equal_pro"]), n)
    out["icl"] = icl_value(out["bic"], hard["z"])
    out["iterations"] = fit["iterations"]
    out["converged"] = fit["converged"]
    out["status"] = str(fit["status"])
    out["log_space"] = fit["log_space"]
    out["parameters"] = par
    out["data_scale"] = scale
    hyper = R.unscale_hyperparameters(fit.get("prior"), scale)
    if hyper is not None:
        out["prior"] = hyper
    if keep:
        fit = dict(fit, z=fit["z"][frame.rank], loglik=loglik, parameters=par,
                   vinv=unscale_vinv(vinv, p, scale), data_scale=scale, prior=hyper)
        out["fit"] = fit
    return out


def run_fit(task, frame, settings, keep=False):
    try:
        return fit_task(task, frame, settings, keep)
    except Exception as e:  # a fit that fails comes back as its reason
        return no_fit(task, f"the fit failed: {e}", "none", ("error", type(e).__name__, str(e)))


def cluster_noise(noise, frame):
    """The noise density for the globally scaled data: None, the reciprocal
    of the data region's volume (noise=True), or a given density."""
    if noise is None or noise is False:
        return None
    x = frame.fit
    p = x.shape[1]
    if noise is True:
        vol, _ = collect(R.volume, x)
        flat = vol is not None and vol["status"] == "ok" and (
            np.min(vol["ranges"]) <= 16 * p * np.finfo(float).eps * np.max(np.abs(x)))
        if vol is None or not np.isfinite(vol["vinv"]) or flat:
            raise ValueError(
                f"noise=True needs data that span all {p} dimensions; give 'noise' as the "
                "noise density (a positive number) instead")
        return vol["vinv"]
    scaled = float(noise) * frame.scale ** p
    if not np.isfinite(scaled) or scaled <= 0:
        raise ValueError(f"'noise' = {noise:g} is out of range for data of scale "
                         f"{frame.scale:g} in {p} dimensions")
    return scaled


def cluster(x, G, models, noise=None, hc_model=None, noise_fraction=0.1, criterion="BIC",
            equal_pro=False, hc_subset=2000, start=None, tol=None, max_iter=None,
            rng=None, n_jobs=None, log_space=True, refine_start=True, kmeans_start=False,
            prior=None, threads=None):
    """The job of the R package's zor() on validated arguments; returns a
    dict of the tables (G x models), the choice and the chosen fit. Every
    routine runs on `threads` threads (None: the cores this process may
    use), shared among the workers when the fits run side by side."""
    threads = min(available_cores() if threads is None else threads, 64)
    with thread_count(threads):
        return cluster_job(x, G, models, noise, hc_model, noise_fraction, criterion,
                           equal_pro, hc_subset, start, tol, max_iter, rng, n_jobs, log_space,
                           refine_start, kmeans_start, prior, threads)


def cluster_job(x, G, models, noise, hc_model, noise_fraction, criterion, equal_pro,
                hc_subset, start, tol, max_iter, rng, n_jobs, log_space, refine_start,
                kmeans_start, prior, threads):
    n, p = x.shape
    if start is None and any(g > 1 for g in G) and n > HC_LIMIT and (
            hc_subset is None or (np.ndim(hc_subset) == 0 and hc_subset >= n)):
        raise ValueError(f"'X' has {n} observations; the agglomeration that gives the "
                         f"starting partitions handles at most {HC_LIMIT} (set 'hc_subset')")
    frame = Frame(x)
    vinv = cluster_noise(noise, frame)
    distinct = count_distinct(frame.x)
    starts = plan_starts(frame, G, distinct, hc_model, hc_subset, start, rng, kmeans_start)
    settings = {"vinv": vinv, "noise_fraction": noise_fraction, "equal_pro": equal_pro,
                "tol": tol, "max_iter": max_iter, "log_space": log_space,
                "refine_start": refine_start, "prior": prior, "threads": threads}
    shape = (len(G), len(models))
    table = {k: np.full(shape, np.nan) for k in ("loglik", "bic", "icl")}
    log_table = np.full(shape, None, dtype=object)
    reason = np.full(shape, "", dtype=object)
    cause = np.full(shape, "", dtype=object)
    how = np.full(shape, "", dtype=object)
    tasks = []
    for b, m in enumerate(models):
        for a, g in enumerate(G):
            seed = starts["seeds"].get(g)
            skip = not_fitted(m, g, n, p, distinct, starts["why"])
            if not skip and seed is None:
                skip = status("no starting partition: " + (
                    "no start was given for G = %d" % g if starts["method"] == "given" else
                    "the agglomerated subset has fewer than %d rows" % g), "no_start")
            if skip:
                reason[a, b] = str(skip)
                cause[a, b] = WARNINGS[skip.cause].__name__
            else:
                tasks.append({"model": m, "G": g, "seed": seed, "cell": (a, b)})
    first = sorted(range(len(tasks)),
                   key=lambda i: (-MODELS[tasks[i]["model"]].cost(tasks[i]["G"], p), i))
    # one fit (GaussianMixture) keeps its probabilities at once instead of
    # running again as the chosen fit below
    keep = len(tasks) == 1
    if n_jobs is None or n_jobs == 1 or keep:
        done = [run_fit(tasks[i], frame, settings, keep) for i in first]
    else:
        # the cores shared among the workers' fits
        workers = max(1, effective_n_jobs(n_jobs))
        shared = dict(settings, threads=max(1, threads // workers))
        done = Parallel(n_jobs=n_jobs)(delayed(run_fit)(tasks[i], frame, shared)
                                       for i in first)
    summaries = {}
    conditions = []
    for i, s in zip(first, done):
        a, b = tasks[i]["cell"]
        reason[a, b] = s["reason"]
        how[a, b] = s["start"]
        if s["conditions"]:
            cause[a, b] = s["conditions"][-1][1]
            conditions.extend((s["model"], s["G"]) + c for c in s["conditions"])
        for k in table:
            table[k][a, b] = s[k]
        log_table[a, b] = s.get("log_space")
        summaries[(s["model"], s["G"])] = s
    result = dict(table, log_space=log_table, reason=reason, cause=cause, start_how=how, conditions=conditions,
                  fits=summaries, G=list(G), models=list(models), n=n, p=p,
                  noise=vinv is not None, vinv=None if vinv is None else vinv / frame.scale ** p,
                  equal_pro=equal_pro, criterion=criterion,
                  hc_model=None if starts["tree"] is None else starts["tree"]["model"],
                  tree=starts["tree"], start_method=starts["method"],
                  start_rows=None if starts["rows"] is None else frame.order[starts["rows"]],
                  model=None, components=None, fit=None)
    if np.all(np.isnan(table["bic"])):
        warn("no_fit", "zor: no model could be fitted to these data; see the reasons in "
                       "'reason_'", stacklevel=4)
        return result
    warn_only_one_component(result)
    k = np.array([[mixture_parameters(m, g, p, vinv is not None, equal_pro) for m in models]
                  for g in G])
    a, b = best_cell(table["icl"] if criterion == "ICL" else table["bic"], k)
    task = {"model": models[b], "G": G[a], "seed": starts["seeds"][G[a]]}
    result["model"] = models[b]
    result["components"] = G[a]
    kept = summaries[(models[b], G[a])].get("fit")
    result["fit"] = kept if kept is not None else fit_task(task, frame, settings, keep=True)["fit"]
    if result["components"] > n / 2:
        warn("too_many_components",
             f"zor: the chosen fit has {G[a]} components for {n} observations; with fewer "
             "than two observations per component the spreads cannot be estimated from each "
             "component's own members and the choice is not reliable", stacklevel=4)
    return result


def warn_only_one_component(result):
    several = np.array(result["G"]) > 1
    if not several.any() or not np.all(np.isnan(result["bic"][several])):
        return
    reasons = result["reason"][several]
    causes = result["cause"][several]
    flat = [i for i, r in enumerate(reasons.ravel(order="F")) if r]
    i = flat[0] if flat else 0
    a, b = np.unravel_index(i, reasons.shape, order="F")
    cls = causes[a, b]
    category = next((c for c in WARNINGS.values() if c.__name__ == cls), WARNINGS["failure"])
    warnings.warn("zor: every fit with more than one component failed, so the result has one "
                  "component; the first, model %s with G = %s: %s"
                  % (result["models"][b], np.array(result["G"])[several][a], reasons[a, b]),
                  category, stacklevel=4)
