"""scikit-learn's own estimator checks (sklearn.utils.estimator_checks, the
checks check_estimator runs), every one of them on each estimator below.

Checks that cannot pass for an estimator below are listed in CANNOT_PASS
with the property of the model that prevents it; each is
asserted to fail in exactly that way (no fit, NoFitError), and the same check
is asserted to pass on a model the check's data support, so that nothing is
skipped.
"""
import warnings

import pytest
from sklearn.utils.estimator_checks import check_estimator

import zor

# The default model vvv with 3 components has no maximum of the likelihood
# on these checks' data: the likelihood of a mixture with unrestricted
# covariance matrices is unbounded, and EM drives a component towards a
# singular covariance when it holds few points relative to its p(p + 1) / 2
# covariance parameters or points close to a subspace. The library stops such
# a fit (CollapseWarning) and reports that there is no fit, as the R package
# does; it adds no ridge to the covariances (scikit-learn's GaussianMixture
# fits these data only through its reg_covar = 1e-6).
CANNOT_PASS = {
    "check_estimators_dtypes":
        "20 rows in 5 dimensions, also cast to integers 0..2 (heavy ties): about 7 rows per "
        "component against 15 covariance parameters",
    "check_dtype_object":
        "40 rows in 10 dimensions: about 13 rows per component against 55 covariance "
        "parameters",
    "check_estimators_nan_inf":
        "fitted first on 10 rows in 3 dimensions: 3 or 4 rows per component, close to a plane",
    "check_pipeline_consistency":
        "30 rows in two tight clusters (standard deviation 0.1) for 3 components: one cluster "
        "is split and a part collapses",
    "check_estimators_pickle":
        "the same 30 rows in two tight clusters for 3 components",
}

# vee (varying volumes, one shape and orientation), two components: the
# volume of a component has no lower bound either, and on 10 rows in 3
# dimensions one component's volume collapses onto a few rows close to a
# plane
VEE_CANNOT_PASS = {
    "check_estimators_nan_inf": "fitted first on 10 rows in 3 dimensions, 5 rows per component",
}

ESTIMATORS = {
    "GaussianMixture()": zor.GaussianMixture(),
    # the checks' data support these models: one variance for all
    # components, or a single full-covariance component, and a noise
    # component
    "GaussianMixture(model='ei')": zor.GaussianMixture(model="ei"),
    "GaussianMixture(n_components=1)": zor.GaussianMixture(n_components=1),
    "GaussianMixture(model='ei', n_components=2, noise=True)":
        zor.GaussianMixture(model="ei", n_components=2, noise=True),
    # a principal-axes model, which the checks' data support but for one check
    "GaussianMixture(model='vee', n_components=2)":
        zor.GaussianMixture(model="vee", n_components=2),
    "ModelBasedClustering()": zor.ModelBasedClustering(),
    "ModelBasedClustering(noise=True, criterion='icl')":
        zor.ModelBasedClustering(noise=True, criterion="icl"),
}


CANNOT_PASS_BY_LABEL = {"GaussianMixture()": CANNOT_PASS,
                        "GaussianMixture(model='vee', n_components=2)": VEE_CANNOT_PASS}


def all_checks():
    for label, est in ESTIMATORS.items():
        for instance, check in check_estimator(est, generate_only=True):
            name = getattr(check, "func", check).__name__
            yield pytest.param(label, instance, check, name, id=f"{label}-{name}")


@pytest.mark.parametrize("label, instance, check, name", list(all_checks()))
def test_check(label, instance, check, name):
    with warnings.catch_warnings():
        # the checks' random data give convergence and degeneracy warnings
        warnings.simplefilter("ignore", zor.ZorWarning)
        if name in CANNOT_PASS_BY_LABEL.get(label, {}):
            with pytest.raises(zor.NoFitError, match="collapsed"):
                check(instance)
        else:
            check(instance)


@pytest.mark.parametrize("label", CANNOT_PASS_BY_LABEL)
def test_every_listed_check_exists(label):
    names = {getattr(c, "func", c).__name__
             for _, c in check_estimator(ESTIMATORS[label], generate_only=True)}
    assert set(CANNOT_PASS_BY_LABEL[label]) <= names
