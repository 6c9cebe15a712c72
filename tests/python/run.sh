#!/usr/bin/env bash
# The Python package: installs it offline from python/ into a virtual
# environment on Debian's Python that sees Debian's python3-* packages
# (build-python/venv, --system-site-packages: PEP 668 keeps pip out of the
# system's own site-packages), installs the R package into a private library
# (build-python/Rlib) for the cross-language test, and runs python/tests with
# pytest: scikit-learn's estimator checks, the estimators' behaviour, the
# identity with the R package, joblib and a local Dask cluster. Fails if no
# test ran.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
out="$root/build-python"
mkdir -p "$out"
python=/usr/bin/python3
if [ ! -x "$out/venv/bin/python" ]; then
  "$python" -m venv --system-site-packages "$out/venv"
fi
"$out/venv/bin/python" -m pip install --quiet --no-index --no-build-isolation --force-reinstall \
  --no-deps "$root/python" >"$out/pip.log" 2>&1 || { cat "$out/pip.log"; exit 1; }

# the R package, from a copy so that its build leaves no objects in src/
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
tar --exclude='./build*' --exclude='./.git' --exclude='./python' -cf - . | tar -xf - -C "$copy"
mkdir -p "$out/Rlib"
MAKEFLAGS="${MAKEFLAGS:--j4}" R CMD INSTALL --no-test-load -l "$out/Rlib" "$copy" \
  >"$out/Rlib.log" 2>&1 || { cat "$out/Rlib.log"; exit 1; }

# run from outside python/ so that the installed package is the one imported
cd "$out"
set +e
ZOR_R_LIBRARY="$out/Rlib" "$out/venv/bin/python" -m pytest -p no:cacheprovider -q "$root/python/tests"
rc=$?
set -e
if [ "$rc" -eq 5 ]; then
  echo "tests/python/run.sh: no test ran"
  exit 1
fi
exit "$rc"
