"""The estimators' behaviour: densities and probabilities against a direct
computation from the fitted parameters, fits against scikit-learn's
GaussianMixture on the models both have, arguments, warnings, the choice
among models, invariance to row order and units, the subset start, and
parallel fits identical to sequential ones."""
import warnings

import numpy as np
import pytest
from scipy.special import logsumexp
from scipy.stats import multivariate_normal
from sklearn import mixture

import zor


def blobs(n=(150, 100), seed=0, p=2, noise=0):
    rng = np.random.default_rng(seed)
    parts = [rng.multivariate_normal(np.zeros(p), np.eye(p), n[0]),
             rng.multivariate_normal(np.full(p, 6.0), 0.5 * np.eye(p) + 0.2, n[1])]
    if noise:
        parts.append(rng.uniform(-10, 16, (noise, p)))
    return np.vstack(parts)


X = blobs()
XN = blobs(noise=40)


def direct_log_density(est, x):
    """log sum_k pro_k N(x; mu_k, Sigma_k) (+ noise pro * density), by SciPy."""
    dens = sum(w * multivariate_normal(m, c).pdf(x)
               for w, m, c in zip(est.weights_, est.means_, est.covariances_))
    if est.noise_:
        dens = dens + est.noise_weight_ * est.noise_density_
    return np.log(dens)


@pytest.mark.parametrize("model", zor.EM_MODELS)
@pytest.mark.parametrize("data, noise", [(X, None), (XN, True)], ids=["plain", "noise"])
def test_density_and_probabilities_from_the_parameters(model, data, noise):
    est = zor.GaussianMixture(model=model, n_components=2, noise=noise).fit(data)
    np.testing.assert_allclose(est.score_samples(data), direct_log_density(est, data),
                               rtol=1e-12)
    # the fit's log-likelihood is the sum of the log-densities of its rows
    assert est.log_likelihood_ == pytest.approx(est.score_samples(data).sum(), rel=1e-10)
    z = est.predict_proba(data)
    assert z.shape == (len(data), 2 + bool(noise))
    np.testing.assert_allclose(z.sum(axis=1), 1.0, rtol=1e-14)
    labels = est.predict(data)
    expected = np.argmax(z, axis=1)
    if noise:
        expected[expected == 2] = -1
        assert (labels == -1).sum() > 0
    np.testing.assert_array_equal(labels, expected)
    n, k = len(data), est.n_parameters_
    assert est.bic(data) == pytest.approx(-2 * est.log_likelihood_ + k * np.log(n), rel=1e-12)
    assert est.aic(data) == pytest.approx(-2 * est.log_likelihood_ + 2 * k, rel=1e-12)


def test_far_rows_keep_a_finite_log_density():
    est = zor.GaussianMixture(model="vvv", n_components=2).fit(X)
    far = np.array([[1e4, -1e4], [-3e3, 5e3]])
    logd = est.score_samples(far)
    assert np.all(np.isfinite(logd))
    np.testing.assert_allclose(est.predict_proba(far).sum(axis=1), 1.0)


# zor's models that scikit-learn's covariance types are: the same maximum
# of the likelihood from a start near it, to the accuracy EM's stopping
# rules allow (ours a relative change of 1e-10 in log L here, scikit-learn's
# 1e-12 in the mean log-likelihood, no covariance ridge)
PEERS = {"vi": "spherical", "vvi": "diag", "eee": "tied", "vvv": "full"}


@pytest.mark.parametrize("model", PEERS)
def test_same_maximum_as_scikit_learn(model):
    ours = zor.GaussianMixture(model=model, n_components=2, tol=1e-10).fit(X)
    peer = mixture.GaussianMixture(2, covariance_type=PEERS[model], tol=1e-12, reg_covar=0,
                                   max_iter=5000, means_init=ours.means_,
                                   random_state=0).fit(X)
    assert ours.log_likelihood_ == pytest.approx(peer.score(X) * len(X), rel=1e-9)
    order = np.argsort(peer.means_[:, 0])
    np.testing.assert_allclose(ours.means_[np.argsort(ours.means_[:, 0])], peer.means_[order],
                               rtol=1e-6)
    np.testing.assert_allclose(np.sort(ours.weights_), np.sort(peer.weights_), rtol=1e-6)
    assert ours.n_parameters_ == peer._n_parameters()


def test_given_starts_labels_and_responsibilities():
    labels = (X[:, 0] > 3).astype(int)
    a = zor.GaussianMixture(model="vvv", n_components=2, init=labels).fit(X)
    b = zor.GaussianMixture(model="vvv", n_components=2,
                            init=np.eye(2)[labels] * 0.9 + 0.05).fit(X)
    assert a.start_ == b.start_ == "given"
    assert a.log_likelihood_ == pytest.approx(b.log_likelihood_, rel=1e-8)


def test_equal_proportions():
    est = zor.GaussianMixture(model="vvv", n_components=2, equal_proportions=True,
                              noise=True).fit(XN)
    np.testing.assert_array_equal(est.weights_, [1 / 3, 1 / 3])
    assert est.noise_weight_ == 1 / 3


BAD = [
    (zor.GaussianMixture, {"model": "xyz"}, "model"),
    (zor.GaussianMixture, {"model": "efv"}, "model"),
    (zor.GaussianMixture, {"n_components": 0}, "n_components"),
    (zor.GaussianMixture, {"n_components": 1000}, "n_components"),
    (zor.GaussianMixture, {"n_components": 2.5}, "n_components"),
    (zor.GaussianMixture, {"noise": -1.0}, "noise"),
    (zor.GaussianMixture, {"noise": "yes"}, "noise"),
    (zor.GaussianMixture, {"equal_proportions": "no"}, "equal_proportions"),
    (zor.GaussianMixture, {"tol": -1.0}, "tol"),
    (zor.GaussianMixture, {"max_iter": 0}, "max_iter"),
    (zor.GaussianMixture, {"init": "kmeans"}, "init"),
    (zor.GaussianMixture, {"init": np.ones((5, 3))}, "init"),
    (zor.GaussianMixture, {"n_components": 3, "init": (X[:, 0] > 3).astype(int)}, "init"),
    (zor.GaussianMixture, {"hc_model": "vev"}, "hc_model"),
    (zor.GaussianMixture, {"hc_subset": 1}, "hc_subset"),
    (zor.GaussianMixture, {"noise_fraction": 1.0}, "noise_fraction"),
    (zor.GaussianMixture, {"log_space": "yes"}, "log_space"),
    (zor.GaussianMixture, {"refine_start": 1}, "refine_start"),
    (zor.GaussianMixture, {"kmeans_start": "no"}, "kmeans_start"),
    (zor.GaussianMixture, {"prior": "yes"}, "prior"),
    (zor.GaussianMixture, {"prior": zor.PriorControl(shrink=0)}, "prior"),
    (zor.GaussianMixture, {"prior": zor.PriorControl(scale=[[1, 2], [2, 1]])}, "prior"),
    (zor.GaussianMixture, {"prior": zor.PriorControl(mean=[0, 0, 0])}, "prior"),
    (zor.GaussianMixture, {"prior": zor.PriorControl(dof=0.5)}, "prior"),
    (zor.GaussianMixture, {"model": "eve", "prior": True}, "prior"),
    (zor.ModelBasedClustering, {"models": ["vvv", "evv"], "prior": True}, "prior"),
    (zor.GaussianMixture, {"threads": 0}, "threads"),
    (zor.GaussianMixture, {"threads": 2.0}, "threads"),
    (zor.GaussianMixture, {"hc_subset": [3, 3, 4]}, "hc_subset"),
    (zor.GaussianMixture, {"hc_subset": [0, len(X)]}, "hc_subset"),
    (zor.ModelBasedClustering, {"threads": -1}, "threads"),
    (zor.ModelBasedClustering, {"models": ["ei", "nope"]}, "models"),
    (zor.ModelBasedClustering, {"models": []}, "models"),
    (zor.ModelBasedClustering, {"n_components": [1, 0]}, "n_components"),
    (zor.ModelBasedClustering, {"criterion": "aic"}, "criterion"),
    (zor.ModelBasedClustering, {"n_jobs": 0}, "n_jobs"),
    (zor.ModelBasedClustering, {"n_components": [2, 3], "init": (X[:, 0] > 3).astype(int)},
     "init"),
]


@pytest.mark.parametrize("cls, params, argument", BAD,
                         ids=[f"{c.__name__}-{a}-{i}" for i, (c, _, a) in enumerate(BAD)])
def test_bad_arguments_name_the_argument(cls, params, argument):
    with pytest.raises(ValueError, match=f"'{argument}'"):
        cls(**params).fit(X)


def test_noise_true_on_flat_data_is_refused():
    flat = np.column_stack([X[:, 0], 2 * X[:, 0]])
    with pytest.raises(ValueError, match="noise"):
        zor.GaussianMixture(model="ei", n_components=2, noise=True).fit(flat)


def test_early_stop_warns_convergence():
    with pytest.warns(zor.ConvergenceWarning) as record:
        est = zor.GaussianMixture(model="vvv", n_components=2, max_iter=1).fit(XN)
    assert not est.converged_ and est.n_iter_ == 1
    from sklearn.exceptions import ConvergenceWarning
    assert issubclass(record[0].category, ConvergenceWarning)


def test_collapse_warns_and_gives_no_fit():
    # a component on three points of a line in the plane
    x = np.vstack([X, [[20, 20], [21, 21], [22, 22]]])
    labels = np.r_[(X[:, 0] > 3).astype(int), [2, 2, 2]]
    with pytest.warns(zor.DegenerateWarning), pytest.raises(zor.NoFitError):
        zor.GaussianMixture(model="vvv", n_components=3, init=labels).fit(x)


def test_warning_classes_mirror_the_r_causes():
    assert issubclass(zor.CollapseWarning, zor.DegenerateWarning)
    assert issubclass(zor.DegenerateWarning, zor.ZorWarning)
    assert zor.CollapseWarning.cause == "collapse"
    assert issubclass(zor.NoFitError, ValueError)


def test_choice_ties_go_to_the_fewest_parameters():
    # on one variable ei, eee, eev, eei and evi are one model, as are vi,
    # vvv, vev, vei and vvi: equal BICs up to rounding, and the first model
    # of each group with the fewest parameters is chosen
    x = blobs(p=1)
    est = zor.ModelBasedClustering(n_components=[2]).fit(x)
    bic = dict(zip(est.models_, est.bic_[0]))
    for group in (["ei", "eee", "eev", "eei", "evi"], ["vi", "vvv", "vev", "vei", "vvi"]):
        values = [bic[m] for m in group]
        assert max(values) - min(values) <= 1e-8 * abs(values[0])
    assert est.model_ == ("ei" if bic["ei"] >= bic["vi"] else "vi")


def test_model_selection_table_and_best_estimator():
    est = zor.ModelBasedClustering().fit(X)
    assert est.bic_.shape == (9, len(zor.EM_MODELS))
    assert est.models_ == list(zor.EM_MODELS)
    a = list(est.n_components_range_).index(est.n_components_)
    b = est.models_.index(est.model_)
    assert est.bic_[a, b] == np.nanmax(est.bic_)
    assert (est.model_, est.n_components_) == (est.best_estimator_.model,
                                               est.best_estimator_.n_components)
    alone = zor.GaussianMixture(model=est.model_, n_components=est.n_components_).fit(X)
    assert alone.log_likelihood_ == est.best_estimator_.log_likelihood_
    np.testing.assert_array_equal(est.labels_, alone.predict(X))
    assert est.bic_[a, b] == pytest.approx(-alone.bic(X), rel=1e-12)


def test_rows_in_any_order_and_units_scaled_by_powers_of_two():
    est = zor.ModelBasedClustering(n_components=[1, 2, 3]).fit(X)
    perm = np.random.default_rng(3).permutation(len(X))
    again = zor.ModelBasedClustering(n_components=[1, 2, 3]).fit(X[perm])
    np.testing.assert_array_equal(again.bic_, est.bic_)
    np.testing.assert_array_equal(again.labels_, est.labels_[perm])
    scaled = zor.ModelBasedClustering(n_components=[1, 2, 3]).fit(X * 2.0 ** -30)
    # BIC shifts by -2 n p log s; the fits are the same
    np.testing.assert_allclose(scaled.bic_, est.bic_ + 2 * X.size * 30 * np.log(2), rtol=1e-13)


def test_subset_start_for_large_data_is_reproducible():
    x = blobs(n=(900, 600), seed=4)
    a = zor.GaussianMixture(model="vvv", n_components=2, hc_subset=300, random_state=7).fit(x)
    b = zor.GaussianMixture(model="vvv", n_components=2, hc_subset=300, random_state=7).fit(x)
    assert a.start_ == "subset"
    assert a.log_likelihood_ == b.log_likelihood_
    full = zor.GaussianMixture(model="vvv", n_components=2, hc_subset=None).fit(x)
    assert full.start_ == "agglomeration"
    assert a.log_likelihood_ == pytest.approx(full.log_likelihood_, rel=1e-6)


def test_sample():
    est = zor.GaussianMixture(model="vvv", n_components=2, noise=True, random_state=0).fit(XN)
    x, y = est.sample(20000)
    assert x.shape == (20000, 2)
    assert set(np.unique(y)) == {-1, 0, 1}
    for k in range(2):
        # the standard error of each mean is below 0.02
        np.testing.assert_allclose(x[y == k].mean(axis=0), est.means_[k], atol=0.1)
    assert (y == -1).mean() == pytest.approx(est.noise_weight_, abs=0.02)
    # noise is uniform on a box of volume 1 / density
    axes, low, high = est.noise_box_
    assert np.prod(high - low) == pytest.approx(1 / est.noise_density_, rel=1e-10)
    proj = x[y == -1] @ axes
    assert np.all((proj >= low) & (proj <= high))


def test_parallel_fits_identical_to_sequential():
    one = zor.ModelBasedClustering(noise=True, n_jobs=1).fit(XN)
    two = zor.ModelBasedClustering(noise=True, n_jobs=2).fit(XN)
    for a in ("bic_", "icl_", "loglik_"):
        np.testing.assert_array_equal(getattr(two, a), getattr(one, a))
    np.testing.assert_array_equal(two.labels_, one.labels_)


def test_dask_cluster_identical_to_sequential():
    distributed = pytest.importorskip("distributed")  # listed in tests/setup.sh
    import joblib
    one = zor.ModelBasedClustering(noise=True).fit(XN)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None, host="127.0.0.1") as cluster, \
            distributed.Client(cluster):
        with joblib.parallel_backend("dask"):
            remote = zor.ModelBasedClustering(noise=True, n_jobs=-1).fit(XN)
    for a in ("bic_", "icl_", "loglik_"):
        np.testing.assert_array_equal(getattr(remote, a), getattr(one, a))
    np.testing.assert_array_equal(remote.labels_, one.labels_)


def _few_ties(rng):
    x = rng.normal(size=(500, 3))
    x[::25, 0] = x[1::25, 0]  # twenty pairs tie on the first column
    x[::50, 1] = x[1::50, 1]  # ten of them on the second too
    return x


@pytest.mark.parametrize("make", [
    lambda rng: rng.normal(size=(300, 3)),
    _few_ties,
    lambda rng: rng.integers(0, 3, (300, 4)).astype(float),
    lambda rng: rng.normal(size=(50, 1)),
], ids=["no ties", "few ties", "many ties", "one column"])
def test_canonical_order_is_the_lexicographic_order(make):
    from zor import _frame
    x = make(np.random.default_rng(5))
    expected = np.lexsort(tuple(x[:, j] for j in reversed(range(x.shape[1]))))
    np.testing.assert_array_equal(_frame.canonical_order(x), expected)


def test_log_space_fits_where_plain_sums_break_down():
    # a row midway between two groups of 5000, some 50 standard deviations
    # from each: its plain densities underflow to 0 under both components
    rng = np.random.default_rng(0)
    m = 5000
    x = np.vstack([rng.normal(0, 1, (m, 2)), rng.normal(100, 1, (m, 2)), [[50, 50]]])
    labels = np.r_[np.zeros(m, int), np.ones(m, int), [0]]
    with pytest.warns(zor.BreakdownWarning), pytest.raises(zor.NoFitError):
        zor.GaussianMixture(n_components=2, init=labels, log_space=False).fit(x)
    for log_space in (True, None):  # None: plain first, repeated in log space
        est = zor.GaussianMixture(n_components=2, init=labels, log_space=log_space).fit(x)
        assert est.log_space_
        terms = np.column_stack([np.log(w) + multivariate_normal(mu, c).logpdf(x)
                                 for w, mu, c in zip(est.weights_, est.means_,
                                                     est.covariances_)])
        assert est.log_likelihood_ == pytest.approx(logsumexp(terms, axis=1).sum(), rel=1e-12)


@pytest.mark.parametrize("given", [False, True], ids=["default prior", "given prior"])
def test_posterior_mode_of_one_component(given):
    # one vvv component: mu = (n xbar + k m) / (n + k) and Sigma = (L + W +
    # k n / (k + n) (xbar - m)(xbar - m)') / (n + dof + p + 2), W the scatter;
    # the defaults are m = xbar, dof = p + 2, L = cov(x), and a given prior
    # is in the units of the data (the fit runs on rescaled columns)
    x = X * [1e3, 1e-2]
    n, p = x.shape
    xbar = x.mean(axis=0)
    if given:
        k, m, dof, L = 2.0, np.array([100.0, 0.2]), 7.0, np.array([[4e5, 10.0], [10.0, 0.02]])
        prior = zor.PriorControl(shrink=k, mean=m, dof=dof, scale=L)
    else:
        k, m, dof, L = 0.01, xbar, p + 2.0, np.cov(x, rowvar=False)
        prior = True
    est = zor.GaussianMixture(model="vvv", n_components=1, prior=prior).fit(x)
    W = (x - xbar).T @ (x - xbar)
    d = (xbar - m)[:, None]
    np.testing.assert_allclose(est.means_[0], (n * xbar + k * m) / (n + k), rtol=1e-12)
    np.testing.assert_allclose(est.covariances_[0],
                               (L + W + k * n / (k + n) * d @ d.T) / (n + dof + p + 2),
                               rtol=1e-10)
    np.testing.assert_allclose(est.prior_["scale"], L, rtol=1e-12)


def test_threads_reach_every_call_and_are_shared_among_workers(monkeypatch):
    from zor import _native
    seen = set()
    real = _native.call

    def recording(routine, *args):
        seen.add(_native.os.environ.get("ZOR_THREADS"))
        return real(routine, *args)

    monkeypatch.setattr(_native, "call", recording)
    monkeypatch.delenv("ZOR_THREADS", raising=False)
    monkeypatch.setattr(zor._routines, "call", recording)
    one = zor.GaussianMixture(model="vvv", n_components=2, threads=3).fit(X)
    assert seen == {"3"}
    assert "ZOR_THREADS" not in _native.os.environ
    # the same bits on one thread
    again = zor.GaussianMixture(model="vvv", n_components=2, threads=1).fit(X)
    assert again.log_likelihood_ == one.log_likelihood_
    np.testing.assert_array_equal(again.responsibilities_, one.responsibilities_)
    # four threads: the agglomeration on all four, the fits of two workers
    # on two each (the threading backend runs the workers in this process,
    # where their calls can be seen)
    import joblib
    seen.clear()
    with joblib.parallel_backend("threading"):
        zor.ModelBasedClustering(models=["ei", "vvv"], n_components=[1, 2], threads=4,
                                 n_jobs=2).fit(X)
    assert seen == {"2", "4"}


def test_refined_subset_start_and_k_means_second_start():
    x = blobs(n=(900, 600), seed=4, noise=100)
    refined = zor.GaussianMixture(n_components=2, noise=True, hc_subset=300,
                                  random_state=7).fit(x)
    plain = zor.GaussianMixture(n_components=2, noise=True, hc_subset=300, refine_start=False,
                                random_state=7).fit(x)
    both = zor.GaussianMixture(n_components=2, noise=True, hc_subset=300, kmeans_start=True,
                               random_state=7).fit(x)
    rows = np.sort(np.random.default_rng(1).choice(len(x), 300, replace=False))
    given = zor.GaussianMixture(n_components=2, noise=True, hc_subset=rows).fit(x)
    for est in (refined, plain, both, given):
        assert est.converged_ and est.start_ == "subset"
    # from either start the same maximum, to EM's accuracy
    assert plain.log_likelihood_ == pytest.approx(refined.log_likelihood_, rel=1e-7)
    assert given.log_likelihood_ == pytest.approx(refined.log_likelihood_, rel=1e-7)
    # the k-means start only replaces the agglomeration's where it fits better
    assert both.log_likelihood_ >= refined.log_likelihood_


# Three components in three dimensions with different volumes, shapes and
# orientations, so that every constraint a principal-axes model drops shows.
def _rotation(angle, axis):
    c, s = np.cos(angle), np.sin(angle)
    i, j = [a for a in range(3) if a != axis]
    R = np.eye(3)
    R[i, i], R[i, j], R[j, i], R[j, j] = c, -s, s, c
    return R


def _axes_data():
    rng = np.random.default_rng(11)
    parts = []
    for centre, values, R in (([0, 0, 0], [4.0, 1.0, 0.25], _rotation(0.3, 2)),
                              ([9, 0, 0], [1.0, 1.0, 0.3], _rotation(1.1, 0)),
                              ([0, 9, 4], [9.0, 0.5, 2.0], _rotation(0.7, 1))):
        S = R @ np.diag(values) @ R.T
        parts.append(rng.multivariate_normal(centre, S, 200))
    return np.vstack(parts), np.repeat([0, 1, 2], 200)


XA, LABELS_A = _axes_data()

# which of volume, shape and orientation each model shares among components
SHARED = {"eve": {"volume", "orientation"}, "vee": {"shape", "orientation"},
          "vve": {"orientation"}, "evv": {"volume"}}


@pytest.mark.parametrize("model", SHARED)
def test_principal_axes_fits_share_what_their_model_shares(model):
    est = zor.GaussianMixture(model=model, n_components=3, init=LABELS_A).fit(XA)
    S = est.covariances_
    p = XA.shape[1]
    volume = np.exp(np.linalg.slogdet(S)[1] / p)
    shape = S / volume[:, None, None]
    commute = max(np.abs(S[j] @ S[k] - S[k] @ S[j]).max() / np.abs(S[j] @ S[k]).max()
                  for j in range(3) for k in range(j))
    same_volume = np.allclose(volume, volume[0], rtol=1e-10)
    same_shape = np.allclose(np.sort(np.linalg.eigvalsh(shape), axis=1),
                             np.sort(np.linalg.eigvalsh(shape[0]))[None], rtol=1e-8)
    assert same_volume == ("volume" in SHARED[model])
    assert same_shape == ("shape" in SHARED[model])
    assert (commute < 1e-10) == ("orientation" in SHARED[model])
    # the parts: volumes det(Sigma_k)^(1/p), shapes the eigenvalues over the
    # volume, orthonormal axes that diagonalise each covariance
    par = est.parameters_
    scale = par["scale"] * np.ones(3)
    np.testing.assert_allclose(scale, volume, rtol=1e-10)
    for k in range(3):
        D = par["orientation"][:, :, k]
        np.testing.assert_allclose(D.T @ D, np.eye(p), atol=1e-12)
        np.testing.assert_allclose(D.T @ S[k] @ D, np.diag(scale[k] * par["shape"][:, k]),
                                   atol=1e-10 * np.abs(S[k]).max())


@pytest.mark.parametrize("model", SHARED)
def test_principal_axes_model_of_one_component_is_the_sample_gaussian(model):
    est = zor.GaussianMixture(model=model, n_components=1).fit(XA)
    mean, cov = XA.mean(axis=0), np.cov(XA, rowvar=False, bias=True)
    expected = multivariate_normal(mean, cov).logpdf(XA).sum()
    assert est.log_likelihood_ == pytest.approx(expected, rel=1e-12)
    np.testing.assert_allclose(est.covariances_[0], cov, rtol=1e-10)


def _scatters(x, labels, G):
    W = []
    for k in range(G):
        d = x[labels == k] - x[labels == k].mean(axis=0)
        W.append(d.T @ d)
    return np.array(W), np.bincount(labels, minlength=G)


def test_principal_axes_m_steps_from_a_partition():
    x = np.asfortranarray(XA)
    n, p = x.shape
    z = np.asfortranarray(np.eye(3)[LABELS_A])
    W, nk = _scatters(x, LABELS_A, 3)
    # evv in closed form: Sigma_k = lambda W_k / det(W_k)^(1/p), lambda =
    # sum_k det(W_k)^(1/p) / n
    root = np.exp(np.linalg.slogdet(W)[1] / p)
    fit = zor._routines.mstep(x, z, "evv")
    np.testing.assert_allclose(np.moveaxis(fit["sigma"], 2, 0),
                               root.sum() / n * W / root[:, None, None], rtol=1e-10)
    # vee at its fixed point: Sigma_k = lambda_k C with lambda_k =
    # tr(W_k C^-1) / (p n_k) and C = T / det(T)^(1/p), T = sum_k W_k / lambda_k
    # (inner passes to a tight tolerance: the default stops on the change of
    # the objective, which leaves the parameters to about its square root)
    fit = zor._routines.run_mstep(x, z, "vee", None, False, [0.0, 0.0], 1e-15, 1000)
    S = np.moveaxis(fit["sigma"], 2, 0)
    lam = np.exp(np.linalg.slogdet(S)[1] / p)
    C = S[0] / lam[0]
    np.testing.assert_allclose(lam, [np.trace(W[k] @ np.linalg.inv(C)) / (p * nk[k])
                                     for k in range(3)], rtol=1e-7)
    T = (W / lam[:, None, None]).sum(axis=0)
    np.testing.assert_allclose(C, T / np.exp(np.linalg.slogdet(T)[1] / p), rtol=1e-7)
    # the proportions n_k / n in every model
    for model in SHARED:
        np.testing.assert_allclose(zor._routines.mstep(x, z, model)["pro"], nk / n,
                                   rtol=1e-14)


# the bounds and failures of the principal-axes steps, each as its cause
AXES_FAILURES = [
    ("mstep", "eve", "empty", None, "singular"),
    ("mstep", "vee", "partition", [1e6, 0.0], "singular"),
    ("mstep", "vve", "partition", [0.0, 0.99], "singular"),
    ("mstep", "evv", "nonfinite", None, "failure"),
    ("estep", "evv", "partition", [1e6, 0.0], "small_variance"),
]


@pytest.mark.parametrize("step, model, data, eps, cause", AXES_FAILURES)
def test_principal_axes_failures_decoded(step, model, data, eps, cause):
    x = np.asfortranarray(XA)
    z = np.eye(3)[LABELS_A]
    if data == "empty":
        z = np.column_stack([z, np.zeros(len(z))])
    if data == "nonfinite":
        x = x.copy()
        x[0, 0] = np.inf
    z = np.asfortranarray(z)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if step == "mstep":
            fit = zor._routines.mstep(x, z, model, eps=eps)
        else:
            par = zor._routines.mstep(x, z, model)
            fit = zor._routines.estep(x, model, par, eps=eps)
    assert getattr(fit["status"], "cause", None) == cause
    assert np.isnan(fit["loglik"])


def test_default_models_under_a_prior_are_those_with_a_posterior_mode():
    est = zor.ModelBasedClustering(n_components=[1, 2], prior=True).fit(X)
    assert est.models_ == [m for m in zor.EM_MODELS if m not in SHARED]
