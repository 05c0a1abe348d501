"""Loads a workbook with openpyxl and prints what it read, one "key=value"
line per fact, sorted, so that a test can compare it with what it saved."""

import sys
import warnings

import openpyxl


def colour(c):
    if c is None:
        return "none"
    if c.type == "rgb":
        return "rgb:" + str(c.rgb)
    if c.type == "theme":
        return "theme:%d:%s" % (c.theme, round(c.tint, 3))
    return c.type


def main(path):
    lines = []
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        wb = openpyxl.load_workbook(path)
    for w in caught:
        lines.append("warning=" + str(w.message))
    lines.append("sheets=" + ",".join(wb.sheetnames))
    lines.append("active=" + wb.active.title)
    for dn in wb.defined_names.definedName:
        lines.append("name:%s=%s" % (dn.name, dn.attr_text))
    for ws in wb.worksheets:
        p = ws.title + "!"
        lines.append(p + "state=" + ws.sheet_state)
        lines.append(p + "dimension=" + ws.dimensions)
        lines.append(p + "freeze=" + str(ws.freeze_panes))
        for row in ws.iter_rows():
            for c in row:
                v = c.value
                if v is None and c.style_id == 0:
                    continue
                key = p + c.coordinate
                if hasattr(v, "ref") and hasattr(v, "text"):
                    v = "array:%s:%s" % (v.ref, v.text)
                elif isinstance(v, str) and c.data_type == "f":
                    attrs = ws.formula_attributes.get(c.coordinate) if hasattr(ws, "formula_attributes") else None
                    if attrs and attrs.get("t") == "array":
                        v = "array:%s:%s" % (attrs.get("ref"), v)
                lines.append("%s.value=%s:%r" % (key, type(v).__name__, v))
                lines.append("%s.format=%s" % (key, c.number_format))
                f = c.font
                lines.append("%s.font=%s,%s,b=%d,i=%d,u=%s,%s" % (key, f.name, f.sz, bool(f.b), bool(f.i), f.u, colour(f.color)))
                if c.fill is not None and c.fill.fill_type:
                    lines.append("%s.fill=%s,%s" % (key, c.fill.fill_type, colour(c.fill.fgColor)))
                if c.alignment.horizontal or c.alignment.wrap_text:
                    lines.append("%s.align=%s,wrap=%s" % (key, c.alignment.horizontal, bool(c.alignment.wrap_text)))
                if c.border.left is not None and c.border.left.style:
                    lines.append("%s.border.left=%s" % (key, c.border.left.style))
                if c.comment is not None:
                    lines.append("%s.comment=%s|%s" % (key, c.comment.author, c.comment.text))
                if c.hyperlink is not None:
                    lines.append("%s.link=%s|%s" % (key, c.hyperlink.target, c.hyperlink.location))
        lines.append(p + "merged=" + " ".join(sorted(str(r) for r in ws.merged_cells.ranges)))
        for table in sorted(ws.tables.values(), key=lambda t: t.name):
            name = table.name
            cols = ",".join(col.name for col in table.tableColumns)
            lines.append("%stable:%s=%s|%s|%s" % (p, name, table.ref, cols, table.tableStyleInfo.name))
        for cf in ws.conditional_formatting:
            for rule in cf.rules:
                lines.append("%scf:%s=%s|%s|%s" % (p, cf.sqref, rule.type, rule.priority, ",".join(rule.formula)))
        for dv in ws.data_validations.dataValidation:
            lines.append("%sdv:%s=%s|%s|%s" % (p, dv.sqref, dv.type, dv.formula1, dv.formula2))
        for img in ws._images:
            a = img.anchor
            lines.append("%simage=%s,%s" % (p, a._from.col, a._from.row))
        for ch in ws._charts:
            lines.append("%schart:%s=%d series" % (p, ch.tagname, len(ch.series)))
        ps = ws.page_setup
        lines.append("%spage=%s,%s,%s" % (p, ps.orientation, ps.paperSize, ps.scale))
        m = ws.page_margins
        lines.append("%smargins=%s,%s,%s,%s" % (p, round(m.left, 6), round(m.right, 6), round(m.top, 6), round(m.bottom, 6)))
        lines.append("%sheader=%s" % (p, ws.oddHeader.center.text))
        if ws.print_title_rows:
            lines.append("%stitles=%s" % (p, ws.print_title_rows))
        widths = sorted((k, round(d.width, 4)) for k, d in ws.column_dimensions.items() if d.customWidth)
        lines.append("%swidths=%s" % (p, widths))
    for line in sorted(lines):
        print(line)


if __name__ == "__main__":
    main(sys.argv[1])
