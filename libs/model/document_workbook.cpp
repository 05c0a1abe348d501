// The workbook object of the JSON document and its workbook-level records.

#include "model/document.h"

#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/core_json.h"
#include "core/try.h"
#include "model/b64.h"
#include "model/cellmap.h"
#include "model/features/json_support.h"
#include "model/style/style_json.h"

namespace quarn_core::json {

namespace {

namespace sheet = quarn_model::sheet;
namespace workbook = quarn_model::workbook;
namespace features = quarn_model::features;
using quarn_model::b64::SharedBytes;
using quarn_model::features::jsonx::FiniteF32;
using sheet::Sheet;
using workbook::ActiveSheet;
using workbook::CalcSettings;
using workbook::DefinedName;
using workbook::DocProps;
using workbook::PhoneticProps;
using workbook::PhoneticRun;
using workbook::PhoneticString;
using workbook::ShowObjects;
using workbook::Workbook;
using workbook::WorkbookView;

// ---- workbook-level records ----

constexpr auto kViewFields = std::make_tuple(
    field("show_sheet_tabs", &WorkbookView::show_sheet_tabs).defaulted(),
    field("show_horizontal_scroll", &WorkbookView::show_horizontal_scroll).defaulted(),
    field("show_vertical_scroll", &WorkbookView::show_vertical_scroll).defaulted(),
    field("tab_ratio", &WorkbookView::tab_ratio).defaulted());

// The iteration count read through the setter's limits, so that a document
// can never ask for more passes than the model allows.
struct MaxIterationsCodec {
  static Result<std::uint32_t> read(Reader& r) {
    // A failed read is returned before the limits are applied. The result already has this
    // method's return type, so its error passes through unchanged.
    auto n = Codec<std::uint32_t>::read(r);
    if (!n) return n;
    // The limits live in set_max_iterations, so a throwaway CalcSettings is made just to run the
    // number through it. What comes back is the value the setter stored, which need not be the
    // number read. Writing applies no such step and emits the count as it stands.
    CalcSettings c;
    c.set_max_iterations(*n);
    return c.max_iterations;
  }
  static void write(Writer& w, std::uint32_t v) { Codec<std::uint32_t>::write(w, v); }
};

constexpr auto kCalcFields = std::make_tuple(
    field("mode", &CalcSettings::mode), field("iterative", &CalcSettings::iterative),
    field<MaxIterationsCodec>("max_iterations", &CalcSettings::max_iterations), field("max_change", &CalcSettings::max_change),
    field("precision_as_displayed", &CalcSettings::precision_as_displayed));

constexpr auto kNameFields = std::make_tuple(field("name", &DefinedName::name), field("scope", &DefinedName::scope),
                                             field("formula", &DefinedName::formula),
                                             field("comment", &DefinedName::comment),
                                             field("hidden", &DefinedName::hidden));

constexpr auto kPropsFields = std::make_tuple(
    field("title", &DocProps::title), field("subject", &DocProps::subject), field("author", &DocProps::author),
    field("company", &DocProps::company), field("keywords", &DocProps::keywords),
    field("description", &DocProps::description));

constexpr auto kRunFields = std::make_tuple(field("start", &PhoneticRun::start), field("end", &PhoneticRun::end),
                                            field("text", &PhoneticRun::text));

// The skip_if tests leave `kind` and `alignment` out of the written object when they hold nothing,
// and `defaulted` lets the reader accept their absence. The two marks have to stay together, or a
// record written here could not be read back. The unary plus turns each lambda into a plain
// function pointer.
constexpr auto kPhoneticPropsFields = std::make_tuple(
    field("font_id", &PhoneticProps::font_id).defaulted(),
    field("kind", &PhoneticProps::kind).defaulted().skip_if(+[](const PhoneticProps& p) { return !p.kind; }),
    field("alignment", &PhoneticProps::alignment).defaulted().skip_if(+[](const PhoneticProps& p) {
      return !p.alignment;
    }));

// `props` is left out when the string has none, and is defaulted on reading for that reason;
// `text` and `runs` carry no such test.
constexpr auto kPhoneticFields = std::make_tuple(
    field("text", &PhoneticString::text), field("runs", &PhoneticString::runs),
    field("props", &PhoneticString::props).defaulted().skip_if(+[](const PhoneticString& p) { return !p.props; }));

// The macro entries as raw values.
struct MacroEntriesCodec {
  // The parsing accepts more shapes than the writer produces: null gives no entries, an array
  // gives one entry per element, and any other value becomes a single entry. A document with
  // "macros": {"a": 1} therefore reads as a list of one, and the writer below would put it back
  // inside an array.
  static Result<quarn_model::macros::EntryList> read(Reader& r) { return quarn_model::macros::entries(r); }
  static void write(Writer& w, const quarn_model::macros::EntryList& list) {
    w.begin_array();
    for (const auto& e : list) w.value(e.tree());
    w.end_array();
  }
};

// The workbook object as read: the workbook's own fields, with the active
// sheet (kept private by the workbook) beside them.
struct WorkbookRecord {
  std::vector<quarn_model::SheetRef> sheets;
  std::vector<DefinedName> names;
  quarn_model::style::StyleTable styles = quarn_model::style::StyleTable::from_list({});
  quarn_model::style::Theme theme;
  quarn_core::date::DateSystem date_system = quarn_core::date::DateSystem::D1900;
  CalcSettings calc;
  ShowObjects show_objects = ShowObjects::All;
  // Held as the bare index from the document; it becomes the workbook's active sheet through
  // set_active_sheet, once the workbook has its sheets.
  ActiveSheet active_sheet;
  WorkbookView view;
  DocProps props;
  bool protected_structure = false;
  std::optional<features::PasswordHash> structure_password;
  std::vector<std::vector<std::string>> custom_lists;
  std::vector<std::pair<std::string, quarn_model::style::Style>> cell_styles;
  std::vector<PhoneticString> phonetics;
  SharedBytes vba_project;
  std::optional<std::uint8_t> csv_delimiter;
  // These end up in the workbook's `macro_entries`, not in its `macros`; turning them into macros
  // is a later step of opening the document.
  quarn_model::macros::EntryList macros;
};

// A sheet list: shared handles around the sheet records.
struct SheetListCodec {
  // Reads each element as a full Sheet and moves it into a new handle. The first sheet that fails
  // ends the read with its error, and the sheets read before it are dropped. An empty array is no
  // error here: it gives an empty list, which document::open replaces with a fresh workbook. There
  // is no write side, because the workbook's writer emits the array itself.
  static Result<std::vector<quarn_model::SheetRef>> read(Reader& r) {
    auto k = r.peek();
    QUARN_TRY(k);
    // The kind is tested before the array is entered, so that a value of another kind is reported
    // as a type error that says a sequence was expected.
    if (*k != Kind::Array) return std::unexpected(r.invalid_type("a sequence"));
    if (auto b = r.begin_array(); !b) return std::unexpected(std::move(b.error()));
    std::vector<quarn_model::SheetRef> out;
    for (;;) {
      auto more = r.next_element();
      QUARN_TRY(more);
      if (!*more) break;
      auto s = Codec<Sheet>::read(r);
      QUARN_TRY(s);
      out.push_back(quarn_model::SheetRef::make(std::move(*s)));
    }
    return out;
  }
};

// This table drives reading. Writing goes through write_settings, which spells out the same keys
// by hand, so a key added, renamed or removed here needs the same change there. Keys such as
// `show_objects`, `view` and `phonetics` are defaulted because the writer omits them when they
// hold their plain value.
constexpr auto kWorkbookFields = std::make_tuple(
    field<SheetListCodec>("sheets", &WorkbookRecord::sheets), field("names", &WorkbookRecord::names),
    field("styles", &WorkbookRecord::styles), field("theme", &WorkbookRecord::theme),
    field("date_system", &WorkbookRecord::date_system), field("calc", &WorkbookRecord::calc),
    field("show_objects", &WorkbookRecord::show_objects).defaulted(),
    field("active_sheet", &WorkbookRecord::active_sheet), field("view", &WorkbookRecord::view).defaulted(),
    field("props", &WorkbookRecord::props), field("protected_structure", &WorkbookRecord::protected_structure),
    field("structure_password", &WorkbookRecord::structure_password),
    field("custom_lists", &WorkbookRecord::custom_lists), field("cell_styles", &WorkbookRecord::cell_styles),
    field("phonetics", &WorkbookRecord::phonetics).defaulted(),
    field<quarn_model::b64::OptCodec>("vba_project", &WorkbookRecord::vba_project).defaulted(),
    field("csv_delimiter", &WorkbookRecord::csv_delimiter).defaulted(),
    field<MacroEntriesCodec>("macros", &WorkbookRecord::macros).defaulted());
// Matches the 18 members of WorkbookRecord. It counts table entries and does not look at the
// struct, so a member added to WorkbookRecord without a table entry still compiles and is simply
// not read.
static_assert(std::tuple_size_v<decltype(kWorkbookFields)> == 18);

}  // namespace

// ---- workbook-level records ----

Result<WorkbookView> Codec<WorkbookView>::read(Reader& r) {
  return read_record<WorkbookView>(r, "WorkbookView", kViewFields);
}
void Codec<WorkbookView>::write(Writer& w, const WorkbookView& v) { write_record(w, v, kViewFields); }

Result<CalcSettings> Codec<CalcSettings>::read(Reader& r) {
  return read_record<CalcSettings>(r, "CalcSettings", kCalcFields);
}
void Codec<CalcSettings>::write(Writer& w, const CalcSettings& v) { write_record(w, v, kCalcFields); }

Result<DefinedName> Codec<DefinedName>::read(Reader& r) {
  return read_record<DefinedName>(r, "DefinedName", kNameFields);
}
void Codec<DefinedName>::write(Writer& w, const DefinedName& v) { write_record(w, v, kNameFields); }

Result<DocProps> Codec<DocProps>::read(Reader& r) { return read_record<DocProps>(r, "DocProps", kPropsFields); }
void Codec<DocProps>::write(Writer& w, const DocProps& v) { write_record(w, v, kPropsFields); }

Result<PhoneticRun> Codec<PhoneticRun>::read(Reader& r) {
  return read_record<PhoneticRun>(r, "PhoneticRun", kRunFields);
}
void Codec<PhoneticRun>::write(Writer& w, const PhoneticRun& v) { write_record(w, v, kRunFields); }

Result<PhoneticProps> Codec<PhoneticProps>::read(Reader& r) {
  return read_record<PhoneticProps>(r, "PhoneticProps", kPhoneticPropsFields);
}
void Codec<PhoneticProps>::write(Writer& w, const PhoneticProps& v) { write_record(w, v, kPhoneticPropsFields); }

Result<PhoneticString> Codec<PhoneticString>::read(Reader& r) {
  return read_record<PhoneticString>(r, "PhoneticString", kPhoneticFields);
}
void Codec<PhoneticString>::write(Writer& w, const PhoneticString& v) { write_record(w, v, kPhoneticFields); }

Result<ActiveSheet> Codec<ActiveSheet>::read(Reader& r) {
  // Any unsigned 64-bit number is accepted at this point, since the number of sheets is not known
  // while this single value is being read.
  auto v = r.read_unsigned(UINT64_MAX, "u64");
  QUARN_TRY(v);
  return ActiveSheet{*v};
}

// ---- the workbook ----

Result<Workbook> Codec<Workbook>::read(Reader& r) {
  // The whole object is read into the plain record first, so an error in any key returns before a
  // Workbook exists.
  auto rec = read_record<WorkbookRecord>(r, "Workbook", kWorkbookFields);
  QUARN_TRY(rec);
  // The sheets go in first, through the constructor, so that they are in place when
  // set_active_sheet is called further down.
  Workbook wb(std::move(rec->sheets));
  wb.names = std::move(rec->names);
  wb.styles = std::move(rec->styles);
  wb.theme = std::move(rec->theme);
  wb.date_system = rec->date_system;
  wb.calc = rec->calc;
  wb.show_objects = rec->show_objects;
  wb.set_active_sheet(rec->active_sheet.index);
  wb.view = rec->view;
  wb.props = std::move(rec->props);
  wb.protected_structure = rec->protected_structure;
  wb.structure_password = std::move(rec->structure_password);
  wb.custom_lists = std::move(rec->custom_lists);
  wb.cell_styles = std::move(rec->cell_styles);
  wb.phonetics = std::move(rec->phonetics);
  wb.vba_project = std::move(rec->vba_project);
  wb.csv_delimiter = rec->csv_delimiter;
  // The entries are only parked here. document::open then hands the workbook to its macro loader,
  // or moves the entries into `macros` when there is no loader. Until they are cleared,
  // same_record treats this workbook as different from every other one.
  wb.macro_entries = std::move(rec->macros);
  return wb;
}

namespace {
// The workbook object's keys after `sheets`; the stored active sheet only
// `with_active`, the VBA project only `with_vba` (a comparison of two
// versions compares its bytes directly rather than their base64 text).
void write_settings(Writer& w, const Workbook& wb, bool with_active, bool with_vba) {
  w.key("names");
  json::write(w, wb.names);
  w.key("styles");
  json::write(w, wb.styles);
  w.key("theme");
  json::write(w, wb.theme);
  w.key("date_system");
  json::write(w, wb.date_system);
  w.key("calc");
  json::write(w, wb.calc);
  // Omitted at All, which is the value WorkbookRecord starts with.
  if (wb.show_objects != ShowObjects::All) {
    w.key("show_objects");
    json::write(w, wb.show_objects);
  }
  if (with_active) {
    w.key("active_sheet");
    // Written as a bare number, the form the ActiveSheet codec reads.
    w.u64(wb.active_sheet());
  }
  if (!wb.view.is_default()) {
    w.key("view");
    json::write(w, wb.view);
  }
  w.key("props");
  json::write(w, wb.props);
  w.key("protected_structure");
  w.boolean(wb.protected_structure);
  if (wb.structure_password) {
    w.key("structure_password");
    json::write(w, *wb.structure_password);
  }
  w.key("custom_lists");
  json::write(w, wb.custom_lists);
  w.key("cell_styles");
  json::write(w, wb.cell_styles);
  if (!wb.phonetics.empty()) {
    w.key("phonetics");
    json::write(w, wb.phonetics);
  }
  if (with_vba) {
    w.key("vba_project");
    quarn_model::b64::OptCodec::write(w, wb.vba_project);
  }
  // The test is for presence, not for value, so a stored delimiter of 0 would still be written.
  if (wb.csv_delimiter) {
    w.key("csv_delimiter");
    w.u64(*wb.csv_delimiter);
  }
  // Writes the list in `macros`; entries still waiting in `macro_entries` are not written. The key
  // may be missing altogether, and document::save relies on being able to create the array itself
  // when it has kept macros to append.
  if (!wb.macros.empty()) {
    w.key("macros");
    MacroEntriesCodec::write(w, wb.macros.list());
  }
}
}  // namespace

void Codec<Workbook>::write(Writer& w, const Workbook& wb) {
  w.begin_object();
  w.key("sheets");
  w.begin_array();
  // Null handles are skipped, so three handles with one null among them give an array of two
  // sheets.
  for (const auto& s : wb.sheets)
    if (s) Codec<Sheet>::write(w, *s);
  w.end_array();
  write_settings(w, wb, /*with_active=*/true, /*with_vba=*/true);
  w.end_object();
}

}  // namespace quarn_core::json

namespace quarn_model::document {

// Tells whether two workbooks hold the same record, going from cheap tests to costly ones:
// identity, sheet count, sheets pair by pair, the members that the settings text does not cover,
// the VBA bytes, and last the settings as text. The active sheet takes no part, so two workbooks
// that differ only in it compare as the same.
bool same_record(const Workbook& a, const Workbook& b) {
  if (&a == &b) return true;
  if (a.sheets.size() != b.sheets.size()) return false;
  for (std::size_t i = 0; i < a.sheets.size(); ++i) {
    const auto& x = a.sheets[i];
    const auto& y = b.sheets[i];
    // Handles that are the same need no look inside, which spares the deep comparison for sheets
    // the two workbooks share.
    if (x.same(y)) continue;
    // The null tests must come before the call, which dereferences both handles. A null handle
    // facing a real sheet makes the workbooks differ.
    if (!x || !y || !same_record(*x, *y)) return false;
  }
  // Pending macro entries on either side give false even if both lists are equal, because their
  // contents are not compared.
  if (a.preserved != b.preserved || a.source_dir != b.source_dir || a.source_path != b.source_path ||
      !a.macros.shares(b.macros) || !a.kept_macro_entries.same(b.kept_macro_entries) ||
      !a.macro_entries.empty() || !b.macro_entries.empty())
    return false;
  const auto* va = a.vba_project.get();
  const auto* vb = b.vba_project.get();
  // Equal pointers, two nulls included, pass without reading a byte. One null against a project is
  // a difference, and two separate projects are compared by content.
  if (va != vb && (!va || !vb || *va != *vb)) return false;
  const auto settings = [](const Workbook& wb) {
    // The text is a run of keys with no enclosing object, good for comparing but not a document.
    // Both sides use the same layout and the same key order, so a difference in the text comes
    // from the values written.
    json::Writer w(json::Layout::Compact);
    json::write_settings(w, wb, /*with_active=*/false, /*with_vba=*/false);
    return w.take_text();
  };
  return settings(a) == settings(b);
}

}  // namespace quarn_model::document
