#!/usr/bin/env python3
"""nntpcli over implicit TLS beside the same over plain text, on the local INN.

  bench/nntp/nntp-tls-bench.py [--build DIR] [--runs N] [--handshakes N]

Needs the news server with its TLS reader (ZK_NNTP_PORT, ZK_NNTPS_PORT and
ZK_TLS_CA in the environment, as scripts/news-server start prints them) and
the bench group zorniak.bench. The group is loaded with
scripts/news-server load-bench only when the server does not hold it yet.
Times, in alternating rounds (plain, then TLS):

  full       GROUP + XOVER 1- of zorniak.bench + ARTICLE of the 10 MB article,
             nntpcli as a whole process (bench/nntp's job)
  handshake  connect to greeting: TCP connect + TLS handshake (certificate
             checked against ZK_TLS_CA) + the greeting line, in this process
  session    nntpcli with one command (DATE): process start, connect,
             handshake, command, QUIT

and prints medians (and minima) of wall time, CPU time (user + system) and
peak resident memory, and the TLS/plain ratios of the medians. The target:
the full job over TLS within 1.3x of its plain wall time. The exit code is 1
when it is missed; on a busy machine compare the minima too.
"""
import argparse
import json
import os
import socket
import ssl
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TARGET = 1.3
MEASURE = None  # the launcher, set in main()


def run_timed(argv):
    """Runs argv with stdout to /dev/null; returns (wall s, cpu s, peak KiB)."""
    p = subprocess.run([MEASURE] + argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    fields = p.stdout.split()
    if p.returncode != 0 or len(fields) != 4 or fields[3] != b"0":
        sys.exit("bench: %s failed: %s" % (" ".join(argv[1:6]), p.stderr.decode(errors="replace")))
    return float(fields[0]), float(fields[1]), int(fields[2])


def greeting_time(host, port, context):
    """Seconds from connect to the greeting line (after the handshake when context is given)."""
    t0 = time.perf_counter()
    s = socket.create_connection((host, port), timeout=30)
    try:
        if context is not None:
            s = context.wrap_socket(s, server_hostname=host)
        line = b""
        while not line.endswith(b"\n"):
            chunk = s.recv(512)
            if not chunk:
                raise OSError("closed before the greeting")
            line += chunk
        t1 = time.perf_counter()
        if not line.startswith((b"200", b"201")):
            raise OSError("greeting: %r" % line)
        s.sendall(b"QUIT\r\n")
        return t1 - t0
    finally:
        s.close()


def bench_group(cli, host, port):
    """(first, last, count) of zorniak.bench as the server reports it, or None."""
    p = subprocess.run([cli, "--host", host, "--port", port, "group", "zorniak.bench"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    for line in p.stderr.splitlines():
        f = line.split()
        if len(f) >= 4 and f[0] == "211":
            return int(f[2]), int(f[3]), int(f[1])
    return None


def medians(rows):
    return (tuple(statistics.median(x[i] for x in rows) for i in range(3)),
            tuple(min(x[i] for x in rows) for i in range(3)))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.environ.get("ZK_BUILD", os.path.join(ROOT, "build")))
    ap.add_argument("--runs", type=int, default=11)
    ap.add_argument("--handshakes", type=int, default=51)
    a = ap.parse_args()

    cli = os.path.join(a.build, "tools", "nntpcli", "nntpcli")
    global MEASURE
    MEASURE = os.path.join(a.build, "bench", "nntp", "nntp_bench_measure")
    for exe in (cli, MEASURE):
        if not os.access(exe, os.X_OK):
            sys.exit("bench: %s is not built (cmake --build %s --target nntpcli nntp_bench_measure)"
                     % (exe, a.build))
    host = os.environ.get("ZK_NNTP_HOST", "127.0.0.1")
    plain_port = os.environ.get("ZK_NNTP_PORT")
    tls_port = os.environ.get("ZK_NNTPS_PORT")
    ca = os.environ.get("ZK_TLS_CA")
    if not (plain_port and tls_port and ca):
        sys.exit("bench: ZK_NNTP_PORT, ZK_NNTPS_PORT and ZK_TLS_CA must be set (scripts/news-server start)")

    state = os.environ.get("ZK_STATE_DIR", "/tmp/zorniak-services")
    manifest = os.path.join(state, "news", "bench-manifest.json")
    have = bench_group(cli, host, plain_port)
    loaded = None
    if os.path.exists(manifest):
        with open(manifest, encoding="utf-8") as f:
            loaded = json.load(f)["groups"]["zorniak.bench"]
    if have is None or loaded is None or have[2] < len(loaded["articles"]):
        print("loading the bench group (50,000 articles and a 10 MB article) ...", file=sys.stderr)
        subprocess.run([os.path.join(ROOT, "scripts", "news-server"), "load-bench"], check=True,
                       stdout=subprocess.DEVNULL)
        with open(manifest, encoding="utf-8") as f:
            loaded = json.load(f)["groups"]["zorniak.bench"]
    big = next(x for x in loaded["articles"] if "huge" in x.get("features", []))
    first = loaded["first"]

    job = ["group", "zorniak.bench", "xover", "%d-" % first, "article", big["message_id"]]
    plain = ["--host", host, "--port", plain_port]
    tls = ["--host", "nntps://%s:%s" % (host, tls_port), "--ca-file", ca]
    jobs = {
        "full": ([cli] + plain + job, [cli] + tls + job),
        "session": ([cli] + plain + ["date"], [cli] + tls + ["date"]),
    }
    for p, t in jobs.values():  # warm-up: the server's caches equally warm
        run_timed(p)
        run_timed(t)
    results = {}
    for name, (p, t) in jobs.items():
        rows = {"plain": [], "tls": []}
        for _ in range(a.runs):
            rows["plain"].append(run_timed(p))
            rows["tls"].append(run_timed(t))
        results[name] = {k: medians(v) for k, v in rows.items()}

    context = ssl.create_default_context(cafile=ca)
    hs = {"plain": [], "tls": []}
    for _ in range(a.handshakes):
        hs["plain"].append(greeting_time(host, int(plain_port), None))
        hs["tls"].append(greeting_time(host, int(tls_port), context))

    print("nntpcli over TLS vs plain text, %d rounds each, medians (zorniak.bench, %d articles, "
          "10 MB article, %s ports %s/%s)" % (a.runs, len(loaded["articles"]), host, plain_port, tls_port))
    print("%-8s %-6s %9s %9s %10s   %9s %9s" % ("job", "mode", "wall s", "cpu s", "peak KiB", "min wall", "min cpu"))
    for name, r in results.items():
        for mode in ("plain", "tls"):
            (w, c, m), (mw, mc, _) = r[mode]
            print("%-8s %-6s %9.3f %9.3f %10d   %9.3f %9.3f" % (name, mode, w, c, m, mw, mc))
    hp, ht = statistics.median(hs["plain"]), statistics.median(hs["tls"])
    print("connect to greeting, %d each: plain %.2f ms (min %.2f), TLS %.2f ms (min %.2f), TLS adds %.2f ms"
          % (a.handshakes, hp * 1e3, min(hs["plain"]) * 1e3, ht * 1e3, min(hs["tls"]) * 1e3, (ht - hp) * 1e3))
    print()
    ok = True
    for name, r in results.items():
        (pw, pc, _), (tw, tc, _) = r["plain"][0], r["tls"][0]
        (mpw, _, _), (mtw, _, _) = r["plain"][1], r["tls"][1]
        wall = tw / pw if pw else float("inf")
        cpu = tc / pc if pc else float("inf")
        line = "%-8s TLS/plain wall %5.2f (minima %5.2f)   cpu %5.2f" % (name, wall, mtw / mpw if mpw else 0, cpu)
        if name == "full":
            hit = wall <= TARGET
            ok = ok and hit
            line += "   target <= %.1f: %s" % (TARGET, "ok" if hit else "MISSED")
        print(line)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
