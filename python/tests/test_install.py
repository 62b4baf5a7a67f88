"""The package installs as its users install it: pip install
--no-build-isolation into a fresh virtual environment that sees Debian's
packages (cffi, setuptools), and a wheel from python3 -m build
--no-isolation, both built against this build tree's library through its
qxsso-uninstalled.pc."""
import os
import shutil
import subprocess
import zipfile

import pytest

from conftest import CURRENT_KEY, SOURCE_DIR

PYTHON = os.environ.get("QXSSO_PYTHON", "/usr/bin/python3")


def test_pip_install_into_a_fresh_venv(tmp_path):
    pkgconfig = os.environ.get("QXSSO_PKG_CONFIG_PATH")
    if not pkgconfig:
        pytest.skip("run from CTest, which names the build tree's pkgconfig folder")
    venv = tmp_path / "venv"
    made = subprocess.run([PYTHON, "-m", "venv", "--system-site-packages", str(venv)],
                          capture_output=True, text=True)
    if made.returncode != 0 and not os.environ.get("CI"):
        pytest.skip("no venv with pip here (Debian: python3-venv): " + made.stderr[-200:])
    assert made.returncode == 0, made.stderr
    # A copy, so that the build leaves nothing in the source tree.
    source = shutil.copytree(os.path.join(SOURCE_DIR, "python"), tmp_path / "python",
                             ignore=shutil.ignore_patterns("build", "dist", "*.egg-info", "tests"))
    env = dict(os.environ, PKG_CONFIG_PATH=pkgconfig, PIP_NO_INDEX="1",
               PIP_DISABLE_PIP_VERSION_CHECK="1")
    env.pop("PYTHONPATH", None)
    pip = subprocess.run([str(venv / "bin" / "python"), "-m", "pip", "install", "-q",
                          "--no-build-isolation", str(source)],
                         capture_output=True, text=True, env=env, cwd=tmp_path)
    assert pip.returncode == 0, pip.stdout + pip.stderr
    check = ("import qxsso, sys; r = qxsso.Keyring([sys.stdin.readline().strip()]); "
             "assert r.get(r.make({'UserID': 'alice'}), 'UserID') == 'alice'; "
             "print(qxsso.__file__, qxsso.__version__ == qxsso.library_version())")
    run = subprocess.run([str(venv / "bin" / "python"), "-c", check], input=CURRENT_KEY + "\n",
                         capture_output=True, text=True, env=env, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert run.stdout.startswith(str(venv)) and run.stdout.split()[1] == "True"


def test_wheel_with_the_build_front_end(tmp_path):
    pkgconfig = os.environ.get("QXSSO_PKG_CONFIG_PATH")
    if not pkgconfig:
        pytest.skip("run from CTest, which names the build tree's pkgconfig folder")
    source = shutil.copytree(os.path.join(SOURCE_DIR, "python"), tmp_path / "python",
                             ignore=shutil.ignore_patterns("build", "dist", "*.egg-info", "tests"))
    env = dict(os.environ, PKG_CONFIG_PATH=pkgconfig)
    env.pop("PYTHONPATH", None)
    built = subprocess.run([PYTHON, "-m", "build", "--no-isolation", "--wheel", str(source)],
                           capture_output=True, text=True, env=env, cwd=tmp_path)
    if built.returncode != 0 and "No module named build" in built.stderr and not os.environ.get("CI"):
        pytest.skip("no build front end here (Debian: python3-build)")
    assert built.returncode == 0, built.stdout[-2000:] + built.stderr[-2000:]
    wheels = list((source / "dist").glob("qxsso-*.whl"))
    assert len(wheels) == 1
    names = zipfile.ZipFile(wheels[0]).namelist()
    for member in ("qxsso/__init__.py", "qxsso/wsgi.py", "qxsso/py.typed"):
        assert member in names
    assert [n for n in names if n.startswith("qxsso/_native") and n.endswith(".so")]
