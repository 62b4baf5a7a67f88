"""The ```python blocks of docs/python.md run, in order, in one namespace,
against the built package (print output is swallowed)."""
import contextlib
import io
import os
import re

import pytest

from conftest import SOURCE_DIR

DOC = os.path.join(SOURCE_DIR, "docs", "python.md")


def blocks():
    with open(DOC) as f:
        text = f.read()
    for m in re.finditer(r"^```python\n(.*?)^```$", text, re.S | re.M):
        yield text.count("\n", 0, m.start()) + 2, m.group(1)


def test_examples(tmp_path, monkeypatch):
    for module in ("flask", "django"):  # CI installs them; elsewhere they may be missing
        __import__(module) if os.environ.get("CI") else pytest.importorskip(module)
    monkeypatch.chdir(tmp_path)
    namespace = {"__name__": "qxsso_docs_example"}
    found = list(blocks())
    assert found, "no python blocks in docs/python.md"
    import sys
    import types
    # Django looks its URL module up by name.
    module = types.ModuleType(namespace["__name__"])
    module.__dict__.update(namespace)
    namespace = module.__dict__
    monkeypatch.setitem(sys.modules, module.__name__, module)
    for line, code in found:
        with contextlib.redirect_stdout(io.StringIO()):
            exec(compile(code, f"{DOC}:{line}", "exec"), namespace)
