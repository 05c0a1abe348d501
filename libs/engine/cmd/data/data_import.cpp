#include "engine/cmd/data/data_import.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "core/addr.h"
#include "core/json.h"
#include "core/try.h"
#include "core/unicode.h"
#include "core/value.h"
#include "engine/base/display.h"
#include "engine/base/file_kinds.h"
#include "engine/io/read.h"
#include "engine/params.h"
#include "engine/selection.h"
#include "engine/session.h"
#include "model/sheet.h"
#include "model/sheet_name.h"
#include "model/workbook.h"
#include "xlsx/csv/csv.h"

namespace quarn_engine::cmd::data::data_import {

namespace {

namespace uc = quarn_core::unicode;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;

EngineError nothing_to_import() { return EngineError::message("Nothing to import."); }

// Whether the text, after its leading white space, starts a JSON array.
bool looks_like_json(std::string_view text) {
  const std::string_view rest = uc::trim_start(text);
  return !rest.empty() && rest.front() == '[';
}

// The separator a `delimiter` parameter gives: its first character, which
// the reader takes as one Latin-1 byte.
Result<char32_t> delimiter_param(const Json& params) {
  const auto text = params::str_param(params, "delimiter");
  if (!text || text->empty()) return char32_t{0};
  std::size_t i = 0;
  const char32_t c = uc::decode(*text, i);
  if (c == 0 || c > 0xFF)
    return std::unexpected(error::bad("delimiter", fmt::format("`{}` can't separate fields: give one character such as "
                                                               "a comma, a semicolon or a tab",
                                                               uc::first_chars(*text, 1))));
  return c;
}

// Tab when the first line holds one, else comma.
char32_t guess_separator(std::string_view text) {
  const std::string_view first = text.substr(0, text.find('\n'));
  return first.find('\t') != std::string_view::npos ? U'\t' : U',';
}

// A value of the delimited-text reader as the import writes it: an error or
// an array as its text, a number that is not finite as nothing.
Value cell_value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Empty: return Value();
    case Value::Kind::Number: return std::isfinite(v.as_number()) ? v : Value();
    case Value::Kind::Bool: return v;
    case Value::Kind::Error: return Value::text(quarn_core::value::error_text(v.as_error()));
    case Value::Kind::Text: return v;
    case Value::Kind::Array: {
      auto text = v.scalar().to_text();
      return Value::text(text ? *text : std::string());
    }
  }
  return Value();
}

// The records' cells, kept one after another from `starts`, as rows of
// `cols` cells from column `first_col`, each padded with empty values.
// Without columns to drop, no record is wider than a row and none starts
// after its row would, so the cells move in place from the last one back.
std::vector<Value> rows_in_place(std::vector<Value> cells, std::span<const std::size_t> starts, std::size_t rows,
                                 std::size_t first_col, std::size_t cols) {
  auto end_of = [&](std::size_t r) { return r + 1 < starts.size() ? starts[r + 1] : cells.size(); };
  if (first_col > 0) {
    std::vector<Value> out;
    out.reserve(rows * cols);
    for (std::size_t r = 0; r < rows; ++r) {
      const std::size_t end = end_of(r);
      const std::size_t from = std::min(starts[r] + first_col, end);
      const std::size_t to = std::min(from + cols, end);
      for (std::size_t i = from; i < to; ++i) out.push_back(std::move(cells[i]));
      out.resize(out.size() + cols - (to - from));
    }
    return out;
  }
  std::vector<std::size_t> ends(rows);
  for (std::size_t r = 0; r < rows; ++r) ends[r] = end_of(r);
  cells.resize(rows * cols);
  for (std::size_t r = rows; r-- > 0;) {
    const std::size_t start = starts[r];
    const std::size_t length = ends[r] - start;
    for (std::size_t k = length; k-- > 0;)
      if (r * cols + k != start + k) cells[r * cols + k] = std::move(cells[start + k]);
  }
  return cells;
}

// The name asked for the new sheet: `sheet`, else the stem of `path`.
std::optional<std::string> wanted_sheet_name(const Json& params) {
  if (auto name = params::str_param(params, "sheet")) return name;
  const auto path = params::str_param(params, "path");
  if (!path) return std::nullopt;
  const auto stem = io::file_stem(*path);
  if (!stem) return std::nullopt;
  return std::string(quarn_model::sheet_name::first_chars(*stem));
}

// The data bytes: `text`, else the file at `path`; none when neither names
// any data.
Result<std::optional<std::string>> data_bytes(const Json& params) {
  if (auto text = params::str_param(params, "text")) return std::optional<std::string>(std::move(*text));
  const auto path = params::str_param(params, "path");
  if (!path) return std::optional<std::string>();
  auto bytes = io::read_file(*path);
  QUARN_TRY(bytes);
  return std::optional<std::string>(std::move(*bytes));
}

// Runs one step of the import; its error ends the import unchanged.
Result<Json> step(Session& session, std::string_view id, Json params) { return session.execute(id, std::move(params)); }

// A new sheet under the wanted name, else under the default name.
Result<Json> insert_sheet(Session& session, const std::optional<std::string>& name) {
  auto made = step(session, "home.insertSheet", Json{{"name", name ? Json(*name) : Json(nullptr)}});
  if (made) return made;
  return step(session, "home.insertSheet", Json::object());
}

// The rows written to a new sheet and made a table there.
Result<Json> import_rows(Session& session, Rows rows, const std::optional<std::string>& name) {
  const std::size_t count = rows.block ? rows.block->rows() : rows.rows.size();
  if (count < 1 || count > quarn_core::addr::kMaxRows) return std::unexpected(nothing_to_import());
  const auto cols = static_cast<std::uint32_t>(rows.cols);
  const auto last_row = static_cast<std::uint32_t>(count - 1);

  auto sheet = insert_sheet(session, name);
  QUARN_TRY(sheet);
  auto written = rows.block ? session.execute_block("range.setValues", Json{{"range", "A1"}}, std::move(rows.block))
                            : step(session, "range.setValues", Json{{"range", "A1"}, {"values", std::move(rows.rows)}});
  QUARN_TRY(written);
  const RangeRef block = RangeRef::make(CellRef{0, 0}, CellRef{last_row, cols - 1});
  auto table = step(session, "insert.table", Json{{"range", block.a1()}, {"header", true}});
  QUARN_TRY(table);
  const std::string last_col = quarn_core::addr::col_to_letters(cols - 1);
  auto fitted = step(session, "home.autofitColumnWidth", Json{{"cols", fmt::format("A:{}", last_col)}});
  QUARN_TRY(fitted);

  const Json* new_name = params::member(*sheet, "name");
  Json out{{"sheet", new_name != nullptr && new_name->is_string() ? *new_name : Json(nullptr)},
           {"rows", count},
           {"cols", cols}};
  if (!rows.warnings.empty()) out["warnings"] = std::move(rows.warnings);
  return out;
}

}  // namespace

Result<Rows> rows_from_json(std::string_view text) {
  auto parsed = quarn_core::json::parse(text);
  if (!parsed) return std::unexpected(error::bad("data.getData", parsed.error().text()));
  if (!parsed->is_array()) return std::unexpected(error::bad("data.getData", "expected a JSON array"));
  Json& items = *parsed;
  if (items.size() >= quarn_core::addr::kMaxRows) return std::unexpected(nothing_to_import());

  std::vector<std::string> header;
  std::unordered_set<std::string_view> seen;
  for (const Json& item : items) {
    if (!item.is_object()) continue;
    for (const auto& member : item.items()) {
      const std::string& key = member.key();
      if (seen.insert(key).second) header.push_back(key);
    }
  }

  Rows out;
  out.cols = std::max<std::size_t>(header.size(), 1);
  out.rows.get_ref<Json::array_t&>().reserve(items.size() + 1);
  Json::array_t names(header.begin(), header.end());
  names.resize(out.cols);
  out.rows.push_back(std::move(names));
  for (Json& item : items) {
    Json::array_t row;
    row.reserve(out.cols);
    for (const std::string& name : header) {
      auto found = item.is_object() ? item.find(name) : item.end();
      row.push_back(found == item.end() ? Json(nullptr) : std::move(*found));
    }
    // Without any member name the block is still one column wide.
    row.resize(out.cols);
    out.rows.push_back(std::move(row));
  }
  return out;
}

Result<Rows> rows_from_delimited(std::string_view bytes, char32_t separator, quarn_core::date::DateSystem ds) {
  if (separator == 0) separator = guess_separator(bytes);
  quarn_xlsx::csv::CsvOptions options;
  options.date_system = ds;
  options.parse_values = true;
  options.delimiter = static_cast<std::uint8_t>(separator);
  // The used range of the cells the reader stores: from the first record
  // holding a value to the last, from the first column holding one to the
  // last; missing positions are empty. The records' cells are kept one
  // after another (`starts` marks each record's first) until the used
  // range is known.
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<Value> read_cells;
  std::vector<std::size_t> starts;
  std::size_t first_col = kNone;
  std::size_t last_col = 0;
  std::size_t used_rows = 0;  // rows up to the last one holding a value
  auto read = quarn_xlsx::csv::read_csv_values(
      bytes, options, [&](std::uint32_t, std::span<const quarn_xlsx::csv::CsvField> fields) {
        std::size_t lo = kNone, hi = 0;
        for (std::size_t c = 0; c < fields.size(); ++c) {
          if (!fields[c].text && fields[c].value.is_empty()) continue;
          if (lo == kNone) lo = c;
          hi = c;
        }
        if (lo == kNone) {
          if (!starts.empty()) starts.push_back(read_cells.size());
          return;
        }
        first_col = std::min(first_col, lo);
        last_col = std::max(last_col, hi);
        starts.push_back(read_cells.size());
        for (std::size_t c = 0; c <= hi; ++c) {
          if (const auto& text = fields[c].text)
            read_cells.push_back(Value::text(*text));
          else
            read_cells.push_back(cell_value(fields[c].value));
        }
        used_rows = starts.size();
      });
  if (!read) return std::unexpected(EngineError::message(read.error().message()));
  if (used_rows == 0) return std::unexpected(EngineError::message("The file is empty."));

  Rows out;
  out.cols = last_col - first_col + 1;
  out.warnings = read->warnings();
  auto block = std::make_shared<session::CellBlock>();
  block->cols = out.cols;
  block->cells = rows_in_place(std::move(read_cells), starts, used_rows, first_col, out.cols);
  out.block = std::move(block);
  return out;
}

Result<Json> from_csv(Session& session, const Json& params) {
  auto bytes = data_bytes(params);
  QUARN_TRY(bytes);
  if (!*bytes) {
    session.request_ui(session::UiDialog{"open", Json::object()});
    return Json(nullptr);
  }
  const std::string& data = **bytes;
  // Ill-formed bytes are never white space and never a "[", a tab or a line
  // feed, so both tests can look at the bytes before any decoding; only
  // JSON needs the decoded text (the delimited-text reader decodes on its own).
  Result<Rows> rows = [&]() -> Result<Rows> {
    if (looks_like_json(data)) return rows_from_json(uc::to_valid_utf8(data));
    auto separator = delimiter_param(params);
    QUARN_TRY(separator);
    const session::DocState* doc = session.active_doc();
    return rows_from_delimited(data, *separator,
                               doc != nullptr ? doc->workbook->date_system : quarn_core::date::DateSystem::D1900);
  }();
  QUARN_TRY(rows);
  return import_rows(session, std::move(*rows), wanted_sheet_name(params));
}

Result<Json> from_table_range(Session& session, const Json& params) {
  auto ranges = params::target_ranges(session, params);
  QUARN_TRY(ranges);
  const params::ActiveDoc doc = params::active_doc(session);
  if (!doc || !doc.sheet) return std::unexpected(EngineError::no_workbook());
  const quarn_model::sheet::Sheet* sheet = doc.workbook->sheet(*doc.sheet);
  if (sheet == nullptr) return std::unexpected(EngineError::no_workbook());

  RangeRef range = ranges->empty() ? RangeRef::cell(CellRef{0, 0}) : ranges->front();
  if (range.start == range.end) range = selection::current_region(*sheet, range.start.row, range.start.col);
  std::string text = display::range_text(*doc.workbook, *doc.sheet, range);
  Json inner{{"text", std::move(text)},
             {"delimiter", "\t"},
             {"sheet", std::string(quarn_model::sheet_name::first_chars(fmt::format("{} (2)", sheet->name)))}};
  return from_csv(session, inner);
}

Result<Json> queries(Session& session, const Json&) {
  const params::ActiveDoc doc = params::active_doc(session);
  if (!doc) return std::unexpected(EngineError::no_workbook());
  Json out = Json::array();
  for (const auto& sheet : doc.workbook->sheets) {
    if (!sheet) continue;
    for (const auto& table : sheet->tables)
      out.push_back(Json{{"name", table.name},
                         {"sheet", sheet->name},
                         {"range", table.range.a1()},
                         {"rows", table.range.end.row - table.range.start.row}});
  }
  return out;
}

}  // namespace quarn_engine::cmd::data::data_import
