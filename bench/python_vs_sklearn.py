"""zor's Python estimators against scikit-learn's GaussianMixture, on the
same data, start and thread count, in one run; prints one CSV row per
measurement with the load average of the machine before it.

    OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 python3 bench/python_vs_sklearn.py \
        [--n 1e4,1e5,1e6] [--whole 1e4,1e5] [--grid 1e4,1e5] [--jobs 1,8] [--reps 3]

Data: p = 5, four Gaussian clusters with covariance matrices of their own,
"separated" (centres 8 standard deviations apart) or "overlapping" (1.5
apart), n rows. Models: zor's vi, vvi, eee, vvv against scikit-learn's
spherical, diag, tied, full.

- iteration: the time of one EM iteration, (t(k2) - t(k1)) / (k2 - k1) for
  fits of exactly k1 = 3 and k2 (--k2, default 13) iterations (tol = 0 on both sides, no
  covariance ridge for scikit-learn), both started from the same
  responsibilities (the true labels, smoothed): zor through init=z,
  scikit-learn through weights_init / means_init / precisions_init from the
  M-step of those responsibilities;
- whole: the same start run to convergence, zor at its relative change of
  1e-5, scikit-learn with its default tol = 1e-3 and with a comparable one
  (1e-5 |log L| / n per row);
- grid: zor.ModelBasedClustering over the four models and G = 1..9 (its own
  agglomeration start) against a loop of GaussianMixture fits over the same
  36 cells (k-means start, n_init = 1, default tol), each side with n_jobs
  worker processes through joblib.
zor runs one thread inside each fit (threads=1), as scikit-learn does
under OMP_NUM_THREADS=1. Times are medians of --reps repetitions, wall
seconds. zor's E-steps run in
log space (its default) unless --plain.
"""
import argparse
import os
import subprocess
import sys
import time
import warnings

import numpy as np
from joblib import Parallel, delayed
from sklearn import mixture

import zor

warnings.filterwarnings("ignore")
PEERS = {"vi": "spherical", "vvi": "diag", "eee": "tied", "vvv": "full"}


def load():
    return os.getloadavg()[0]


def make_data(n, kind, seed=1, p=5, G=4):
    rng = np.random.default_rng(seed)
    spread = 8.0 if kind == "separated" else 1.5
    centres = rng.normal(0, spread, (G, p))
    labels = rng.integers(0, G, n)
    x = np.empty((n, p))
    for k in range(G):
        a = rng.normal(0, 1, (p, p)) / np.sqrt(p) + np.eye(p) * 0.5
        rows = labels == k
        x[rows] = centres[k] + rng.normal(0, 1, (rows.sum(), p)) @ a.T
    z = np.full((n, G), 0.1 / G)
    z[np.arange(n), labels] += 0.9
    return np.asfortranarray(x), z


def peer_start(x, z, covariance_type):
    """scikit-learn's initial parameters from the M-step of z."""
    nk = z.sum(axis=0)
    means = (z.T @ x) / nk[:, None]
    covs = []
    for k in range(z.shape[1]):
        d = x - means[k]
        covs.append((z[:, k, None] * d).T @ d / nk[k])
    covs = np.array(covs)
    weights = nk / len(x)
    if covariance_type == "full":
        prec = np.linalg.inv(covs)
    elif covariance_type == "tied":
        prec = np.linalg.inv((covs * weights[:, None, None]).sum(axis=0))
    elif covariance_type == "diag":
        prec = 1 / np.array([np.diag(c) for c in covs])
    else:
        prec = 1 / np.array([np.trace(c) / x.shape[1] for c in covs])
    return dict(weights_init=weights, means_init=means, precisions_init=prec)


def timed(fn, reps):
    times = []
    for _ in range(reps):
        t = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - t)
    return float(np.median(times)), out


LOG_SPACE = True


def ours(model, x, z, iters=None, tol=1e-5):
    est = zor.GaussianMixture(model=model, n_components=z.shape[1], init=z,
                              tol=0.0 if iters else tol, max_iter=iters or 1000,
                              log_space=LOG_SPACE, threads=1)
    return est.fit(x)


def peer(model, x, start, iters=None, tol=1e-3):
    est = mixture.GaussianMixture(start["means_init"].shape[0], covariance_type=PEERS[model],
                                  reg_covar=0.0, tol=0.0 if iters else tol,
                                  max_iter=iters or 1000, **start)
    return est.fit(x)


def row(*fields):
    print(",".join(str(f) for f in fields), flush=True)


def grid_peer(x, jobs):
    def one(t, g):
        return mixture.GaussianMixture(g, covariance_type=t, random_state=0).fit(x).bic(x)
    return Parallel(n_jobs=jobs)(delayed(one)(t, g) for t in PEERS.values() for g in range(1, 10))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--n", default="1e4,1e5,1e6")
    ap.add_argument("--whole", default="1e4,1e5")
    ap.add_argument("--grid", default="1e4,1e5")
    ap.add_argument("--jobs", default="1,8")
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--k2", type=int, default=13, help="iterations of the longer fits")
    ap.add_argument("--plain", action="store_true",
                    help="zor's E-steps in plain sums of exponentials (log_space=False)")
    a = ap.parse_args()
    global LOG_SPACE
    LOG_SPACE = not a.plain
    blas = subprocess.run(["readlink", "-f", "/usr/lib/x86_64-linux-gnu/libblas.so.3"],
                          capture_output=True, text=True).stdout.strip()
    print(f"# BLAS {blas}, OPENBLAS_NUM_THREADS={os.environ.get('OPENBLAS_NUM_THREADS')}, "
          f"OMP_NUM_THREADS={os.environ.get('OMP_NUM_THREADS')}, numpy {np.__version__}, "
          f"scikit-learn {__import__('sklearn').__version__}, zor log_space={LOG_SPACE}",
          flush=True)
    print("# " + subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())
    row("what", "data", "n", "model", "zor_s", "sklearn_s", "ratio", "sklearn_comparable_s",
        "ratio_comparable", "zor_iter", "sklearn_iter", "load")
    k1, k2 = 3, a.k2
    for n in (int(float(v)) for v in a.n.split(",") if v):
        for kind in ("separated", "overlapping"):
            x, z = make_data(n, kind)
            for model in PEERS:
                start = peer_start(x, z, PEERS[model])
                l0 = load()
                t1, _ = timed(lambda: ours(model, x, z, k1), a.reps)
                t2, _ = timed(lambda: ours(model, x, z, k2), a.reps)
                s1, _ = timed(lambda: peer(model, x, start, k1), a.reps)
                s2, _ = timed(lambda: peer(model, x, start, k2), a.reps)
                mine, theirs = (t2 - t1) / (k2 - k1), (s2 - s1) / (k2 - k1)
                row("iteration", kind, n, model, f"{mine:.5f}", f"{theirs:.5f}",
                    f"{mine / theirs:.2f}", "", "", "", "", f"{l0:.1f}")
    for n in (int(float(v)) for v in a.whole.split(",") if v):
        for kind in ("separated", "overlapping"):
            x, z = make_data(n, kind)
            for model in PEERS:
                start = peer_start(x, z, PEERS[model])
                l0 = load()
                t, fit = timed(lambda: ours(model, x, z), a.reps)
                s, pfit = timed(lambda: peer(model, x, start), a.reps)
                comparable = 1e-5 * abs(fit.log_likelihood_) / n
                c, cfit = timed(lambda: peer(model, x, start, tol=comparable), a.reps)
                row("whole", kind, n, model, f"{t:.4f}", f"{s:.4f}", f"{t / s:.2f}",
                    f"{c:.4f}", f"{t / c:.2f}", fit.n_iter_, f"{pfit.n_iter_}/{cfit.n_iter_}",
                    f"{l0:.1f}")
    for n in (int(float(v)) for v in a.grid.split(",") if v):
        for kind in ("separated", "overlapping"):
            x, _ = make_data(n, kind)
            for jobs in (int(j) for j in a.jobs.split(",")):
                l0 = load()
                t, _ = timed(lambda: zor.ModelBasedClustering(models=list(PEERS), n_jobs=jobs,
                                                              log_space=LOG_SPACE,
                                                              threads=1).fit(x), 1)
                s, _ = timed(lambda: grid_peer(x, jobs), 1)
                row("grid", kind, n, f"4 models x G 1..9, n_jobs={jobs}", f"{t:.3f}",
                    f"{s:.3f}", f"{t / s:.2f}", "", "", "", "", f"{l0:.1f}")
    print("# " + subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())


if __name__ == "__main__":
    main()
