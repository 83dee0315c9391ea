#!/usr/bin/env python3
"""Generates the driver's registry parameter table and country table.

Reads the parameter table (94 rows: name, width, default, minimum, maximum)
and the country-to-regulatory-domain code lists from the design text and
writes two include files for driver/core:

  registry_param_table.inc  the RegistryParamTable rows, with a check that
                            each target field has the row's width
  country_table.inc         the CountryRegDomainTable rows (240)

Usage: gen_registry_params.py DESIGN_TEXT.md [OUTPUT_DIR]
OUTPUT_DIR defaults to driver/core beside this script. The script fails
(and writes nothing) when the text does not give exactly the expected rows.
"""

import pathlib
import re
import sys

PARAM_COUNT = 94
COUNTRY_COUNT = 240
NAME_CHARS = 32  # room for the longest name and its terminator

# Registry names whose AdapterContext field is named for what it holds.
FIELD_OVERRIDES = {
    "DisableTx": "TxDisabled",
    "DefaultAntenna": "AntennaInUse",
}

# ISO 3166 code of the Marshall Islands; the text names the country only.
MARSHALL_ISLANDS = "MH"


def fail(message):
    sys.exit("gen_registry_params: " + message)


def section(text, heading):
    """The lines of one top-level section, from its heading to the next."""
    lines = text.splitlines()
    start = next((i for i, l in enumerate(lines) if l.startswith("# ") and heading in l), None)
    if start is None:
        fail("section '%s' not found" % heading)
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("# ")), len(lines))
    return lines[start:end]


def field_name(registry_name):
    if registry_name in FIELD_OVERRIDES:
        return FIELD_OVERRIDES[registry_name]
    ident = registry_name.replace(" ", "").replace(".", "_")
    if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", ident):
        fail("cannot make a field name of '%s'" % registry_name)
    return ident


def parse_params(lines, text):
    header = "| # | name | width | default | min | max | use |"
    try:
        start = lines.index(header)
    except ValueError:
        fail("parameter table header not found")
    rows = []
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 7:
            fail("bad parameter row: " + line)
        index, name, width, default, minimum, maximum = cells[:6]
        m = re.fullmatch(r"`([^`]+)`", name)
        if not m:
            fail("parameter name not in backticks: " + line)
        rows.append({
            "index": int(index),
            "name": m.group(1),
            "width": int(width),
            "default": int(default),
            "min": int(minimum),
            "max": int(maximum),
        })
    if len(rows) != PARAM_COUNT:
        fail("expected %d parameter rows, found %d" % (PARAM_COUNT, len(rows)))
    for i, row in enumerate(rows):
        if row["index"] != i:
            fail("row %d is numbered %d" % (i, row["index"]))
        if row["width"] not in (1, 2, 4):
            fail("row %d: width %d" % (i, row["width"]))
        if not (-2**31 <= row["default"] < 2**31):
            fail("row %d: default out of 32 bits" % i)
        if not (0 <= row["min"] < 2**32 and 0 <= row["max"] < 2**32):
            fail("row %d: range out of 32 bits" % i)
        if len(row["name"]) >= NAME_CHARS or not row["name"].isascii():
            fail("row %d: name does not fit" % i)
        row["narrow"] = row["name"]
        row["field"] = field_name(row["name"])
    names = [r["name"].lower() for r in rows]
    if len(set(names)) != len(names):
        fail("duplicate parameter names")
    fields = [r["field"] for r in rows]
    if len(set(fields)) != len(fields):
        fail("duplicate field names")

    # The narrow name differs from the registry name in one row.
    m = re.search(r'for row (\d+) it reads "([^"]+)", while the registry name is "([^"]+)"', text)
    if not m:
        fail("narrow-name exception not found")
    row = rows[int(m.group(1))]
    if row["name"] != m.group(3):
        fail("narrow-name exception names row %s as '%s'" % (m.group(1), m.group(3)))
    row["narrow"] = m.group(2)
    if len(row["narrow"]) >= NAME_CHARS:
        fail("narrow name does not fit")
    return rows


def parse_countries(lines):
    start = next((i for i, l in enumerate(lines) if l.startswith("`CountryRegDomainTable`:")), None)
    if start is None:
        fail("country table paragraph not found")
    items = []
    for line in lines[start + 1:]:
        if line.startswith("- "):
            items.append(line[2:])
        elif items and line.strip():
            break
    rows = []  # (letters, code)
    last = None

    def add(letters, code):
        if not re.fullmatch(r"[A-Z]{2}|00", letters):
            fail("bad country code '%s'" % letters)
        rows.append((letters, code))

    for item in items:
        if item.startswith("one country each:"):
            for m in re.finditer(r"0x([0-9A-F]{2}) ([A-Z]{2})", item):
                add(m.group(2), int(m.group(1), 16))
            continue
        for part in item.split(";"):
            m = re.fullmatch(r"\s*0x([0-9A-F]{2}): (.*)", part)
            if not m:
                fail("bad country list: " + part)
            code = int(m.group(1), 16)
            for entry in m.group(2).split(","):
                entry = entry.strip()
                if entry == "00":
                    last = ("00", code)
                elif entry.startswith("and the ISO 3166 code of the Marshall Islands"):
                    add(MARSHALL_ISLANDS, code)
                else:
                    add(entry, code)
    if last is None:
        fail("closing row 00 not found")
    rows.append(last)  # "00" is the last row of the table
    if len(rows) != COUNTRY_COUNT:
        fail("expected %d country rows, found %d" % (COUNTRY_COUNT, len(rows)))
    letters = [r[0] for r in rows]
    if len(set(letters)) != len(letters):
        fail("duplicate country codes")
    return rows


def write_params(rows, path):
    out = [
        "// Generated by scripts/gen_registry_params.py from the design text; do not edit.",
        "// The rows of RegistryParamTable in reading order, and a check that each",
        "// target field is exactly as wide as the bytes its row stores.",
        "",
    ]
    for r in rows:
        out.append("static_assert(sizeof(AdapterContext::%s) == %d);" % (r["field"], r["width"]))
    out.append("")
    out.append("constexpr RegistryParam RegistryParamTable[kRegistryParamCount] = {")
    for r in rows:
        out.append('    {u"%s", %d, "%s", 0, offsetof(AdapterContext, %s), %d, %d, %du, %du},  // %d' % (
            r["name"], 2 * len(r["name"]), r["narrow"], r["field"], r["width"],
            r["default"], r["min"], r["max"], r["index"]))
    out.append("};")
    path.write_text("\n".join(out) + "\n")


def write_countries(rows, path):
    out = [
        "// Generated by scripts/gen_registry_params.py from the design text; do not edit.",
        "// The rows of CountryRegDomainTable: two letters, a zero byte, the",
        "// regulatory-domain code. \"00\" closes the table.",
        "",
        "constexpr CountryRegDomain CountryRegDomainTable[kCountryRegDomainCount] = {",
    ]
    for i in range(0, len(rows), 6):
        chunk = rows[i:i + 6]
        out.append("    " + " ".join('{"%s", 0x%02X},' % r for r in chunk))
    out.append("};")
    path.write_text("\n".join(out) + "\n")


def main():
    if len(sys.argv) not in (2, 3):
        fail("usage: gen_registry_params.py DESIGN_TEXT.md [OUTPUT_DIR]")
    text = pathlib.Path(sys.argv[1]).read_text()
    out_dir = pathlib.Path(sys.argv[2]) if len(sys.argv) == 3 else \
        pathlib.Path(__file__).resolve().parent.parent / "driver" / "core"
    lines = section(text, "Registry parameters")
    params = parse_params(lines, "\n".join(lines))
    countries = parse_countries(lines)
    write_params(params, out_dir / "registry_param_table.inc")
    write_countries(countries, out_dir / "country_table.inc")
    for r in params:
        if not (r["min"] <= r["default"] <= r["max"]):
            print("note: row %d %s: default %d outside [%d, %d]" % (
                r["index"], r["name"], r["default"], r["min"], r["max"]))
        if r["max"] >= 1 << (8 * r["width"]):
            print("note: row %d %s: maximum %d does not fit in %d byte(s)" % (
                r["index"], r["name"], r["max"], r["width"]))


if __name__ == "__main__":
    main()
