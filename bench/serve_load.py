#!/usr/bin/env python3
"""A bounded load on `vesko-index serve`: CLIENTS clients (threads, each
with its own kept-alive connection) ask for the search page of a round of
queries for SECONDS seconds, then stop by themselves. Prints one line:
requests a second, p50 and p99 latency, errors (any answer but 200), and
the server's peak resident memory (VmHWM of PID).

    serve_load.py URL PID [--clients 64] [--seconds 20] [--label NAME]"""

import argparse
import http.client
import threading
import time
import urllib.parse

QUERIES = ["harbour", "render", "sweep", "climate", "g5*", "mira", "frame", "job", "", "node"]


def peak_memory_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def client(host, port, deadline, latencies, errors, index):
    conn = http.client.HTTPConnection(host, port, timeout=30)
    i = index
    while time.monotonic() < deadline:
        q = QUERIES[i % len(QUERIES)]
        i += 1
        start = time.monotonic()
        try:
            conn.request("GET", "/search?q=" + urllib.parse.quote(q))
            r = conn.getresponse()
            r.read()
            if r.status != 200:
                errors.append(r.status)
        except (OSError, http.client.HTTPException):
            errors.append("connection")
            conn.close()
            conn = http.client.HTTPConnection(host, port, timeout=30)
            continue
        latencies.append(time.monotonic() - start)
        if r.getheader("Connection", "").lower() == "close":
            conn.close()
            conn = http.client.HTTPConnection(host, port, timeout=30)
    conn.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("url")
    p.add_argument("pid", type=int)
    p.add_argument("--clients", type=int, default=64)
    p.add_argument("--seconds", type=float, default=20)
    p.add_argument("--label", default="serve")
    a = p.parse_args()
    u = urllib.parse.urlsplit(a.url)
    deadline = time.monotonic() + a.seconds
    latencies, errors = [], []
    threads = [threading.Thread(target=client, args=(u.hostname, u.port, deadline, latencies, errors, i))
               for i in range(a.clients)]
    begun = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    took = time.monotonic() - begun
    latencies.sort()

    def at(f):
        return latencies[min(len(latencies) - 1, int(f * len(latencies)))] * 1000 if latencies else float("nan")

    print("%-8s %8.0f req/s  p50 %7.2f ms  p99 %7.2f ms  errors %d  peak memory %d MB  (%d clients, %.0f s)"
          % (a.label, len(latencies) / took, at(0.5), at(0.99), len(errors), peak_memory_kb(a.pid) // 1024,
             a.clients, took))


if __name__ == "__main__":
    main()
