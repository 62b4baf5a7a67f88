"""Builds the package with its cffi extension: qxsso_build.py declares the
module, compiled against the library pkg-config finds."""
import os
import sys

from setuptools import setup

# The build backend does not put this folder on the path itself.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qxsso_build import pkg_config  # noqa: E402

setup(
    version=pkg_config("--modversion")[0],
    packages=["qxsso"],
    package_dir={"": "src"},
    package_data={"qxsso": ["py.typed"]},
    cffi_modules=["qxsso_build.py:ffibuilder"],
)
