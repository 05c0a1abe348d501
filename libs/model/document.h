#pragma once
// The JSON workbook document: the workbook object with its sheets and
// workbook-level records, written in declared order straight to text (or
// into an in-memory tree) and read back by the table-driven typed readers.
//
//   std::string text = document::write_text(wb);          // two-space pretty form
//   auto wb = document::read_workbook(bytes);              // json::Result<Workbook>
//   auto opened = document::open(bytes);                   // ready for use, or a message
//   auto saved = document::save(wb);                       // the text, or a message
//
// read_workbook gives the records as the document holds them: formats
// without a lookup index, cell stores as filed, macros as raw entries.
// open() completes them (store rebuild, format index, macro hand-over, an
// empty sheet list replaced by a new workbook) and phrases a failure as
// "not a Quarn JSON workbook: {message at line L column C}".

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json.h"
#include "model/macros.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_core::json {

template <>
struct Codec<quarn_model::sheet::Visibility> : UnitEnumCodec<quarn_model::sheet::Visibility> {
  static constexpr const auto& kNames = quarn_model::sheet::kVisibilityNames;
};
template <>
struct Codec<quarn_model::sheet::SheetViewMode> : UnitEnumCodec<quarn_model::sheet::SheetViewMode> {
  static constexpr const auto& kNames = quarn_model::sheet::kSheetViewModeNames;
};
template <>
struct Codec<quarn_model::workbook::CalcMode> : UnitEnumCodec<quarn_model::workbook::CalcMode> {
  static constexpr const auto& kNames = quarn_model::workbook::kCalcModeNames;
};
template <>
struct Codec<quarn_model::workbook::ShowObjects> : UnitEnumCodec<quarn_model::workbook::ShowObjects> {
  static constexpr const auto& kNames = quarn_model::workbook::kShowObjectsNames;
};

// Row or column information keyed by the decimal index ("0": info, ...),
// ascending; a repeated index keeps the later entry.
template <>
struct Codec<quarn_model::sheet::LineMap> {
  static Result<quarn_model::sheet::LineMap> read(Reader& r);
  static void write(Writer& w, const quarn_model::sheet::LineMap& m);
};

// The 38 keys of a sheet object; the runtime fields are not written and a
// sheet read here has a fresh id, no spills, no preserved content and
// source sheet id 0.
template <>
struct Codec<quarn_model::sheet::Sheet> {
  static Result<quarn_model::sheet::Sheet> read(Reader& r);
  static void write(Writer& w, const quarn_model::sheet::Sheet& s);
  static quarn_model::sheet::Sheet initial();
};

template <>
struct Codec<quarn_model::workbook::WorkbookView> {
  static Result<quarn_model::workbook::WorkbookView> read(Reader& r);
  static void write(Writer& w, const quarn_model::workbook::WorkbookView& v);
};
template <>
struct Codec<quarn_model::workbook::CalcSettings> {
  static Result<quarn_model::workbook::CalcSettings> read(Reader& r);
  static void write(Writer& w, const quarn_model::workbook::CalcSettings& v);
};
template <>
struct Codec<quarn_model::workbook::DefinedName> {
  static Result<quarn_model::workbook::DefinedName> read(Reader& r);
  static void write(Writer& w, const quarn_model::workbook::DefinedName& v);
};
template <>
struct Codec<quarn_model::workbook::DocProps> {
  static Result<quarn_model::workbook::DocProps> read(Reader& r);
  static void write(Writer& w, const quarn_model::workbook::DocProps& v);
};
template <>
struct Codec<quarn_model::workbook::PhoneticRun> {
  static Result<quarn_model::workbook::PhoneticRun> read(Reader& r);
  static void write(Writer& w, const quarn_model::workbook::PhoneticRun& v);
};
template <>
struct Codec<quarn_model::workbook::PhoneticProps> {
  static Result<quarn_model::workbook::PhoneticProps> read(Reader& r);
  static void write(Writer& w, const quarn_model::workbook::PhoneticProps& v);
};
template <>
struct Codec<quarn_model::workbook::PhoneticString> {
  static Result<quarn_model::workbook::PhoneticString> read(Reader& r);
  static void write(Writer& w, const quarn_model::workbook::PhoneticString& v);
};
// A bare unsigned 64-bit number.
template <>
struct Codec<quarn_model::workbook::ActiveSheet> {
  static Result<quarn_model::workbook::ActiveSheet> read(Reader& r);
  static void write(Writer& w, const quarn_model::workbook::ActiveSheet& v) { w.u64(v.index); }
};

// The workbook object (18 keys). Writing leaves out the keys whose value is
// the default by their own rule and never writes the kept macro entries;
// reading puts the `macros` entries, unparsed, into macro_entries.
template <>
struct Codec<quarn_model::workbook::Workbook> {
  static Result<quarn_model::workbook::Workbook> read(Reader& r);
  static void write(Writer& w, const quarn_model::workbook::Workbook& wb);
};

}  // namespace quarn_core::json

namespace quarn_model::macros {

// The value of the workbook key `macros`, leniently: null gives no entries,
// an array its elements in order, any other single value one entry. The
// value must be well-formed JSON.
quarn_core::json::Result<EntryList> entries(quarn_core::json::Reader& r);

}  // namespace quarn_model::macros

namespace quarn_model::document {

namespace json = quarn_core::json;
using workbook::Workbook;

// ---- the records ----------------------------------------------------------

// The document text of the workbook object, keys in declared order.
std::string write_text(const Workbook& wb);
// The same keys and omissions as a value tree (objects in byte order of keys).
nlohmann::json write_tree(const Workbook& wb);
// One whole document: the workbook object and nothing after it but white
// space. Nothing is completed (see open()).
json::Result<Workbook> read_workbook(std::string_view text);

// Whether two versions hold the same record: every key the document writes
// but the stored active sheet (view state), and the runtime parts (ids,
// spills, kept package content and macros, compared by identity). Shared
// sheets and cell bands are passed over, so comparing a version with the
// one it was edited from costs about what the edit changed.
bool same_record(const sheet::Sheet& a, const sheet::Sheet& b);
bool same_record(const Workbook& a, const Workbook& b);

// ---- the document reader and writer ---------------------------------------

// Takes the workbook's macro_entries (leaving the list empty), files what it
// can read into the workbook's macros and what it cannot into
// kept_macro_entries; gives the warnings of the import report.
using MacroLoader = std::function<std::vector<std::string>(Workbook&)>;
// Whether a macro may be held in a workbook: none, or the message.
using MacroCheck = std::function<std::optional<std::string>(const macros::Entry&)>;

// Until the macro component brings its own loader: every entry becomes a
// macro of the workbook as it stands; nothing is kept aside, no warnings.
std::vector<std::string> keep_entries_as_macros(Workbook& wb);

struct Opened {
  Workbook workbook;
  std::vector<std::string> warnings;  // from the macro loader
};

// Reads a document and makes the workbook ready for use: every sheet's cell
// store rebuilt, the format index rebuilt, the macro entries handed to the
// loader; a document without sheets gives a new workbook that takes over
// only its macro entries. Failures: "not a Quarn JSON workbook: {}".
std::expected<Opened, std::string> open(std::string_view bytes, const MacroLoader& loader = keep_entries_as_macros);

// The document text. Every macro passes `check` first (the first failure is
// the error); kept macro entries are appended to `macros`, which sends the
// whole document through the value tree (keys then in byte order).
std::expected<std::string, std::string> save(const Workbook& wb, const MacroCheck& check = nullptr);

}  // namespace quarn_model::document
