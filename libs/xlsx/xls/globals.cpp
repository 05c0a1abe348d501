/*
 * Reads the workbook-level pieces of an XLS file and keeps the counters that bound an import. The
 * readers take fields in file order from a Cursor and stop at the first failed read, handing its
 * error on through pass. label and parsed do not interpret formulas; they split the bytes into
 * tokens and the extra data behind them. A Budget has to be shared by the calls it is meant to
 * limit, because its totals only grow.
 */
#include "xlsx/xls/globals.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/unicode.h"

namespace quarn_xlsx::xls::globals {

namespace {

// Indexed by the code that label finds in a built-in name, so the order is fixed: 0 is
// Consolidate_Area, 6 is Print_Area, 13 is _FilterDatabase.
constexpr std::string_view kBuiltinNames[] = {
    "Consolidate_Area", "Auto_Open", "Auto_Close",      "Extract",         "Database",
    "Criteria",         "Print_Area", "Print_Titles",   "Recorder",        "Data_Form",
    "Auto_Activate",    "Auto_Deactivate", "Sheet_Title", "_FilterDatabase",
};

// Carries an error from one result type to another. It moves the error out, so r must not be used
// for it afterwards.
template <class T>
std::unexpected<IoError> pass(std::expected<T, IoError>& r) {
  return std::unexpected(std::move(r.error()));
}

}  // namespace

Result<void> Budget::cell() {
  // Counts first and tests afterwards, so cell number kMaxCells is still accepted and the next one
  // fails.
  if (++cells > kMaxCells) return std::unexpected(IoError::too_large("XLS: more than 4 million cells"));
  return {};
}

Result<void> Budget::text(std::uint64_t bytes) {
  text_bytes += bytes;
  if (text_bytes > kMaxTextBytes) return std::unexpected(IoError::too_large("XLS: more than 256 MB of text"));
  return {};
}

Result<void> Budget::record() {
  // Unlike the other two limits this one is a member, so it can differ between budgets.
  if (++records > max_records) return std::unexpected(IoError::too_large("XLS: too many records"));
  return {};
}

Result<Bof> bof(const records::Record& record) {
  if (record.kind != kBof) return std::unexpected(invalid("a substream does not start with a BOF record"));
  records::Cursor c(record.parts);
  auto version = c.u16();
  if (!version) return pass(version);
  auto type = c.u16();
  if (!type) return pass(type);
  return Bof{*version, *type};
}

Result<std::vector<quarn_core::Value>> shared_strings(records::Cursor& c, Budget& budget) {
  // Read only to get past it; the unique count drives the loop.
  auto total = c.u32();
  if (!total) return pass(total);
  auto unique = c.u32();
  if (!unique) return pass(unique);
  if (*unique > kMaxSharedStrings) return std::unexpected(IoError::too_large("XLS: too many shared strings"));
  std::vector<quarn_core::Value> out;
  // A string takes at least 3 bytes, so the bytes left cap the reservation: a count of 500 with
  // 300 bytes left reserves room for 100.
  out.reserve(std::min<std::size_t>(*unique, c.remaining() / 3));
  for (std::uint32_t i = 0; i < *unique; ++i) {
    // A table shorter than its count is accepted.
    if (c.remaining() == 0) break;
    auto text = c.rich_string();
    if (!text) return pass(text);
    if (auto charged = budget.text(text->size()); !charged) return pass(charged);
    out.push_back(quarn_core::Value::text(*text));
  }
  return out;
}

Result<Lbl> label(records::Cursor& c) {
  auto flags = c.u16();
  if (!flags) return pass(flags);
  if (auto s = c.skip(1); !s) return pass(s);
  auto name_len = c.u8();
  if (!name_len) return pass(name_len);
  auto formula_len = c.u16();
  if (!formula_len) return pass(formula_len);
  if (auto s = c.skip(2); !s) return pass(s);
  auto sheet = c.u16();
  if (!sheet) return pass(sheet);
  if (auto s = c.skip(4); !s) return pass(s);
  auto options = c.u8();
  if (!options) return pass(options);
  auto name = c.chars(*name_len, (*options & 1) != 0);
  if (!name) return pass(name);

  Lbl l;
  l.sheet = *sheet;
  l.hidden = (*flags & 0x0001) != 0;
  l.is_macro = (*flags & 0x0002) != 0 || (*flags & 0x0008) != 0;
  // A built-in name is stored as a character whose code is the index: code 6 gives Print_Area. An
  // empty name counts as 0, codes above 255 are held at 255, and an index outside the table keeps
  // the stored text.
  if ((*flags & 0x0020) != 0) {
    std::uint8_t index = 0;
    if (!name->empty()) {
      std::size_t i = 0;
      const char32_t first = quarn_core::unicode::decode(*name, i);
      index = first >= 255 ? 255 : static_cast<std::uint8_t>(first);
    }
    l.builtin = index;
    l.name = index < std::size(kBuiltinNames) ? std::string(kBuiltinNames[index]) : std::move(*name);
  } else {
    l.name = std::move(*name);
  }
  // A formula cut short keeps the bytes that are there.
  std::string rest = c.rest();
  // With a declared length of 20 and 12 bytes left, the formula gets the 12 and extra stays empty.
  // extra has to be copied before the resize cuts it off.
  const std::size_t n = std::min<std::size_t>(*formula_len, rest.size());
  l.extra = rest.substr(n);
  rest.resize(n);
  l.formula = std::move(rest);
  return l;
}

// Stricter than label: a length beyond the end of the record is an error, not a shortened formula.
Result<Parsed> parsed(records::Cursor& c) {
  auto len = c.u16();
  if (!len) return pass(len);
  std::string rest = c.rest();
  if (rest.size() < *len) return std::unexpected(invalid("formula runs past the end of its record"));
  Parsed p;
  p.extra = rest.substr(*len);
  rest.resize(*len);
  p.formula = std::move(rest);
  return p;
}

}  // namespace quarn_xlsx::xls::globals
