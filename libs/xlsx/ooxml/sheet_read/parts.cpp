/*
 * Turns the parsed XML of a worksheet's side parts into model objects: filter criteria, comments
 * in a map keyed by cell, and tables appended to the sheet. Comments are built up on one shared
 * map: read_comments and read_threaded put whole entries in, while read_note_shapes and
 * read_note_fills look up entries that exist and add visibility, box and picture. The inserting
 * passes therefore have to run first; run later, they would replace an entry and lose what was
 * added to it. Elements that can't be used are skipped one by one, and read_tables is the one
 * reader that can return an error.
 */
#include "xlsx/ooxml/sheet_read/parts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/try.h"
#include "core/unicode.h"
#include "xlsx/drawing/drawing_write.h"
#include "xlsx/parts/fmla.h"
#include "xlsx/passthrough/vml.h"
#include "xlsx/xml/items.h"

namespace quarn_xlsx::sheet_read::parts {

namespace uc = quarn_core::unicode;
using quarn_core::RangeRef;
using quarn_model::features::FilterCriterion;
using quarn_model::features::NoteCorner;
using quarn_model::features::Table;
using quarn_model::features::TableColumn;
using quarn_model::features::TotalsFn;
using quarn_model::features::XmlColumnPr;

namespace {

// Not the opposite of reads_no: with the attribute missing both return false, so a caller picks
// the one whose false answer matches the default it wants.
bool reads_yes(const xml::El& el, std::string_view key) { return el.attr_bool(key).value_or(false); }
bool reads_no(const xml::El& el, std::string_view key) { return el.attr_bool(key) == std::optional<bool>(false); }

std::optional<std::string> opt_attr(const xml::El& el, std::string_view key) {
  auto v = el.attr(key);
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

// A missing or unknown operator falls back to equality, so a condition is kept even when its
// operator can't be read.
std::string_view custom_operator(std::optional<std::string_view> op) {
  if (!op) return "=";
  if (*op == "lessThan") return "<";
  if (*op == "lessThanOrEqual") return "<=";
  if (*op == "greaterThan") return ">";
  if (*op == "greaterThanOrEqual") return ">=";
  if (*op == "notEqual") return "<>";
  return "=";
}

// The kinds of filter are tried in a fixed order and the first child element found decides, even
// if it then proves unusable. None means the column gets no criterion; the rest of the AutoFilter
// is still read.
std::optional<FilterCriterion> criterion(read::ImportContext& ctx, const xml::El& column) {
  if (const xml::El* filters = column.child("filters")) {
    FilterCriterion::Values v;
    for (const xml::El& f : filters->kids("filter"))
      if (auto val = f.attr("val")) v.values.emplace_back(*val);
    // Blank cells are a flag of their own, not an empty string among the values.
    v.blanks = reads_yes(*filters, "blank");
    return FilterCriterion{std::move(v)};
  }
  if (const xml::El* custom = column.child("customFilters")) {
    std::vector<const xml::El*> conditions = custom->kids("customFilter").refs(2);
    // Without this check conditions[0] below would read past the end of an empty list.
    if (conditions.empty()) return std::nullopt;
    auto pair = [](const xml::El& f) {
      return FilterCriterion::Condition{std::string(custom_operator(f.attr("operator"))),
                                        std::string(f.attr("val").value_or(""))};
    };
    FilterCriterion::Custom c;
    c.a = pair(*conditions[0]);
    // The second condition is optional; `both` then tells whether the two are joined by "and"
    // instead of "or".
    if (conditions.size() > 1) c.b = pair(*conditions[1]);
    c.both = reads_yes(*custom, "and");
    return FilterCriterion{std::move(c)};
  }
  if (const xml::El* top = column.child("top10")) {
    FilterCriterion::Top10 t;
    // Bottom needs an explicit false in `top`; a missing attribute means the top items.
    t.bottom = reads_no(*top, "top");
    t.percent = reads_yes(*top, "percent");
    // Clamped while still a double, because converting a negative or too large value to uint32 is
    // undefined, and 1,000,000,000 fits. A missing val gives 10, 2.7 is cut to 2 and -5 becomes 0.
    const double n = std::clamp(top->attr_f64("val").value_or(10.0), 0.0, 1'000'000'000.0);
    t.count = static_cast<std::uint32_t>(std::trunc(n));
    return FilterCriterion{t};
  }
  if (const xml::El* dynamic = column.child("dynamicFilter")) {
    const auto type = dynamic->attr("type");
    if (type == std::optional<std::string_view>("aboveAverage")) return FilterCriterion{FilterCriterion::AboveAverage{true}};
    if (type == std::optional<std::string_view>("belowAverage")) return FilterCriterion{FilterCriterion::AboveAverage{false}};
    // Reached for every type but the two averages, a missing type included: the user is warned and
    // the column loses its criterion.
    ctx.warn("date filters in AutoFilters are not supported");
    return std::nullopt;
  }
  if (const xml::El* color = column.child("colorFilter")) {
    auto id = color->attr_u32("dxfId");
    // dxfId comes from the file and indexes dxf_styles directly below, so an id equal to or past
    // the size is refused.
    if (!id || *id >= ctx.dxf_styles.size()) return std::nullopt;
    const auto& dxf = ctx.dxf_styles[*id];
    // Only an explicit false in cellColor selects the font colour; a missing attribute filters by
    // fill.
    if (reads_no(*color, "cellColor")) return FilterCriterion{FilterCriterion::FontColor{dxf.font.color}};
    return FilterCriterion{FilterCriterion::FillColor{dxf.fill.fg}};
  }
  if (const xml::El* icon = column.child("iconFilter")) {
    auto set = icon->attr("iconSet");
    if (!set) return std::nullopt;
    return FilterCriterion{FilterCriterion::Icon{std::string(*set), icon->attr_u32("iconId")}};
  }
  return std::nullopt;
}

// An unsigned decimal of a trimmed text ("+" allowed).
std::optional<std::uint32_t> number_text(std::string_view text) { return xml::parse_u32(text); }

std::string first_text(const xml::El& el, std::string_view key) {
  const xml::El* c = el.child(key);
  return c ? c->text : std::string();
}

}  // namespace

// A column without a readable colId or a usable criterion is left out, yet the filter is still
// returned with its range, so an AutoFilter with no criteria is a valid result.
std::optional<AutoFilter> read_autofilter(read::ImportContext& ctx, const xml::El& el) {
  auto ref = el.attr("ref");
  auto range = ref ? RangeRef::parse(*ref) : std::nullopt;
  if (!range) return std::nullopt;
  AutoFilter af;
  af.range = *range;
  for (const xml::El& column : el.kids("filterColumn")) {
    auto id = column.attr_u32("colId");
    if (!id) continue;
    if (auto c = criterion(ctx, column)) af.criteria.emplace_back(*id, std::move(*c));
  }
  return af;
}

// ---- notes and threaded comments ----

void read_comments(const xml::El& root, CommentMap& comments) {
  // Comments name their author by position in this list, so an author with empty text is pushed
  // too; skipping one would shift all later names.
  std::vector<std::string> authors;
  if (const xml::El* list = root.child("authors"))
    for (const xml::El& a : list->kids("author")) authors.push_back(a.text);
  const xml::El* list = root.child("commentList");
  if (!list) return;
  for (const xml::El& c : list->kids("comment")) {
    auto ref = c.attr("ref");
    auto cell = ref ? CellRef::parse(*ref) : std::nullopt;
    if (!cell) continue;
    Comment out;
    // An index past the list leaves the author empty, and the comment is kept.
    if (auto id = c.attr_u32("authorId"); id && *id < authors.size()) out.author = authors[*id];
    if (const xml::El* text = c.child("text")) out.text = xml::rich_text(*text);
    // Removes an author's name repeated at the head of the text. With author "Ann" and text
    // "Ann:\nCheck", the colon is at index 3, cut becomes 4, the line break moves it to 5, and
    // "Check" remains. The size test comes first so that reading the character after the name
    // stays in bounds.
    if (!out.author.empty() && out.text.size() > out.author.size() && out.text.starts_with(out.author) &&
        out.text[out.author.size()] == ':') {
      std::size_t cut = out.author.size() + 1;
      if (cut < out.text.size() && out.text[cut] == '\n') ++cut;
      out.text.erase(0, cut);
    }
    // Done after the cut above, so the text stored beside the runs is the shortened one, while the
    // runs themselves come from the untouched element. It also has to precede the move into the
    // map.
    if (const xml::El* text = c.child("text"))
      if (std::string runs = xml::rich_runs(*text); !runs.empty())
        out.look.kept = std::make_shared<const quarn_model::features::NoteRuns>(
            quarn_model::features::NoteRuns{out.author, out.text, std::move(runs)});
    comments.insert_or_assign(*cell, std::move(out));
  }
}

// Works in two passes: comments that start a thread go into the map at once, replies wait in
// `pending`. A reply may thus stand before its parent in the part and still be attached.
void read_threaded(const read::ImportContext& ctx, const xml::El& root, CommentMap& comments) {
  struct Reply {
    std::string parent, author, date, text;
  };
  // Holds thread starters only, so a reply whose parentId names another reply finds nothing here
  // and is dropped.
  std::unordered_map<std::string, CellRef> ids;
  std::vector<Reply> pending;
  for (const xml::El& t : root.kids("threadedComment")) {
    auto ref = t.attr("ref");
    auto cell = ref ? CellRef::parse(*ref) : std::nullopt;
    if (!cell) continue;
    std::string author;
    if (auto person = t.attr("personId"))
      if (auto it = ctx.persons.find(std::string(*person)); it != ctx.persons.end()) author = it->second;
    std::string text = first_text(t, "text");
    std::string date(t.attr("dT").value_or(""));
    if (auto parent = t.attr("parentId")) {
      pending.push_back(Reply{std::string(*parent), std::move(author), std::move(date), std::move(text)});
      continue;
    }
    // A starter without an id is still shown, but no reply can reach it.
    if (auto id = t.attr("id")) ids.insert_or_assign(std::string(*id), *cell);
    Comment c;
    c.author = std::move(author);
    c.text = std::move(text);
    c.threaded = true;
    c.resolved = reads_yes(t, "done");
    if (!date.empty()) c.dates.push_back(std::move(date));
    // Replaces any plain note already at the cell as a whole, its author, text and kept runs
    // included.
    comments.insert_or_assign(*cell, std::move(c));
  }
  for (Reply& r : pending) {
    auto id = ids.find(r.parent);
    if (id == ids.end()) continue;
    auto it = comments.find(id->second);
    if (it == comments.end()) continue;
    Comment& c = it->second;
    if (!r.date.empty()) {
      // Keeps dates in step with replies: dates[0] belongs to the comment and dates[k + 1] to
      // reply k. If the comment and its first reply have no date, the second reply finds dates
      // empty and replies.size() 1, so dates grows to 2 blank entries and the new date lands at
      // index 2. The reply itself must be appended after this, since replies.size() is used as its
      // index.
      if (c.dates.size() <= c.replies.size()) c.dates.resize(c.replies.size() + 1);
      c.dates.push_back(std::move(r.date));
    }
    c.replies.emplace_back(std::move(r.author), std::move(r.text));
  }
}

// The first declaration with the property's name decides: if its value is not in "pt" or is out of
// range the result is none, and later declarations are not tried. For "width:108pt;height:59.25pt"
// and "height" the answer is 59.25.
std::optional<double> style_length(std::string_view style, std::string_view property) {
  std::size_t i = 0;
  // After the last declaration i is size + 1, which ends the loop. An i equal to the size, as
  // after a closing semicolon, is still a valid start for substr and gives an empty declaration
  // that is skipped.
  while (i <= style.size()) {
    std::size_t semi = style.find(';', i);
    if (semi == std::string_view::npos) semi = style.size();
    const std::string_view decl = style.substr(i, semi - i);
    i = semi + 1;
    const std::size_t colon = decl.find(':');
    if (colon == std::string_view::npos) continue;
    if (!uc::eq_ignore_ascii_case(uc::trim(decl.substr(0, colon)), property)) continue;
    std::string_view value = uc::trim(decl.substr(colon + 1));
    if (!value.ends_with("pt")) return std::nullopt;
    value.remove_suffix(2);
    auto x = xml::parse_f64(value);
    // The comparisons are negated so that a NaN, which fails both, is refused along with zero,
    // negative and huge lengths.
    if (!x || !(*x > 0) || !(*x < 1'000'000)) return std::nullopt;
    return x;
  }
  return std::nullopt;
}

// The anchor must be exactly eight whole numbers: column, pixels into it, row and pixels into it,
// first for the upper left corner and then for the lower right.
std::optional<NoteBox> note_box(std::string_view anchor, std::string_view style, CellRef cell) {
  std::vector<std::uint32_t> n;
  std::size_t i = 0;
  for (;;) {
    const std::size_t comma = anchor.find(',', i);
    const std::string_view piece = anchor.substr(i, comma == std::string_view::npos ? std::string_view::npos : comma - i);
    auto v = number_text(piece);
    // The count is tested before the push, so a ninth number ends the parse and a long list can't
    // grow the vector.
    if (!v || n.size() >= 8) return std::nullopt;
    n.push_back(*v);
    if (comma == std::string_view::npos) break;
    i = comma + 1;
  }
  if (n.size() != 8) return std::nullopt;
  // Columns and rows count from 0, so the last valid index is one below the limit. The pixel
  // offsets are not bounded here.
  if (std::max(n[0], n[4]) > quarn_core::addr::kMaxCols - 1 || std::max(n[2], n[6]) > quarn_core::addr::kMaxRows - 1)
    return std::nullopt;
  // Corners are stored relative to the note's cell, in signed numbers because a box may lie left
  // of or above it: column 2 for a cell in column 5 gives -3.
  auto corner = [&](std::uint32_t col, std::uint32_t col_px, std::uint32_t row, std::uint32_t row_px) {
    return NoteCorner{static_cast<std::int64_t>(col) - cell.col, col_px, static_cast<std::int64_t>(row) - cell.row,
                      row_px};
  };
  NoteBox box{corner(n[0], n[1], n[2], n[3]), corner(n[4], n[5], n[6], n[7]), std::nullopt};
  auto w = style_length(style, "width");
  auto h = style_length(style, "height");
  if (w && h) box.size_pt = std::pair{*w, *h};
  // A box at the standard place and size is reported as none. For cell B2 (row 1, column 1) the
  // anchor "2,15,1,2,4,15,5,16" gives the corners 1,15,0,2 and 3,15,4,16, which with 108 by 59.25
  // points match here.
  if (box.from == NoteCorner{1, 15, 0, 2} && box.to == NoteCorner{3, 15, 4, 16} &&
      box.size_pt == std::optional<std::pair<double, double>>(std::pair{108.0, 59.25}))
    return std::nullopt;
  return box;
}

// Walks down through any element that is not a shape; a shape is examined but not searched for
// further shapes inside it.
void read_note_shapes(const xml::El& el, CommentMap& comments, std::uint32_t depth) {
  // Bounds the recursion, so a deeply nested drawing can't exhaust the stack; what lies deeper is
  // ignored.
  if (depth > 256) return;
  for (const xml::El& child : el.children) {
    if (child.name != "shape") {
      read_note_shapes(child, comments, depth + 1);
      continue;
    }
    const xml::El* data = child.child("ClientData");
    if (!data || data->attrs.empty() || data->attr("ObjectType") != std::optional<std::string_view>("Note")) continue;
    const xml::El* row = data->child("Row");
    const xml::El* col = data->child("Column");
    auto r = row ? number_text(row->text) : std::nullopt;
    auto c = col ? number_text(col->text) : std::nullopt;
    if (!r || !c) continue;
    // Row and Column are used as they stand, counted from 0. A position off the sheet needs no
    // check, as the lookup finds no note there.
    const CellRef cell{*r, *c};
    auto it = comments.find(cell);
    if (it == comments.end()) continue;
    Comment& note = it->second;
    // The element counts by its presence, whatever its text. Threaded comments keep their
    // visibility unchanged.
    if (data->child("Visible") && !note.threaded) note.visible = true;
    // The result is assigned even when it is none, so a later shape for the same cell with a
    // standard or unreadable anchor clears an earlier box.
    if (const xml::El* anchor = data->child("Anchor"))
      note.note_box = note_box(anchor->text, child.attr("style").value_or(""), cell);
  }
}

void read_note_fills(read::ImportContext& ctx, std::string_view vml, std::string_view part, CommentMap& comments) {
  // Pictures are read up to this size.
  constexpr std::uint64_t kPictureCap = 536'870'912;
  const auto fills = passthrough::read::note_fills(vml);
  if (fills.empty()) return;
  auto rels = ctx.package.rels(part);
  if (!rels) return;
  // One copy of the bytes per picture part, however many notes show it.
  std::unordered_map<std::string, std::shared_ptr<const std::vector<std::uint8_t>>> images;
  for (const auto& fill : fills) {
    const auto note = comments.find(CellRef{fill.row, fill.col});
    if (note == comments.end()) continue;
    // External relationships are passed over because the picture's bytes are read from the package
    // itself.
    const auto rel = std::ranges::find_if(*rels, [&](const Rel& r) { return r.id == fill.rel_id && !r.external; });
    if (rel == rels->end()) continue;
    // The lookup creates a null entry for a new target. It is filled only after a successful read,
    // so after a failure the next note with this picture tries again.
    auto& image = images[rel->target];
    if (!image) {
      // Covers a failed read, an absent part and an empty one alike: the note stays, without a
      // picture.
      auto bytes = ctx.package.read_limited(rel->target, kPictureCap);
      if (!bytes || !*bytes || (*bytes)->empty()) continue;
      image = std::make_shared<const std::vector<std::uint8_t>>((*bytes)->begin(), (*bytes)->end());
    }
    auto kept = std::make_shared<quarn_model::features::NoteFill>();
    kept->element = std::string(fill.element);
    kept->rel_id = std::string(fill.rel_id);
    kept->mime = std::string(drawing::image_mime(rel->target));
    kept->image = image;
    note->second.look.fill = std::move(kept);
  }
}

// ---- tables ----

namespace {

TotalsFn totals_fn(std::optional<std::string_view> v) {
  if (!v) return TotalsFn::None;
  static constexpr std::pair<std::string_view, TotalsFn> kNames[] = {
      {"average", TotalsFn::Average}, {"count", TotalsFn::Count}, {"countNums", TotalsFn::CountNums},
      {"max", TotalsFn::Max},         {"min", TotalsFn::Min},     {"sum", TotalsFn::Sum},
      {"stdDev", TotalsFn::StdDev},   {"var", TotalsFn::Var},     {"custom", TotalsFn::Custom}};
  for (const auto& [name, fn] : kNames)
    if (*v == name) return fn;
  // Names are matched exactly, case included; an unknown function is treated like a missing one.
  return TotalsFn::None;
}

TableColumn read_column(const xml::El& el) {
  TableColumn c;
  c.name = xml::decode_xstring(el.attr("name").value_or(""));
  c.totals = totals_fn(el.attr("totalsRowFunction"));
  // totals_label has two uses: for a custom function it holds the formula of the totals cell,
  // otherwise the label text. Code reading it has to look at `totals` first.
  if (c.totals == TotalsFn::Custom) {
    if (const xml::El* f = el.child("totalsRowFormula")) c.totals_label = fmla::from_file(uc::trim(f->text));
  } else {
    c.totals_label = opt_attr(el, "totalsRowLabel");
  }
  if (const xml::El* f = el.child("calculatedColumnFormula")) c.formula = fmla::from_file(uc::trim(f->text));
  c.unique_name = opt_attr(el, "uniqueName");
  if (const xml::El* x = el.child("xmlColumnPr")) {
    auto map = x->attr_u32("mapId");
    auto xpath = x->attr("xpath");
    // The XML mapping is kept only with both map id and path; a missing data type becomes
    // "string".
    if (map && xpath)
      c.xml = XmlColumnPr{*map, std::string(*xpath), std::string(x->attr("xmlDataType").value_or("string")),
                          reads_yes(*x, "denormalized")};
  }
  return c;
}

}  // namespace

std::optional<Table> read_table(read::ImportContext& ctx, const xml::El& root) {
  auto ref = root.attr("ref");
  auto range = ref ? RangeRef::parse(*ref) : std::nullopt;
  if (!range) return std::nullopt;
  Table t;
  t.range = *range;
  auto name = root.attr("displayName");
  if (!name) name = root.attr("name");
  t.name = std::string(name.value_or("Table"));
  // The two counts default differently: a missing or unreadable headerRowCount means a header row,
  // a missing totalsRowCount means no totals row. Only an explicit 0 removes the header.
  t.header_row = root.attr_u32("headerRowCount") != std::optional<std::uint32_t>(0);
  auto totals = root.attr_u32("totalsRowCount");
  t.totals_row = totals && *totals != 0;
  if (const xml::El* cols = root.child("tableColumns"))
    for (const xml::El& c : cols->kids("tableColumn")) t.columns.push_back(read_column(c));
  // A table without a style name is drawn plain, not in the default style.
  t.style = quarn_model::features::kNoTableStyle;
  // Cleared first, so that a table without tableStyleInfo ends with all four off.
  t.banded_rows = t.banded_cols = t.first_col = t.last_col = false;
  if (const xml::El* info = root.child("tableStyleInfo")) {
    if (const auto style = info->attr("name"); style && !style->empty()) t.style = std::string(*style);
    t.banded_rows = reads_yes(*info, "showRowStripes");
    t.banded_cols = reads_yes(*info, "showColumnStripes");
    t.first_col = reads_yes(*info, "showFirstColumn");
    t.last_col = reads_yes(*info, "showLastColumn");
  }
  t.filter_button = false;
  if (const xml::El* af = root.child("autoFilter")) {
    // Every column's button hidden is a table without buttons that still
    // filters its rows.
    std::uint32_t hidden = 0;
    for (const xml::El& column : af->kids("filterColumn")) hidden += reads_yes(column, "hiddenButton") ? 1 : 0;
    // In a table three columns wide, three hidden buttons turn the flag off and two leave it on.
    // Columns without a filterColumn element count as showing theirs.
    t.filter_button = hidden < t.range.width();
    // Only the criteria are taken over; the range read from the autoFilter element is dropped, and
    // if that range is unusable the criteria are lost with it.
    if (auto filter = read_autofilter(ctx, *af)) t.filter = std::move(filter->criteria);
  }
  if (root.attr("tableType") == std::optional<std::string_view>("xml")) {
    t.table_type = "xml";
    t.connection_id = root.attr_u32("connectionId");
  }
  return t;
}

std::expected<void, IoError> read_tables(read::ImportContext& ctx, const xml::El& el, Sheet& sheet, std::span<const Rel> rels) {
  for (const xml::El& part : el.kids("tablePart")) {
    auto id = part.attr("id");
    if (!id) continue;
    const Rel* rel = nullptr;
    for (const Rel& r : rels)
      if (r.id == *id) {
        rel = &r;
        break;
      }
    if (!rel) continue;
    auto root = ctx.optional_xml(rel->target);
    // An error stops the reading here, and the tables already appended stay in the sheet.
    QUARN_TRY(root);
    // An absent part is not an error; that table is skipped.
    if (!*root) continue;
    auto table = read_table(ctx, **root);
    if (!table) continue;
    if (auto file_id = (*root)->attr_u32("id")) ctx.table_file_ids.emplace(*file_id, table->name);
    // The model id is newly taken, not the file's, and only once the table is known to be usable.
    // The file's own id is recorded above against the table's name.
    table->id = ctx.take_id();
    // Has to come before the push below, which moves the table away.
    ctx.table_parts.emplace(table->id, rel->target);
    sheet.tables.push_back(std::move(*table));
  }
  return {};
}

}  // namespace quarn_xlsx::sheet_read::parts
