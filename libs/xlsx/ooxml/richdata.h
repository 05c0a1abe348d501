#pragma once
// Cell pictures: PNG and JPEG images placed inside cells, stored as rich
// values. The chain runs from the cell's value-metadata number through the
// metadata part, the rich-value data and structure parts and the rich-value
// relationships to the media part holding the image. Reading follows it
// once per import, within limits on records, part and image sizes and
// pixels; what it cannot follow keeps the cell's stored value.
//
// Rich values of other structures that hold only plain keys (an error's
// kind and detail beyond the format's cell types) are read as they are
// and written back for the cells that still hold the value they had.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/cell.h"
#include "model/sheet.h"
#include "xlsx/container/package.h"
#include "xlsx/ooxml/read.h"
#include "xlsx/ooxml/write.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::richdata {

using quarn_model::cell::PictureRef;
using quarn_model::sheet::RichValue;
using RichValueRef = std::shared_ptr<const RichValue>;
using write::Out;
using write::Rels;

inline constexpr std::size_t kMaxRecords = 100'000;
inline constexpr std::uint64_t kMaxPartBytes = 16'777'216;        // each rich-data part and image
inline constexpr std::uint64_t kMaxWorkbookBytes = 134'217'728;   // images of one workbook
inline constexpr std::uint32_t kMaxSide = 8'192;
inline constexpr std::uint64_t kMaxPixels = 16'000'000;
inline constexpr std::string_view kFutureExtension = "{3E2802C4-A4D2-4D8B-9148-E3BE6C30E623}";

// Pictures already read in one import, by (normalised target, alt text).
using PictureCache = std::map<std::pair<std::string, std::string>, PictureRef>;

// What each value-metadata block names (entry k for vm k + 1): a picture,
// else a kept rich value, else neither; both empty when the file has none.
struct Blocks {
  std::vector<PictureRef> pictures;
  std::vector<RichValueRef> values;
};
std::expected<Blocks, IoError> read(read::ImportContext& ctx, std::span<const Rel> workbook_rels);
// The value as read, when its structure holds only keys of plain types
// (numbers, texts, truth values, errors) and is no picture's.
RichValueRef plain_value(const xml::El& value, std::span<const xml::El* const> structures);
// The error kind an "_error" rich value gives (its errorType is the
// kind's type number less one).
std::optional<quarn_core::value::CellError> error_kind(const RichValue& value);
// The target of the relationship of that kind; none (with a warning when
// it is external or several disagree) otherwise.
std::optional<std::string> part(read::ImportContext& ctx, std::span<const Rel> rels, std::string_view kind);
std::expected<std::optional<xml::El>, IoError> read_xml(read::ImportContext& ctx, std::string_view name,
                                                        std::string_view root_name);
// The children of that name; more than kMaxRecords is an error.
std::expected<std::vector<const xml::El*>, IoError> entries(read::ImportContext& ctx, const xml::El& el,
                                                            std::string_view child_name);
PictureRef read_value(read::ImportContext& ctx, const xml::El& value, std::span<const xml::El* const> structures,
                      std::span<const xml::El* const> image_refs, std::span<const Rel> image_rels,
                      PictureCache& cache, std::uint64_t& total);
// The rich-data chain and the metadata part for the kept rich values and
// the pictures the sheets met (taken out of `out`), with their workbook
// relationships; the metadata also carries the dynamic-array type when
// `out` asks for it.
std::expected<void, IoError> write(Out& out, Rels& workbook_rels);
// Numbers, before any sheet is written, the kept rich values whose cells
// still hold the value they were read with (Out::rich_values, rich_cells).
void number_values(const quarn_model::workbook::Workbook& wb, Out& out);

// The content type and extension of a PNG or JPEG within the pixel limits.
std::optional<std::pair<std::string_view, std::string_view>> image_type(std::string_view bytes);

}  // namespace quarn_xlsx::richdata
