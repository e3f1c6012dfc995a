#!/usr/bin/env python3
"""Writes CodePageSamples.h: for every code page the program lists, a few
bytes and the characters they stand for, taken from published tables (Python's
codecs; for IBM-1047, which Python lacks, the glibc charmap of the Debian
package locales) and never from the converter under test. Run once when the
list of code pages changes:

    tests/platform/gen-codepage-samples.py > tests/platform/CodePageSamples.h

Single-byte pages get the bytes that tell them apart from every other listed
page (greedily, at most four); multi-byte and stateful pages a hand-picked
text that only their own table reads that way.
"""
import codecs
import gzip
import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))

# Windows code page number -> the published table it names.
TABLES = {
    37: "cp037", 437: "cp437", 500: "cp500", 708: "iso8859_6", 720: "cp720", 737: "cp737",
    775: "cp775", 850: "cp850", 852: "cp852", 855: "cp855", 857: "cp857", 858: "cp858",
    860: "cp860", 861: "cp861", 862: "cp862", 863: "cp863", 864: "cp864", 865: "cp865",
    866: "cp866", 869: "cp869", 874: "cp874", 875: "cp875", 932: "cp932", 936: "gbk",
    949: "cp949", 950: "cp950", 1026: "cp1026", 1047: "glibc:IBM1047",
    1200: "utf_16_le", 1201: "utf_16_be",
    1250: "cp1250", 1251: "cp1251", 1252: "cp1252", 1253: "cp1253", 1254: "cp1254",
    1255: "cp1255", 1256: "cp1256", 1257: "cp1257", 1258: "cp1258",
    10000: "mac_roman", 10007: "mac_cyrillic", 10029: "mac_latin2",
    12000: "utf_32_le", 12001: "utf_32_be", 20127: "ascii", 20866: "koi8_r",
    20932: "euc_jp", 20936: "gb2312", 21866: "koi8_u",
    28591: "iso8859_1", 28592: "iso8859_2", 28593: "iso8859_3", 28594: "iso8859_4",
    28595: "iso8859_5", 28596: "iso8859_6", 28597: "iso8859_7", 28598: "iso8859_8",
    28599: "iso8859_9", 28600: "iso8859_10", 28601: "iso8859_11", 28603: "iso8859_13",
    28604: "iso8859_14", 28605: "iso8859_15", 28606: "iso8859_16", 38598: "iso8859_8",
    50220: "iso2022_jp", 50221: "iso2022_jp", 50222: "iso2022_jp", 50225: "iso2022_kr",
    51932: "euc_jp", 51936: "gb2312", 51949: "euc_kr", 52936: "hz", 54936: "gb18030",
    65000: "utf_7", 65001: "utf_8",
}

# Multi-byte and stateful pages: a text only their own table reads as it does.
TEXTS = {
    932: b"\x93\xfa\x87\x40",                 # a kanji and a circled digit (NEC row 13)
    936: b"\xd6\xd0\x81\x40",                 # GB 2312 and a GBK-only character
    949: b"\xc7\xd1\x81\x41",                 # KS X 1001 and a UHC-only syllable
    950: b"\xa4\xa4\xa4\xe5",
    20932: b"\xc6\xfc\x8e\xb1",               # kanji and a half-width katakana
    20936: b"\xd6\xd0\xce\xc4",
    50220: b"\x1b$BF|K\\\x1b(B",
    50221: b"\x1b$BF|K\\\x1b(B",
    50222: b"\x1b$BF|K\\\x1b(B",
    50225: b"\x1b$)C\x0eGQ\x0f",
    51932: b"\xc6\xfc\x8e\xb1",
    51936: b"\xd6\xd0\xce\xc4",
    51949: b"\xc7\xd1\xb1\xdb",
    52936: b"~{VP~}",
    54936: b"\xd6\xd0\x81\x30\x81\x30\x95\x32\x82\x36",  # two- and four-byte forms, one beyond the BMP
    65000: b"+AKM-",
    20127: b"A\xe9",                          # ASCII has nothing above 0x7F
    65001: b"\xc5\x82\xf0\x9f\x98\x80",
    1200: b"B\x01\x3d\xd8\x00\xde",
    1201: b"\x01B\xd8\x3d\xde\x00",
    12000: b"\x42\x01\x00\x00\x00\xf6\x01\x00",
    12001: b"\x00\x00\x01\x42\x00\x01\xf6\x00",
}


def glibc_table(name):
    table = {}
    with gzip.open("/usr/share/i18n/charmaps/%s.gz" % name, "rt", encoding="latin-1") as f:
        for line in f:
            m = re.match(r"<U([0-9A-F]{4,})>\s+/x([0-9a-f]{2})\s", line)
            if m:
                table[int(m.group(2), 16)] = chr(int(m.group(1), 16))
    return table


GLIBC = {}


def decode(cp, data):
    """The text of data in code page cp, or None where the table has none."""
    name = TABLES[cp]
    if name.startswith("glibc:"):
        t = GLIBC.setdefault(name, glibc_table(name[6:]))
        try:
            return "".join(t[b] for b in data)
        except KeyError:
            return None
    try:
        return data.decode(name)
    except (UnicodeDecodeError, ValueError):
        return None


def listed_pages():
    pages = set()
    with open(os.path.join(ROOT, "data", "charsets.txt"), encoding="utf-8") as f:
        for line in f:
            pages.update(int(n) for n in re.findall(r"\bcp=(\d+)", line.split("#")[0]))
    with open(os.path.join(ROOT, "src", "platform", "CodePage.cpp"), encoding="utf-8") as f:
        pages.update(int(n) for n in re.findall(r"^\s*\{(\d+), \"", f.read(), re.M))
    return sorted(pages)


def same_table(a, b):
    return TABLES[a] == TABLES[b] or {a, b} == {708, 28596}


def single_byte_sample(cp, pages):
    # Bytes that are printable characters in this page first (controls only
    # where nothing else tells two pages apart), each time the one that tells
    # it apart from the most pages still alike.
    # Pages that keep ASCII are sampled above it: there the vendors' tables
    # agree on what a page is (IBM and Microsoft differ on 864's "%").
    low = 0x80 if decode(cp, b"AZaz09") == "AZaz09" else 0

    def table(controls):
        own = {}
        for b in range(low, 256):
            c = decode(cp, bytes([b]))
            if c is not None and len(c) == 1 and (controls or not (ord(c) < 0x20 or 0x7F <= ord(c) < 0xA0)):
                own[b] = c
        return own
    alike = {p for p in pages if p != cp and not same_table(cp, p)}
    chosen = []
    for own in (table(False), table(True)):
        while alike and len(chosen) < 4:
            best = max(own, key=lambda b: (sum(decode(p, bytes([b])) != own[b] for p in alike), -b))
            told = {p for p in alike if decode(p, bytes([best])) != own[best]}
            if not told:
                break
            chosen.append(best)
            alike -= told
    if alike:
        sys.stderr.write("code page %d: no bytes tell it from %s\n" % (cp, sorted(alike)))
    return bytes(chosen)


def c_bytes(data):
    return '"' + "".join("\\x%02X" % b for b in data) + '"'


def c_text(text):
    return 'u"' + "".join(c if 0x20 <= ord(c) < 0x7F and c not in '"\\?' else
                          ("\\u%04X" % ord(c) if ord(c) < 0x10000 else "\\U%08X" % ord(c)) for c in text) + '"'


def main():
    pages = listed_pages()
    missing = [p for p in pages if p not in TABLES]
    if missing:
        sys.exit("no published table named for code page(s) %s" % missing)
    rows = []
    for cp in pages:
        data = TEXTS.get(cp)
        if data is None:
            data = single_byte_sample(cp, pages)
        text = decode(cp, data) if cp != 20127 else data.decode("ascii", "replace")
        assert text, cp
        if cp in TEXTS:
            alike = [p for p in pages if p != cp and not same_table(cp, p) and decode(p, data) == text]
            if alike:
                sys.stderr.write("code page %d: its text reads the same in %s (supersets)\n" % (cp, alike))
        rows.append("    {%d, {%s, %d}, %s}," % (cp, c_bytes(data), len(data), c_text(text)))
    print("// Generated by gen-codepage-samples.py from published code-page tables; do not edit.")
    print("#pragma once")
    print()
    print("#include <string_view>")
    print()
    print("struct TCodePageSample {")
    print("  int CodePage;")
    print("  std::string_view Bytes;")
    print("  const char16_t* Expected;")
    print("};")
    print()
    print("inline constexpr TCodePageSample kCodePageSamples[] = {")
    print("\n".join(rows))
    print("};")


if __name__ == "__main__":
    main()
