# Builds the Python package zor: the estimators (pure Python over NumPy) and
# one shared library, zor/_libzor.so, compiled from the same source list as
# the CMake build and the R package (src/sources.mk) plus the host stand-ins
# (src/host/host.cpp: d1mach_, intpr_, a returning xerbla_), linked against
# the system's libblas.so.3 / liblapack.so.3. The library is loaded with
# ctypes and called through the C interface of include/zor.h; it is not a
# Python extension module (it has no Python API of its own).
#
# Installs offline from this directory, with the build tools already present:
#     pip install --no-build-isolation ./python
import os
import re
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SRC = os.path.join(ROOT, "src")


def library_sources():
    with open(os.path.join(SRC, "sources.mk"), encoding="utf-8") as f:
        names = re.findall(r"[a-z]+/[A-Za-z0-9_]+\.cpp", f.read())
    if not names:
        sys.exit("setup.py: no sources found in src/sources.mk")
    return [os.path.join(SRC, name) for name in names] + [os.path.join(SRC, "host", "host.cpp")]


class build_library(build_ext):
    """Builds the library as a plain shared object named _libzor.so (no ABI
    tag: ctypes loads it by that name), with the flags of the CMake build."""

    def get_ext_filename(self, ext_name):
        return os.path.join(*ext_name.split(".")) + ".so"

    def get_export_symbols(self, ext):
        return []

    def build_extensions(self):
        # C++ sources through the C++ driver; setuptools would link with gcc
        self.compiler.compiler_so = [
            a for a in self.compiler.compiler_so if a not in ("-Wstrict-prototypes",)]
        if self.compiler.compiler_type == "unix":
            cxx = os.environ.get("CXX", "g++")
            self.compiler.set_executable("compiler_so", [cxx] + self.compiler.compiler_so[1:])
            self.compiler.set_executable("linker_so", [cxx] + self.compiler.linker_so[1:])
        super().build_extensions()


library = Extension(
    "zor._libzor",
    sources=library_sources(),
    include_dirs=[os.path.join(ROOT, "include"), SRC],
    language="c++",
    # no fused multiply-add: the same bits as the CMake and R builds
    extra_compile_args=["-std=c++17", "-O2", "-ffp-contract=off", "-fvisibility=hidden",
                        "-fvisibility-inlines-hidden", "-fno-exceptions", "-fno-rtti"],
    libraries=["lapack", "blas", "m"],
)

setup(
    name="zor",
    version="0.1.0",
    description="Model-based clustering with Gaussian mixtures, in scikit-learn's conventions",
    packages=["zor"],
    package_dir={"zor": "zor"},
    ext_modules=[library],
    cmdclass={"build_ext": build_library},
    python_requires=">=3.9",
    install_requires=["numpy", "scikit-learn", "joblib"],
    zip_safe=False,
)
