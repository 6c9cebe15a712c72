"""The covariance models EM fits, one entry each: everything the package
needs to know of a model beyond its routines' names (<family><n?><model>).

    family        how its covariances are parametrised and how its routines
                  report failures: "spherical" (variances), "diagonal"
                  (variances per variable), "cholesky" (full matrices through
                  their Cholesky factors), "orientation" (volume, shape and
                  orientation through an SVD)
    layout        the argument list its M-step and EM routines take, named
                  by the first model with that list
    estep         the model code of its E-step routine (eev and vev
                  share one)
    column_scaled fitted on the columns each divided by a scale of their own
                  (its family is equivariant under a scale per variable);
                  otherwise on the data divided by one global scale
    full_rank     needs at least as many observations as variables
    nested        its M-step iterates too (a second tol and maxi)
    stop          the sign of eps for which EM stops on degeneracy:
                  "positive" (eps > 0), "nonnegative" (eps >= 0) or
                  "nonnegative_with_noise" (eps >= 0 with a noise component,
                  eps > 0 without) or "orientation" (either of its two
                  bounds, volume and shape, reached)
    covariance    free covariance parameters for G components in p dimensions
    cost          relative cost of one EM iteration (starts the expensive
                  fits first)
    prior         has posterior-mode routines (fits under a prior)
"""
from typing import Callable, NamedTuple


class Model(NamedTuple):
    family: str
    layout: str
    estep: str
    column_scaled: bool
    full_rank: bool
    nested: bool
    stop: str
    covariance: Callable[[int, int], float]
    cost: Callable[[int, int], float]
    prior: bool = True


def _orientation(p):
    return p * (p - 1) / 2


MODELS = {
    "ei": Model("spherical", "ei", "ei", False, False, False, "nonnegative_with_noise",
                lambda G, p: 1, lambda G, p: G * p),
    "vi": Model("spherical", "vi", "vi", False, False, False, "positive",
                lambda G, p: G, lambda G, p: G * p),
    "eee": Model("cholesky", "eee", "eee", True, True, False, "nonnegative",
                 lambda G, p: p * (p + 1) / 2, lambda G, p: G * p * p),
    "vvv": Model("cholesky", "vvv", "vvv", True, True, False, "nonnegative_with_noise",
                 lambda G, p: G * p * (p + 1) / 2, lambda G, p: G * (p * p + p)),
    "eev": Model("orientation", "eev", "xev", False, True, False, "orientation",
                 lambda G, p: 1 + (p - 1) + G * _orientation(p), lambda G, p: 2 * G * p * p),
    "vev": Model("orientation", "vev", "xev", False, True, True, "orientation",
                 lambda G, p: G + (p - 1) + G * _orientation(p), lambda G, p: 2 * G * p * p),
    "eei": Model("diagonal", "eei", "eei", True, False, False, "positive",
                 lambda G, p: p, lambda G, p: G * p),
    "vei": Model("diagonal", "vei", "vei", True, False, True, "positive",
                 lambda G, p: G + p - 1, lambda G, p: G * p),
    "evi": Model("diagonal", "eei", "evi", True, False, False, "positive",
                 lambda G, p: 1 + G * (p - 1), lambda G, p: G * p),
    "vvi": Model("diagonal", "eei", "vvi", True, False, False, "positive",
                 lambda G, p: G * p, lambda G, p: G * p),
}


def _axes(name, covariance, nested=True):
    """A principal-axes model: Sigma_k = lambda_k D_k A_k D_k^T with the
    volume, shape and orientation each common or per component; its bounds
    (volume, smallest shape ratio) always stop EM; no posterior mode."""
    return Model("axes", "axes", name, False, True, nested, "orientation", covariance,
                 lambda G, p: G * (p * p + 2 * p), prior=False)


MODELS.update({
    "eve": _axes("eve", lambda G, p: 1 + G * (p - 1) + _orientation(p)),
    "vee": _axes("vee", lambda G, p: G + (p - 1) + _orientation(p)),
    "vve": _axes("vve", lambda G, p: G + G * (p - 1) + _orientation(p)),
    "evv": _axes("evv", lambda G, p: 1 + G * (p - 1) + G * _orientation(p), nested=False),
})

EM_MODELS = tuple(MODELS)
PRIOR_MODELS = tuple(m for m, d in MODELS.items() if d.prior)
DIAGONAL_MODELS = tuple(m for m, d in MODELS.items() if d.family == "diagonal")
VARIANCE_MODELS = tuple(m for m, d in MODELS.items() if d.family in ("spherical", "diagonal"))
# the agglomeration's models
HC_MODELS = ("ei", "vi", "eee", "vvv", "efv", "vfv")
