"""What makes a fit independent of the units of the data and of the order
of its rows, as in the R package: every fit runs on the rows in one
canonical (lexicographic) order; each model in the coordinates its family
is equivariant under (eee, vvv and the diagonal models on the columns each
divided by a robust scale of their own, the spherical models, eev and vev
on the data divided by one global scale, the root mean square of the
column scales); the agglomeration on standardised columns, values beyond
START_CLAMP robust scales from the median moved to that distance, rounded
to a binary grid. Parameters, noise density and log-likelihoods are mapped
back to the units of the data.

The statistics are computed the way R computes them (means accumulated in
long double with R's correction pass, medians of the two middle values,
quantiles of type 7), so that both packages see the same scaled data.
"""
import math

import numpy as np

from ._conditions import OK, status
from ._models import MODELS
from ._routines import ROUNDING_SPREAD

START_GRID_BITS = 20
START_CLAMP = 20.0
COLUMN_SCALED_MODELS = tuple(m for m, d in MODELS.items() if d.column_scaled)


def r_mean(v):
    """R's mean(): a long double sum, then one correction pass."""
    v = np.asarray(v, dtype=np.float64)
    n = v.size
    ld = v.astype(np.longdouble)
    m = ld.sum() / n
    if np.isfinite(m):
        m = m + (ld - m).sum() / n
    return float(m)


def r_log(v):
    """The C library's log, element by element, as R computes it (NumPy's
    vectorised log may differ in the last bit)."""
    return np.array([math.log(t) for t in np.ravel(v)]).reshape(np.shape(v))


def r_sum(v):
    """R's sum(): accumulated in long double."""
    return float(np.asarray(v, dtype=np.float64).astype(np.longdouble).sum())


def r_sd(v):
    """R's sd(): variance around R's mean, summed in long double."""
    v = np.asarray(v, dtype=np.float64)
    n = v.size
    if n < 2:
        return np.nan
    ld = v.astype(np.longdouble)
    m = ld.sum() / n
    if np.isfinite(m):
        m = m + (ld - m).sum() / n
    m = np.longdouble(np.float64(m))
    return float(np.sqrt(np.float64(((ld - m) ** 2).sum() / (n - 1))))


def r_median(v):
    """R's median(): the middle value, or R's mean of the two middle ones
    (order statistics by selection, which gives the same values as sorting)."""
    n = v.size
    h = (n + 1) // 2
    if n % 2 == 1:
        return float(np.partition(v, h - 1)[h - 1])
    s = np.partition(v, [h - 1, h])
    return r_mean(s[h - 1:h + 1])


def r_quantile7(v, prob):
    """Quantile of type 7, by R's formula."""
    n = v.size
    index = (n - 1) * prob
    lo = int(np.floor(index))
    hi = int(np.ceil(index))
    s = np.partition(v, [lo, hi])
    q = s[lo]
    h = index - lo
    if index > lo and s[hi] != q:
        q = (1 - h) * q + h * s[hi]
    return float(q)


def canonical_order(x):
    """A permutation o such that x[o] is sorted lexicographically (first
    column, ties by the second, ...); rows that tie keep their order. A
    stable sort on the first column, then the runs of ties in it sorted on
    the other columns (a full lexicographic sort costs a sort per column)."""
    n, p = x.shape
    o = np.argsort(x[:, 0], kind="stable")
    if p == 1 or n < 2:
        return o
    first = x[o, 0]
    tied = first[1:] == first[:-1]
    if not tied.any():
        return o
    if tied.sum() > n // 8:
        return np.lexsort(tuple(x[:, j] for j in reversed(range(p))))
    edges = np.flatnonzero(np.diff(np.r_[False, tied, False].astype(np.int8)))
    for a, b in zip(edges[0::2], edges[1::2] + 1):
        run = o[a:b]  # ascending positions: a stable sort of them keeps ties in order
        sub = x[run]
        o[a:b] = run[np.lexsort(tuple(sub[:, j] for j in reversed(range(1, p))))]
    return o


def magnitude(x):
    top = float(np.max(np.abs(x)))
    if not top > 0:
        return 1.0
    m = 2.0 ** np.floor(np.log2(top))
    if m > top:
        m /= 2
    if 2 * m <= top:
        m *= 2
    return float(m)


def robust_spread(v):
    floor = ROUNDING_SPREAD * np.max(np.abs(v))
    if v.size > 1:
        med = r_median(v)
        mad = 1.4826 * r_median(np.abs(v - med))
        iqr = (r_quantile7(v, 0.75) - r_quantile7(v, 0.25)) / 1.349
        for spread in (mad, iqr, r_sd(v)):
            if np.isfinite(spread) and spread > floor:
                return float(spread)
    return np.nan


def column_scales(x):
    scales = np.empty(x.shape[1])
    for j in range(x.shape[1]):
        m = magnitude(x[:, j])
        spread = robust_spread(x[:, j] / m)
        if np.isnan(spread):
            spread = np.max(np.abs(x[:, j])) / m
        if not spread > 0:
            spread = 1.0
        scales[j] = m * spread
    return scales


def global_scale(scales):
    m = magnitude(scales)
    return m * math.sqrt(r_mean((scales / m) ** 2))


def start_data(x):
    xm = x / magnitude(x)
    for j in range(xm.shape[1]):
        spread = robust_spread(xm[:, j])
        if np.isnan(spread):
            continue
        centre = r_median(xm[:, j])
        reach = START_CLAMP * spread
        xm[:, j] = np.minimum(np.maximum(xm[:, j], centre - reach), centre + reach)
    n = xm.shape[0]
    # colMeans: a long double sum without R's correction pass
    centre = np.array([float(xm[:, j].astype(np.longdouble).sum() / n)
                       for j in range(xm.shape[1])])
    spread = np.array([r_sd(xm[:, j]) for j in range(xm.shape[1])])
    xs = xm - centre
    with np.errstate(invalid="ignore"):
        constant = ~np.isfinite(spread) | (spread <= ROUNDING_SPREAD * np.max(np.abs(xm), axis=0))
    spread[constant] = 1.0
    xs = xs / spread
    xs[:, constant] = 0.0
    grid = 2.0 ** START_GRID_BITS
    return np.round(xs * grid) / grid


class Frame:
    """The data in canonical order and both scalings:
    order (row i of the frame is row order[i] of x), rank (its inverse),
    x, scale, fit = x / scale, column_scale, column_fit, start."""

    def __init__(self, x):
        self.order = canonical_order(x)
        self.rank = np.argsort(self.order, kind="stable")
        xo = np.asfortranarray(x[self.order])
        self.x = xo
        self.column_scale = column_scales(xo)
        self.scale = float(global_scale(self.column_scale))
        self.fit = np.asfortranarray(xo / self.scale)
        self.column_fit = np.asfortranarray(xo / self.column_scale)
        self._start = None

    @property
    def start(self):
        if self._start is None:
            self._start = np.asfortranarray(start_data(self.x))
        return self._start


def family_coordinates(frame, model, vinv):
    """The data, scale and noise density (given for the globally scaled
    data) in the coordinates of the model's family."""
    if model not in COLUMN_SCALED_MODELS:
        return frame.fit, frame.scale, vinv
    if vinv is not None:
        p = frame.x.shape[1]
        vinv = math.exp(math.log(vinv) - p * math.log(frame.scale)
                        + r_sum(r_log(frame.column_scale)))
    return frame.column_fit, frame.column_scale, vinv


def unscale_parameters(par, scale):
    """Parameters fitted on scaled data in the units of the data."""
    if par is None:
        return par
    par = dict(par)
    scale = np.asarray(scale, dtype=float)
    if scale.ndim == 0:
        s = float(scale)
        par["mu"] = par["mu"] * s
        for v in ("sigmasq", "sigma", "scale"):
            if v in par:
                par[v] = par[v] * s ** 2
        return par
    par["mu"] = par["mu"] * scale[:, None]
    if "sigmasq" in par:
        sq = np.asarray(par["sigmasq"])
        par["sigmasq"] = sq * (scale ** 2)[:, None] if sq.ndim == 2 else sq * scale ** 2
    if "sigma" in par:
        outer = np.outer(scale, scale)
        par["sigma"] = par["sigma"] * (outer if par["sigma"].ndim == 2 else outer[:, :, None])
    if "shape" in par:
        g = math.exp(r_mean(r_log(scale ** 2)))
        par["scale"] = par["scale"] * g
        par["shape"] = par["shape"] * scale ** 2 / g
    return par


def unscale_loglik(loglik, n, p, scale):
    scale = np.asarray(scale, dtype=float)
    if scale.ndim == 0:
        return loglik - n * p * math.log(float(scale))
    return loglik - n * r_sum(r_log(scale))


def unscale_vinv(vinv, p, scale):
    if vinv is None:
        return None
    scale = np.asarray(scale, dtype=float)
    if scale.ndim == 0:
        return vinv / float(scale) ** p
    return math.exp(math.log(vinv) - r_sum(r_log(scale)))


def representation_failure(par, loglik, p):
    """"" when the parameters in the units of the data are representable as
    doubles, else the status that says which are not."""
    values = [np.ravel(par[k]) for k in ("mu", "sigmasq", "sigma", "scale") if k in par]
    variances = [np.ravel(par[k]) for k in ("sigmasq", "scale") if k in par]
    if "sigma" in par:
        s = np.reshape(par["sigma"], (p, p, -1), order="F")
        variances.append(np.concatenate([np.diag(s[:, :, k]) for k in range(s.shape[2])]))
    values = np.concatenate(values)
    variances = np.concatenate(variances) if variances else np.zeros(0)
    if not np.all(np.isfinite(values)) or not np.isfinite(loglik):
        return status("the fitted parameters in the units of the data exceed the range of "
                      "doubles (rescale the data)", "overflow")
    if np.any(variances <= 0):
        return status("the fitted variances in the units of the data underflow to zero "
                      "(rescale the data)", "small_variance")
    return OK
