#pragma once
// Ink strokes in drawing parts. A stroke is a Shape of kind Ink whose text
// holds "x,y" pixel pairs joined with ";" (relative to the anchor box), whose
// line is the pen colour and whose fill's red channel is the pen width in
// pixels. In the file it is a freeform shape with one custom-geometry path;
// only a shape of exactly that form reads back as ink.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/features/anchor.h"
#include "model/features/picture.h"
#include "model/style/theme.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::drawing::ink {

inline constexpr std::size_t kMaxPoints = 20'000;

// The xdr:sp element of an ink shape; none for a shape that is not ink or
// cannot be written as one (it is then written as an ordinary shape).
std::optional<std::string> write(const quarn_model::features::Shape& shape, const quarn_model::style::Theme& theme,
                                 std::uint32_t object_id);
// The ink shape an xdr:sp element holds, placed by `anchor` (id 0); none
// when the element is not exactly an ink shape.
std::optional<quarn_model::features::Shape> read(const xml::El& sp, const quarn_model::features::Anchor& anchor);
// The only element named `name` among `elements`; none for none or several.
const xml::El* one(const std::vector<xml::El>& elements, std::string_view name);

}  // namespace quarn_xlsx::drawing::ink
