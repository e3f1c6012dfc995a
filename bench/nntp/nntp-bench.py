#!/usr/bin/env python3
"""nntpcli against a minimal raw client, as whole processes, on the local INN.

  bench/nntp/nntp-bench.py [--build DIR] [--runs N] [--no-load]

Loads zorniak.bench (50,000 articles and one 10 MB article) with
scripts/news-server load-bench unless --no-load is given and the bench
manifest from an earlier load is still there, then times, in alternating
runs:

  full     GROUP + XOVER 1-
           + ARTICLE of the 10 MB article
  last300  GROUP + XOVER of the last 300 (the newsreader's usual job)

and prints medians (and minima) of wall time, CPU time (user + system) and
peak resident memory for both clients, and the ratios of the medians. Peak
memory of nntpcli is also shown for XOVER of 5,000 and of 50,000 articles: it
must not grow with the size of the group. Output of both clients goes to
/dev/null. Last, the raw client runs the full job once without re-arming
TCP_QUICKACK, to show whether this machine stalls on delayed ACKs at all.
The exit code is 1 when a target is missed; on a busy machine the wall-time
ratios move with the load, so compare the minima too.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


MEASURE = None  # the launcher, set in main()


def run_timed(argv):
    """Runs argv with stdout to /dev/null; returns (wall s, cpu s, peak KiB)."""
    p = subprocess.run([MEASURE] + argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    fields = p.stdout.split()
    if p.returncode != 0 or len(fields) != 4 or fields[3] != b"0":
        sys.exit("bench: %s failed: %s" % (" ".join(argv[:4]), p.stderr.decode(errors="replace")))
    return float(fields[0]), float(fields[1]), int(fields[2])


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
    a = ap.parse_args()

    cli = os.path.join(a.build, "tools", "nntpcli", "nntpcli")
    raw = os.path.join(a.build, "bench", "nntp", "nntp_raw_client")
    global MEASURE
    MEASURE = os.path.join(a.build, "bench", "nntp", "nntp_bench_measure")
    for exe in (cli, raw, MEASURE):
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
    jobs = {
        "full": ([cli] + server + ["group", group, "xover", "%d-" % first, "article", big["message_id"]],
                 [raw, host, port, "GROUP " + group, "XOVER %d-" % first, "ARTICLE " + big["message_id"]]),
        "last300": ([cli] + server + ["group", group, "xover", tail],
                    [raw, host, port, "GROUP " + group, "XOVER " + tail]),
    }
    mem_jobs = {
        "xover 5000": [cli] + server + ["group", group, "xover", "%d-%d" % (first, first + 4999)],
        "xover 50000": [cli] + server + ["group", group, "xover", "%d-" % first],
    }

    # One warm-up of each, so that the server's caches are equally warm.
    for c, r in jobs.values():
        run_timed(c)
        run_timed(r)
    results = {}
    for name, (c, r) in jobs.items():
        rows = {"nntpcli": [], "raw": []}
        for _ in range(a.runs):
            rows["nntpcli"].append(run_timed(c))
            rows["raw"].append(run_timed(r))
        results[name] = {k: (tuple(statistics.median(x[i] for x in v) for i in range(3)),
                             tuple(min(x[i] for x in v) for i in range(3))) for k, v in rows.items()}
    mem = {name: max(run_timed(argv)[2] for _ in range(3)) for name, argv in mem_jobs.items()}

    print("nntpcli vs raw client, %d runs each, medians (%d articles, 10 MB article, %s:%s)"
          % (a.runs, g.get("count", len(g["articles"])), host, port))
    print("%-9s %-8s %9s %9s %10s   %9s %9s" % ("job", "client", "wall s", "cpu s", "peak KiB", "min wall", "min cpu"))
    for name, r in results.items():
        for who in ("nntpcli", "raw"):
            (w, c, m), (mw, mc, _) = r[who]
            print("%-9s %-8s %9.3f %9.3f %10d   %9.3f %9.3f" % (name, who, w, c, m, mw, mc))
    print()
    targets = {"full": 1.1, "last300": 2.0}
    ok = True
    for name, r in results.items():
        (cw, cc, _), (rw, rc, _) = r["nntpcli"][0], r["raw"][0]
        wall_ratio = cw / rw if rw else float("inf")
        cpu_ratio = cc / rc if rc else float("inf")
        wall_ok = wall_ratio <= targets[name]
        cpu_ok = cpu_ratio <= 5.0
        ok = ok and wall_ok and cpu_ok
        print("%-9s wall ratio %5.2f (target <= %.1f: %s)   cpu ratio %5.2f (target <= 5: %s)"
              % (name, wall_ratio, targets[name], "ok" if wall_ok else "MISSED",
                 cpu_ratio, "ok" if cpu_ok else "MISSED"))
    m5, m50 = mem["xover 5000"], mem["xover 50000"]
    grow_ok = m50 <= m5 * 1.1 + 1024
    ok = ok and grow_ok
    print("peak memory of nntpcli: XOVER of 5,000 %d KiB, of 50,000 %d KiB (must not grow: %s)"
          % (m5, m50, "ok" if grow_ok else "MISSED"))
    careless = subprocess.run([MEASURE, raw, "--no-quickack"] + jobs["full"][1][1:], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=120).stdout.split()
    if len(careless) == 4:
        print("raw client without TCP_QUICKACK re-armed, full job: %.3f s wall (nntpcli median %.3f s)"
              % (float(careless[0]), results["full"]["nntpcli"][0][0]))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
