#include "quarn-cli/print.h"

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

#include "core/json.h"
#include "core/numtext.h"
#include "core/try.h"
#include "core/unicode.h"
#include "engine/cmd/inspect.h"
#include "quarn-cli/run.h"
#include "xlsx/csv/csv.h"

namespace quarn_cli {

namespace unicode = quarn_core::unicode;
using Json = nlohmann::json;
namespace inspect = quarn_engine::cmd::inspect;

namespace {

using Sink = std::function<void(std::string_view)>;
// Per shown cell: whether the raw read holds a JSON number there.
using NumberMask = std::vector<std::vector<bool>>;

NumberMask number_mask(const Json& raw) {
  NumberMask mask;
  const Json* rows = list_member(raw, "values");
  if (rows == nullptr) return mask;
  mask.reserve(rows->size());
  for (const Json& row : *rows) {
    std::vector<bool>& m = mask.emplace_back();
    if (!row.is_array()) continue;
    m.reserve(row.size());
    for (const Json& cell : row) m.push_back(cell.is_number());
  }
  return mask;
}

// The rows of a read; none when it has no list of values.
const Json& rows_of(const Json& read) {
  static const Json kNoRows = Json::array();
  const Json* rows = list_member(read, "values");
  return rows != nullptr ? *rows : kNoRows;
}

// The text of one shown cell: a string as it is, anything else through
// value_text into `scratch`.
std::string_view cell_text(const Json& cell, std::string& scratch) {
  if (cell.is_string()) return cell.get_ref<const std::string&>();
  scratch = value_text(cell);
  return scratch;
}

void lay_out_csv(const Json& shown, const Sink& sink) {
  std::string line;
  std::string scratch;
  for (const Json& row : rows_of(shown)) {
    line.clear();
    if (row.is_array()) {
      bool first = true;
      for (const Json& cell : row) {
        if (!first) line.push_back(',');
        first = false;
        quarn_xlsx::csv::append_field(line, cell_text(cell, scratch), ",");
      }
    }
    sink(line);
  }
}

// A cell's text as the table prints it: its tabs and line feeds become
// spaces and its other controls are shown escaped ("\u001B"), so a cell can't
// steer the terminal.
std::string grid_text(std::string_view text) {
  std::string out = unicode::escape_controls(text, "\t\n");
  std::ranges::replace_if(out, [](char c) { return c == '\t' || c == '\n'; }, ' ');
  return out;
}

// Terminal cells of a cell's text as the table prints it.
std::size_t cells_of(std::string_view text) { return unicode::display_width(grid_text(text)); }

// Widens the columns, in terminal cells up to the cap, to the texts of the
// rows of one read.
void widen(const Json& shown, std::vector<std::size_t>& widths) {
  std::string scratch;
  for (const Json& row : rows_of(shown)) {
    if (!row.is_array()) continue;
    if (row.size() > widths.size()) widths.resize(row.size(), 0);
    std::size_t c = 0;
    for (const Json& cell : row) {
      widths[c] = std::max(widths[c], std::min(cells_of(cell_text(cell, scratch)), kMaxColumnWidth));
      ++c;
    }
  }
}

// The table's lines of the rows of one read, padded to the widths.
void lay_out_rows(const Json& shown, const NumberMask& mask, bool formulas, const std::vector<std::size_t>& widths,
                  const Sink& sink) {
  std::string scratch;
  std::string line;
  std::size_t r = 0;
  for (const Json& row : rows_of(shown)) {
    line.clear();
    if (row.is_array()) {
      std::size_t c = 0;
      for (const Json& cell : row) {
        if (c) line.append("  ");
        const std::string text = grid_text(cell_text(cell, scratch));
        const std::size_t width = c < widths.size() ? widths[c] : 0;
        const std::size_t shown_width = unicode::display_width(text);
        const std::size_t pad = shown_width < width ? width - shown_width : 0;
        const bool right = !formulas && r < mask.size() && c < mask[r].size() && mask[r][c];
        if (right) line.append(pad, ' ');
        line.append(text);
        if (!right) line.append(pad, ' ');
        ++c;
      }
    }
    sink(unicode::trim_end(line));
    ++r;
  }
}

void lay_out_table(const Json& shown, const NumberMask& mask, bool formulas, const Sink& sink) {
  std::vector<std::size_t> widths;
  widen(shown, widths);
  lay_out_rows(shown, mask, formulas, widths, sink);
}

std::uint64_t text_bytes(const Json& shown) {
  std::uint64_t bytes = 0;
  for (const Json& row : rows_of(shown))
    if (row.is_array())
      for (const Json& cell : row)
        if (cell.is_string()) bytes += cell.get_ref<const std::string&>().size();
  return bytes;
}

// A range larger than one read takes, read in bands of whole rows: a first
// pass settles the column widths and that the whole text stays within the
// bound of one read, so a range too large prints nothing; the second prints.
Outcome lay_out_in_parts(quarn_engine::Session& session, std::size_t sheet, const quarn_core::RangeRef& range,
                         bool formulas, bool csv, const Sink& sink) {
  const std::uint64_t band = std::max<std::uint64_t>(1, inspect::kMaxReadCells / range.width());
  const std::uint64_t first = range.start.row;
  const std::uint64_t last = range.end.row;
  auto read_band = [&](std::uint64_t top, bool shown) {
    quarn_core::RangeRef part = range;
    part.start.row = static_cast<std::uint32_t>(top);
    part.end.row = static_cast<std::uint32_t>(std::min(last, top + band - 1));
    Json params = {{"range", part.a1()}, {"sheet", sheet}};
    if (shown) {
      params["formatted"] = true;
      params["formulas"] = formulas;
    }
    return exec(session, "sheet.read", std::move(params));
  };
  std::vector<std::size_t> widths;
  std::uint64_t bytes = 0;
  for (std::uint64_t top = first; top <= last; top += band) {
    auto shown = read_band(top, true);
    QUARN_TRY(shown);
    if (!csv) widen(*shown, widths);
    bytes += text_bytes(*shown);
    if (bytes > inspect::kMaxReadTextBytes)
      return std::unexpected(std::string("the range holds more than 512 MiB of text; print it in parts with --range"));
  }
  for (std::uint64_t top = first; top <= last; top += band) {
    NumberMask mask;
    if (!csv) {
      auto raw = read_band(top, false);
      QUARN_TRY(raw);
      mask = number_mask(*raw);
    }
    auto shown = read_band(top, true);
    QUARN_TRY(shown);
    if (csv) lay_out_csv(*shown, sink);
    else lay_out_rows(*shown, mask, formulas, widths, sink);
  }
  return {};
}

// A read refused for its size, in the terms of the command line.
std::string in_cli_terms(std::string text) {
  constexpr std::string_view kRead = "read it in parts";
  if (const auto at = text.find(kRead); at != std::string::npos)
    text.replace(at, kRead.size(), "print it in parts with --range");
  return text;
}

Outcome lay_out(quarn_engine::Session& session, const std::optional<std::string>& range,
                const std::optional<std::string>& sheet, bool formulas, bool csv, const Sink& sink) {
  Json params = Json::object();
  if (range) params["range"] = *range;
  // A sheet is a name, or a zero-based index unless a sheet has that name,
  // the same rule as --sheet elsewhere: an index text would otherwise only
  // ever match a sheet named by digits.
  if (sheet) params["sheet"] = sheet_value(session, *sheet);
  // A target the reads would refuse is left to them, which say why.
  if (auto target = inspect::read_target(session, params);
      target && target->range && target->range->cell_count() > inspect::kMaxReadCells) {
    if (target->range->cell_count() > kMaxPrintCells)
      return std::unexpected(
          in_cli_terms(inspect::too_many_cells(*target->range, kMaxPrintCells, "one print").first()));
    return lay_out_in_parts(session, target->sheet, *target->range, formulas, csv, sink);
  }
  // The CSV form needs only the shown texts; the table form takes from the
  // raw values which cells are numbers. The reads choose the same range and
  // sheet, so skipping the raw read for CSV changes no outcome.
  NumberMask mask;
  if (!csv) {
    auto raw = exec(session, "sheet.read", params);
    if (!raw) return std::unexpected(in_cli_terms(std::move(raw.error())));
    mask = number_mask(*raw);
  }
  params["formatted"] = true;
  params["formulas"] = formulas;
  auto shown = exec(session, "sheet.read", std::move(params));
  if (!shown) return std::unexpected(in_cli_terms(std::move(shown.error())));
  if (csv) lay_out_csv(*shown, sink);
  else lay_out_table(*shown, mask, formulas, sink);
  return {};
}

}  // namespace

std::string number_text(double number) {
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number < 0 ? "-inf" : "inf";
  const double magnitude = std::fabs(number);
  if (magnitude >= 1e15 || (magnitude < 1e-5 && magnitude != 0)) return quarn_core::numtext::exp_shortest(number);
  // Whole numbers have no point here, and negative zero is "0".
  return quarn_core::numtext::plain_shortest(number);
}

std::string value_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return {};
    case Json::value_t::boolean:
      return value.get<bool>() ? "TRUE" : "FALSE";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return number_text(value.get<double>());
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::array: {
      std::string out;
      bool first = true;
      for (const Json& element : value) {
        if (!first) out.push_back('\n');
        first = false;
        if (element.is_array()) {
          bool first_cell = true;
          for (const Json& cell : element) {
            if (!first_cell) out.push_back('\t');
            first_cell = false;
            out.append(value_text(cell));
          }
        } else {
          out.append(value_text(element));
        }
      }
      return out;
    }
    case Json::value_t::object: {
      const auto error = value.find("error");
      if (error != value.end() && error->is_string()) return error->get<std::string>();
      return quarn_core::json::compact(value);
    }
    case Json::value_t::binary:
      break;
  }
  return quarn_core::json::compact(value);
}

std::string csv_field(std::string_view text, char32_t separator) {
  std::string sep;
  unicode::append_utf8(sep, separator);
  std::string out;
  quarn_xlsx::csv::append_field(out, text, sep);
  return out;
}

std::vector<std::string> table_lines(const Json& raw, const Json& shown, bool formulas) {
  std::vector<std::string> lines;
  lay_out_table(shown, number_mask(raw), formulas,
                [&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

std::vector<std::string> csv_lines(const Json& shown) {
  std::vector<std::string> lines;
  lay_out_csv(shown, [&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

std::expected<std::vector<std::string>, std::string> range_lines(quarn_engine::Session& session,
                                                                 const std::optional<std::string>& range,
                                                                 const std::optional<std::string>& sheet,
                                                                 bool formulas, bool csv) {
  std::vector<std::string> lines;
  auto done = lay_out(session, range, sheet, formulas, csv, [&](std::string_view line) { lines.emplace_back(line); });
  QUARN_TRY(done);
  return lines;
}

Outcome print_range(quarn_engine::Session& session, const std::optional<std::string>& range,
                    const std::optional<std::string>& sheet, bool formulas, bool csv) {
  // Both reads are done before the first line is written, so a failed read
  // prints nothing.
  return lay_out(session, range, sheet, formulas, csv, [](std::string_view line) { out_line(line); });
}

}  // namespace quarn_cli
