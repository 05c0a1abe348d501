// Table parts: each table of a sheet in a part of its own, with a name and
// column names the format accepts.

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "core/unicode.h"
#include "xlsx/parts/fmla.h"
#include "xlsx/container/package.h"
#include "xlsx/passthrough/write.h"
#include "xlsx/ooxml/sheet_write/parts.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::sheet_write::parts {
namespace {

namespace uni = quarn_core::unicode;
namespace f = quarn_model::features;

constexpr std::string_view kTableType = "application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml";

// A name the format accepts: a letter, "_" or "\" first, and not a cell
// address.
bool usable_table_name(std::string_view s) {
  // table_name gives an empty string for an empty name, which ends here and gets the numbered
  // fallback.
  if (s.empty()) return false;
  std::size_t i = 0;
  const char32_t first = uni::decode(s, i);
  // The cast to char is sound only behind the `< 0x80` test. Characters from 0x80 to 0xA9 fail
  // both halves and cannot start a name.
  const bool starts = (first < 0x80 && (uni::is_ascii_alpha(static_cast<char>(first)) || first == '_' || first == '\\')) ||
                      (first > 0xA9 && uni::is_alphabetic(first));
  if (!starts) return false;
  // A name is refused only when the address takes up the whole of it: "AB12" is a cell, while
  // "AB12_x" is not and passes.
  const auto cell = quarn_core::addr::parse_a1_prefix(s);
  return !(cell && cell->rest.empty());
}

// `query`: the column as its kept query table knows it; `table_name` the
// table's, which the column's formulas name in their table references.
std::string table_column_xml(std::string_view table_name, std::size_t i, const std::string& name,
                             const f::TableColumn* c, bool totals_row,
                             const passthrough::write::TableQuery::Column* query) {
  // A column of a query table keeps the id it had in the file; otherwise the id is the position
  // counted from 1.
  std::string out = query ? fmt::format("<tableColumn id=\"{}\"", xml::esc_attr(query->id))
                          : fmt::format("<tableColumn id=\"{}\"", i + 1);
  if (query && query->field) out += fmt::format(" queryTableFieldId=\"{}\"", xml::esc_attr(*query->field));
  if (c && c->unique_name) out += fmt::format(" uniqueName=\"{}\"", xml::esc_attr(*c->unique_name));
  out += fmt::format(" name=\"{}\"", xml::esc_attr(xml::encode_xstring(name)));
  // Totals are written only for a table that has a totals row. A function takes precedence over a
  // label, so a column with both gets just totalsRowFunction here.
  if (c && totals_row) {
    if (c->totals != f::TotalsFn::None)
      out += fmt::format(" totalsRowFunction=\"{}\"", f::package_name(c->totals));
    else if (c->totals_label)
      out += fmt::format(" totalsRowLabel=\"{}\"", xml::esc_attr(*c->totals_label));
  }
  // Child elements are gathered apart so that a column without them can close as an empty element.
  // They are added in the order the schema asks for: column formula, totals formula, XML mapping.
  std::string kids;
  if (c) {
    if (c->formula && !c->formula->empty())
      kids += fmt::format("<calculatedColumnFormula>{}</calculatedColumnFormula>",
                          xml::esc(fmla::text_to_file(*c->formula, table_name)));
    // For a custom total, `totals_label` holds the formula rather than a caption, which is why it
    // goes through text_to_file.
    if (c->totals == f::TotalsFn::Custom && totals_row && c->totals_label)
      kids += fmt::format("<totalsRowFormula>{}</totalsRowFormula>", xml::esc(fmla::text_to_file(*c->totals_label, table_name)));
    if (c->xml) {
      kids += fmt::format("<xmlColumnPr mapId=\"{}\" xpath=\"{}\"", c->xml->map_id, xml::esc_attr(c->xml->xpath));
      if (c->xml->denormalized) kids += " denormalized=\"1\"";
      kids += fmt::format(" xmlDataType=\"{}\"/>", xml::esc_attr(c->xml->data_type));
    }
  }
  if (kids.empty()) return out + "/>";
  return out + ">" + kids + "</tableColumn>";
}

}  // namespace

// Gives one name per column of the range, however many columns the model describes. A missing or
// blank name becomes "Column" and its position, and repeated names are made distinct without
// regard to case. A range three wide with the names "Qty" and " " gives "Qty", "Column2" and
// "Column3".
std::vector<std::string> table_columns(const Table& table) {
  const std::uint64_t w = table.range.width();
  std::vector<std::string> names;
  // The cap limits only the space set aside in advance; the loop still gives one name for each
  // column of the width.
  names.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(w, quarn_core::addr::kMaxCols)));
  write::NameSet seen;
  for (std::uint64_t i = 0; i < w; ++i) {
    std::string base;
    if (i < table.columns.size() && !uni::trim(table.columns[i].name).empty())
      base = table.columns[i].name;
    else
      base = fmt::format("Column{}", i + 1);
    names.push_back(unique_name(base, seen, [](const std::string& s) { return uni::lower(s); }));
  }
  return names;
}

// Works on decoded characters, not bytes, so one unsuitable character becomes one "_" whatever its
// length in UTF-8: "Q1 Sales!" gives "Q1_Sales_". The result need not be a valid table name: "2024
// plan" becomes "2024_plan", which still starts with a digit. write_tables tests for that, and
// plan_slicers puts "Slicer_" in front.
std::string table_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  bool first = true;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t c = uni::decode(text, i);
    if (uni::is_alphabetic(c) || uni::is_numeric(c) || c == '.' || (first && c == '\\'))
      out.append(text.substr(start, i - start));
    else
      out += '_';
    first = false;
  }
  return out;
}

// Writes each table as a part, relates it from the sheet through `rels` and returns the tableParts
// element for the worksheet. `columns` must hold the final header names, one per column, since
// they set the number of tableColumn elements.
std::string write_tables(std::span<const std::pair<Table, std::vector<std::string>>> tables, write::Out& out,
                         write::Rels& rels) {
  std::string parts;
  for (const auto& [table, columns] : tables) {
    // Two counters: `t` numbers the part's file and `id` is the table's identity inside the XML. A
    // slicer cache refers to `id`, so the ids must go on rising by one in the order of the span,
    // as plan_slicers assumes.
    const std::uint32_t t = ++out.tables;
    const std::uint32_t id = ++out.table_ids;
    // The order matters: the name is cleaned, then tested, then replaced by "Table" and the id if
    // it fails, and made unique last, so that the fallback is held against the names in use as
    // well.
    std::string s = table_name(table.name);
    if (!usable_table_name(s)) s = fmt::format("Table{}", id);
    s = unique_name(s, out.table_names, [](const std::string& n) { return uni::ascii_lower(n); });

    std::string x(write::kXmlDecl);
    const std::string name = xml::esc_attr(s);
    x += fmt::format(R"(<table xmlns="{}" id="{}" name="{}" displayName="{}" ref="{}")", write::kMainNs, id, name, name,
                     table.range.a1());
    if (!table.header_row) x += " headerRowCount=\"0\"";
    x += table.totals_row ? " totalsRowCount=\"1\"" : " totalsRowShown=\"0\"";
    // A query table goes with its table while the table has the columns
    // the query fills.
    const auto query = passthrough::write::table_query(table);
    // The kept attributes of a query table stand in place of the model's table type and
    // connection, so only one of the two sources is written.
    if (query) {
      x += query->table_attrs;
    } else {
      if (table.table_type) x += fmt::format(" tableType=\"{}\"", xml::esc_attr(*table.table_type));
      if (table.connection_id) x += fmt::format(" connectionId=\"{}\"", *table.connection_id);
    }
    x += '>';
    // A table without buttons writes its criteria (a slicer's) with every
    // button hidden, which reads back as a table without buttons.
    const bool hidden_buttons = !table.filter_button && !table.filter.empty();
    // The buttons sit in the header row, so without one no filter is written, even if the model
    // holds criteria.
    if (table.header_row && (table.filter_button || hidden_buttons)) {
      RangeRef r = table.range;
      // The totals row is not filtered: A1:C10 with totals gives a filter over A1:C9. The max
      // keeps the end from rising above the first row.
      if (table.totals_row) r.end.row = std::max(r.start.row, r.end.row - 1);
      x += autofilter_xml(r, table.filter, out.dxfs, hidden_buttons);
    }
    // Both the count and the loop follow `columns`, so the two agree. A column the model or the
    // query does not reach is passed as null and gets its id and name alone.
    x += fmt::format("<tableColumns count=\"{}\">", columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i)
      x += table_column_xml(s, i, columns[i], i < table.columns.size() ? &table.columns[i] : nullptr, table.totals_row,
                            query && i < query->columns.size() ? &query->columns[i] : nullptr);
    x += "</tableColumns>";
    // A table drawn with no style has no style name.
    const std::string style = table.style == f::kNoTableStyle ? std::string()
                              : table.style.empty()           ? std::string(R"( name="TableStyleMedium2")")
                                                              : fmt::format(R"( name="{}")", xml::esc_attr(table.style));
    // `style` is either empty or a whole attribute with its leading space, which is why it follows
    // the element name directly. An empty style name in the model stands for TableStyleMedium2,
    // not for no style.
    x += fmt::format(
        R"(<tableStyleInfo{} showFirstColumn="{}" showLastColumn="{}" showRowStripes="{}" showColumnStripes="{}"/>)",
        style, table.first_col ? 1 : 0, table.last_col ? 1 : 0, table.banded_rows ? 1 : 0, table.banded_cols ? 1 : 0);
    x += "</table>";
    const std::string part = fmt::format("xl/tables/table{}.xml", t);
    out.part(part, kTableType, std::move(x));
    if (query) {
      // The table part has relationships of its own, apart from the sheet's. The kept parts are
      // written first, because attach needs what write_parts returns to link them.
      // `table.preserved` is read without a test, so table_query may give a value only for a table
      // that has it.
      quarn_xlsx::write::Rels own;
      passthrough::write::attach(own, table.preserved->rels,
                                 passthrough::write::write_parts(out, table.preserved->parts));
      if (!own.empty()) out.part(package::rels_name(part), std::nullopt, own.xml());
    }
    const std::string rid = rels.add("table", fmt::format("../tables/table{}.xml", t));
    parts += fmt::format(R"(<tablePart r:id="{}"/>)", rid);
  }
  // Without tables there is no element at all, rather than one with a count of 0.
  if (tables.empty()) return {};
  return fmt::format(R"(<tableParts count="{}">{}</tableParts>)", tables.size(), parts);
}

}  // namespace quarn_xlsx::sheet_write::parts
