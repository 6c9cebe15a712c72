"""Writes the data sets of the real-data comparison as CSV (label column last
where known): scikit-learn's digits (constant columns dropped) and wine, and
simulated data with sparse integer columns."""
import sys
import numpy as np
from sklearn.datasets import load_digits, load_wine

out = sys.argv[1]
d = load_digits()
keep = d.data.std(axis=0) > 0
np.savetxt(f"{out}/digits.csv", np.column_stack([d.data[:, keep], d.target]), delimiter=",", fmt="%g")
w = load_wine()
np.savetxt(f"{out}/wine.csv", np.column_stack([w.data, w.target]), delimiter=",", fmt="%.6g")
# Three groups of 300; 4 continuous columns, 6 sparse integer columns: counts
# that are zero in every row of some groups (zero within-group variance).
rng = np.random.default_rng(30)
rows = []
for k in range(3):
    cont = rng.normal(loc=3.0 * k, scale=1.0 + 0.5 * k, size=(300, 4))
    counts = np.zeros((300, 6))
    for j in range(6):
        if (j + k) % 3 != 0:
            counts[:, j] = rng.poisson(0.3 + k, size=300) * (rng.random(300) < 0.2)
    rows.append(np.column_stack([cont, counts, np.full(300, k)]))
np.savetxt(f"{out}/sparse.csv", np.vstack(rows), delimiter=",", fmt="%.6g")
