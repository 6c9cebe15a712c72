"""The compiled library and the values it reports failures with.

Every routine of include/zor.h takes each argument by address (Fortran
convention, column-major arrays, 32-bit int). `call` passes copies, as R's
.Fortran does, so that the caller's arrays are never modified, and returns
every argument as the routine left it. ctypes releases the GIL during the
call.
"""
import contextlib
import ctypes
import os

import numpy as np

_lib = ctypes.CDLL(os.path.join(os.path.dirname(os.path.abspath(__file__)), "_libzor.so"))

BIG = float(np.finfo(np.float64).max)
TINY = float(np.finfo(np.float64).tiny)
EPS = float(np.finfo(np.float64).eps)
HALF_EPS = EPS / 2

from ._models import DIAGONAL_MODELS, EM_MODELS, HC_MODELS, MODELS  # noqa: F401


class Out(dict):
    """The arguments after a call, by name; one-element arrays of
    scalar arguments read as `out.scalar(name)`."""

    def scalar(self, name):
        return self[name].reshape(-1)[0].item()


def _buffer(value):
    if isinstance(value, (bool, np.bool_)):
        raise TypeError("a flag is passed as an int")
    if isinstance(value, (int, np.integer)):
        return np.array([value], dtype=np.int32)
    if isinstance(value, (float, np.floating)):
        return np.array([value], dtype=np.float64)
    a = np.asarray(value)
    dtype = np.int32 if a.dtype.kind in "iu" else np.float64
    a = np.array(a, dtype=dtype, order="F", copy=True)
    if a.size == 0:  # no routine reads an empty array, but its address must be valid
        a = np.zeros(1, dtype=dtype)
    return a


def call(routine, *args):
    """Calls `routine_` with the (name, value) pairs in order: Python ints
    as int, floats as double, arrays as copies (integer arrays as int)."""
    fn = getattr(_lib, routine + "_")
    fn.restype = None
    out = Out()
    pointers = []
    for name, value in args:
        buf = _buffer(value)
        out[name] = buf
        pointers.append(buf.ctypes.data_as(ctypes.c_void_p))
    fn(*pointers)
    return out


def available(routine):
    return hasattr(_lib, routine + "_")


def routine_name(family, model, noise):
    return family + ("n" if noise else "") + model


def space_prefix(family, log_space):
    """The family prefix of the log-space routines ("les", "lme"): they keep
    each term as its logarithm and shift each row by its largest, so that no
    finite row underflows or overflows."""
    return "l" + family if log_space else family


def svd_lwork(p):
    """The dgesvd workspace length for p variables, from the library
    (svdlwk_), so that Python, R and the library's tests pass the same."""
    return call("svdlwk", ("p", int(p)), ("lwork", 0)).scalar("lwork")


def available_cores():
    """The cores this process may run on (its CPU affinity)."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not on Linux
        return os.cpu_count() or 1


@contextlib.contextmanager
def thread_count(threads):
    """ZOR_THREADS set to `threads` for the calls inside (the routines read
    it at each call; their results are the same bits for every count), and
    restored afterwards. The environment is the process's: fits that run
    on threads of one process (joblib's threading backend) may see each
    other's count, which changes their speed, not their results."""
    old = os.environ.get("ZOR_THREADS")
    os.environ["ZOR_THREADS"] = str(int(threads))
    try:
        yield
    finally:
        if old is None:
            os.environ.pop("ZOR_THREADS", None)
        else:
            os.environ["ZOR_THREADS"] = old
