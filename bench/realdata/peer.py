"""scikit-learn's GaussianMixture on one data set: four covariance types,
G = 1..9, one k-means start each (its defaults); prints one line per fit and
the best by BIC, with adjusted Rand against the labels when known."""
import sys, time
import numpy as np
from sklearn.mixture import GaussianMixture
from sklearn.metrics import adjusted_rand_score

path, labelled = sys.argv[1], sys.argv[2] == "1"
a = np.loadtxt(path, delimiter=",")
x, y = (a[:, :-1], a[:, -1]) if labelled else (a, None)
best = None
t0 = time.time()
for cov in ["spherical", "diag", "tied", "full"]:
    for G in range(1, 10):
        if G > x.shape[0]:
            continue
        try:
            m = GaussianMixture(G, covariance_type=cov, random_state=0).fit(x)
            bic = -m.bic(x)
        except Exception as e:  # a fit that fails counts as none
            print(f"fit {cov} {G} failed: {e}")
            continue
        if best is None or bic > best[0]:
            best = (bic, cov, G, m)
elapsed = time.time() - t0
ari = adjusted_rand_score(y, best[3].predict(x)) if labelled else float("nan")
print(f"RESULT {path.split('/')[-1][:-4]} {best[1]} {best[2]} {best[0]:.1f} {ari:.3f} {elapsed:.1f}")
