#!/usr/bin/env python3
"""Deterministic test corpus for the local news server.

  gen-corpus.py main  --run-id ID --batch FILE --manifest FILE
  gen-corpus.py bench --run-id ID --batch FILE --manifest FILE [--count N] [--big-bytes N]
  gen-corpus.py verify --manifest FILE --host H --port P

`main` and `bench` write an rnews batch and a JSON manifest of what it holds.
Everything is fixed by the seed except the run id (in every Message-ID, so a
corpus fed again is not refused as a duplicate) and the Dates (recent, so the
server's age cut-off does not drop them). `verify` asks the server for every
article of the manifest and records the numbers and sizes it reports.
"""
import argparse
import base64
import datetime
import email.utils
import hashlib
import json
import random
import socket
import sys

DOMAIN = "zorniak.invalid"
PANGRAM = "Zażółć gęślą jaźń"
# The newsreader never shows articles from this address.
FILTERED_AUTHOR = "reklama@example.invalid"

NAMES = [
    ("Paweł Żółtowski", "pawel@example.invalid"),
    ("Łukasz Gęsiarz", "lukasz@example.invalid"),
    ("Zofia Źdźbło", "zofia@example.invalid"),
    ("Jan Kowalski", "jan.kowalski@example.invalid"),
    ("Małgorzata Śliwińska", "gosia@example.invalid"),
    ("Andrzej Nowak", "anowak@example.invalid"),
    ("Grzegorz Brzęczyszczykiewicz", "grzes@example.invalid"),
    ("Anna Wiśniewska", "ania@example.invalid"),
]

TOPICS = [
    "TStringList i sortowanie",
    "Problem z TClientSocket",
    "Jak zrobić DLL w Delphi 5?",
    "BDE a Paradox 7 - blokady",
    "Kompilator zgłasza Internal Error C1093",
    "Polskie znaki w TMemo",
    PANGRAM,
    "Wątki i Synchronize",
    "TListView w trybie virtual",
    "Drukowanie z QuickReport",
    "Wskaźniki do metod",
    "Gdzie znaleźć dokumentację WinAPI?",
    "Co nowego w Delphi 7",
    "Interfejsy COM i reference counting",
    "Łączenie z serwerem news przez SOCKS",
    "Rejestr Windows - klucze HKCU",
]

URLS = [
    "http://www.example.invalid/delphi/faq.html",
    "https://example.invalid/path?query=1&x=%C5%BC#frag",
    "ftp://ftp.example.invalid/pub/delphi/",
    "www.example.invalid/bez-protokolu",
    "news:pl.comp.lang.delphi",
    "mailto:someone@example.invalid",
    "<URL:http://example.invalid/w/nawiasach>",
]

BODY_LINES = [
    "Mam problem z komponentem, który nie chce się skompilować.",
    "Próbowałem już wszystkiego, łącznie z przeinstalowaniem środowiska.",
    "Czy ktoś wie, jak to obejść? Będę wdzięczny za każdą podpowiedź.",
    "procedure TForm1.Button1Click(Sender: TObject);",
    "begin",
    "  ShowMessage('Zażółć gęślą jaźń');",
    "end;",
    "Źródła są dostępne na mojej stronie.",
    "Pozdrawiam serdecznie i życzę miłego dnia.",
]


# --- header encodings -----------------------------------------------------

def q_word(text, charset):
    raw = text.encode(charset)
    out = []
    for b in raw:
        c = chr(b)
        if c == " ":
            out.append("_")
        elif 33 <= b <= 126 and c not in "=?_()\"<>@,;:.[]\\":
            out.append(c)
        else:
            out.append("=%02X" % b)
    return "=?%s?Q?%s?=" % (charset, "".join(out))


def b_word(text, charset):
    return "=?%s?B?%s?=" % (charset, base64.b64encode(text.encode(charset)).decode("ascii"))


def encode_header(text, style):
    """style: ascii / q2 (Q, iso-8859-2) / b8 (B, utf-8) / q8 / b2."""
    if style == "ascii" or all(ord(c) < 128 for c in text):
        return text
    charset = "iso-8859-2" if style in ("q2", "b2") else "utf-8"
    word = q_word if style[0] == "q" else b_word
    return word(text, charset)


def ascii_fold(text):
    table = str.maketrans("ąćęłńóśźżĄĆĘŁŃÓŚŹŻ", "acelnoszzACELNOSZZ")
    return text.translate(table)


# --- article assembly -----------------------------------------------------

def rfc_date(when):
    return email.utils.format_datetime(when)


def fold_references(ids):
    # Folded so the header stays within line limits however deep the thread.
    lines, cur = [], ""
    for mid in ids:
        if cur and len(cur) + 1 + len(mid) > 76:
            lines.append(cur)
            cur = mid
        else:
            cur = (cur + " " + mid) if cur else mid
    lines.append(cur)
    return "\n\t".join(lines)


def build(headers, body_bytes):
    head = "".join("%s: %s\n" % (k, v) for k, v in headers).encode("ascii")
    return head + b"\n" + body_bytes


def record(group, headers, body, features, extra=None):
    hd = dict(headers)
    refs = hd.get("References", "").split()
    art = build(headers, body)
    rec = {
        "group": group,
        "message_id": hd["Message-ID"],
        "subject": hd["Subject"].replace("\n", ""),
        "from": hd["From"],
        "date": hd["Date"],
        "references": refs,
        "bytes": len(art),
        "body_lines": body.count(b"\n"),
        "body_sha256": hashlib.sha256(body).hexdigest(),
        "features": features,
    }
    if extra:
        rec.update(extra)
    return art, rec


def text_body(rng, lines, charset, quote=None, urls=(), dots=False, sig=None):
    out = []
    if quote:
        out.append("%s napisał(a):" % quote[0])
        out.extend("> " + ln for ln in quote[1][:3])
        out.append("")
    out.extend(lines)
    for u in urls:
        out.append("Zobacz: %s" % u)
    if dots:
        out.extend([".", "..", ".kropka na początku", "...trzy kropki", "."])
    if sig:
        out.extend(["-- ", sig])
    return ("\n".join(out) + "\n").encode(charset, errors="replace")


def gen_main(run_id, now):
    rng = random.Random(20240417)
    group = "pl.comp.lang.delphi"
    n_total = 400
    start = now - datetime.timedelta(minutes=5 * (n_total + 10))
    styles = ["ascii", "q2", "b8", "q8", "b2"]
    arts, recs, posted = [], [], []  # posted: (mid, refs, subject, author, lines)
    large_at = {57, 211, 343}
    long_hdr_at = {13, 140, 290}
    dots_at = {5, 77, 150, 222, 301, 399}
    for i in range(n_total):
        mid = "<zk.%s.d%04d@%s>" % (run_id, i + 1, DOMAIN)
        name, addr = NAMES[rng.randrange(len(NAMES))]
        features = []
        if posted and rng.random() < 0.75:
            # Prefer recent threads so chains get deep.
            pidx = max(0, len(posted) - 1 - int(rng.expovariate(1 / 12.0)))
            parent = posted[pidx]
            refs = parent[1] + [parent[0]]
            topic = parent[2]
            subj_text = topic if topic.startswith("Re: ") else "Re: " + topic
            quote = (parent[3], parent[4])
            features.append("reply")
        else:
            refs, quote = [], None
            topic = TOPICS[rng.randrange(len(TOPICS))]
            subj_text = topic
        fstyle = styles[rng.randrange(len(styles))]
        sstyle = styles[rng.randrange(len(styles))]
        if subj_text.endswith(PANGRAM) and sstyle == "ascii":
            sstyle = "q2"
        if sstyle == "ascii":
            subj_text = ascii_fold(subj_text)
        # Encode only the text after "Re: ", as newsreaders do.
        if subj_text.startswith("Re: "):
            subject = "Re: " + encode_header(subj_text[4:], sstyle)
        else:
            subject = encode_header(subj_text, sstyle)
        from_name = name if fstyle != "ascii" else ascii_fold(name)
        from_hdr = "%s <%s>" % (encode_header(from_name, fstyle), addr)
        if fstyle != "ascii":
            features.append("from-" + fstyle)
        if sstyle != "ascii":
            features.append("subject-" + sstyle)
        charset = "iso-8859-2" if rng.random() < 0.5 else "utf-8"
        features.append("body-" + charset)
        lines = [BODY_LINES[rng.randrange(len(BODY_LINES))] for _ in range(rng.randint(2, 8))]
        urls = [URLS[rng.randrange(len(URLS))] for _ in range(rng.randint(0, 2))]
        if urls:
            features.append("urls")
        dots = i in dots_at
        if dots:
            features.append("dot-lines")
        if i in large_at:
            features.append("large")
            size = 150_000 + 100_000 * sorted(large_at).index(i)
            k = total = 0
            while total < size:
                ln = "%06d %s" % (k, BODY_LINES[k % len(BODY_LINES)])
                lines.append(ln)
                total += len(ln.encode(charset)) + 1
                k += 1
        body = text_body(rng, lines, charset, quote=quote, urls=urls, dots=dots,
                         sig="%s | %s" % (from_name, URLS[0]))
        when = start + datetime.timedelta(minutes=5 * i, seconds=rng.randint(0, 59))
        headers = [
            ("From", from_hdr),
            ("Newsgroups", group),
            ("Subject", subject),
            ("Date", rfc_date(when)),
            ("Message-ID", mid),
            ("Path", "zorniak-corpus!not-for-mail"),
        ]
        if refs:
            headers.append(("References", fold_references(refs)))
        headers += [
            ("MIME-Version", "1.0"),
            ("Content-Type", "text/plain; charset=%s; format=flowed" % charset
             if i % 7 == 3 else "text/plain; charset=%s" % charset),
            ("Content-Transfer-Encoding", "8bit"),
            ("User-Agent", "zorniak-corpus/1"),
        ]
        if i in long_hdr_at:
            features.append("long-headers")
            # One long unfolded line near the 998-octet limit, one folded field.
            headers.append(("X-Long-Line", ("x" * 9 + " ") * 97))
            words = " ".join(q_word("%s %d" % (PANGRAM, k), "utf-8") for k in range(12))
            headers.append(("X-Folded", words.replace("?= =?", "?=\n =?")))
        art, rec = record(group, headers, body, features,
                          {"subject_text": subj_text, "from_text": from_name,
                           "charset": charset})
        arts.append(art)
        recs.append(rec)
        posted.append((mid, refs, subj_text, from_name, [ln for ln in lines[:3]]))

    # Articles the newsreader treats specially, at the group's end so that
    # they are among its last 300. Their features name what each one shows.
    special_start = start + datetime.timedelta(minutes=5 * n_total)
    starter = posted[0]
    specials = [
        # (features, From, Subject as sent, subject text, extra headers, body bytes, references)
        (["filtered-author"], "Reklama <%s>" % FILTERED_AUTHOR, "Tanie licencje Delphi",
         "Tanie licencje Delphi",
         [("Content-Type", "text/plain; charset=utf-8")], "Promocja!\n".encode("utf-8"), []),
        (["filtered-author", "reply"], "Reklama <%s>" % FILTERED_AUTHOR,
         "Re: " + encode_header(starter[2].removeprefix("Re: "), "q8"),
         "Re: " + starter[2],
         [("Content-Type", "text/plain; charset=utf-8")], "Promocja!\n".encode("utf-8"),
         starter[1] + [starter[0]]),
        (["no-content-type"], "Jan Kowalski <jan.kowalski@example.invalid>",
         "Bez naglowka MIME", "Bez naglowka MIME", [],
         ("Treść w UTF-8 bez nagłówka: %s\n" % PANGRAM).encode("utf-8"), []),
        (["no-charset"], "Jan Kowalski <jan.kowalski@example.invalid>",
         "Content-Type bez charset", "Content-Type bez charset",
         [("MIME-Version", "1.0"), ("Content-Type", "text/plain")],
         "Caf\u00e9 \u2013 na\u00efve \u20ac5\n".encode("cp1252"), []),
        (["charset-upper-flowed"], "%s <ania@example.invalid>" % q_word("Anna Wi\u015bniewska", "utf-8"),
         "Charset wielkimi literami", "Charset wielkimi literami",
         [("MIME-Version", "1.0"), ("Content-Type", "text/plain; Charset=\"ISO-8859-2\"; format=flowed")],
         ("%s\n" % PANGRAM).encode("iso-8859-2"), []),
        (["folded-subject"], "%s <zofia@example.invalid>" % q_word("Zofia \u0179d\u017ab\u0142o", "iso-8859-2"),
         q_word("%s, część pierwsza" % PANGRAM, "iso-8859-2") + "\n " +
         q_word(" i druga", "iso-8859-2"),
         "%s, część pierwsza i druga" % PANGRAM,
         [("MIME-Version", "1.0"), ("Content-Type", "text/plain; charset=iso-8859-2")],
         ("%s\n" % PANGRAM).encode("iso-8859-2"), []),
    ]
    for k, (feats, from_hdr, subject, subj_text, extra_hdrs, body, refs) in enumerate(specials):
        mid = "<zk.%s.s%04d@%s>" % (run_id, k + 1, DOMAIN)
        headers = [
            ("From", from_hdr),
            ("Newsgroups", group),
            ("Subject", subject),
            ("Date", rfc_date(special_start + datetime.timedelta(minutes=k))),
            ("Message-ID", mid),
            ("Path", "zorniak-corpus!not-for-mail"),
        ]
        if refs:
            headers.append(("References", fold_references(refs)))
        headers += extra_hdrs
        art, rec = record(group, headers, body, feats,
                          {"subject_text": subj_text, "from_address": from_hdr.split(" <")[1].rstrip(">"),
                           "charset": "special"})
        arts.append(art)
        recs.append(rec)

    # A few seed articles for the group tests post to.
    tgroup = "zorniak.test"
    for i in range(3):
        mid = "<zk.%s.t%04d@%s>" % (run_id, i + 1, DOMAIN)
        body = ("Seed article %d of the test group.\n" % (i + 1)).encode("ascii")
        headers = [
            ("From", "Zorniak Tests <tests@example.invalid>"),
            ("Newsgroups", tgroup),
            ("Subject", "Seed %d" % (i + 1)),
            ("Date", rfc_date(now - datetime.timedelta(minutes=10 - i))),
            ("Message-ID", mid),
            ("Path", "zorniak-corpus!not-for-mail"),
        ]
        art, rec = record(tgroup, headers, body, ["seed"],
                          {"subject_text": "Seed %d" % (i + 1),
                           "from_text": "Zorniak Tests", "charset": "us-ascii"})
        arts.append(art)
        recs.append(rec)
    return arts, recs


def gen_bench(run_id, now, count, big_bytes):
    rng = random.Random(777)
    group = "zorniak.bench"
    arts, recs = [], []
    start = now - datetime.timedelta(seconds=3 * count + 600)
    roots = []
    for i in range(count):
        mid = "<zk.%s.b%06d@%s>" % (run_id, i + 1, DOMAIN)
        if roots and rng.random() < 0.7:
            parent_mid, parent_refs, topic = roots[max(0, len(roots) - 1 - rng.randrange(50))]
            refs = (parent_refs + [parent_mid])[-10:]
            subject = "Re: " + encode_header(topic, "q2")
        else:
            refs, topic = [], "%s #%d" % (TOPICS[rng.randrange(len(TOPICS))], i)
            subject = encode_header(topic, "q2")
        name, addr = NAMES[i % len(NAMES)]
        body = ("Benchmark article %d.\n%s\n" % (i + 1, BODY_LINES[i % len(BODY_LINES)]) * 8).encode("utf-8")
        headers = [
            ("From", "%s <%s>" % (encode_header(name, "b8"), addr)),
            ("Newsgroups", group),
            ("Subject", subject),
            ("Date", rfc_date(start + datetime.timedelta(seconds=3 * i))),
            ("Message-ID", mid),
            ("Path", "zorniak-corpus!not-for-mail"),
        ]
        if refs:
            headers.append(("References", fold_references(refs)))
        headers += [("MIME-Version", "1.0"),
                    ("Content-Type", "text/plain; charset=utf-8"),
                    ("Content-Transfer-Encoding", "8bit")]
        arts.append(build(headers, body))
        recs.append({"group": group, "message_id": mid, "bytes": len(arts[-1])})
        roots.append((mid, refs, topic))
    # A large (1 MB) and the one very large article, last in the group.
    line = ("0123456789" * 7 + "\n").encode("ascii")
    for tag, subject, size, feature, age in (("large", "Large article", 1024 * 1024, "large", 61),
                                             ("big", "Very large article", big_bytes, "huge", 60)):
        mid = "<zk.%s.%s@%s>" % (run_id, tag, DOMAIN)
        body = line * (size // len(line) + 1)
        headers = [
            ("From", "Zorniak Bench <bench@example.invalid>"),
            ("Newsgroups", group),
            ("Subject", subject),
            ("Date", rfc_date(now - datetime.timedelta(seconds=age))),
            ("Message-ID", mid),
            ("Path", "zorniak-corpus!not-for-mail"),
        ]
        art, rec = record(group, headers, body, [feature])
        arts.append(art)
        recs.append(rec)
    return arts, recs


def write_batch(path, arts):
    with open(path, "wb") as f:
        for a in arts:
            f.write(b"#! rnews %d\n" % len(a))
            f.write(a)


def write_manifest(path, run_id, recs, full=True):
    groups = {}
    for r in recs:
        groups.setdefault(r["group"], {"articles": []})["articles"].append(r)
    man = {"run_id": run_id, "groups": groups}
    with open(path, "w", encoding="utf-8") as f:
        json.dump(man, f, ensure_ascii=False, indent=None if not full else 1)


# --- verification against the server --------------------------------------

class Nntp:
    def __init__(self, host, port):
        self.sock = socket.create_connection((host, port), timeout=30)
        self.f = self.sock.makefile("rb")
        greet = self.line()
        if not greet.startswith("200") and not greet.startswith("201"):
            raise SystemExit("news server greeting: %s" % greet)

    def line(self):
        ln = self.f.readline()
        if not ln:
            raise SystemExit("news server closed the connection")
        return ln.rstrip(b"\r\n").decode("latin-1")

    def cmd(self, text):
        self.sock.sendall(text.encode("ascii") + b"\r\n")
        return self.line()

    def multiline(self):
        out = []
        while True:
            ln = self.line()
            if ln == ".":
                return out
            out.append(ln[1:] if ln.startswith("..") else ln)


def verify(path, host, port):
    with open(path, encoding="utf-8") as f:
        man = json.load(f)
    c = Nntp(host, port)
    for name, g in man["groups"].items():
        resp = c.cmd("GROUP %s" % name).split()
        if resp[0] != "211":
            raise SystemExit("GROUP %s: %s" % (name, " ".join(resp)))
        count, first, last = int(resp[1]), int(resp[2]), int(resp[3])
        found = {}
        if count:
            r = c.cmd("XOVER %d-%d" % (first, last))
            if not r.startswith("224"):
                raise SystemExit("XOVER %s: %s" % (name, r))
            for ln in c.multiline():
                p = ln.split("\t")
                found[p[4]] = (int(p[0]), int(p[6] or 0), int(p[7] or 0))
        missing = [a["message_id"] for a in g["articles"] if a["message_id"] not in found]
        if missing:
            raise SystemExit("%s: %d of %d articles not on the server (first %s)"
                             % (name, len(missing), len(g["articles"]), missing[0]))
        for a in g["articles"]:
            a["number"], a["xover_bytes"], a["xover_lines"] = found[a["message_id"]]
        g["articles"].sort(key=lambda a: a["number"])
        g.update(count=count, first=first, last=last)
    c.cmd("QUIT")
    man["host"], man["port"] = host, port
    with open(path, "w", encoding="utf-8") as f:
        json.dump(man, f, ensure_ascii=False, indent=1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=["main", "bench", "verify"])
    ap.add_argument("--run-id")
    ap.add_argument("--batch")
    ap.add_argument("--manifest", required=True)
    ap.add_argument("--count", type=int, default=50000)
    ap.add_argument("--big-bytes", type=int, default=10 * 1024 * 1024)
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=11119)
    a = ap.parse_args()
    if a.mode == "verify":
        verify(a.manifest, a.host, a.port)
        return
    if not a.run_id or not a.batch:
        ap.error("--run-id and --batch are required")
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    if a.mode == "main":
        arts, recs = gen_main(a.run_id, now)
    else:
        arts, recs = gen_bench(a.run_id, now, a.count, a.big_bytes)
    write_batch(a.batch, arts)
    write_manifest(a.manifest, a.run_id, recs)
    print("%d articles, %d bytes" % (len(arts), sum(len(x) for x in arts)), file=sys.stderr)


if __name__ == "__main__":
    main()
