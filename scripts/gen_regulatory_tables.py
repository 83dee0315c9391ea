#!/usr/bin/env python3
"""Generates the driver's read-only radio tables.

Reads, from the design text's section on calibration data, regulatory
tables and channel lists, the calibration-point channels, the interpolation
records, the band-group table and the regulatory region table, and computes
the log10 table; writes driver/phy/regulatory_tables.inc with:

  kCalPointChannels     15 channels of the calibration slots
  kInterpChannelTable   21 interpolation records
  kBandGroupTable       6 band-group records
  kLog10Table           182 entries, floor(100 x log10 n), entry 0 = 0
  kRegionTable          111 region entries, the world entry first

Usage: gen_regulatory_tables.py DESIGN_TEXT.md [OUTPUT_DIR]
OUTPUT_DIR defaults to driver/phy beside this script. The script fails (and
writes nothing) when the text does not give exactly the expected rows.
"""

import pathlib
import re
import sys

REGION_COUNT = 111
MAX_24 = 14
MAX_5 = 35
HEADING = "Calibration data, regulatory tables and channel lists"


def fail(message):
    sys.exit("gen_regulatory_tables: " + message)


def section(text):
    lines = text.splitlines()
    start = None
    for i, line in enumerate(lines):
        if line.startswith("# ") and HEADING in line:
            start = i
            break
    if start is None:
        fail("section not found")
    end = len(lines)
    for j in range(start + 1, len(lines)):
        if lines[j].startswith("# "):
            end = j
            break
    return lines[start:end]


def item(lines, name):
    """The text after the parenthesised size of the list item naming `name`."""
    for line in lines:
        if line.startswith("- `%s`" % name):
            return line.split("): ", 1)[1]
    fail("no list item for " + name)


def cal_point_channels(lines):
    text = item(lines, "CalPointChannels")
    text = text.split("(", 1)[0]
    values = [int(v) for v in re.findall(r"\d+", text)]
    if len(values) != 15:
        fail("CalPointChannels: %d values" % len(values))
    return values


def interp_table(lines):
    text = item(lines, "InterpChannelTable").strip().rstrip(".")
    records = [r.split() for r in text.split(";")]
    records = [[int(v) for v in r] for r in records]
    if len(records) != 21 or any(len(r) != 5 for r in records):
        fail("InterpChannelTable: bad records")
    return records


def band_groups(lines):
    text = item(lines, "BandGroupTable").strip().rstrip(".")
    groups = []
    for part in text.split(";"):
        mask, channels = part.split(":")
        channels = [int(v) for v in channels.split()]
        if len(channels) > 11:
            fail("BandGroupTable: too many channels")
        groups.append((int(mask, 16), channels))
    if len(groups) != 6:
        fail("BandGroupTable: %d records" % len(groups))
    return groups


def channels24(text):
    text = text.strip()
    if "-" in text:
        first, last = (int(v) for v in text.split("-"))
        return list(range(first, last + 1))
    return [int(text)]


def channels5(text):
    text = text.strip()
    if text == "none":
        return [], []
    channels, powers = [], []
    for run in text.split(";"):
        m = re.fullmatch(r"\s*([\d ]+?)\s*\((\d+)\)\s*", run)
        if not m:
            fail("bad 5-GHz run: " + run)
        run_channels = [int(v) for v in m.group(1).split()]
        channels += run_channels
        powers += [int(m.group(2))] * len(run_channels)
    return channels, powers


def region_table(lines):
    rows = []
    in_table = False
    for line in lines:
        if line.startswith("| region codes"):
            in_table = True
            continue
        if in_table:
            if not line.startswith("|"):
                break
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if set(cells[0]) <= set("-"):
                continue
            if len(cells) != 3:
                fail("bad region row: " + line)
            codes = [int(c, 16) for c in cells[0].split()]
            ch24 = channels24(cells[1])
            ch5, pw5 = channels5(cells[2])
            if len(ch24) > MAX_24 or len(ch5) > MAX_5:
                fail("too many channels: " + line)
            for code in codes:
                rows.append((code, ch24, ch5, pw5))
    codes = [r[0] for r in rows]
    if len(rows) != REGION_COUNT:
        fail("%d region entries" % len(rows))
    if len(set(codes)) != len(codes):
        fail("region codes repeat")
    if codes[0] != 0:
        fail("the world entry is not first")
    return rows


def log10_table():
    table = [0]
    for n in range(1, 182):
        # floor(100 log10 n) = the largest k with 10^k <= n^100, exactly.
        table.append(len(str(n ** 100)) - 1)
    return table


def padded(values, size):
    return "{" + ", ".join(str(v) for v in values + [0] * (size - len(values))) + "}"


def main():
    if len(sys.argv) < 2:
        fail("usage: gen_regulatory_tables.py DESIGN_TEXT.md [OUTPUT_DIR]")
    text = pathlib.Path(sys.argv[1]).read_text(encoding="utf-8")
    out_dir = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else \
        pathlib.Path(__file__).resolve().parent.parent / "driver" / "phy"
    lines = section(text)
    cal = cal_point_channels(lines)
    interp = interp_table(lines)
    groups = band_groups(lines)
    regions = region_table(lines)
    log10 = log10_table()

    out = []
    out.append("// Generated by scripts/gen_regulatory_tables.py from the design text; do not edit.")
    out.append("// Included by regulatory_tables.h inside its definitions.")
    out.append("")
    out.append("inline constexpr UCHAR kCalPointChannels[15] = {%s};" % ", ".join(map(str, cal)))
    out.append("")
    out.append("inline constexpr InterpRecord kInterpChannelTable[21] = {")
    for r in interp:
        out.append("    {%d, %d, %d, %d, %d}," % tuple(r))
    out.append("};")
    out.append("")
    out.append("inline constexpr BandGroupEntry kBandGroupTable[6] = {")
    for mask, channels in groups:
        out.append("    {0x%02X, %d, %s}," % (mask, len(channels), padded(channels, 11)))
    out.append("};")
    out.append("")
    out.append("inline constexpr USHORT kLog10Table[182] = {")
    for i in range(0, 182, 14):
        out.append("    " + ", ".join(str(v) for v in log10[i:i + 14]) + ",")
    out.append("};")
    out.append("")
    out.append("inline constexpr RegionEntry kRegionTable[%d] = {" % REGION_COUNT)
    for code, ch24, ch5, pw5 in regions:
        out.append("    {0x%02X, %d, %d," % (code, len(ch24), len(ch5)))
        out.append("     %s," % padded(ch24, MAX_24))
        out.append("     %s," % padded(ch5, MAX_5))
        out.append("     %s}," % padded(pw5, MAX_5))
    out.append("};")
    out.append("")
    (out_dir / "regulatory_tables.inc").write_text("\n".join(out), encoding="utf-8")


if __name__ == "__main__":
    main()
