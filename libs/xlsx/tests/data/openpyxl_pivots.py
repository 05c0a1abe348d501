"""Loads a workbook with openpyxl and prints what it read of its
PivotTables, one "key=value" line per fact, so that a test can compare it
with what it saved."""

import sys
import warnings

import openpyxl


def main(path):
    lines = []
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        wb = openpyxl.load_workbook(path)
    for w in caught:
        lines.append("warning=" + str(w.message))
    for ws in wb.worksheets:
        for p in ws._pivots:
            at = ws.title + "!" + p.name + "."
            for i, f in enumerate(p.pivotFields):
                key = at + "field%d." % i
                if f.name is not None:
                    lines.append(key + "name=" + f.name)
                lines.append(key + "defaultSubtotal=" + str(bool(f.defaultSubtotal)))
                for flag in ("sumSubtotal", "countASubtotal", "countSubtotal", "avgSubtotal"):
                    if getattr(f, flag):
                        lines.append(key + flag + "=True")
                items = f.items or []
                lines.append(key + "items=" + ",".join(
                    (it.t or "data") + ("" if it.n is None else ":" + it.n) for it in items))
            for d in p.dataFields:
                lines.append(at + "data=" + str(d.name))
            cache = p.cache
            for i, f in enumerate(cache.cacheFields):
                key = at + "cache%d." % i
                lines.append(key + "name=" + f.name)
                if f.caption is not None:
                    lines.append(key + "caption=" + f.caption)
                shared = f.sharedItems
                if shared is not None and shared.count:
                    lines.append(key + "shared=%d" % shared.count)
            records = getattr(cache, "records", None)
            if records is not None:
                lines.append(at + "records=%d" % len(records.r))
    print("\n".join(sorted(lines)))


if __name__ == "__main__":
    main(sys.argv[1])
