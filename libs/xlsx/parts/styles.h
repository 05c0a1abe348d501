#pragma once
// The styles part in both directions.
//
// Reading turns the part's tree into one complete Style per cell format,
// the differential formats, the named cell styles, the indexed palette and
// the custom number formats. It never fails and never warns: what is
// missing, unrecognised or out of range falls back to a fixed default.
//
// Writing builds the part from the workbook's format table (the xf at each
// position is the StyleId at that position), its named cell styles and the
// differential formats the sheet writers registered with dxf_id; fonts,
// fills and borders are de-duplicated, number-format codes get ids.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/style/kept.h"
#include "model/style/style.h"
#include "xlsx/xml/xml.h"

namespace quarn_model::workbook {
class Workbook;
}

namespace quarn_xlsx::styles {

using quarn_model::style::Alignment;
using quarn_model::style::BorderLine;
using quarn_model::style::Borders;
using quarn_model::style::Color;
using quarn_model::style::DxfStated;
using quarn_model::style::Fill;
using quarn_model::style::Font;
using quarn_model::style::NumFmt;
using quarn_model::style::Style;

// Custom number formats by id.
using NumFmtMap = std::map<std::uint32_t, std::string>;
// Indexed colours as 0xRRGGBB.
using Palette = std::vector<std::uint32_t>;

// The 64 legacy indexed colours (no entries for 64 and 65).
const std::array<std::uint32_t, 64>& default_palette();

struct StylesIn {
  std::vector<Style> cell_xfs;  // by the index cells use in "s"
  std::vector<Style> dxfs;      // by dxfId
  Palette palette;
  std::vector<std::pair<std::string, Style>> cell_styles;  // without "Normal"
  NumFmtMap num_fmts;
  // The part's tables of fonts, fills and borders, by id.
  std::vector<Font> fonts;
  std::vector<Fill> fills;
  std::vector<Borders> borders;
};

// ---- reading ----

// `complements`: the checkbox flags of the feature property bag part;
// `minor_font`: the theme's minor font name.
StylesIn read_styles(const xml::El& root, const std::vector<bool>& complements, std::string_view minor_font);
Color read_color(const xml::El& el, std::span<const std::uint32_t> palette);
Font read_font(const xml::El& el, std::span<const std::uint32_t> palette);
Fill read_fill(const xml::El& el, std::span<const std::uint32_t> palette, bool dxf);
Borders read_border(const xml::El& el, std::span<const std::uint32_t> palette);
BorderLine read_line(const xml::El* el, std::span<const std::uint32_t> palette);
Alignment read_alignment(const xml::El& el);
Style read_xf(const xml::El& xf, std::span<const Font> fonts, std::span<const Fill> fills,
              std::span<const Borders> borders, const NumFmtMap& num_fmts, const std::vector<bool>& complements);
Style read_dxf(const xml::El& el, std::span<const std::uint32_t> palette, const NumFmtMap& num_fmts);
// What the part held beyond the model, for the writer to give back while
// the model holds the values read: `text` is the part as read, `root` its
// tree and `in` what read_styles made of it. None when the part's elements
// cannot be taken apart or its default namespace is not the main one.
std::shared_ptr<const quarn_model::style::KeptStyles> kept_styles(std::string_view text, const xml::El& root,
                                                                  const StylesIn& in);
// A custom code (even for a built-in id), else the built-in one, else General.
NumFmt num_fmt_code(std::uint32_t id, const NumFmtMap& num_fmts);

// ---- writing ----

// Ids of number-format codes: built-in ids where the code is built in,
// else 164, 165, ... in order of first use.
class NumFmts {
 public:
  std::uint32_t id(std::string_view code);
  // A code under the id a file gave it, so the file's ids stay; a
  // built-in id taken so is no longer given to its built-in code. False
  // when the id is taken.
  bool keep(std::uint32_t id, const std::string& code);
  // The codes the styles part defines, in id order: the custom ones and the
  // built-in ones that readers do not know by id alone.
  const std::vector<std::pair<std::uint32_t, std::string>>& codes() const { return codes_; }
  // Code to id, for every custom code.
  const std::unordered_map<std::string, std::uint32_t>& index() const { return index_; }

 private:
  std::vector<std::pair<std::uint32_t, std::string>> codes_;
  std::unordered_map<std::string, std::uint32_t> index_;
  std::unordered_set<std::uint32_t> ids_;
  std::uint32_t next_ = 164;  // the first custom id
};

struct StylesOut {
  std::string xml;
  // Custom code to id, for the pivot writer's numFmtId attributes.
  std::unordered_map<std::string, std::uint32_t> code_ids;
};

// `dxfs` in the order the sheet writers registered them; `extra_codes`
// only get ids (the pivot writer's value-field formats).
StylesOut write_styles(const quarn_model::workbook::Workbook& workbook, std::span<const Style> dxfs,
                       std::span<const std::string> extra_codes);
// The position of an equal differential format, appending a copy if new.
std::uint32_t dxf_id(std::vector<Style>& dxfs, const Style& style);
// `auto="1"`, `rgb="FF0A0B0C"`, `theme="4" tint="-0.25"`.
std::string color_attrs(const Color& color);
// `stated` present for a differential font.
std::string font_xml(const Font& font, const DxfStated* stated, bool scheme_minor);
std::string fill_xml(const Fill& fill, bool dxf);
std::string border_xml(const Borders& borders);
std::string line_xml(std::string_view side, const BorderLine& line);
// None for the default alignment.
std::optional<std::string> alignment_xml(const Alignment& align);

}  // namespace quarn_xlsx::styles
