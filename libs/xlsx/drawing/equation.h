#pragma once
// Equation shapes in drawing parts. An equation is written as a text box
// whose body holds Office Math (so other programs show and edit it) inside
// an mc:AlternateContent, with a plain-text fallback; both shapes keep the
// LaTeX source in their description, "quarn:latex:" + the body's marker +
// ":" + source. Reading back, an unchanged body (same marker) gives the kept
// source exactly; an edited one is converted from its Office Math.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/features/anchor.h"
#include "model/features/picture.h"
#include "model/style/theme.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::drawing {

inline constexpr std::string_view kLatexMark = "quarn:latex:";

// The XML of an equation shape (between the anchor's markers and
// xdr:clientData).
std::string write_equation(const quarn_model::features::Shape& shape, const quarn_model::style::Theme& theme,
                           std::uint32_t object_id);
// The equation an xdr:sp or xdr:cxnSp element holds, placed by `anchor`
// (id 0); none when it is an ordinary shape.
std::optional<quarn_model::features::Shape> read_equation(const xml::El& sp,
                                                          const quarn_model::features::Anchor& anchor);
// One centred a:p per line of `source`, each run carrying `run_properties`.
std::string plain_paragraphs(std::string_view source, std::string_view run_properties);

}  // namespace quarn_xlsx::drawing
