"""One configuration of the peer comparison, timed in Python on the data set
that peers_zor.R wrote for it: scikit-learn's GaussianMixture for EM, SciPy's
ward linkage for agglomeration.

    /usr/bin/python3 peers_py.py DIR TASK n p G k1 k2 reps

EM: GaussianMixture starts from the parameters of an M-step on the same
starting probabilities as the library (weights_init, means_init,
precisions_init), with reg_covar=0 and tol=0 so that it runs exactly max_iter
iterations. Its time per iteration is the difference of a k2- and a k1-
iteration fit over k2 - k1, which removes the set-up every fit does (input
checks, the initial responsibilities it then overrides, the final E-step).
Appends to DIR/timings.csv and DIR/checks.csv as peers_zor.R does.
"""
import gc
import os
import sys
import time
import warnings

import numpy as np

warnings.filterwarnings("ignore")  # ConvergenceWarning: tol=0 never converges

directory, task = sys.argv[1], sys.argv[2]
n, p, G, k1, k2, reps = (int(a) for a in sys.argv[3:9])
stem = os.path.join(directory, f"data_n{n}_p{p}_G{G}")
X = np.ascontiguousarray(np.fromfile(stem + "_x.bin").reshape(p, n).T)
Z = np.fromfile(stem + "_z.bin").reshape(G, n).T


def record(routine, impl, rep, seconds):
    with open(os.path.join(directory, "timings.csv"), "a") as out:
        out.write(f"{routine},{impl},{n},{p},{G},{rep},{seconds:.9g}\n")


def check(routine, against, value):
    with open(os.path.join(directory, "checks.csv"), "a") as out:
        out.write(f"{routine},{against},{n},{p},{G},{value:.3g}\n")


def mstep(x, z, covariance_type):
    """Weights, means and precisions of the M-step on z (no regularisation)."""
    nk = z.sum(axis=0)
    means = (z.T @ x) / nk[:, None]
    covs = np.empty((G, p, p))
    for k in range(G):
        d = x - means[k]
        covs[k] = (z[:, k, None] * d).T @ d / nk[k]
    if covariance_type == "spherical":
        precisions = 1.0 / np.array([np.trace(c) / p for c in covs])
    elif covariance_type == "diag":
        precisions = 1.0 / np.array([np.diag(c) for c in covs])
    elif covariance_type == "tied":
        precisions = np.linalg.inv((covs * nk[:, None, None]).sum(axis=0) / n)
    else:
        precisions = np.array([np.linalg.inv(c) for c in covs])
    return nk / n, means, precisions


if task.startswith("em-"):
    from sklearn.mixture import GaussianMixture

    model = task[3:]
    k2_file = stem + f"_{model}_k2.txt"
    if not os.path.exists(k2_file):
        sys.exit(0)  # the library side skipped this model
    with open(k2_file) as f:
        k2 = int(f.read())  # as many iterations as the library side ran
    routine = {"vi": "mevi_", "eee": "meeee_", "vvv": "mevvv_", "vvi": "mevvi_"}[model]
    kind = {"vi": "spherical", "eee": "tied", "vvv": "full", "vvi": "diag"}[model]
    weights, means, precisions = mstep(X, Z, kind)

    def fit(iterations):
        gm = GaussianMixture(n_components=G, covariance_type=kind, tol=0.0, reg_covar=0.0,
                             max_iter=iterations, init_params="random_from_data",
                             weights_init=weights, means_init=means,
                             precisions_init=precisions, random_state=0)
        t0 = time.perf_counter()
        gm.fit(X)
        return time.perf_counter() - t0, gm

    fit(k1)  # warm-up: imports inside sklearn, first-touch page faults
    for rep in range(1, reps + 1):
        gc.collect()
        short, gs = fit(k1)
        gc.collect()
        long, gl = fit(k2)
        record(routine, "sklearn", rep, (long - short) / (gl.n_iter_ - gs.n_iter_))
    ours = stem + f"_{model}_zor_z.bin"
    if os.path.exists(ours):
        # Our z after k2 + 1 iterations against the responsibilities of the
        # parameters that k2 iterations give here.
        zor_z = np.fromfile(ours).reshape(G, n).T
        check(routine, "sklearn", np.abs(gl.predict_proba(X) - zor_z).max())
elif task == "hc-ei":
    from scipy.cluster.hierarchy import linkage

    for rep in range(1, reps + 1):
        t0 = time.perf_counter()
        L = linkage(X, method="ward")
        record("hcei_", "scipy", rep, time.perf_counter() - t0)
    ours = stem + "_hcei_cost.bin"
    if os.path.exists(ours):
        # SciPy's ward height h of a merge is sqrt(2 x the increase of the
        # within-group sum of squares), the library's cost.
        cost = np.sort(np.fromfile(ours))
        heights = np.sort(L[:, 2] ** 2 / 2)
        check("hcei_", "scipy", np.abs(cost - heights).max() / heights.max())
elif task == "hc-vvv":
    pass  # no peer
else:
    sys.exit(f"unknown task {task}")
