"""Every nginx block of docs/nginx.md passes nginx -t with the module loaded.

A block holding a server block is taken as the inside of http { }, any other
as the inside of a server; /etc/qxsso/cookie.key becomes a test key file, and
a block that names no key file gets one at the http level.  The paths come
from the environment as for nginx_test.py; the document is the argument.
"""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nginx_harness as h  # noqa: E402

DOC = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "nginx.md")
KEY = "the docs' test key, 24ch"


def blocks():
    with open(DOC) as f:
        text = f.read()
    return [(text.count("\n", 0, m.start()) + 2, m.group(1))
            for m in re.finditer(r"^```nginx\n(.*?)^```", text, re.S | re.M)]


class DocsTests(unittest.TestCase):
    def test_every_block_passes_nginx_t(self):
        found = blocks()
        self.assertTrue(found, "no nginx block in " + DOC)
        for line, block in found:
            with self.subTest(line=line):
                conf = block.replace("/etc/qxsso/cookie.key", "{key}")
                if not re.search(r"^\s*server\s*\{", conf, re.M):
                    conf = "server {\n listen 127.0.0.1:{port};\n%s\n}\n" % conf
                if "qxsso_key_file" not in conf:
                    conf = "qxsso_key_file {key};\n" + conf
                with h.Nginx([KEY], conf) as server:
                    status, out = server.config_test()
                    self.assertEqual(status, 0, "%s:%d:\n%s\n%s" % (DOC, line, block, out))
                    self.assertNotIn("[warn]", out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
