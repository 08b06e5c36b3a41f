"""What the tests of `vesko-index serve` share: a corpus of job documents
made with `vesko-job make` (the examples, many variants of them for paging,
and jobs whose names hold markup and script), an index of it built with
`vesko-index update` in a temporary folder, and a server over it on a free
port of 127.0.0.1 that is stopped whatever happens."""

import copy
import glob
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import unittest
import urllib.request

# Names that would run or show as markup if a page did not escape them.
HOSTILE_JOB = '<script>window.__h = "job";</script><b>bold job</b>'
HOSTILE_NODE = "<img src=x onerror=__h=2>"  # a node's name has at most 31 bytes
HOSTILE_JOB_FILE = "<b>f</b><i>x</i>.pov"
HOSTILE_FILE = '<svg onload="__h=3">&amp;"quoted\'.job'


class Tree:
    def __init__(self, binary_dir, source_dir):
        self.bin = os.path.join(binary_dir, "bin")
        self.binary_dir = binary_dir
        self.examples = os.path.join(source_dir, "examples")

    def env(self, home):
        e = dict(os.environ)
        e.update(VESKO_IMPORTER_PATH=self.binary_dir, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), TZ="UTC")
        return e

    def tool(self, name):
        return os.path.join(self.bin, name)


def example_descriptions(tree):
    out = {}
    for name in sorted(os.listdir(tree.examples)):
        if name.endswith(".json"):
            with open(os.path.join(tree.examples, name), encoding="utf-8") as f:
                out[name[:-5]] = json.load(f)
    return out


def make_document(tree, env, folder, file_name, description):
    path = os.path.join(folder, file_name)
    subprocess.run([tree.tool("vesko-job"), "make", "-", path], input=json.dumps(description).encode(),
                   env=env, check=True, stdout=subprocess.DEVNULL)
    return path


def make_corpus(tree, env, folder, variants=30):
    """The examples, `variants` renamed copies of the running one (so that a
    search has pages), and the hostile job. Gives the hostile document's path."""
    os.makedirs(folder, exist_ok=True)
    examples = example_descriptions(tree)
    for name, d in examples.items():
        make_document(tree, env, folder, name + ".job", d)
    base = examples["mpich-render-running"]
    for i in range(variants):
        d = copy.deepcopy(base)
        d["properties"]["jobName"] = "Sweep frame batch %02d" % i
        d["properties"]["jobID"] = 3000 + i
        d["properties"]["submissionTime"] = "20%02d-03-%02d 08:00:00" % (6 + i % 3, 1 + i % 28)
        d["properties"].pop("measuredStartTime", None)
        d["properties"]["jobState"] = ["kJobStateQueued", "kJobStateRunning", "kJobStateTerminated"][i % 3]
        make_document(tree, env, folder, "batch-%02d.job" % i, d)
    hostile = copy.deepcopy(base)
    hostile["properties"]["jobName"] = HOSTILE_JOB
    for n in hostile["nodes"]:
        n["name"] = HOSTILE_NODE
    hostile["files"][0]["name"] = HOSTILE_JOB_FILE
    return make_document(tree, env, folder, HOSTILE_FILE, hostile)


def build_index(tree, env, folder, db):
    subprocess.run([tree.tool("vesko-index"), "--db", db, "update", folder], env=env, check=True,
                   stdout=subprocess.DEVNULL)


class Server:
    """`vesko-index serve` on a free port of 127.0.0.1; a context manager
    that stops it on the way out, whatever happened."""

    def __init__(self, tree, env, db, *args):
        self.command = [tree.tool("vesko-index"), "--db", db, "serve", "--listen", "127.0.0.1:0", *args]
        self.env = env
        self.process = None
        self.url = None

    def __enter__(self):
        self.process = subprocess.Popen(self.command, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            line = self.process.stdout.readline().decode()
            m = re.match(r"listening on (http://127\.0\.0\.1:\d+/) \(index: .*\)$", line.strip())
            if not m:
                raise RuntimeError("the server did not say where it listens: %r %r"
                                   % (line, self.process.stderr.read().decode()))
            self.url = m.group(1)
        except BaseException:
            self.stop()
            raise
        return self

    def stop(self, sig=signal.SIGTERM):
        """Stops the server with `sig`; its exit status."""
        if self.process is None:
            return None
        if self.process.poll() is None:
            self.process.send_signal(sig)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for stream in (self.process.stdout, self.process.stderr):
            stream.close()
        status = self.process.returncode
        self.process = None
        return status

    def __exit__(self, *exc):
        self.stop()
        return False

    def get(self, path, method="GET"):
        """(status, headers, body) of one request."""
        request = urllib.request.Request(self.url.rstrip("/") + path, method=method)
        try:
            with urllib.request.urlopen(request, timeout=30) as r:
                return r.status, r.headers, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.headers, e.read()

    def json(self, path):
        status, headers, body = self.get(path)
        return status, json.loads(body)


class PostgresCluster:
    """A throwaway PostgreSQL server in `folder` (run as nobody when the
    tests run as root: the server refuses root) on a free port of
    127.0.0.1, with one database; stop() stops it, also when it is half
    started."""

    def __init__(self, folder):
        bins = sorted(glob.glob("/usr/lib/postgresql/*/bin"))
        if not bins:
            raise unittest.SkipTest("PostgreSQL's server is not installed")
        self.bin = bins[-1]
        self.as_server = ["runuser", "-u", "nobody", "--"] if os.geteuid() == 0 else []
        self.folder = os.path.join(folder, "pg")
        self.data = os.path.join(self.folder, "data")
        os.makedirs(self.folder)
        os.chmod(folder, 0o755)
        if os.geteuid() == 0:
            shutil.chown(self.folder, "nobody")
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        self.started = False
        try:
            self.run("initdb", "-D", self.data, "-U", "vesko", "--auth=trust", "-E", "UTF8", "--locale=C.UTF-8")
            self.started = True
            self.run("pg_ctl", "-D", self.data, "-l", os.path.join(self.folder, "log"), "-w", "-o",
                     "-p %d -h 127.0.0.1 -k %s" % (self.port, self.folder), "start")
            subprocess.run(["psql", "-q", "-h", "127.0.0.1", "-p", str(self.port), "-U", "vesko", "-d", "postgres",
                            "-c", "CREATE DATABASE serve"], check=True, stdout=subprocess.DEVNULL)
        except BaseException:
            self.stop()
            raise
        self.url = "postgresql://vesko@127.0.0.1:%d/serve" % self.port

    def run(self, tool, *args):
        subprocess.run(self.as_server + [os.path.join(self.bin, tool), *args], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        if self.started and os.path.exists(os.path.join(self.data, "postmaster.pid")):
            subprocess.run(self.as_server + [os.path.join(self.bin, "pg_ctl"), "-D", self.data, "-m", "immediate",
                                             "-w", "stop"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.started = False


class Corpus:
    """A temporary folder with the corpus and its index (an SQLite file
    there, or with `postgres` a database on a throwaway server there);
    removed, its server stopped, at close."""

    def __init__(self, tree, postgres=False):
        self.tree = tree
        self.temp = tempfile.TemporaryDirectory(prefix="vesko-serve-")
        self.cluster = None
        try:
            self.home = os.path.join(self.temp.name, "home")
            os.makedirs(self.home)
            self.env = tree.env(self.home)
            self.docs = os.path.join(self.temp.name, "docs")
            self.hostile = make_corpus(tree, self.env, self.docs)
            if postgres:
                self.cluster = PostgresCluster(self.temp.name)
                self.db = self.cluster.url
            else:
                self.db = os.path.join(self.temp.name, "index.sqlite")
            build_index(tree, self.env, self.docs, self.db)
        except BaseException:
            self.close()
            raise

    def server(self, *args):
        return Server(self.tree, self.env, self.db, *args)

    def close(self):
        if self.cluster:
            self.cluster.stop()
        self.temp.cleanup()
