"""scikit-learn's GaussianMixture over the grid of bench/cluster_scale.R, on
the data set it wrote: G = 1..9 and the four covariance types, each fit with
the default k-means start and one initialisation, in one process or spread
over a pool of worker processes (one fit per task, the largest first).

    /usr/bin/python3 cluster_scale_py.py DATA n p processes tol max_iter [FITS]

tol "default" keeps GaussianMixture's default (1e-3 on the change of the mean
log-likelihood per observation) and max_iter its default (100); a number is
used for every fit; a file name (a CSV of covariance_type,G,tol lines) gives
each fit its own. Prints one CSV line: wall seconds, peak resident memory of
the calling process and of the largest worker (MB), iterations summed over
the fits, fits that did not converge. FITS, when given, receives one CSV
line per fit: covariance_type, G, tol, iterations, converged, its last mean
log-likelihood per observation.
"""
import os
import resource
import sys
import time
import warnings
from multiprocessing import get_context

import numpy as np
from sklearn.exceptions import ConvergenceWarning
from sklearn.mixture import GaussianMixture

warnings.filterwarnings("ignore", category=ConvergenceWarning)

data, n, p, processes, tol, max_iter = sys.argv[1:7]
fits_out = sys.argv[7] if len(sys.argv) > 7 else None
n, p, processes = int(n), int(p), int(processes)
X = np.ascontiguousarray(np.fromfile(data).reshape(p, n).T)
options = {}
per_fit_tol = {}
if tol != "default" and os.path.exists(tol):
    with open(tol) as f:
        for line in f:
            t, G, value = line.strip().split(",")
            per_fit_tol[(t, int(G))] = float(value)
elif tol != "default":
    options["tol"] = float(tol)
if max_iter != "default":
    options["max_iter"] = int(max_iter)

TYPES = ["spherical", "diag", "tied", "full"]
GRID = [(t, G) for t in TYPES for G in range(1, 10)]
# the costly fits first, as zor() orders its own
COST = {"spherical": 1, "diag": 1, "tied": p, "full": p + 1}
GRID.sort(key=lambda tg: -COST[tg[0]] * tg[1])


def fit(task):
    covariance_type, G = task
    own = dict(options)
    if task in per_fit_tol:
        own["tol"] = per_fit_tol[task]
    gm = GaussianMixture(n_components=G, covariance_type=covariance_type, n_init=1,
                         init_params="kmeans", random_state=0, **own)
    gm.fit(X)
    return gm.n_iter_, gm.converged_, covariance_type, G, own.get("tol", 1e-3), gm.lower_bound_


def peak_mb(who):
    return resource.getrusage(who).ru_maxrss / 1024.0


start = time.perf_counter()
if processes == 1:
    results = [fit(t) for t in GRID]
else:
    with get_context("fork").Pool(processes) as pool:
        results = list(pool.imap_unordered(fit, GRID, chunksize=1))
seconds = time.perf_counter() - start
iterations = sum(r[0] for r in results)
unconverged = sum(1 for r in results if not r[1])
workers = peak_mb(resource.RUSAGE_CHILDREN) if processes > 1 else float("nan")
if fits_out:
    with open(fits_out, "w") as f:
        f.write("type,G,tol,iterations,converged,loglik_per_row\n")
        for r in results:
            f.write(f"{r[2]},{r[3]},{r[4]:.6g},{r[0]},{int(r[1])},{r[5]:.10g}\n")
print(f"{seconds:.3f},{peak_mb(resource.RUSAGE_SELF):.1f},{workers:.1f},{iterations},{unconverged}")
