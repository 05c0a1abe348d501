#pragma once
// The active sheet's page setup: orientation, paper, margins, scaling,
// the print area and titles, manual page breaks and the background
// picture. None of these refuses a value it does not know: it falls back
// to a default or ignores it.

#include "engine/command.h"

namespace quarn_engine::cmd::view::page_setup {

// pageLayout.orientation: {orientation: "landscape"; anything else portrait}.
Result<Json> orientation(Session& session, const Json& params);
// pageLayout.size: {paper}: any text is stored as given, else "Letter".
Result<Json> paper(Session& session, const Json& params);
// pageLayout.margins: {preset?: normal|wide|narrow, left?, right?, top?,
// bottom?, header?, footer?}: inches from 0 to 20; numbers win over the preset.
Result<Json> margins(Session& session, const Json& params);
// pageLayout.scaleToFit: {scale?: 10..400, width?, height?: pages}.
Result<Json> scale_fit(Session& session, const Json& params);
// pageLayout.printArea: {range?, clear?}: the first range, else the selection's.
Result<Json> print_area(Session& session, const Json& params);
// pageLayout.printTitles: {rows?, cols?}: null or blank removes, a range sets.
Result<Json> print_titles(Session& session, const Json& params);
// pageLayout.breaks: {insert?, remove?, reset?, cell?}: breaks above the
// cell's row and left of its column (never at index 0).
Result<Json> breaks(Session& session, const Json& params);

// pageLayout.background: {clear: true} removes the active sheet's
// background pictures; otherwise insert.picture at A1 with the background
// text.
Result<Json> background(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::view::page_setup
