#!/usr/bin/env python3
"""Generates libs/core/unicode_tables.cpp from the Unicode Character Database.

The input is the folder of the Debian package `unicode-data`
(/usr/share/unicode). The tables are pinned to one Unicode version: a database
of another version is refused, so that regenerating never changes answers
silently. To move to another version, change PINNED_VERSION, regenerate, run
the tests and commit both.

Usage, from the checkout root: python3 tools/gen_unicode.py [UCD_DIR] [OUTPUT]
"""

import os
import re
import sys

PINNED_VERSION = "15.0.0"
DEFAULT_UCD = "/usr/share/unicode"
DEFAULT_OUT = "libs/core/unicode_tables.cpp"
MAX_CP = 0x10FFFF

# Categories that never print as themselves; the one separator that does is
# the ASCII space.
NOT_PRINTABLE = {"Cc", "Cf", "Cs", "Co", "Cn", "Zl", "Zp", "Zs"}
NUMERIC = {"Nd", "Nl", "No"}


def file_version(path):
    with open(path, encoding="utf-8") as f:
        first = f.readline()
    m = re.search(r"-(\d+\.\d+\.\d+)\.txt", first)
    return m.group(1) if m else None


def read_unicode_data(path):
    """Yields (code point, category, simple upper, simple lower)."""
    first = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            if len(fields) < 15:
                continue
            cp = int(fields[0], 16)
            name, cat = fields[1], fields[2]
            upper = int(fields[12], 16) if fields[12] else None
            lower = int(fields[13], 16) if fields[13] else None
            if name.endswith(", First>"):
                first = cp
                continue
            if name.endswith(", Last>"):
                for c in range(first, cp + 1):
                    yield c, cat, None, None
                first = None
                continue
            yield cp, cat, upper, lower


def read_property(path, wanted):
    """Code point sets of the named binary properties of a property file."""
    sets = {w: set() for w in wanted}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            rng, prop = [x.strip() for x in line.split(";")[:2]]
            if prop not in sets:
                continue
            if ".." in rng:
                lo, hi = [int(x, 16) for x in rng.split("..")]
            else:
                lo = hi = int(rng, 16)
            sets[prop].update(range(lo, hi + 1))
    return sets


def read_special_casing(path):
    """Unconditional full lower and upper mappings."""
    lower, upper = {}, {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = [x.strip() for x in line.split(";")]
            # code; lower; title; upper; [conditions;]
            if len(fields) > 4 and fields[4]:
                continue  # language- or context-dependent
            cp = int(fields[0], 16)
            lower[cp] = [int(x, 16) for x in fields[1].split()]
            upper[cp] = [int(x, 16) for x in fields[3].split()]
    return lower, upper


def ranges(cps):
    out = []
    for c in sorted(cps):
        if out and out[-1][1] + 1 == c:
            out[-1][1] = c
        else:
            out.append([c, c])
    return out


def emit_ranges(name, cps):
    rs = ranges(cps)
    lines = [f"constexpr Range k{name}[] = {{"]
    row = []
    for lo, hi in rs:
        row.append(f"{{0x{lo:04X}, 0x{hi:04X}}}")
        if len(row) == 4:
            lines.append("    " + ", ".join(row) + ",")
            row = []
    if row:
        lines.append("    " + ", ".join(row) + ",")
    lines.append("};")
    return "\n".join(lines), len(rs)


def emit_case(name, mapping):
    lines = [f"constexpr CaseMapping k{name}[] = {{"]
    for cp in sorted(mapping):
        to = mapping[cp]
        assert 1 <= len(to) <= 3, (hex(cp), to)
        padded = to + [0] * (3 - len(to))
        lines.append(f"    {{0x{cp:04X}, {{" + ", ".join(f"0x{x:04X}" for x in padded) + "}},")
    lines.append("};")
    return "\n".join(lines), len(mapping)


def main():
    ucd = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_UCD
    out_path = sys.argv[2] if len(sys.argv) > 2 else DEFAULT_OUT
    files = {
        "data": os.path.join(ucd, "UnicodeData.txt"),
        "props": os.path.join(ucd, "PropList.txt"),
        "derived": os.path.join(ucd, "DerivedCoreProperties.txt"),
        "special": os.path.join(ucd, "SpecialCasing.txt"),
        "width": os.path.join(ucd, "EastAsianWidth.txt"),
    }
    for key in ("props", "derived", "special", "width"):
        v = file_version(files[key])
        if v != PINNED_VERSION:
            sys.exit(f"{files[key]}: Unicode {v}, tables are pinned to {PINNED_VERSION}")

    assigned = {}
    simple_upper, simple_lower = {}, {}
    for cp, cat, up, low in read_unicode_data(files["data"]):
        assigned[cp] = cat
        if up is not None and up != cp:
            simple_upper[cp] = [up]
        if low is not None and low != cp:
            simple_lower[cp] = [low]

    props = read_property(files["props"], ["White_Space"])
    derived = read_property(files["derived"],
                            ["Alphabetic", "Lowercase", "Uppercase", "Grapheme_Extend"])
    special_lower, special_upper = read_special_casing(files["special"])
    east_asian = read_property(files["width"], ["W", "F"])

    lower = dict(simple_lower)
    upper = dict(simple_upper)
    for cp, to in special_lower.items():
        if to == [cp]:
            lower.pop(cp, None)
        else:
            lower[cp] = to
    for cp, to in special_upper.items():
        if to == [cp]:
            upper.pop(cp, None)
        else:
            upper[cp] = to

    numeric = {cp for cp, cat in assigned.items() if cat in NUMERIC}
    printable = {cp for cp, cat in assigned.items() if cat not in NOT_PRINTABLE}
    printable.add(0x20)

    parts = []
    counts = {}
    for name, cps in [
        ("WhiteSpace", props["White_Space"]),
        ("Alphabetic", derived["Alphabetic"]),
        ("Lowercase", derived["Lowercase"]),
        ("Uppercase", derived["Uppercase"]),
        ("GraphemeExtend", derived["Grapheme_Extend"]),
        ("Numeric", numeric),
        ("Printable", printable),
        ("Wide", east_asian["W"] | east_asian["F"]),
    ]:
        text, n = emit_ranges(name, cps)
        parts.append(text)
        counts[name] = n
    for name, mapping in [("ToLower", lower), ("ToUpper", upper)]:
        text, n = emit_case(name, mapping)
        parts.append(text)
        counts[name] = n

    accessors = []
    for name in counts:
        fn = re.sub(r"(?<!^)([A-Z])", r"_\1", name).lower()
        kind = "CaseMapping" if name.startswith("To") else "Range"
        accessors.append(f"std::span<const {kind}> {fn}() {{ return k{name}; }}")

    rel_out = os.path.relpath(out_path) if os.path.isabs(out_path) else out_path
    header = f"""// Generated by `python3 tools/gen_unicode.py {ucd} {rel_out}`; do not edit.
// Unicode {PINNED_VERSION} (Debian package unicode-data): UnicodeData.txt, PropList.txt,
// DerivedCoreProperties.txt, SpecialCasing.txt (unconditional mappings only),
// EastAsianWidth.txt.
// Range tables are sorted, disjoint, inclusive [lo, hi] pairs; case tables are
// sorted by code point and list only characters that change, padded with 0.
// Printable: every assigned character except categories Cc, Cf, Cs, Co, Zl,
// Zp and Zs, plus U+0020 SPACE. Wide: East_Asian_Width W (wide) or F
// (fullwidth).

#include "core/unicode_tables.h"

namespace quarn_core::unicode::tables {{
namespace {{

"""
    body = "\n\n".join(parts)
    footer = "\n\n}  // namespace\n\n" + "\n".join(accessors) + \
        "\n\n}  // namespace quarn_core::unicode::tables\n"
    with open(out_path, "w", encoding="utf-8", newline="\n") as f:
        f.write(header + body + footer)
    print(", ".join(f"{k}: {v}" for k, v in counts.items()))


if __name__ == "__main__":
    main()
