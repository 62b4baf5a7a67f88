#!/usr/bin/env python3
"""Every ```caddyfile block of docs/authd.md passes `caddy validate` and every
```nginx block passes `nginx -t` (inside an http block, as conf.d files are).

Usage: docs_test.py DOCUMENT.  Exits 77 (skipped) when neither server is
installed outside CI.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402


def blocks(path):
    """(language, first line, text) of each fenced block."""
    found, language, start, lines = [], None, 0, []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            fence = re.match(r"^```(\w*)\s*$", line)
            if fence and language is None:
                language, start, lines = fence.group(1), number, []
            elif fence:
                found.append((language, start, "".join(lines)))
                language = None
            elif language is not None:
                lines.append(line)
    return found


def check(language, text, folder):
    if language == "caddyfile":
        path = os.path.join(folder, "Caddyfile")
        with open(path, "w") as f:
            f.write(text)
        env = dict(os.environ, HOME=folder, XDG_DATA_HOME=folder, XDG_CONFIG_HOME=folder)
        return subprocess.run(["caddy", "validate", "--config", path, "--adapter", "caddyfile"],
                              capture_output=True, text=True, env=env, timeout=60)
    path = os.path.join(folder, "nginx.conf")
    with open(path, "w") as f:
        f.write(h.Nginx.wrap(text).replace("@DIR@", folder))
    return subprocess.run(["nginx", "-t", "-p", folder + "/", "-c", path, "-e",
                           os.path.join(folder, "error.log")],
                          capture_output=True, text=True, timeout=60)


def main():
    servers = {"caddyfile": shutil.which("caddy"),
               "nginx": shutil.which("nginx") or shutil.which("/usr/sbin/nginx")}
    if not all(servers.values()) and os.environ.get("CI"):
        print("caddy and nginx are needed under CI")
        return 1
    checked, failed = 0, 0
    for language, line, text in blocks(sys.argv[1]):
        if language not in servers:
            continue
        if not servers[language]:
            print("line %d: %s block left unchecked (the server is not installed)"
                  % (line, language))
            continue
        folder = tempfile.mkdtemp(prefix="qxsso-authd-docs-")
        os.chmod(folder, 0o755)
        try:
            result = check(language, text, folder)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        checked += 1
        if result.returncode != 0:
            failed += 1
            print("line %d: the %s block fails:\n%s%s" % (line, language, result.stdout,
                                                          result.stderr))
        else:
            print("line %d: the %s block passes" % (line, language))
    if checked == 0:
        print("skipped: no block could be checked")
        return 77
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
