#pragma once
// What a package's styles part held beyond the style model: each font,
// fill, border and differential format as written in the file beside the
// value read from it, the named cell styles' tables, the cell formats'
// links to them, the palette and picker colours, the default table and
// pivot style names and the part's extensions. The package reader fills it
// and the package writer writes an item back while the model still holds
// the value read from it (and the named styles while they are those read);
// whatever an edit changed is written from the model. No JSON form.
//
// A record is never changed after reading; copying a workbook shares it.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/style/style.h"

namespace quarn_model::style {

// An entry of a kept table: the value the reader made of it and the
// element as the file wrote it.
template <class T>
struct KeptItem {
  T value;
  std::string xml;
};

// What a cell format's xf held beyond its table ids, as XML text.
struct KeptXf {
  Style value;
  std::string links;     // its named style and apply flags (attributes)
  std::string options;   // quote prefix and pivot button (attributes)
  std::string children;  // its alignment and protection elements
  // Its entries of the kept tables (tables can hold equal values twice).
  std::optional<std::uint32_t> font_id, fill_id, border_id;
  // An entry chosen through markup compatibility: the whole
  // AlternateContent element, whose choices name the file's ids (the
  // fields above are its fallback's). Empty for a plain xf.
  std::string alternate;
};

struct KeptStyles {
  // The namespace declarations and markup-compatibility list of the part's
  // root, as attribute text (" xmlns:x14ac=\"...\" ..."); the elements
  // below are written inside a root that carries them.
  std::string root_attrs;
  // The tables in file order.
  std::vector<KeptItem<Font>> fonts;
  std::string fonts_attrs;  // attributes of the fonts element other than its count
  std::vector<KeptItem<Fill>> fills;
  std::vector<KeptItem<Borders>> borders;
  // The custom number formats in file order: (id, code).
  std::vector<std::pair<std::uint32_t, std::string>> num_fmts;
  std::vector<KeptItem<Style>> dxfs;
  // The named cell styles as the reader gave them, and the two elements
  // that define them (cellStyleXfs, cellStyles), whose ids point into the
  // tables above.
  std::vector<std::pair<std::string, Style>> cell_styles;
  std::string style_xfs_xml;
  std::string cell_styles_xml;
  // The position in cellStyleXfs of each name cellStyles gives, in file
  // order: the link written for a format given a named style after reading.
  std::vector<std::pair<std::string, std::uint32_t>> style_xf_ids;
  // Per cell format read, by position (its StyleId): what its xf held
  // beyond the table ids.
  std::vector<KeptXf> xfs;
  std::string colors_xml;  // the colors element
  // The tableStyles element, whether its custom styles name differential
  // formats by id, and its default style names.
  std::string table_styles_xml;
  bool table_styles_name_dxfs = false;
  std::optional<std::string> default_table_style;
  std::optional<std::string> default_pivot_style;
  std::string ext_xml;  // the part's extLst
};

}  // namespace quarn_model::style
