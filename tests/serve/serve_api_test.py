"""`vesko-index serve` by plain requests: the JSON of every page, and the
rules it keeps (GET and HEAD only, one line for a malformed request, 404
for an unknown path or a document the index does not hold, bounded
queries, the Content-Security-Policy, a page under 100 KB, a clean stop).

    serve_api_test.py BINARY_DIR SOURCE_DIR"""

import html.parser
import json
import os
import re
import signal
import socket
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import servesupport  # noqa: E402

TREE = None


def quote(text):
    return urllib.parse.quote(text, safe="")


class Markup(html.parser.HTMLParser):
    """What a page's markup must not hold: inline script or style, a script
    from elsewhere than the server, an event handler, a resource of
    another site."""

    @staticmethod
    def problems(text):
        m = Markup()
        m.feed(text)
        m.close()
        return m.found

    def __init__(self):
        super().__init__()
        self.found = []
        self.in_script = False

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        for name, value in attrs:
            if name.startswith("on") or name == "style":
                self.found.append("%s %s=" % (tag, name))
            if name in ("src", "href", "action") and value and re.match(r"[a-z]+:|//", value):
                self.found.append("%s %s=%s" % (tag, name, value))
        if tag == "script":
            self.in_script = True
            if a.get("src") != "/page.js":
                self.found.append("script %r" % a)
        if tag == "style":
            self.found.append("style element")

    def handle_endtag(self, tag):
        if tag == "script":
            self.in_script = False

    def handle_data(self, data):
        if self.in_script and data.strip():
            self.found.append("inline script")


class ServeApiTest(unittest.TestCase):
    postgres = False  # the index: an SQLite file, or a database on a throwaway server

    @classmethod
    def setUpClass(cls):
        cls.corpus = servesupport.Corpus(TREE, postgres=cls.postgres)
        cls.addClassCleanup(cls.corpus.close)
        cls.server = cls.corpus.server()
        cls.server.__enter__()
        cls.addClassCleanup(cls.server.stop)

    def raw(self, data):
        """The server's whole answer to the bytes `data`."""
        host, port = self.server.url[len("http://"):].rstrip("/").split(":")
        with socket.create_connection((host, int(port)), timeout=10) as s:
            s.sendall(data)
            out = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    return out
                out += chunk

    def test_search_json_gives_records_in_the_index_shape(self):
        status, j = self.server.json("/search.json?q=climate")
        self.assertEqual(status, 200)
        self.assertEqual(j["query"], "climate")
        self.assertEqual(j["found"], 1)
        paths = [r["path"] for r in j["results"]]
        self.assertEqual(paths, [os.path.join(self.corpus.docs, "lam-climate-aborted.job")])
        for r in j["results"]:
            for key in ("path", "importer", "contentType", "indexedAt", "attributes"):
                self.assertIn(key, r)
        # Every document, in pages of 20, the whole query in the URL.
        status, everything = self.server.json("/search.json?q=&sort=name")
        self.assertEqual(everything["found"], 35)
        self.assertEqual(len(everything["results"]), everything["perPage"])
        self.assertEqual(everything["pages"], 2)
        status, second = self.server.json("/search.json?q=&sort=name&page=2")
        self.assertEqual(len(second["results"]), 15)
        names = [r["attributes"].get("kMDItemDisplayName", "").lower() for r in everything["results"]]
        self.assertEqual(names, sorted(names))
        self.assertFalse({r["path"] for r in everything["results"]} & {r["path"] for r in second["results"]})

    def test_the_page_is_made_on_the_server(self):
        # What a browser without JavaScript gets: the results in the page.
        status, headers, body = self.server.get("/search?q=sweep&sort=name&page=2")
        self.assertEqual(status, 200)
        page = body.decode()
        self.assertEqual(page.count('<li class="hit">'), 11)
        self.assertIn("Sweep frame batch 29", page)
        self.assertIn('rel="prev"', page)
        self.assertNotIn('rel="next"', page)

    def test_document_json_and_status_json(self):
        path = os.path.join(self.corpus.docs, "lam-climate-aborted.job")
        status, j = self.server.json("/document.json?path=" + quote(path))
        self.assertEqual(status, 200)
        self.assertEqual(j["path"], path)
        self.assertIn("kMDItemDisplayName", j["attributes"])
        status, s = self.server.json("/status.json")
        self.assertEqual(status, 200)
        self.assertEqual(s["documents"], 35)
        self.assertEqual(s["index"], self.corpus.db)
        status, facets = self.server.json("/facets.json?q=")
        self.assertEqual(status, 200)
        self.assertEqual(facets["found"], 35)

    def test_facets_count_the_facts_and_filters_narrow(self):
        status, s = self.server.json("/status.json")
        if s["schema"] < 3:
            self.skipTest("this index keeps no facts (schema %d)" % s["schema"])
        status, facets = self.server.json("/facets.json?q=")
        states = [f for f in facets["facets"] if f["attribute"] == "com_vesko_job_state"]
        self.assertEqual(len(states), 1)
        self.assertEqual(sum(v["count"] for v in states[0]["values"]), 35)
        status, narrowed = self.server.json("/facets.json?q=sweep&state=running&year=2007")
        self.assertEqual(narrowed["matches"], 10)
        status, j = self.server.json("/search.json?q=sweep&state=running&year=2007")
        self.assertEqual(len(j["results"]), 10)
        for r in j["results"]:
            self.assertEqual(r["facts"]["com_vesko_job_state"], "running")

    def test_only_what_the_index_holds_is_read(self):
        cases = [
            ("/document.json?path=/etc/passwd", 404),
            ("/document.json?path=" + quote(self.corpus.docs + "/../docs/batch-01.job"), 404),
            ("/document.json?path=relative.job", 400),
            ("/document.json", 400),
            ("/chart.svg?path=/etc/passwd", 404),
            ("/document?path=/etc/passwd", 404),
            ("/page.css/../../etc/passwd", 404),
            ("/data/page/search.mustache", 404),
            ("/no-such-page", 404),
        ]
        for path, expected in cases:
            with self.subTest(path=path):
                status, headers, body = self.server.get(path)
                self.assertEqual(status, expected)
                self.assertNotIn(b"root:", body)

    def test_methods_other_than_get_and_head_are_refused(self):
        for method in ("POST", "PUT", "DELETE", "PATCH", "OPTIONS"):
            with self.subTest(method=method):
                status, headers, body = self.server.get("/search?q=harbour", method=method)
                self.assertEqual(status, 405)
                self.assertEqual(headers["Allow"], "GET, HEAD")
                self.assertEqual(body.count(b"\n"), 1)
        status, headers, body = self.server.get("/search?q=harbour", method="HEAD")
        self.assertEqual(status, 200)
        self.assertEqual(body, b"")

    def test_a_malformed_request_gets_one_line(self):
        for data in (b"GARBAGE\r\n\r\n", b"GET\r\n\r\n", b"GET /search?q=%zz HTTP/9.9\r\n\r\n",
                     b"BREW /search HTTP/1.1\r\nHost: x\r\n\r\n"):
            with self.subTest(data=data):
                answer = self.raw(data)
                head, _, body = answer.partition(b"\r\n\r\n")
                self.assertTrue(head.startswith(b"HTTP/1.1 400 "), head)
                self.assertEqual(body.count(b"\n"), 1, body)

    def test_queries_are_bounded(self):
        long_query = "harbour " * 200
        status, j = self.server.json("/search.json?q=" + quote(long_query))
        self.assertEqual(status, 400)
        self.assertIn("longer than", j["error"])
        status, headers, body = self.server.get("/search?q=" + quote(long_query))
        self.assertEqual(status, 400)
        # An address past the server's bound is refused before any query.
        status, headers, body = self.server.get("/search.json?q=" + "a" * 20000)
        self.assertIn(status, (400, 414))
        for path, field in (("/search.json?q=" + quote('kMDItemFSName == "unclosed'), "error"),
                            ("/search.json?page=0", "error"), ("/search.json?page=x", "error"),
                            ("/search.json?sort=size", "error")):
            with self.subTest(path=path):
                status, j = self.server.json(path)
                self.assertEqual(status, 400)
                self.assertTrue(j[field])

    def test_every_page_has_the_policy_and_is_small(self):
        path = os.path.join(self.corpus.docs, "mpich-render-running.job")
        for page in ("/", "/search?q=&sort=date", "/document?path=" + quote(path), "/search.json?q=",
                     "/no-such-page", "/chart.svg?path=" + quote(path)):
            with self.subTest(page=page):
                status, headers, body = self.server.get(page)
                policy = headers["Content-Security-Policy"]
                self.assertIn("script-src 'self'", policy)
                self.assertIn("default-src 'none'", policy)
                self.assertNotIn("unsafe-inline", policy)
                self.assertEqual(headers["X-Content-Type-Options"], "nosniff")
                if headers.get_content_type() != "image/svg+xml":
                    self.assertLess(len(body), 100 * 1024)
                if headers.get_content_type() == "text/html":
                    self.assertEqual(Markup.problems(body.decode()), [])

    def test_hostile_names_are_escaped_in_the_html_and_json(self):
        status, headers, body = self.server.get("/search?q=bold")
        self.assertEqual(status, 200)
        self.assertNotIn(servesupport.HOSTILE_JOB.encode(), body)
        self.assertIn(b"&lt;script&gt;", body)
        status, headers, body = self.server.get("/document?path=" + quote(self.corpus.hostile))
        self.assertEqual(status, 200)
        self.assertNotIn(b"<img src=x", body)
        self.assertNotIn(b"<svg onload", body)
        status, j = self.server.json("/document.json?path=" + quote(self.corpus.hostile))
        self.assertEqual(j["path"], self.corpus.hostile)


class ServeApiOnPostgresTest(ServeApiTest):
    """The same over a shared index on a PostgreSQL server."""
    postgres = True


class ServeLifeTest(unittest.TestCase):
    def setUp(self):
        self.corpus = servesupport.Corpus(TREE)
        self.addCleanup(self.corpus.close)

    def test_it_ends_cleanly_on_sigint_and_sigterm(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig), self.corpus.server() as server:
                status, headers, body = server.get("/search?q=harbour")
                self.assertEqual(status, 200)
                self.assertEqual(server.stop(sig), 0)

    def test_it_refuses_a_missing_index_and_a_bad_address(self):
        import subprocess
        bin_ = TREE.tool("vesko-index")
        missing = subprocess.run([bin_, "--db", os.path.join(self.corpus.temp.name, "none.sqlite"), "serve",
                                  "--listen", "127.0.0.1:0"], env=self.corpus.env, capture_output=True, timeout=30)
        self.assertEqual(missing.returncode, 1)
        self.assertEqual(missing.stderr.decode().count("\n"), 1)
        self.assertIn("none.sqlite", missing.stderr.decode())
        for listen in ("nowhere", "127.0.0.1:99999", "127.0.0.1:x"):
            with self.subTest(listen=listen):
                bad = subprocess.run([bin_, "--db", self.corpus.db, "serve", "--listen", listen],
                                     env=self.corpus.env, capture_output=True, timeout=30)
                self.assertEqual(bad.returncode, 2)
                self.assertEqual(bad.stderr.decode().count("\n"), 1)


class SystemdUnitsTest(unittest.TestCase):
    def test_the_units_run_serve_on_loopback_and_watch(self):
        import configparser
        folder = os.path.join(TREE.binary_dir, "share", "systemd", "user")
        for unit, args in (("vesko-index-serve.service", ["serve", "--listen", "127.0.0.1:8080"]),
                           ("vesko-index-watch.service", ["watch", "%h/Jobs"])):
            with self.subTest(unit=unit):
                parser = configparser.ConfigParser(interpolation=None)
                parser.optionxform = str
                with open(os.path.join(folder, unit)) as f:
                    parser.read_file(f)
                self.assertEqual(set(parser.sections()), {"Unit", "Service", "Install"})
                command = parser["Service"]["ExecStart"].split()
                self.assertTrue(os.path.isabs(command[0]) and command[0].endswith("/bin/vesko-index"), command)
                self.assertEqual(command[1:], args)
                self.assertEqual(parser["Install"]["WantedBy"], "default.target")


if __name__ == "__main__":
    TREE = servesupport.Tree(sys.argv[1], sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
