"""Shared fixtures of the binding's tests: the package from the build tree
(PYTHONPATH, set by CTest), the built tool, key strings and key files."""
import os
import subprocess

import pytest

# Key strings of the tests (24 characters or more, three different DES keys,
# so that they sign); none may ever show in an output.
CURRENT_KEY = "current: python test key string"
OLD_KEY = "last year: python test key"
OTHER_KEY = "nobody's ring has this key string"

SOURCE_DIR = os.environ.get("QXSSO_SOURCE_DIR",
                            os.path.join(os.path.dirname(__file__), "..", ".."))


@pytest.fixture(scope="session")
def ring():
    import qxsso
    return qxsso.Keyring([CURRENT_KEY, OLD_KEY])


@pytest.fixture(scope="session")
def old_ring():
    import qxsso
    return qxsso.Keyring([OLD_KEY])


@pytest.fixture
def key_file(tmp_path):
    """Writes a key file of the lines given (mode 0600 unless told) and
    returns its path."""
    def write(lines, mode=0o600, name="keys"):
        path = tmp_path / name
        path.write_bytes(b"".join(
            (line if isinstance(line, bytes) else line.encode()) + b"\n" for line in lines))
        path.chmod(mode)
        return path
    return write


@pytest.fixture(scope="session")
def tool():
    """Runs the built qxsso tool; skipped where the build has none."""
    path = os.environ.get("QXSSO_TOOL")
    if not path:
        pytest.skip("the qxsso tool is not built")

    def run(*args, stdin=None):
        done = subprocess.run([path, *args], input=stdin, capture_output=True, text=True,
                              timeout=60)
        for key in (CURRENT_KEY, OLD_KEY):
            assert key not in done.stdout + done.stderr
        return done
    return run
