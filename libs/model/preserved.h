#pragma once
// Package content kept from a source workbook package that the model does
// not hold: relationships, parts, XML fragments, chart-sheet entries and a
// worksheet's legacy drawing. The workbook holds one record for its package
// and a sheet read from a package one for its worksheet part. The package
// reader fills the records and the package writer writes them back; they
// have no JSON form.
//
// Records are never changed after reading; a writer that must adjust one
// works on its own copy. Part bytes sit in shared buffers, so copying a
// record, a sheet or a workbook never copies them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn_model::sheet {
enum class Visibility : std::uint8_t;
}  // namespace quarn_model::sheet

namespace quarn_model::preserved {

// Shared immutable bytes; never null in a record.
using SharedBytes = std::shared_ptr<const std::string>;

// One relationship as read from a relationships part.
struct PreservedRel {
  std::string id;
  std::string rel_type;  // the full type URI as written; empty when absent
  // Internal: the resolved part name (no leading slash, case as written).
  // External: the Target attribute unchanged.
  std::string target;
  bool external = false;
  friend bool operator==(const PreservedRel&, const PreservedRel&) = default;
};

// One kept part.
struct PreservedPart {
  std::string name;  // as reached: the target of the relationship that led to it
  std::string content_type;
  std::vector<PreservedRel> rels;  // of its own relationships part, in file order
  SharedBytes data;

  std::string_view bytes() const { return data ? std::string_view(*data) : std::string_view(); }
};

// One kept element of the owning part's XML.
struct PreservedXml {
  std::string name;  // local name: where the element goes in the part written
  std::string xml;
  friend bool operator==(const PreservedXml&, const PreservedXml&) = default;
};

// What a kept sheet entry is: a chart sheet (drawn and listed from its kept
// parts) or a macro sheet (only written back).
enum class SheetKind : std::uint8_t { Chart, Macro };

// An entry of the workbook's sheet list the model does not hold (a chart or
// macro sheet).
struct PreservedSheet {
  std::string name;
  std::string rel_id;
  // Model worksheets before it in the source's sheet order.
  std::size_t position = 0;
  std::uint32_t sheet_id = 0;  // 0: absent or not a number
  sheet::Visibility state{};   // Visible
  SheetKind kind = SheetKind::Chart;
  // Whether the file opened on it; the model then shows its first
  // worksheet in its place.
  bool active = false;
  // The defined names local to it, each a definedName element as read
  // without its localSheetId, which the writer gives anew.
  std::vector<std::string> names = {};
};

// The kept content of one owning part: the workbook part (with the package
// root) or one worksheet part.
struct Preserved {
  std::vector<PreservedRel> package_rels;  // workbook record only
  std::vector<PreservedRel> rels;
  std::vector<PreservedPart> parts;
  std::vector<PreservedXml> elements;
  std::vector<PreservedSheet> sheets;  // workbook record only
  // Worksheet record only: the legacy VML drawing of kept controls and
  // objects, its notes shapes removed.
  std::optional<PreservedPart> vml;
  // Worksheet record only: objects of the sheet's drawing chosen through
  // markup compatibility that the drawing model does not hold (newer
  // shapes, form controls, timeline frames), each a self-contained
  // AlternateContent without relationship ids, in file order.
  std::vector<std::string> drawing_objects;

  bool empty() const {
    return package_rels.empty() && rels.empty() && parts.empty() && elements.empty() && sheets.empty() && !vml &&
           drawing_objects.empty();
  }
};

// Null: nothing kept. A stored record is never empty.
using PreservedRef = std::shared_ptr<const Preserved>;

}  // namespace quarn_model::preserved

namespace quarn_model {
using preserved::Preserved;
using preserved::PreservedPart;
using preserved::PreservedRef;
using preserved::PreservedRel;
using preserved::PreservedSheet;
using preserved::PreservedXml;
using preserved::SheetKind;
}  // namespace quarn_model
