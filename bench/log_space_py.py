"""Peer figures for bench/log_space.R: SciPy's log-likelihood of the p = 50,
variance 1e-14 case (data written by that script's seed, passed as a CSV),
and scikit-learn's 36 fits on the digits images (4 covariance types, 1..9
components, one k-means start each) with their wall time.

Usage: python3 bench/log_space_py.py [tight.csv]"""
import sys
import time

import numpy as np
from scipy.stats import multivariate_normal
from sklearn.datasets import load_digits
from sklearn.metrics import adjusted_rand_score
from sklearn.mixture import GaussianMixture

if len(sys.argv) > 1:
    x = np.loadtxt(sys.argv[1], delimiter=",")
    ll = multivariate_normal(np.zeros(x.shape[1]), 1e-14 * np.eye(x.shape[1])).logpdf(x).sum()
    print("SciPy log-likelihood of the p = 50, variance 1e-14 case: %.6f" % ll)
d = load_digits()
X = d.data[:, d.data.std(0) > 0]
start = time.time()
best = None
for kind in ("spherical", "diag", "tied", "full"):
    for g in range(1, 10):
        m = GaussianMixture(g, covariance_type=kind, random_state=0).fit(X)
        bic = -m.bic(X)
        if best is None or bic > best[0]:
            best = (bic, kind, g, m)
print("scikit-learn on digits: 36 fits in %.1f s, best %s with %d components, BIC %.1f, ARI %.3f"
      % (time.time() - start, best[1], best[2], best[0], adjusted_rand_score(d.target, best[3].predict(X))))
