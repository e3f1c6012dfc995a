#!/usr/bin/env python3
"""nntpcli against minimal raw clients, as whole processes, on the local INN.

  bench/nntp/nntp-bench.py [--build DIR] [--runs N] [--no-load] [--compare-cli PATH]

Loads zorniak.bench (50,000 articles and one 10 MB article) with
scripts/news-server load-bench unless --no-load is given and the bench
manifest from an earlier load is still there, then runs two jobs:

  full     GROUP + XOVER 1-
           + ARTICLE of the 10 MB article
  last300  GROUP + XOVER of the last 300 (the newsreader's usual job)

with these clients, in rounds: every round runs each client once, and the
order of the clients moves on by one from round to round, so that none of
them always follows the same other:

  plain 256K, plain 64K, plain 4K   the raw client reading 256 KiB, 64 KiB or
                                    4 KiB at a time (the yardstick is 64K)
  nntpcli                           the client built here
  nntpcli cmp                       another build's nntpcli (--compare-cli),
                                    to show a change before and after

For each it prints medians (and minima) of wall time and CPU time (user +
system), the system calls per MB received (strace -f -c, median of three
runs; the MB are those the raw client receives for the job) and the peak
resident memory (largest of the runs). Peak memory of nntpcli is also shown
for XOVER of 5,000 and of 50,000 articles: it must not grow with the size of
the group. Output of every client goes to /dev/null. Last, the raw client
runs the full job once without re-arming TCP_QUICKACK, to show whether this
machine stalls on delayed ACKs at all.

Targets, against the 64K raw client: full job wall <= 1.05x, CPU <= 3x,
system calls per MB <= 4x; last300 wall <= 1.5x (process start included);
nntpcli's peak memory independent of the group's size. The exit code is 1
when a target is missed. Times move with the load of a shared machine and
only ever upwards, so a time target counts as missed only when the ratio of
the medians and the ratio of the minima both miss it; system call counts
and memory do not depend on the load and are judged as they are.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


MEASURE = None  # the launcher, set in main()


def run_timed(argv):
    """Runs argv with stdout to /dev/null; returns (wall s, cpu s, peak KiB)."""
    p = subprocess.run([MEASURE] + argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    fields = p.stdout.split()
    if p.returncode != 0 or len(fields) != 4 or fields[3] != b"0":
        sys.exit("bench: %s failed: %s" % (" ".join(argv[:4]), p.stderr.decode(errors="replace")))
    return float(fields[0]), float(fields[1]), int(fields[2])


def count_syscalls(argv):
    """System calls of one run of argv and its threads, by strace; None without strace."""
    if not shutil.which("strace"):
        return None
    with tempfile.NamedTemporaryFile(prefix="zk-nntp-bench-", suffix=".strace") as out:
        p = subprocess.run(["strace", "-f", "-c", "-o", out.name, "--"] + argv,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if p.returncode != 0:
            sys.exit("bench: strace of %s failed" % " ".join(argv[:4]))
        for line in open(out.name, encoding="utf-8", errors="replace"):
            f = line.split()
            if f and f[-1] == "total":
                return int(f[3])
    return None


def bytes_received(argv):
    """What the raw client received for its job (it says so on stderr)."""
    p = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    for line in p.stderr.splitlines():
        if line.endswith(" bytes received"):
            return int(line.split()[0])
    sys.exit("bench: %s did not say how much it received" % " ".join(argv[:4]))


def env_from_script(args):
    out = subprocess.run([os.path.join(ROOT, "scripts", "news-server")] + args, check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    env = {}
    for line in out.splitlines():
        if line.startswith("export "):
            k, _, v = line[len("export "):].partition("=")
            env[k] = v
    return env


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.environ.get("ZK_BUILD", os.path.join(ROOT, "build")))
    ap.add_argument("--runs", type=int, default=11)
    ap.add_argument("--no-load", action="store_true", help="reuse the bench group of an earlier load")
    ap.add_argument("--compare-cli", help="another nntpcli to run beside this build's")
    a = ap.parse_args()

    cli = os.path.join(a.build, "tools", "nntpcli", "nntpcli")
    raw = os.path.join(a.build, "bench", "nntp", "nntp_raw_client")
    global MEASURE
    MEASURE = os.path.join(a.build, "bench", "nntp", "nntp_bench_measure")
    for exe in (cli, raw, MEASURE) + ((a.compare_cli,) if a.compare_cli else ()):
        if not os.access(exe, os.X_OK):
            sys.exit("bench: %s is not built (cmake --build %s --target nntpcli nntp_raw_client "
                     "nntp_bench_measure)" % (exe, a.build))

    if subprocess.run([os.path.join(ROOT, "scripts", "news-server"), "status"],
                      stderr=subprocess.DEVNULL).returncode != 0:
        env_from_script(["start"])
    state = os.environ.get("ZK_STATE_DIR", "/tmp/zorniak-services")
    manifest = os.path.join(state, "news", "bench-manifest.json")
    if a.no_load and os.path.exists(manifest):
        env = {"ZK_NNTP_HOST": "127.0.0.1", "ZK_NNTP_PORT": os.environ.get("ZK_NNTP_PORT", "11119"),
               "ZK_NNTP_BENCH_GROUP": "zorniak.bench", "ZK_NNTP_BENCH_MANIFEST": manifest}
    else:
        print("loading the bench group (50,000 articles and a 10 MB article) ...", file=sys.stderr)
        env = env_from_script(["load-bench"])
    host, port = env["ZK_NNTP_HOST"], env["ZK_NNTP_PORT"]
    group = env["ZK_NNTP_BENCH_GROUP"]
    with open(env["ZK_NNTP_BENCH_MANIFEST"], encoding="utf-8") as f:
        g = json.load(f)["groups"][group]
    big = next(x for x in g["articles"] if "huge" in x.get("features", []))
    first, last = g["first"], g["last"]
    tail = "%d-" % max(first, last - 299)

    server = ["--host", host, "--port", port]
    cli_jobs = {
        "full": server + ["group", group, "xover", "%d-" % first, "article", big["message_id"]],
        "last300": server + ["group", group, "xover", tail],
    }
    raw_jobs = {
        "full": [host, port, "GROUP " + group, "XOVER %d-" % first, "ARTICLE " + big["message_id"]],
        "last300": [host, port, "GROUP " + group, "XOVER " + tail],
    }
    YARDSTICK = "plain 64K"
    clients = {"plain 256K": lambda job: [raw, "--read-size", "262144"] + raw_jobs[job],
               YARDSTICK: lambda job: [raw, "--read-size", "65536"] + raw_jobs[job],
               "plain 4K": lambda job: [raw, "--read-size", "4096"] + raw_jobs[job],
               "nntpcli": lambda job: [cli] + cli_jobs[job]}
    if a.compare_cli:
        clients["nntpcli cmp"] = lambda job: [a.compare_cli] + cli_jobs[job]
    names = list(clients)
    mem_jobs = {
        "xover 5000": [cli] + server + ["group", group, "xover", "%d-%d" % (first, first + 4999)],
        "xover 50000": [cli] + server + ["group", group, "xover", "%d-" % first],
    }

    # One warm-up of each, so that the server's caches are equally warm.
    for job in cli_jobs:
        for name in names:
            run_timed(clients[name](job))
    results = {}
    for job in cli_jobs:
        rows = {name: [] for name in names}
        for r in range(a.runs):
            for i in range(len(names)):
                name = names[(r + i) % len(names)]
                rows[name].append(run_timed(clients[name](job)))
        size = bytes_received([raw] + raw_jobs[job])
        res = {}
        for name, v in rows.items():
            calls = [count_syscalls(clients[name](job)) for _ in range(3)]
            per_mb = None if None in calls else statistics.median(calls) / (size / 1e6)
            res[name] = {"wall": statistics.median(x[0] for x in v), "cpu": statistics.median(x[1] for x in v),
                         "min_wall": min(x[0] for x in v), "min_cpu": min(x[1] for x in v),
                         "peak": max(x[2] for x in v), "per_mb": per_mb}
        results[job] = (size, res)
    mem = {name: max(run_timed(argv)[2] for _ in range(3)) for name, argv in mem_jobs.items()}

    print("nntpcli vs raw clients, %d rounds, medians (%d articles, 10 MB article, %s:%s)"
          % (a.runs, g.get("count", len(g["articles"])), host, port))
    print("%-8s %-12s %8s %8s %11s %9s   %8s %8s" % ("job", "client", "wall s", "cpu s", "calls/MB", "peak KiB",
                                                   "min wall", "min cpu"))
    for job, (size, res) in results.items():
        for name in names:
            r = res[name]
            calls = "n/a" if r["per_mb"] is None else "%.0f" % r["per_mb"]
            print("%-8s %-12s %8.3f %8.3f %11s %9d   %8.3f %8.3f" % (job, name, r["wall"], r["cpu"], calls,
                                                                     r["peak"], r["min_wall"], r["min_cpu"]))
        print("%-8s %.1f MB received" % ("", size / 1e6))
    print()

    ok = True

    def judge(label, med, low, target):
        # A time target is missed only when medians and minima both miss it.
        missed = med > target and (low is None or low > target)
        extra = "" if low is None else ", minima %.2f" % low
        print("  %-26s %6.2f%s (target <= %g: %s)" % (label, med, extra, target, "MISSED" if missed else "ok"))
        return not missed

    def ratio(x, y):
        return x / y if y else float("inf")

    for who in [n for n in names if n.startswith("nntpcli")]:
        print("%s against %s:" % (who, YARDSTICK))
        full, last300 = results["full"][1], results["last300"][1]
        c, p = full[who], full[YARDSTICK]
        good = judge("full: wall", ratio(c["wall"], p["wall"]), ratio(c["min_wall"], p["min_wall"]), 1.05)
        good &= judge("full: cpu", ratio(c["cpu"], p["cpu"]), ratio(c["min_cpu"], p["min_cpu"]), 3)
        if c["per_mb"] is not None and p["per_mb"] is not None:
            good &= judge("full: system calls per MB", ratio(c["per_mb"], p["per_mb"]), None, 4)
        else:
            print("  full: system calls per MB  not measured (no strace)")
        c, p = last300[who], last300[YARDSTICK]
        good &= judge("last300: wall", ratio(c["wall"], p["wall"]), ratio(c["min_wall"], p["min_wall"]), 1.5)
        if who == "nntpcli":
            ok = ok and good
    m5, m50 = mem["xover 5000"], mem["xover 50000"]
    grow_ok = m50 <= m5 * 1.1 + 1024
    ok = ok and grow_ok
    print("peak memory of nntpcli: XOVER of 5,000 %d KiB, of 50,000 %d KiB (must not grow: %s)"
          % (m5, m50, "ok" if grow_ok else "MISSED"))
    if a.compare_cli:
        print("peak memory, full job: nntpcli %d KiB, nntpcli cmp %d KiB"
              % (results["full"][1]["nntpcli"]["peak"], results["full"][1]["nntpcli cmp"]["peak"]))
    careless = subprocess.run([MEASURE, raw, "--no-quickack"] + raw_jobs["full"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=120).stdout.split()
    if len(careless) == 4:
        print("raw client without TCP_QUICKACK re-armed, full job: %.3f s wall (nntpcli median %.3f s)"
              % (float(careless[0]), results["full"][1]["nntpcli"]["wall"]))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
