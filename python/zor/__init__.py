"""Model-based clustering with finite mixtures of Gaussians in
scikit-learn's conventions, on the same compiled library as the R package
zor: GaussianMixture (one covariance model, one number of components) and
ModelBasedClustering (every model and number of components, chosen by BIC
or ICL)."""
from ._conditions import (BreakdownWarning, CollapseWarning, ConvergenceWarning,
                          DegenerateWarning, FailureWarning, InfiniteVolumeWarning,
                          NoFitError, NoFitWarning, NoLikelihoodWarning, NoStartWarning,
                          NonfiniteCostWarning, OverflowWarning, RoundingVarianceWarning,
                          SingularWarning, SmallVarianceWarning, TooFewObservationsWarning,
                          TooManyComponentsWarning, UnderflowWarning, ZeroVolumeWarning,
                          ZorWarning)
from ._native import DIAGONAL_MODELS, EM_MODELS, HC_MODELS
from ._routines import PriorControl

__version__ = "0.1.0"
from ._estimators import GaussianMixture, ModelBasedClustering
