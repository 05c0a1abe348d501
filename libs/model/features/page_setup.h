#pragma once
// A worksheet's page setup (paper, margins, scaling, print area, titles,
// headers and footers, manual breaks, page order) and the information a
// sheet keeps for one row or column. Both are plain data with a JSON form;
// the page-setup commands, the page layout and the file readers and writers
// give them meaning.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/addr.h"
#include "core/json.h"
#include "model/style/style.h"

namespace quarn_model::features {

enum class Orientation : std::uint8_t { Portrait, Landscape };
inline constexpr std::array<std::string_view, 2> kOrientationNames = {"Portrait", "Landscape"};

// How pages are numbered when the printed area spans several pages both
// ways. The JSON spellings start lower-case.
enum class PageOrder : std::uint8_t { DownThenOver, OverThenDown };
inline constexpr std::array<std::string_view, 2> kPageOrderNames = {"downThenOver", "overThenDown"};

std::string_view name(Orientation o);
std::string_view name(PageOrder o);

// Positions in PrintSettings::margins.
inline constexpr std::size_t kMarginLeft = 0;
inline constexpr std::size_t kMarginRight = 1;
inline constexpr std::size_t kMarginTop = 2;
inline constexpr std::size_t kMarginBottom = 3;
inline constexpr std::size_t kMarginHeader = 4;  // header's distance from the top edge
inline constexpr std::size_t kMarginFooter = 5;  // footer's distance from the bottom edge

// What a worksheet part held of the page setup beyond the fields of
// PrintSettings: which of the two elements it had at all (a sheet saves
// none it did not have while its fields keep their defaults), and the
// pageSetup attributes no field holds (resolution, copies, first page
// number, a paper code the paper table does not know, ...), written back
// while the paper stays the one read.
struct SourcePageSetup {
  bool setup = false;        // a pageSetup element
  bool margins = false;      // a pageMargins element
  bool orientation = false;  // pageSetup said portrait or landscape
  // (local name, value) in file order. Those that say the paper's size
  // (paperSize, paperHeight, paperWidth) are dropped once the paper
  // changes; one that a field now writes gives way to it.
  std::vector<std::pair<std::string, std::string>> attrs;
  std::string paper;  // PrintSettings::paper as read
  friend bool operator==(const SourcePageSetup&, const SourcePageSetup&) = default;
};

// A sheet's page setup. A value-initialised record (`PrintSettings{}`) is
// the page setup of a new sheet.
struct PrintSettings {
  Orientation orientation = Orientation::Portrait;
  // "Letter", "A4", ...: not checked here; users of the name decide.
  std::string paper = "Letter";
  // Inches: left, right, top, bottom, header, footer (kMargin* above), in
  // double precision so that a file's numbers come back with their digits.
  std::array<double, 6> margins = {0.7, 0.7, 0.75, 0.75, 0.3, 0.3};
  // The print area's first area; `more_print_areas` holds the ones after
  // it, in the order they print (runtime: the JSON form holds the first).
  std::optional<quarn_core::RangeRef> print_area;
  std::vector<quarn_core::RangeRef> more_print_areas;
  // Zero-based inclusive (first, last) rows / columns repeated on every page.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> title_rows;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> title_cols;
  std::uint16_t scale = 100;  // percent
  // Pages across and down; replaces `scale` when set. 0 leaves a direction free.
  std::optional<std::pair<std::uint16_t, std::uint16_t>> fit_to;
  bool gridlines = false;
  bool headings = false;
  bool center_h = false;
  bool center_v = false;
  // Header/footer code texts ("&L&A&RPage &P of &N"). `header` and `footer`
  // serve every page, or the odd pages with `different_odd_even`; the first
  // page takes first_* with `different_first`.
  std::string header;
  std::string footer;
  // Zero-based index of the first row / column of each new page.
  std::vector<std::uint32_t> row_breaks;
  std::vector<std::uint32_t> col_breaks;
  bool different_first = false;
  bool different_odd_even = false;
  std::string first_header;
  std::string first_footer;
  std::string even_header;
  std::string even_footer;
  bool hf_scale_with_doc = true;
  bool hf_align_with_margins = true;
  PageOrder page_order = PageOrder::DownThenOver;
  // Runtime, read from a package: the number the first printed page takes,
  // when the file numbers its pages from there; none counts on from the
  // pages printed before. No JSON form; the file's attributes keep it.
  std::optional<std::int64_t> first_page_number;
  // Runtime: what a sheet read from a package had; none for a sheet made
  // here. No JSON form.
  std::optional<SourcePageSetup> source;

  // The page setup of a new sheet; the same as `PrintSettings{}`.
  static PrintSettings defaults() { return PrintSettings{}; }

  // Every area of the print area in print order; empty without one.
  std::vector<quarn_core::RangeRef> print_areas() const;
  // Makes `areas` the print area, in their order; none clears it.
  void set_print_areas(std::vector<quarn_core::RangeRef> areas);

  // Whether any of the six header and footer texts is non-empty, whatever
  // the different_first / different_odd_even flags say.
  bool has_header_footer() const;

  friend bool operator==(const PrintSettings&, const PrintSettings&) = default;
};

// What a sheet keeps for one row or column; a line without an entry, or
// with an entry equal to `LineInfo{}`, has the default size, no format, and
// is visible and ungrouped.
struct LineInfo {
  std::optional<float> size;  // pixels; none: the sheet's default size
  bool hidden = false;        // counts 0 pixels whatever its size
  std::uint8_t outline = 0;   // outline level, 0 outside any group
  bool collapsed = false;     // collapsed flag of the line's outline group
  std::optional<style::StyleId> style;  // format of the whole line
  bool custom = false;        // size set explicitly: row autofit leaves it alone
  // Runtime, columns: the width a file gave, in its own units, written back
  // while `size` (or the sheet's default) is still the width it reads as;
  // the model's pixels alone would move it to the nearest pixel step. No
  // JSON form.
  std::optional<double> file_width{};
  // Runtime, kept from a package (no JSON form), layout hints other
  // programs read: for rows, the text descent the file's program measured
  // and whether the row holds a thick border at its top or bottom, which
  // move with the row; for columns, that the width was fitted to the
  // contents, written while the width is the file's.
  std::optional<double> descent{};
  bool thick_top = false;
  bool thick_bottom = false;
  bool best_fit = false;

  // Sizes compare as floats, formats by id.
  friend bool operator==(const LineInfo&, const LineInfo&) = default;
};

}  // namespace quarn_model::features

namespace quarn_model {
using features::LineInfo;
using features::Orientation;
using features::PageOrder;
using features::PrintSettings;
}  // namespace quarn_model

namespace quarn_core::json {

template <>
struct Codec<quarn_model::features::Orientation> : UnitEnumCodec<quarn_model::features::Orientation> {
  static constexpr const auto& kNames = quarn_model::features::kOrientationNames;
};
template <>
struct Codec<quarn_model::features::PageOrder> : UnitEnumCodec<quarn_model::features::PageOrder> {
  static constexpr const auto& kNames = quarn_model::features::kPageOrderNames;
};

// All 25 keys always written in declared order; the first sixteen required
// (print_area, title_rows, title_cols and fit_to may be absent or null), the
// last nine defaulting as in a new sheet. Also read from the array form
// ("struct PrintSettings with 25 elements"). Margins are exactly six numbers.
template <>
struct Codec<quarn_model::features::PrintSettings> {
  static Result<quarn_model::features::PrintSettings> read(Reader& r);
  static void write(Writer& w, const quarn_model::features::PrintSettings& p);
};

// {"size": null|number, "hidden": bool, "outline": 0..255, "collapsed": bool,
// "style": null|id, "custom": bool}; `custom` defaults to false, `size` and
// `style` read as none when absent. Also the array form of six values
// (five read with custom false).
template <>
struct Codec<quarn_model::features::LineInfo> {
  static Result<quarn_model::features::LineInfo> read(Reader& r);
  static void write(Writer& w, const quarn_model::features::LineInfo& l);
};

}  // namespace quarn_core::json
