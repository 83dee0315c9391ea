#!/usr/bin/env python3
"""Generates the word tables of the driver's single-band RF front ends.

Reads the design text (the Markdown document that describes the RF
front-end programming) and writes

  driver/phy/rf_frontend_tables.inc

with plain constexpr arrays (layouts in rf_frontend_tables.h):

  RfChannelTable12   rows 0-14: three three-byte words (types 12 and 4)
  RfChannelTable13   rows 0-14: two serial words
  RfChannelTable14   rows 0-14: two serial words (18 bits)
  RfChannelTable11, RfChannelTable7   rows 0-14: one serial word
  RfChannelTable15   rows 0-14: one register word (register 0x444)
  (row 0 is never tuned and holds zeros)

  kRfType12Baseband  the 60 baseband pairs of the type-12 initialisation
  kRfType12Words     its fourteen fixed three-byte words
  kRfType15Baseband  the 18 baseband writes of type 15
  kRfType13Baseband  the baseband writes of type 13, with the choices that
                     depend on the configuration word and the transmit test
  kRfType13Words     its sixteen serial words
  kRfType14Baseband, kRfType14Words   the 39 writes and 11 serial words
  kRfType11Baseband, kRfType11Words   the 49 writes and 11 serial words
  kRfType7Baseband,  kRfType7Words    the 32 writes and 11 serial words

Usage: gen_rf_frontend_tables.py DESIGN_TEXT.md [OUTPUT_FILE]
The script fails (and writes nothing) when a table or list is missing or
does not have the expected size.
"""

import pathlib
import re
import sys


def fail(message):
    sys.exit("gen_rf_frontend_tables: " + message)


def one_line(lines, prefix):
    found = [l for l in lines if l.startswith(prefix)]
    if len(found) != 1:
        fail("expected one line starting %r, found %d" % (prefix, len(found)))
    return found[0]


def after(line, marker):
    at = line.find(marker)
    if at < 0:
        fail("marker %r not found in %r" % (marker, line[:60]))
    return line[at + len(marker):]


def table_after(lines, header_prefix):
    starts = [i for i, l in enumerate(lines) if l.startswith(header_prefix)]
    if len(starts) != 1:
        fail("expected one table starting %r, found %d" % (header_prefix, len(starts)))
    i = starts[0] + 1
    if not re.match(r"^\|[-| ]+\|$", lines[i]):
        fail("table %r has no separator line" % header_prefix)
    i += 1
    rows = []
    while i < len(lines) and lines[i].startswith("|"):
        rows.append([c.strip() for c in lines[i].strip().strip("|").split("|")])
        i += 1
    return rows


def hexword(cell):
    if not re.fullmatch(r"(0x)?[0-9A-Fa-f]+", cell):
        fail("not a hexadecimal word: %r" % cell)
    return int(cell, 16)


PAIR = re.compile(r"(?<![0-9A-Za-z])([0-9A-F]{3}):([0-9A-F]{2}|[pqrst])(?![0-9A-Za-z])")


def pairs(text, count, symbolic=False):
    found = PAIR.findall(text)
    if len(found) != count:
        fail("expected %d register pairs, found %d in %r" % (count, len(found), text[:60]))
    for reg, val in found:
        if not symbolic and not re.fullmatch(r"[0-9A-F]{2}", val):
            fail("symbolic value %s:%s where none is expected" % (reg, val))
    return found


def words(text, count, digits):
    found = re.findall(r"(?<![0-9A-Za-z])([0-9A-F]{%d})(?![0-9A-Za-z])" % digits, text)
    if len(found) != count:
        fail("expected %d words of %d digits, found %d in %r" % (count, digits, len(found), text[:60]))
    return [int(w, 16) for w in found]


def main():
    if len(sys.argv) not in (2, 3):
        fail("usage: gen_rf_frontend_tables.py DESIGN_TEXT.md [OUTPUT_FILE]")
    lines = pathlib.Path(sys.argv[1]).read_text().splitlines()
    out_path = pathlib.Path(sys.argv[2]) if len(sys.argv) == 3 else \
        pathlib.Path(__file__).resolve().parent.parent / "driver" / "phy" / "rf_frontend_tables.inc"

    rows = table_after(lines, "| channel | types 12 and 4 (three 3-byte words)")
    if [r[0] for r in rows] != [str(c) for c in range(1, 15)] or any(len(r) != 7 for r in rows):
        fail("the channel table does not hold channels 1-14 with 7 cells each")
    t12, t13, t14, t11, t7, t15 = [], [], [], [], [], []
    for r in rows:
        w12, w13, w14 = r[1].split(), r[2].split(), r[3].split()
        if len(w12) != 3 or len(w13) != 2 or len(w14) != 2:
            fail("channel %s: wrong word count" % r[0])
        t12.append([hexword(w) for w in w12])
        t13.append([hexword(w) for w in w13])
        t14.append([hexword(w) for w in w14])
        t11.append(hexword(r[4]))
        t7.append(hexword(r[5]))
        t15.append(hexword(r[6]))

    b12 = pairs(after(one_line(lines, "   1. 60 baseband pairs"), "hexadecimal):"), 60)
    w12 = words(after(one_line(lines, "   4. Fourteen fixed three-byte words:"), ":"), 14, 6)
    b15 = pairs(after(one_line(lines, "1. In both modes, direct writes: 008:26 028:99"), ":"), 18)
    l13 = one_line(lines, "2. Full initialisation: direct writes 008:26 024:20")
    b13 = pairs(l13.split(", where ")[0], 86, symbolic=True)
    w13 = words(after(one_line(lines, "3. Then sixteen serial words:"), ":").split(".")[0], 16, 6)
    b14 = pairs(one_line(lines, "1. Direct writes: 05C:40 03C:20"), 39)
    w14 = words(after(one_line(lines, "3. Serial words (18 bits):"), "then"), 11, 5)
    l11 = one_line(lines, "2. Full initialisation: direct writes 228:A8")
    b11 = pairs(l11.split("; then serial words")[0], 49)
    w11 = words(after(l11, "the channel's word,"), 11, 6)
    l7 = one_line(lines, "2. Full initialisation: direct writes 008:24")
    b7 = pairs(l7.split("; serial words")[0], 32)
    w7 = words(after(l7, "the channel's word,"), 11, 6)

    o = ["// Generated by scripts/gen_rf_frontend_tables.py; do not edit.",
         "// Word tables of the single-band RF front ends (layouts in rf_frontend_tables.h).", ""]

    def emit_rows(name, typ, table, fmt):
        o.append("inline constexpr %s %s[kRfChannelRows]%s = {" % (typ, name, "" if fmt is None else fmt[0]))
        width = 1 if fmt is None else int(fmt[0].strip("[]"))
        zero = "0" if width == 1 else "{" + ", ".join(["0"] * width) + "}"
        o.append("    %s,  // row 0: never tuned" % zero)
        for ch, row in enumerate(table, 1):
            if width == 1:
                o.append("    0x%08X,  // %d" % (row, ch))
            else:
                o.append("    {%s},  // %d" % (", ".join("0x%06X" % w for w in row), ch))
        o.append("};")
        o.append("")

    emit_rows("RfChannelTable12", "ULONG", t12, ("[3]",))
    emit_rows("RfChannelTable13", "ULONG", t13, ("[2]",))
    emit_rows("RfChannelTable14", "ULONG", t14, ("[2]",))
    emit_rows("RfChannelTable11", "ULONG", t11, None)
    emit_rows("RfChannelTable7", "ULONG", t7, None)
    emit_rows("RfChannelTable15", "ULONG", t15, None)

    def emit_pairs(name, found):
        o.append("inline constexpr RfRegisterValue %s[] = {" % name)
        for reg, val in found:
            o.append("    {0x%s, 0x%s}," % (reg, val))
        o.append("};")
        o.append("")

    def emit_words(name, ws, digits):
        o.append("inline constexpr ULONG %s[] = {" % name)
        for w in ws:
            o.append("    0x%0*X," % (digits, w))
        o.append("};")
        o.append("")

    emit_pairs("kRfType12Baseband", b12)
    emit_words("kRfType12Words", w12, 6)
    emit_pairs("kRfType15Baseband", b15)

    choice = {"p": "RfType13Choice::P", "q": "RfType13Choice::Q", "r": "RfType13Choice::R",
              "s": "RfType13Choice::S", "t": "RfType13Choice::T"}
    o.append("inline constexpr RfType13Write kRfType13Baseband[] = {")
    for reg, val in b13:
        if val in choice:
            o.append("    {0x%s, 0x00, %s}," % (reg, choice[val]))
        else:
            o.append("    {0x%s, 0x%s, RfType13Choice::Fixed}," % (reg, val))
    o.append("};")
    o.append("")
    emit_words("kRfType13Words", w13, 6)
    emit_pairs("kRfType14Baseband", b14)
    emit_words("kRfType14Words", w14, 5)
    emit_pairs("kRfType11Baseband", b11)
    emit_words("kRfType11Words", w11, 6)
    emit_pairs("kRfType7Baseband", b7)
    emit_words("kRfType7Words", w7, 6)

    out_path.write_text("\n".join(o))


if __name__ == "__main__":
    main()
