#!/usr/bin/env python3
"""Writes the workbook the XLSX open benchmark reads: one sheet of 100,000
rows, each with ten number cells (A to J), one shared-string cell (K, 10,000
distinct texts) and one formula filled down as a shared formula (L, with its
cached value): 1,000,000 numbers, 100,000 strings and 100,000 formulas.

usage: xlsx_open_gen.py OUT.xlsx
"""

import sys
import zipfile

ROWS = 100_000
DISTINCT = 10_000
NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'


def rels(entries):
    body = "".join(
        f'<Relationship Id="rId{i + 1}" Type="{REL_NS}/{kind}" Target="{target}"/>'
        for i, (kind, target) in enumerate(entries))
    return f'{DECL}<Relationships xmlns="{PKG_NS}">{body}</Relationships>'


def sheet():
    parts = [f'{DECL}<worksheet xmlns="{NS}" xmlns:r="{REL_NS}"><dimension ref="A1:L{ROWS}"/><sheetData>']
    for r in range(1, ROWS + 1):
        cells = []
        total = 0.0
        for c in range(10):
            value = (r * 7919 + c * 104729) % 1_000_003 / (8 if c % 3 == 0 else 1)
            total += value
            text = repr(value) if value != int(value) else str(int(value))
            style = ' s="1"' if c == 0 else ''
            cells.append(f'<c r="{"ABCDEFGHIJ"[c]}{r}"{style}><v>{text}</v></c>')
        cells.append(f'<c r="K{r}" t="s"><v>{r % DISTINCT}</v></c>')
        if r == 1:
            cells.append(f'<c r="L1"><f t="shared" ref="L1:L{ROWS}" si="0">SUM(A1:J1)</f><v>{total!r}</v></c>')
        else:
            cells.append(f'<c r="L{r}"><f t="shared" si="0"/><v>{total!r}</v></c>')
        parts.append(f'<row r="{r}" spans="1:12">{"".join(cells)}</row>')
    parts.append('</sheetData><pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>'
                 '</worksheet>')
    return "".join(parts)


def shared_strings():
    items = "".join(f"<si><t>item {i} of the catalogue</t></si>" for i in range(DISTINCT))
    return f'{DECL}<sst xmlns="{NS}" count="{ROWS}" uniqueCount="{DISTINCT}">{items}</sst>'


STYLES = (f'{DECL}<styleSheet xmlns="{NS}"><numFmts count="1"><numFmt numFmtId="164" formatCode="0.000"/></numFmts>'
          '<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>'
          '<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/>'
          '</fill></fills><borders count="1"><border/></borders>'
          '<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/>'
          '<xf numFmtId="164" fontId="0" fillId="0" borderId="0" applyNumberFormat="1"/></cellXfs></styleSheet>')

CONTENT_TYPES = (
    f'{DECL}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/xl/workbook.xml" '
    'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
    '<Override PartName="/xl/worksheets/sheet1.xml" '
    'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
    '<Override PartName="/xl/styles.xml" '
    'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
    '<Override PartName="/xl/sharedStrings.xml" '
    'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>')


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        z.writestr("[Content_Types].xml", CONTENT_TYPES)
        z.writestr("_rels/.rels", rels([("officeDocument", "xl/workbook.xml")]))
        z.writestr("xl/workbook.xml", f'{DECL}<workbook xmlns="{NS}" xmlns:r="{REL_NS}"><sheets>'
                                      '<sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels", rels([("worksheet", "worksheets/sheet1.xml"),
                                                       ("styles", "styles.xml"),
                                                       ("sharedStrings", "sharedStrings.xml")]))
        z.writestr("xl/styles.xml", STYLES)
        z.writestr("xl/sharedStrings.xml", shared_strings())
        z.writestr("xl/worksheets/sheet1.xml", sheet())


if __name__ == "__main__":
    main()
