#!/usr/bin/env python3
"""Whole-process import timing: vesko-mdimport --json against cat.

Makes COUNT job documents of about 2 KB (from a few hundred distinct jobs
made with vesko-job, copied under numbered names with their sidecars) in
WORK/docs-COUNT, then times, in one run and alternately:

  cat FILE...                         output to /dev/null
  vesko-mdimport --json FILE...       output to a file
  vesko-mdimport --json FOLDER        output to a file
  vesko-mdimport --jobs 1 --json FOLDER  one worker, as a reference

and reports the median of the repetitions, the ratios against cat, the
processor time (user and system, the workers included) per document and the
peak resident memory of each import. The JSON lines of the last import are
kept in WORK/out-COUNT-files.jsonl and WORK/out-COUNT-folder.jsonl, so two
builds can be compared byte for byte.

  bench/import_vs_cat.py [--build build] [--work /tmp/vesko-perf]
                         [--count 10000[,100000,...]] [--repeat 5] [--memory-only] [--force]

Figures count only from a quiet machine: the 1-minute load and the processor
count are printed before and after, and the run is refused while the load is
above 1 unless --force (or VESKO_BENCH_FORCE=1) is given.
"""
import argparse
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import time

DISTINCT = 200


def description(i):
    nodes = []
    for n in range(3 + i % 2):
        nodes.append({
            "name": f"rack-{i % 17:02d}-{n:02d}", "ipAddr": f"10.{i % 7}.{n}.{10 + i % 200}",
            "status": {
                "flags": ["kStatusFlagBusy", "kStatusFlagPro"],
                "machineType": 406, "cpuType": "0x139", "osVersion": "0x1039",
                "load": 0.5 + (i % 50) / 100, "freeMem": 700000000 + i * 1000, "mflops": 1800.5 + n,
                "numProcessors": 2, "processorClockSpeed": 2000000000,
                "logicalRAMSize": 1610612736, "freeDiskSpace": 61203283968,
                "peakFloatMFlops": 7980.25, "peakDoubleMFlops": 7940.5, "peakVectorFloatMFlops": 15870,
                "physicalRAMSize": 1610612736, "timeStamp": "2005-06-14 10:02:41",
                "veskoVersion": "0x0240", "userIdleTicks": 1296000 + i,
            },
        })
    return {
        "files": [
            {"name": f"solver-{i}", "vRefNum": -100, "parID": 5000 + i},
            {"name": f"input-{i}.dat", "vRefNum": -100, "parID": 5001 + i},
        ],
        "origin": {"name": f"desk-{i % 31}", "ipAddr": f"192.168.{i % 250}.{1 + i % 200}"},
        "nodes": nodes,
        "properties": {
            "flags": ["kPropertiesFlagCommandLineArguments"],
            "jobType": "kJobTypeMPICH",
            "commandLineArguments": f"--steps {1000 + i} --out run-{i}",
            "priority": i % 3,
            "jobID": 1000 + i,
            "jobState": ["kJobStateQueued", "kJobStateRunning", "kJobStateAborted"][i % 3],
            "submissionTime": "2005-06-14 09:58:12",
            "emailAddress": f"user{i % 40}@lab.example",
            "userInfo": f"user{i % 40}",
            "jobName": f"Parameter study number {i} (Ünterwasser)",
        },
    }


def make_documents(build, work, count):
    folder = os.path.join(work, f"docs-{count}")
    stamp = os.path.join(folder, ".complete")
    if os.path.exists(stamp):
        return folder
    shutil.rmtree(folder, ignore_errors=True)
    seeds = os.path.join(work, "seeds")
    os.makedirs(seeds, exist_ok=True)
    tool = os.path.join(build, "bin", "vesko-job")
    for i in range(DISTINCT):
        doc = os.path.join(seeds, f"seed-{i:03d}.job")
        if os.path.exists(doc):
            continue
        subprocess.run([tool, "make", "--force", "-", doc], input=json.dumps(description(i)).encode(),
                       check=True)
    os.makedirs(folder)
    for k in range(count):
        i = k % DISTINCT
        sub = os.path.join(folder, f"{k // 1000:03d}")
        os.makedirs(sub, exist_ok=True)
        name = f"job-{k:06d}.job"
        shutil.copyfile(os.path.join(seeds, f"seed-{i:03d}.job"), os.path.join(sub, name))
        sidecar = os.path.join(seeds, f"._seed-{i:03d}.job")
        if os.path.exists(sidecar):
            shutil.copyfile(sidecar, os.path.join(sub, "._" + name))
    open(stamp, "w").close()
    return folder


def files_of(folder):
    out = []
    for sub in sorted(os.listdir(folder)):
        path = os.path.join(folder, sub)
        if os.path.isdir(path):
            out += [os.path.join(path, n) for n in sorted(os.listdir(path)) if n.endswith(".job") and not n.startswith("._")]
    return out


ARGUMENT_ROOM = 6 << 20  # the kernel's bound on arguments and environment together
TIME = "/usr/bin/time"  # GNU time (Debian package time)


def run(argv, stdout_path, cwd=None):
    """Wall time, peak resident memory (KiB), exit status and processor time
    (user and system seconds, its children included) of one child.

    The peak comes from GNU time, which starts the program from its own small
    process: a child forked from this script would count the script's own
    memory (the list of paths) in its peak, as Linux keeps the larger peak
    across exec."""
    with open(stdout_path, "wb") as out, open(os.devnull, "wb") as err:
        report = os.path.join(os.path.dirname(os.path.abspath(stdout_path)), ".peak")
        start = time.perf_counter()
        rc = subprocess.call([TIME, "-f", "%M %U %S", "-o", report] + argv, stdout=out, stderr=err, cwd=cwd)
        elapsed = time.perf_counter() - start
    with open(report) as f:
        fields = f.read().split()
    return elapsed, int(fields[-3]), rc, float(fields[-2]) + float(fields[-1])


def load():
    """The 1-minute load (VESKO_BENCH_LOADAVG names another file than /proc/loadavg)."""
    with open(os.environ.get("VESKO_BENCH_LOADAVG", "/proc/loadavg")) as f:
        return float(f.read().split()[0])


def quiet_begin(force):
    now = load()
    print(f"import_vs_cat: before the run: 1-minute load {now:.2f}, {len(os.sched_getaffinity(0))} processors", flush=True)
    if now <= 1:
        return True
    if force or os.environ.get("VESKO_BENCH_FORCE") == "1":
        print(f"import_vs_cat: WARNING: the machine is busy (load {now:.2f}, above 1): these figures are not of record")
        return True
    print(f"import_vs_cat: the machine is busy (1-minute load {now:.2f}, above 1): figures taken now do not count; "
          "run again when it is quiet, or with --force (VESKO_BENCH_FORCE=1) to run anyway", file=sys.stderr)
    return False


def quiet_end():
    print(f"import_vs_cat: after the run: 1-minute load {load():.2f} (the run's own work included), "
          f"{len(os.sched_getaffinity(0))} processors")


def counts(text):
    return [int(c) for c in text.split(",")]


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", default="build")
    p.add_argument("--work", default="/tmp/vesko-perf")
    p.add_argument("--count", type=counts, default=[10000],
                   help="documents, or several counts one after the other (10000,100000,200000)")
    p.add_argument("--repeat", type=int, default=5)
    p.add_argument("--memory-only", action="store_true",
                   help="one import as a folder and one as files, peak memory only")
    p.add_argument("--force", action="store_true", help="run even when the 1-minute load is above 1")
    args = p.parse_args()
    if not quiet_begin(args.force):
        return 75
    try:
        return measure(args)
    finally:
        quiet_end()


def room_for_arguments():
    """Room for 100,000 paths and more on one command line: Linux gives the
    arguments a quarter of the stack limit, which the children inherit (cat
    and the import alike)."""
    soft, hard = resource.getrlimit(resource.RLIMIT_STACK)
    want = 64 << 20
    if soft != resource.RLIM_INFINITY and soft < want:
        resource.setrlimit(resource.RLIMIT_STACK, (want if hard == resource.RLIM_INFINITY else min(want, hard), hard))


def measure(args):
    room_for_arguments()
    for count in args.count:
        measure_count(args, count)
    return 0


def measure_count(args, count):
    build = os.path.abspath(args.build)
    os.makedirs(args.work, exist_ok=True)
    folder = make_documents(build, args.work, count)
    files = files_of(folder)
    # Linux takes at most 6 MiB of arguments and environment (whatever the
    # stack limit): 200,000 absolute paths of this corpus do not fit, so
    # the files are then named relative to the folder, from within it.
    where = None
    if sum(len(f) + 1 + 8 for f in files) + sum(len(k) + len(v) + 10 for k, v in os.environ.items()) > ARGUMENT_ROOM:
        where = folder
        files = [os.path.relpath(f, folder) for f in files]
        print(f"{count} paths: named relative to {folder} (absolute, they do not fit on one command line)")
    tool = os.path.join(build, "bin", "vesko-mdimport")
    env_path = os.path.join(build)
    os.environ["VESKO_IMPORTER_PATH"] = env_path
    cat = shutil.which("cat")
    outs = {"files": os.path.join(args.work, f"out-{count}-files.jsonl"),
            "folder": os.path.join(args.work, f"out-{count}-folder.jsonl")}
    if args.memory_only:
        for k, argv in (("folder", [tool, "--json", folder]), ("files", [tool, "--json"] + files)):
            t, rss, rc, _ = run(argv, outs[k], where if k == "files" else None)
            print(f"{count} documents: {k} import {t:.2f} s, peak memory {rss / 1024:.1f} MiB, exit {rc}")
        return 0
    runs = {"files": [tool, "--json"] + files, "folder": [tool, "--json", folder],
            "one": [tool, "--jobs", "1", "--json", folder]}
    times = {"cat": [], "files": [], "folder": [], "one": []}
    cpu = {k: [] for k in times}
    rss = {k: 0 for k in runs}
    run([cat] + files, os.devnull, where)  # warm the page cache
    before = load()
    for _ in range(args.repeat):
        t, _, _, c = run([cat] + files, os.devnull, where)
        times["cat"].append(t)
        cpu["cat"].append(c)
        for k, argv in runs.items():
            t, m, _, c = run(argv, outs[k] if k in outs else os.devnull, where if k == "files" else None)
            times[k].append(t)
            cpu[k].append(c)
            rss[k] = max(rss[k], m)
    med = {k: statistics.median(v) for k, v in times.items()}
    mcpu = {k: statistics.median(v) for k, v in cpu.items()}
    n = len(files)
    print(f"{n} documents, {sum(os.path.getsize(os.path.join(where or '', f)) for f in files) / n:.0f} bytes on average, "
          f"median of {args.repeat} (1-minute load {before:.2f} before, {load():.2f} after):")
    print(f"  cat FILE...                            {med['cat'] * 1000:8.1f} ms  {med['cat'] / n * 1e6:6.1f} us/doc"
          f"          processor {mcpu['cat'] / n * 1e6:6.1f} us/doc")
    for k, label in (("files", "vesko-mdimport --json FILE...        "),
                     ("folder", "vesko-mdimport --json FOLDER         "),
                     ("one", "vesko-mdimport --jobs 1 --json FOLDER")):
        print(f"  {label}  {med[k] * 1000:8.1f} ms  {med[k] / n * 1e6:6.1f} us/doc"
              f"  {med[k] / med['cat']:5.2f}x cat  processor {mcpu[k] / n * 1e6:6.1f} us/doc"
              f" ({mcpu[k] / max(mcpu['cat'], 1e-9):4.1f}x cat's)  peak {rss[k] / 1024:.1f} MiB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
