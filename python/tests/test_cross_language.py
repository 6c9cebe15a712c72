"""The same data and start in R and in Python give the same numbers: the
R package (run by tests/reference.R) and this package call the same compiled
routines on the same scaled data, so log-likelihoods, parameters,
probabilities, classifications and the agglomeration's merges agree bit for
bit, and so do the main job's BIC and ICL tables and its choice."""
import numpy as np
import pytest

import zor
from zor import _frame, _routines

SETS = {"faithful": (3, False), "iris": (3, False), "simulated": (2, True)}
MODELS = zor.EM_MODELS


def data(reference, name):
    n, p = reference[f"{name} dim"].astype(int)
    return reference[f"{name} x"].reshape((n, p), order="F")


def r_parameters(reference, key, p, G):
    """R's parameters in the package's internal (R) shapes."""
    par = {}
    for v in ("mu", "sigmasq", "sigma", "pro", "scale", "shape", "orientation"):
        if f"{key} {v}" in reference:
            par[v] = reference[f"{key} {v}"]
    par["mu"] = par["mu"].reshape((p, G), order="F")
    return par


@pytest.mark.parametrize("name", SETS)
@pytest.mark.parametrize("model", MODELS)
@pytest.mark.parametrize("kind", ["labels", "z"])
def test_given_start_same_fit(reference, name, model, kind):
    G, noise = SETS[name]
    x = data(reference, name)
    n, p = x.shape
    labels = reference[f"{name} labels"].astype(int)
    init = labels if kind == "labels" else reference[f"{name} z"].reshape((n, G), order="F")
    key = f"{name} {model} {kind}"
    r_loglik = reference[f"{key} loglik"][0]
    est = zor.GaussianMixture(model=model, n_components=G, noise=True if noise else None,
                              init=init)
    if np.isnan(r_loglik):
        with pytest.raises(zor.NoFitError):
            est.fit(x)
        return
    est.fit(x)
    assert est.log_likelihood_ == r_loglik
    par = r_parameters(reference, key, p, G)
    ours = est.parameters_
    for v, r_value in par.items():
        np.testing.assert_array_equal(np.ravel(ours[v], order="F"), np.ravel(r_value, order="F"),
                                      err_msg=v)
    r_z = reference[f"{key} z"].reshape((n, G + noise), order="F")
    np.testing.assert_array_equal(est.responsibilities_, r_z)
    r_class = reference[f"{key} classification"].astype(int)
    ours_class = np.argmax(est.responsibilities_, axis=1) + 1
    if noise:
        ours_class[ours_class == G + 1] = 0
    np.testing.assert_array_equal(ours_class, r_class)


@pytest.mark.parametrize("name", SETS)
@pytest.mark.parametrize("model", ["ei", "vi", "eee", "vvv"])
def test_agglomeration_same_merges(reference, name, model):
    x = np.asfortranarray(data(reference, name))
    for key, rows in ((f"{name} hc {model}", x),
                      (f"{name} hc start {model}", _frame.Frame(x).start)):
        tree = _routines.hc(rows, model, warn=False)
        expected = reference[key].reshape((-1, 2), order="F")
        np.testing.assert_array_equal(tree["merge"], expected, err_msg=key)


# the main job with its defaults (and with the default prior) on the sets
# above, on columns whose spreads differ by twelve orders of magnitude with
# one gross outlier (the per-family scales, the clamped start data), and on
# a set larger than the agglomerated subset, with noise: R draws the subset
# with its own generator, and the same rows are given here
MAIN_JOBS = [(name, job) for name in ("faithful", "iris", "simulated", "scales")
             for job in ("zor", "zor prior")] + [("large", "zor")]
NOISE = {"simulated", "large"}


@pytest.mark.parametrize("name, job", MAIN_JOBS)
def test_main_job_same_tables_choice_and_fit(reference, name, job):
    x = data(reference, name)
    key = f"{name} {job}"
    rows = reference[f"{key} rows"]
    est = zor.ModelBasedClustering(noise=True if name in NOISE else None,
                                   prior=zor.PriorControl() if job == "zor prior" else None,
                                   hc_subset=2000 if np.isnan(rows[0]) else
                                   rows.astype(int) - 1).fit(x)
    assert est.start_ == ("agglomeration" if np.isnan(rows[0]) else "subset")
    shape = est.bic_.shape
    for ours, theirs in ((est.bic_, "bic"), (est.icl_, "icl"), (est.loglik_, "loglik")):
        np.testing.assert_array_equal(ours, reference[f"{key} {theirs}"].reshape(shape, order="F"),
                                      err_msg=theirs)
    assert est.model_ == reference[f"{key} model"][0]
    G = int(reference[f"{key} G"][0])
    assert est.n_components_ == G
    r_class = reference[f"{key} classification"].astype(int)
    np.testing.assert_array_equal(np.where(est.labels_ < 0, 0, est.labels_ + 1), r_class)
    z = est.best_estimator_.responsibilities_
    np.testing.assert_array_equal(1 - z[np.arange(len(z)), np.argmax(z, axis=1)],
                                  reference[f"{key} uncertainty"])
    ours = est.best_estimator_.parameters_
    for v, r_value in r_parameters(reference, key, x.shape[1], G).items():
        np.testing.assert_array_equal(np.ravel(ours[v], order="F"), np.ravel(r_value, order="F"),
                                      err_msg=v)
