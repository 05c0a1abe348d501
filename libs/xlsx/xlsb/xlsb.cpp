/*
 * Imports a binary workbook in a chain of steps that each stop at the first error. The package is
 * opened, its one workbook relationship is found and type-checked, the workbook part yields the
 * sheet list, the shared strings are decoded, and then each listed sheet is read in order. One
 * ImportCounts object passes through the strings and the sheets, so its limits cover the import as
 * a whole. Warnings gather in the report of the result, while an error returns without any
 * workbook.
 */
#include "xlsx/xlsb/xlsb.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/try.h"
#include "model/sheet.h"
#include "model/sheet_name.h"
#include "xlsx/container/binary.h"
#include "xlsx/container/package.h"
#include "xlsx/xlsb/book.h"
#include "xlsx/xlsb/parts.h"

namespace quarn_xlsx::xlsb {

namespace {

using quarn_core::Value;
using quarn_model::Sheet;
using quarn_model::Workbook;

constexpr std::string_view kMainType = "application/vnd.ms-excel.main";
constexpr std::string_view kSharedStringsType = "application/vnd.ms-excel.sharedStrings";
constexpr std::string_view kWorksheetType = "application/vnd.ms-excel.worksheet";

constexpr std::string_view kDataOnly =
    "XLSB data-only import: formulas become their saved results and will not recalculate. Formatting, charts, "
    "images, macros and other features are not imported; dates, currency and percentages may display as "
    "numbers. Save a new .xlsx file; XLSB saving is not supported.";

// The one officeDocument relationship of the package, internal.
Result<Rel> workbook_rel(const std::vector<Rel>& rels) {
  // Points into rels, which the caller keeps; the result is a copy. Counting goes on past the
  // first match so that a second one is refused, and the count check also guards the dereference
  // below, since main is null when nothing matched.
  const Rel* main = nullptr;
  std::size_t count = 0;
  for (const Rel& r : rels) {
    if (r.kind != "officeDocument") continue;
    if (++count == 1) main = &r;
  }
  if (count != 1) return std::unexpected(invalid("expected one workbook relationship"));
  if (main->external) return std::unexpected(invalid("external workbook relationship"));
  return *main;
}

// A workbook without a shared-string relationship gets an empty table, not an error. With one, the
// relationship must be internal and its part must have the declared type before the part is read.
Result<std::vector<Value>> read_shared_strings(Package& pkg, const std::vector<Entry>& types,
                                               const std::vector<Rel>& rels, ImportCounts& counts,
                                               ReadReport& report) {
  const Rel* sst = nullptr;
  for (const Rel& r : rels) {
    if (r.kind != "sharedStrings") continue;
    if (sst != nullptr) return std::unexpected(invalid("multiple shared-string relationships"));
    sst = &r;
  }
  if (sst == nullptr) return std::vector<Value>();
  if (sst->external) return std::unexpected(invalid("external shared-string relationship"));
  if (auto ok = check_type(types, sst->target, kSharedStringsType); !ok) return std::unexpected(std::move(ok.error()));
  auto bytes = required(pkg, sst->target);
  QUARN_TRY(bytes);
  return shared_strings(*bytes, counts, report);
}

bool skipped_kind(std::string_view kind) {
  return kind == "chartsheet" || kind == "dialogsheet" || kind == "xlMacrosheet" || kind == "xlIntlMacrosheet";
}

// One entry of the sheet list, the file's `position`-th: appended to the
// workbook, skipped with its warning, or the end of the import.
Result<void> read_sheet(Package& pkg, const std::vector<Entry>& types, const std::vector<Rel>& rels,
                        const SheetInfo& info, std::size_t position, const std::vector<Value>& texts,
                        ImportCounts& counts, quarn_model::sheet_name::Given& given, Workbook& wb,
                        ReadReport& report) {
  // Only state 2 may come without a relationship id: it is skipped with a warning. With another
  // state, a null id ends the import.
  if (!info.rel_id) {
    if (info.state == 2) {
      report.warn(std::string_view("XLSB module sheets were skipped."));
      return {};
    }
    return std::unexpected(invalid("worksheet relationship is null"));
  }
  auto rel = std::find_if(rels.begin(), rels.end(), [&](const Rel& r) { return r.id == *info.rel_id; });
  if (rel == rels.end()) return std::unexpected(invalid("worksheet relationship is missing"));
  if (rel->external) return std::unexpected(invalid("external sheet relationship"));
  // This comes before the type check, the name and the part, so a skipped sheet needs no worksheet
  // content type and takes no name from given. Its place in the list still counts: position is the
  // index over all entries, skipped ones included.
  if (skipped_kind(rel->kind)) {
    report.warn(std::string_view("XLSB non-worksheet sheets were skipped."));
    return {};
  }
  if (rel->kind != "worksheet") return std::unexpected(invalid("unknown sheet relationship type"));
  if (auto ok = check_type(types, rel->target, kWorksheetType); !ok) return std::unexpected(std::move(ok.error()));
  // The name in the workbook can differ from the one in the file, and the comparison below is what
  // brings the warning.
  const std::string name = given.unique(info.name, position);
  if (name != info.name) report.warn(quarn_model::sheet_name::renamed_warning("XLSB"));
  auto bytes = required(pkg, rel->target);
  QUARN_TRY(bytes);
  auto sheet = worksheet(*bytes, name, texts, counts, report);
  QUARN_TRY(sheet);
  // Visibility comes from the sheet list, not the worksheet part, so it is set once the part has
  // been read and before the sheet is moved into the workbook.
  sheet->visibility = binary::sheet_visibility(info.state);
  wb.sheets.push_back(quarn_model::workbook::SheetRef::make(std::move(*sheet)));
  return {};
}

}  // namespace

std::expected<Imported, IoError> read_xlsb(std::string_view bytes) {
  auto pkg = Package::open(bytes);
  QUARN_TRY(pkg);
  auto types = content_types(*pkg);
  QUARN_TRY(types);
  auto package_rels = relationships(*pkg, "");
  QUARN_TRY(package_rels);
  auto main = workbook_rel(*package_rels);
  QUARN_TRY(main);
  if (auto ok = check_type(*types, main->target, kMainType); !ok) return std::unexpected(std::move(ok.error()));
  auto book_part = required(*pkg, main->target);
  QUARN_TRY(book_part);

  Imported out;
  Workbook& wb = out.workbook;
  // Sheets come only from the loop below, so the emptiness check after it means that no worksheet
  // was imported.
  wb.sheets.clear();
  // Added before the workbook part is read, so that this warning leads the report.
  out.report.warn(kDataOnly);
  auto sheets = workbook(*book_part, wb, out.report);
  QUARN_TRY(sheets);
  // Frees the decompressed workbook part before the strings and sheets are loaded. The sheet list
  // is still used below, so its entries must not refer to this buffer.
  book_part->clear();
  book_part->shrink_to_fit();
  // The empty name above asked for the package's own relationships; these belong to the workbook
  // part and lead to the strings and sheets.
  auto book_rels = relationships(*pkg, main->target);
  QUARN_TRY(book_rels);
  ImportCounts counts;
  auto texts = read_shared_strings(*pkg, *types, *book_rels, counts, out.report);
  QUARN_TRY(texts);
  quarn_model::sheet_name::Given given;
  for (std::size_t i = 0; i < sheets->size(); ++i) {
    if (auto ok = read_sheet(*pkg, *types, *book_rels, (*sheets)[i], i, *texts, counts, given, wb, out.report); !ok)
      return std::unexpected(std::move(ok.error()));
  }
  if (wb.sheets.empty()) return std::unexpected(invalid("no supported worksheets"));
  // Chosen only after the loop, because skipped sheets take no index: if the first of three
  // entries is skipped, the second has index 0 in wb.sheets.
  wb.set_active_sheet(wb.first_visible_sheet());
  return out;
}

// Runs the opening checks of read_xlsb and turns each failure into false. The workbook part itself
// is not read, so read_xlsb can still return an error after this has said true.
bool is_xlsb(std::string_view bytes) {
  auto pkg = Package::open(bytes);
  if (!pkg) return false;
  auto types = content_types(*pkg);
  if (!types) return false;
  auto rels = relationships(*pkg, "");
  if (!rels) return false;
  auto main = workbook_rel(*rels);
  return main && check_type(*types, main->target, kMainType).has_value();
}

}  // namespace quarn_xlsx::xlsb
