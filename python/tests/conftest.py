import os
import shutil
import subprocess

import numpy as np
import pytest

# The environment the session started with. A local Dask cluster sets
# OPENBLAS_NUM_THREADS=1 (and the like) in os.environ for its workers and
# leaves it there; R must run with the BLAS threads this process loaded
# its BLAS with, since some results depend on the BLAS's thread count.
START_ENVIRONMENT = dict(os.environ)


def _read_reference(path):
    table = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            words = line.split()
            # "<key words> <count> <values>": the count is the first word
            # that many values follow
            for i in range(1, len(words)):
                if words[i].isdigit() and int(words[i]) == len(words) - i - 1:
                    key = " ".join(words[:i])
                    values = words[i + 1:]
                    break
            else:
                raise ValueError(f"unreadable line: {line[:80]}")
            numeric = all(v in ("NA", "Inf", "-Inf") or v.lstrip("-").startswith("0x")
                          for v in values)
            table[key] = np.array([np.nan if v == "NA" else float(v) if "Inf" in v
                                   else float.fromhex(v) for v in values]) if numeric else values
    return table


@pytest.fixture(scope="session")
def reference(tmp_path_factory):
    """The R package's results on the cross-language cases (tests/reference.R),
    from the R library in ZOR_R_LIBRARY."""
    lib = os.environ.get("ZOR_R_LIBRARY")
    if not lib or not shutil.which("Rscript"):
        pytest.fail("the cross-language test needs Rscript and ZOR_R_LIBRARY (the R library "
                    "holding the zor R package); tests/python/run.sh sets both up")
    out = tmp_path_factory.mktemp("reference") / "reference.txt"
    script = os.path.join(os.path.dirname(__file__), "reference.R")
    subprocess.run(["Rscript", "--vanilla", script, lib, str(out)], check=True,
                   env=START_ENVIRONMENT)
    return _read_reference(out)
