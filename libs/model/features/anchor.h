#pragma once
// Placement of drawing objects (charts, pictures, shapes, slicers) on a
// sheet, and the references by which commands name one object.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/addr.h"
#include "core/json.h"

namespace quarn_model::features {

// How an object follows its cells when rows or columns are inserted or
// deleted.
enum class AnchorMode : std::uint8_t {
  MoveAndSize,  // both corners follow their cells; the size follows
  MoveOnly,     // the top-left cell moves, offsets and size stay
  Absolute,     // never changes
};
inline constexpr std::array<std::string_view, 3> kAnchorModeNames = {"MoveAndSize", "MoveOnly", "Absolute"};

// The package element an anchor came in, which a save writes again: a
// size kept as a size (one cell, absolute) stays exact in programs whose
// column widths differ from this system's.
enum class AnchorForm : std::uint8_t { TwoCell, OneCell, Absolute };

// An object's rectangle: from the top-left corner of `cell`, offset by
// (dx, dy), `width` across and `height` down, in pixels at 100% zoom. No
// limit is put on the four lengths; a negative width is kept as it is.
struct Anchor {
  quarn_core::CellRef cell;
  float dx = 0;
  float dy = 0;
  float width = 0;
  float height = 0;
  AnchorMode mode = AnchorMode::MoveAndSize;
  // Not saved in the JSON document and no part of the anchor's value.
  AnchorForm form = AnchorForm::TwoCell;

  // Floats compare as numbers: 0.0 equals -0.0.
  friend bool operator==(const Anchor& a, const Anchor& b) {
    return a.cell == b.cell && a.dx == b.dx && a.dy == b.dy && a.width == b.width && a.height == b.height &&
           a.mode == b.mode;
  }
};

// The non-visual properties a drawing object had in its file, written back
// as read: the macro a click runs, its name, description, title, hidden
// flag, link tip and extensions (cNvPr), its locks (cNvSpPr, cNvPicPr, ... as self-contained
// XML; a shape's while its kind is that read), whether it moves and
// prints with the sheet, and a chart frame's transform. Not saved in the
// JSON document and no part of the object's value.
struct KeptName {
  std::string name;   // empty for none
  std::string descr;  // a chart frame's or shape's; a picture's is its `alt`
  std::string title;  // empty for none
  bool hidden = false;
  std::string tooltip;  // of the object's link; written while it has one
  std::string extensions, locks;  // cNvPr's extLst, the locks element; empty for none
  std::string macro;              // empty for none
  bool locks_with_sheet = true, prints_with_sheet = true;
  // A chart frame's transform as read (offset x and y, extents cx and cy,
  // in EMU) and the anchor it came with: written back while the frame
  // keeps that anchor.
  std::optional<std::array<std::int64_t, 4>> frame;
  Anchor frame_anchor;
  friend bool operator==(const KeptName&, const KeptName&) { return true; }
};

std::string_view name(AnchorMode m);

// "Anchor { cell: CellRef { row: 0, col: 0 }, dx: 0.0, ..., mode: MoveAndSize }"
std::string debug_repr(const Anchor& a);
std::string debug_repr(AnchorMode m);

// The kinds of object that commands can address. An equation object is a
// shape of kind Equation and is reachable both as Shape and as Equation.
enum class ObjKind : std::uint8_t { Chart, Image, Shape, Slicer, Equation };
inline constexpr std::array<std::string_view, 5> kObjKindNames = {"chart", "image", "shape", "slicer", "equation"};

// "chart", "image", ...: the JSON and display spelling.
std::string_view name(ObjKind k);
// The whole text, ASCII letters folded to lower case, nothing trimmed:
// "CHART" is Chart, " chart" and "charts" are none.
std::optional<ObjKind> parse_obj_kind(std::string_view text);

struct ObjRef {
  ObjKind kind = ObjKind::Chart;
  std::uint32_t id = 0;
  friend bool operator==(const ObjRef&, const ObjRef&) = default;
};

}  // namespace quarn_model::features

namespace quarn_model {
using features::Anchor;
using features::KeptName;
using features::AnchorMode;
using features::ObjKind;
using features::ObjRef;
}  // namespace quarn_model

namespace quarn_core::json {

template <>
struct Codec<quarn_model::features::AnchorMode> : UnitEnumCodec<quarn_model::features::AnchorMode> {
  static constexpr const auto& kNames = quarn_model::features::kAnchorModeNames;
};

// {"cell": ..., "dx": 0.0, "dy": 0.0, "width": 10.0, "height": 5.0,
// "mode": "MoveAndSize"}; `mode` defaults to MoveAndSize when absent.
template <>
struct Codec<quarn_model::features::Anchor> {
  static Result<quarn_model::features::Anchor> read(Reader& r);
  static void write(Writer& w, const quarn_model::features::Anchor& a);
};

// Object kinds and references are only written (command results).
template <>
struct Codec<quarn_model::features::ObjKind> {
  static void write(Writer& w, quarn_model::features::ObjKind k) { w.string(quarn_model::features::name(k)); }
};
template <>
struct Codec<quarn_model::features::ObjRef> {
  static void write(Writer& w, const quarn_model::features::ObjRef& o);
};

}  // namespace quarn_core::json
