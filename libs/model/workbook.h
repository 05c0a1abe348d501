#pragma once
// The document root: sheets in tab order (shared handles, copied on first
// write), defined names, the format table and theme, the date system,
// calculation and window settings, document properties, structure
// protection, custom lists, named cell styles, phonetic guides, the VBA
// project, macros and the package content kept from the source file.
//
// A workbook copy is a copy of handles: it shares every sheet, the macro
// list, the VBA bytes, the kept macro entries and the preserved content, and
// copies only the small lists. Snapshots, undo entries and the working copy
// of an edit all take such copies.
//
// Sheet names, defined names and table names compare equal when they have
// the same length in bytes and are equal after folding ASCII A-Z; every
// other character must match exactly.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/date.h"
#include "formula/ast.h"
#include "model/cell.h"
#include "model/features/equation_cache.h"
#include "model/features/password.h"
#include "model/macros.h"
#include "model/preserved.h"
#include "model/rich_text.h"
#include "model/sheet.h"
#include "model/style/style.h"
#include "model/style/theme.h"

namespace quarn_model::style {
struct KeptStyles;
}

namespace quarn_model::workbook {

using quarn_core::date::DateSystem;
using quarn_formula::Expr;
using quarn_model::sheet::Sheet;
using SheetRef = cell::Shared<sheet::Sheet>;

// The comparison of sheet, defined and table names.
bool same_name(std::string_view a, std::string_view b);

enum class CalcMode : std::uint8_t { Automatic, AutomaticExceptTables, Manual };
inline constexpr std::string_view kCalcModeNames[] = {"Automatic", "AutomaticExceptTables", "Manual"};
std::string_view name(CalcMode m);
std::string debug_repr(CalcMode m);  // the value's name, as results and listings show it

inline constexpr std::uint32_t kMaxIterationsLimit = 32767;

struct CalcSettings {
  CalcMode mode = CalcMode::Automatic;
  bool iterative = false;
  std::uint32_t max_iterations = 100;
  double max_change = 0.001;
  bool precision_as_displayed = false;

  // 0 stores 1; counts above 32,767 store 32,767.
  void set_max_iterations(std::uint32_t count);
  friend bool operator==(const CalcSettings&, const CalcSettings&) = default;
};

enum class ShowObjects : std::uint8_t { All, Placeholders, None };
inline constexpr std::string_view kShowObjectsNames[] = {"All", "Placeholders", "None"};
std::string_view name(ShowObjects s);
std::string debug_repr(ShowObjects s);

struct WorkbookView {
  bool show_sheet_tabs = true;
  bool show_horizontal_scroll = true;
  bool show_vertical_scroll = true;
  std::uint32_t tab_ratio = 600;  // tab bar width relative to the scroll bar, in thousandths

  bool is_default() const { return *this == WorkbookView{}; }
  friend bool operator==(const WorkbookView&, const WorkbookView&) = default;
};

struct DefinedName {
  std::string name;
  std::optional<std::size_t> scope;  // the sheet the name is local to; none: workbook-wide
  std::string formula;               // the definition's text
  std::string comment;
  bool hidden = false;
  friend bool operator==(const DefinedName&, const DefinedName&) = default;
};

struct DocProps {
  std::string title;
  std::string subject;
  std::string author;
  std::string company;
  std::string keywords;
  std::string description;
  friend bool operator==(const DocProps&, const DocProps&) = default;
};

struct PhoneticRun {
  std::uint32_t start = 0;  // span of base-text characters the reading covers
  std::uint32_t end = 0;
  std::string text;  // the reading
  // Same start, end and byte-equal text.
  friend bool operator==(const PhoneticRun&, const PhoneticRun&) = default;
};

struct PhoneticProps {
  std::uint32_t font_id = 0;
  std::optional<std::string> kind;
  std::optional<std::string> alignment;
  friend bool operator==(const PhoneticProps&, const PhoneticProps&) = default;
};

// The phonetic guide of one shared string of a package.
struct PhoneticString {
  std::string text;
  std::vector<PhoneticRun> runs;
  std::optional<PhoneticProps> props;
  friend bool operator==(const PhoneticString&, const PhoneticString&) = default;
};

// The index of the active sheet as stored. It may point past the last sheet
// (files say what they like); use Workbook::active or active_index, which
// check it, never this number as an index.
struct ActiveSheet {
  std::uint64_t index = 0;
  friend bool operator==(const ActiveSheet&, const ActiveSheet&) = default;
};

using Bytes = std::vector<std::uint8_t>;

// The message stored for equations left over when one refresh has laid out
// its budget of source bytes.
inline constexpr std::string_view kEquationBudgetMessage =
    "This workbook has more equations than are laid out at once; edit this equation to lay it out.";
inline constexpr std::size_t kEquationBudget = 131072;

class Workbook {
 public:
  // One empty sheet "Sheet1", active; every other field at its default.
  Workbook();
  // A workbook with exactly these sheets (readers that build one step by
  // step); the caller ensures there is at least one.
  explicit Workbook(std::vector<SheetRef> sheets);

  Workbook(const Workbook&);
  Workbook(Workbook&&) noexcept;
  Workbook& operator=(const Workbook&);
  Workbook& operator=(Workbook&&) noexcept;
  ~Workbook();

  Workbook clone() const { return *this; }

  // ---- the record ----
  std::vector<SheetRef> sheets;
  std::vector<DefinedName> names;
  style::StyleTable styles;
  style::Theme theme;
  DateSystem date_system = DateSystem::D1900;
  CalcSettings calc;
  ShowObjects show_objects = ShowObjects::All;
  WorkbookView view;
  DocProps props;
  bool protected_structure = false;
  std::optional<features::PasswordHash> structure_password;
  std::vector<std::vector<std::string>> custom_lists;
  std::vector<std::pair<std::string, style::Style>> cell_styles;
  std::vector<PhoneticString> phonetics;
  cell::Shared<Bytes> vba_project;  // null: none; never written in place
  std::optional<std::uint8_t> csv_delimiter;
  Macros macros;
  // Read from a JSON document and waiting for the macro loader, which takes
  // them and leaves the list empty.
  macros::EntryList macro_entries;
  // Entries the macro loader could not read, kept to be written back.
  macros::SharedEntries kept_macro_entries;
  PreservedRef preserved;
  // Runtime: what the styles part of a package held beyond the style model
  // (style/kept.h); null when nothing was read.
  std::shared_ptr<const style::KeptStyles> kept_styles;
  // Formatting runs of cell texts read from a package (rich_text.h).
  RichTexts rich_texts;
  // The workbook's name in its VBA project ("ThisWorkbook"); empty: none.
  std::string code_name;
  // Runtime: the identities of threaded-comment authors as a package gave
  // them, by display name: (user id, identity provider id).
  std::map<std::string, std::pair<std::string, std::string>, std::less<>> person_ids;
  std::optional<std::filesystem::path> source_dir;
  std::optional<std::filesystem::path> source_path;

  // ---- sheets ----
  std::size_t sheet_count() const { return sheets.size(); }
  // None when the index is not below the number of sheets.
  const Sheet* sheet(std::size_t index) const;
  // Writable; a sheet shared with another workbook copy is copied first
  // and the copy replaces it here. None for an index out of range.
  Sheet* sheet_mut(std::size_t index);
  // The first sheet in tab order with that name.
  std::optional<std::size_t> sheet_index(std::string_view name) const;

  // The stored active-sheet number, unchecked (for the document writer).
  std::uint64_t active_sheet() const { return active_sheet_.index; }
  void set_active_sheet(std::uint64_t index) { active_sheet_.index = index; }
  // The active sheet's index when it names a sheet.
  std::optional<std::size_t> active_index() const;
  // The first visible sheet in tab order, 0 when every sheet is hidden: the
  // sheet made active when a file names none or the active one is hidden.
  std::size_t first_visible_sheet() const;
  // The active sheet; none when the stored index is not below the count.
  const Sheet* active() const;
  Sheet* active_mut();

  // None when the name may be used for a sheet, else the message of the
  // first rule it breaks. The sheet at `except` (a rename) does not count
  // as holding the name.
  std::optional<std::string> check_sheet_name(std::string_view name,
                                              std::optional<std::size_t> except = std::nullopt) const;
  // The first of "Sheet1", "Sheet2", ... that no sheet has.
  std::string next_sheet_name() const;

  // ---- names, tables, objects ----
  // The name local to `sheet` if there is one, else the workbook-wide one.
  const DefinedName* name(std::string_view name, std::size_t sheet) const;
  // (sheet index, position in that sheet's table list) of the first table
  // with that name.
  std::optional<std::pair<std::size_t, std::size_t>> table(std::string_view name) const;
  // Up to `count` ids, ascending, used by no chart, image, shape, slicer or
  // table: above the largest in use first, then the gaps below it. Never 0.
  std::vector<std::uint32_t> free_object_ids(std::size_t count) const;
  std::uint32_t next_object_id() const;

  // ---- call case of LAMBDA names ----
  // The defined names (any scope) whose formula defines a LAMBDA, in order.
  std::vector<std::string> lambda_names() const;
  // Calls of LAMBDA names spelled as their definitions are.
  Expr name_call_case(Expr expr) const;
  // The same over every cell formula and defined-name formula; sheets
  // without a changed formula stay shared.
  void apply_name_call_case();

  // ---- equations ----
  // Lays out equation shapes whose cached layout is missing or out of
  // date, at most kEquationBudget source bytes in one call; the rest get
  // kEquationBudgetMessage. Sheets needing no work stay shared.
  void refresh_equations(const features::EquationEngine& engine = features::unavailable_equation_engine());

  // ---- shared parts ----
  const macros::EntryList& kept_macros() const { return macros::entries_of(kept_macro_entries); }

 private:
  ActiveSheet active_sheet_;
};

}  // namespace quarn_model::workbook

namespace quarn_model {
using workbook::ActiveSheet;
using workbook::CalcMode;
using workbook::CalcSettings;
using workbook::DefinedName;
using workbook::DocProps;
using workbook::PhoneticProps;
using workbook::PhoneticRun;
using workbook::PhoneticString;
using workbook::ShowObjects;
using workbook::Workbook;
using workbook::WorkbookView;
}  // namespace quarn_model
