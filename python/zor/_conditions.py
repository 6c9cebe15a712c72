"""Warning classes, one per cause of failure, mirroring the R package's
condition classes (zor_underflow, zor_collapse, ...), and the error of a
request that no model can meet.

    ZorWarning
      DegenerateWarning         the result exists but is not meaningful
        UnderflowWarning, OverflowWarning, RoundingVarianceWarning,
        SingularWarning, CollapseWarning, BreakdownWarning,
        NonfiniteCostWarning, ZeroVolumeWarning, InfiniteVolumeWarning,
        SmallVarianceWarning, NoLikelihoodWarning
      ConvergenceWarning        EM stopped at its iteration limit (also
                                scikit-learn's ConvergenceWarning)
      FailureWarning, NoStartWarning, TooManyComponentsWarning,
      TooFewObservationsWarning, NoFitWarning
    NoFitError (a ValueError)   no model could be fitted

Every class carries `cause`, the R package's name for it.
"""
import warnings

from sklearn.exceptions import ConvergenceWarning as _SklearnConvergenceWarning


class ZorWarning(UserWarning):
    cause = "failure"


class DegenerateWarning(ZorWarning):
    cause = "degenerate"


def _degenerate(name, cause, doc):
    return type(name, (DegenerateWarning,), {"cause": cause, "__doc__": doc})


UnderflowWarning = _degenerate("UnderflowWarning", "underflow",
                               "Every component density underflows for some observation.")
OverflowWarning = _degenerate("OverflowWarning", "overflow",
                              "The data or parameters exceed the range of doubles.")
RoundingVarianceWarning = _degenerate("RoundingVarianceWarning", "rounding_variance",
                                      "A variance at the level of rounding error of the data.")
SingularWarning = _degenerate("SingularWarning", "singular",
                              "A singular or too ill-conditioned covariance matrix.")
CollapseWarning = _degenerate("CollapseWarning", "collapse",
                              "EM stopped early: a variance or covariance fell to its bound.")
BreakdownWarning = _degenerate("BreakdownWarning", "breakdown",
                               "EM's probabilities became non-finite (a component emptied).")
NonfiniteCostWarning = _degenerate("NonfiniteCostWarning", "nonfinite_cost",
                                   "An agglomeration met non-finite merge costs.")
ZeroVolumeWarning = _degenerate("ZeroVolumeWarning", "zero_volume",
                                "The data region has zero volume (up to rounding).")
InfiniteVolumeWarning = _degenerate("InfiniteVolumeWarning", "infinite_volume",
                                    "The data region has infinite volume.")
SmallVarianceWarning = _degenerate("SmallVarianceWarning", "small_variance",
                                   "A variance or volume at or below its bound.")
NoLikelihoodWarning = _degenerate("NoLikelihoodWarning", "no_likelihood",
                                  "The log-likelihood is not a number.")


class ConvergenceWarning(ZorWarning, _SklearnConvergenceWarning):
    """An iteration stopped at its limit before converging."""
    cause = "convergence"


class FailureWarning(ZorWarning):
    """A routine failed or rejected its input."""
    cause = "failure"


class NoStartWarning(ZorWarning):
    """No starting partition (the agglomeration failed)."""
    cause = "no_start"


class TooManyComponentsWarning(ZorWarning):
    """More components than the data can support."""
    cause = "too_many_components"


class TooFewObservationsWarning(ZorWarning):
    """Fewer observations than a model needs."""
    cause = "too_few_observations"


class NoFitWarning(ZorWarning):
    """No model could be fitted."""
    cause = "no_fit"


class NoFitError(ValueError):
    """No model could be fitted to the data (the R package's zor_no_fit)."""
    cause = "no_fit"


WARNINGS = {cls.cause: cls for cls in (
    UnderflowWarning, OverflowWarning, RoundingVarianceWarning, SingularWarning,
    CollapseWarning, BreakdownWarning, NonfiniteCostWarning, ZeroVolumeWarning,
    InfiniteVolumeWarning, SmallVarianceWarning, NoLikelihoodWarning, ConvergenceWarning,
    FailureWarning, NoStartWarning, TooManyComponentsWarning, TooFewObservationsWarning,
    NoFitWarning)}

# What each cause means for a fitted mixture, in words for people: the
# reasons recorded for fits that failed (as the R package words them).
CAUSE_REASONS = {
    "underflow": "every component density underflows for some observation",
    "overflow": "the data or the parameters exceed the range of doubles",
    "rounding_variance": "a variance is at the level of rounding error of the data",
    "singular": "a covariance matrix is (nearly) singular",
    "collapse": "EM stopped early: a component's variance or covariance collapsed to almost "
                "nothing relative to the spread of the data (its observations nearly coincide "
                "or lie close to a subspace)",
    "breakdown": "the fit broke down: the probabilities are not finite (a component may have "
                 "emptied)",
    "nonfinite_cost": "the agglomeration met merge costs that are not finite",
    "zero_volume": "the data region has zero volume",
    "infinite_volume": "the data region's volume overflows",
    "small_variance": "a variance or volume is (nearly) zero",
    "no_likelihood": "the fit has no finite log-likelihood",
    "convergence": "EM reached its iteration limit before converging",
    "failure": "a decomposition failed or the routine rejected its input",
    "no_start": "no starting partition",
    "too_many_components": "more components than the data can support",
    "too_few_observations": "fewer observations than the model needs",
    "no_fit": "no model could be fitted",
}


class Status(str):
    """"ok", "converged", or the text of a failure carrying its cause."""

    def __new__(cls, text, cause=None):
        s = super().__new__(cls, text)
        s.cause = cause
        return s


OK = Status("ok")


def status(text, cause):
    if cause not in WARNINGS:
        raise KeyError(f"unknown cause {cause!r}")
    return Status(text, cause)


def warn(cause, message, stacklevel=3):
    warnings.warn(message, WARNINGS.get(cause, FailureWarning), stacklevel=stacklevel)


def report(st, what):
    """Warns of a failed status as "<what>: <text>" and returns it."""
    if st not in ("ok", "converged"):
        warn(getattr(st, "cause", None) or "failure", f"{what}: {st}", stacklevel=4)
    return st


def first_failure(*thunks):
    for t in thunks:
        st = t() if callable(t) else t
        if st != "ok":
            return st
    return OK
