/*
 * Takes a picture from base64 text or a file, checks it, and stores it either as a drawing object
 * over the cells or as the content of one cell. insert_picture settles the placement and the bytes
 * first; without bytes it asks the user interface for a dialog and changes nothing. Both
 * placements run checked_image before they touch the document, each after its own byte limit. The
 * bytes are moved along the whole path, so whatever is read from them must be read before the
 * final move.
 */
#include "engine/cmd/insert/pictures.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/addr.h"
#include "core/try.h"
#include "engine/base/image.h"
#include "engine/io/read.h"
#include "engine/io/save.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/cell.h"
#include "model/features/picture.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::insert::pictures {

namespace {

using quarn_core::CellRef;
using quarn_model::Image;
using quarn_model::cell::CellPicture;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kContext = "insert.picture";
// Both byte limits are inclusive: 67,108,864 bytes over the cells and 16,777,216 in a cell.
constexpr std::uint64_t kMaxOverCells = 64ull << 20;
constexpr std::uint64_t kMaxInCell = 16ull << 20;
// The refusal texts spell these limits out, and the defaults of image::Limits repeat the side, so
// a change here has to be made there too.
constexpr std::uint32_t kMaxSide = 8192;
constexpr std::uint64_t kMaxPixels = 16'000'000;

// The picture's bytes: `base64` before `path`; none when neither is given.
Result<std::optional<Bytes>> picture_bytes(const Json& params) {
  std::optional<std::string> raw;
  if (auto text = params::str_param(params, "base64")) {
    // Once `base64` is given it decides the outcome: bad text is refused, with no fallback to
    // `path`.
    raw = io::base64_decode(*text);
    if (!raw) return std::unexpected(bad(kContext, "invalid base64"));
  } else if (auto path = params::str_param(params, "path")) {
    auto read = io::read_file(*path);
    QUARN_TRY(read);
    raw = std::move(*read);
  } else {
    // No source at all is not an error; it tells insert_picture to open the dialog. An empty file
    // is different: it gives an empty vector, which checked_image then judges.
    return std::nullopt;
  }
  Bytes bytes(raw->size());
  // memcpy must not be given null pointers, even for zero bytes, and an empty vector may hold one.
  if (!raw->empty()) std::memcpy(bytes.data(), raw->data(), raw->size());
  return bytes;
}

// The checks every picture passes before it is stored, after its own byte
// limit: a PNG or JPEG whose header gives a size within the pixel limits
// and whose whole data decodes. `what` names the pictures in the messages;
// the result is the MIME type of the format found.
Result<std::string_view> checked_image(const Bytes& bytes, std::string_view what) {
  // The checks run from cheap to costly: leading bytes, then the size in the header, then a full
  // decode. A picture with a huge declared size is thus turned away before decoding starts.
  const image::Format format = image::sniff(bytes);
  if (format == image::Format::Other)
    return std::unexpected(bad(kContext, fmt::format("{} support PNG and JPEG", what)));
  if (format == image::Format::Unknown) return std::unexpected(bad(kContext, "choose a valid PNG or JPEG picture"));
  const auto size = image::pixel_size(bytes);
  if (!size) return std::unexpected(bad(kContext, "invalid image dimensions"));
  const auto [w, h] = *size;
  // The product is taken in 64 bits. 4000 by 4000 is exactly 16,000,000 and passes; 8192 by 1954
  // keeps to the side limit but makes 16,007,168 pixels and is refused.
  if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide || std::uint64_t{w} * h > kMaxPixels)
    return std::unexpected(
        bad(kContext, fmt::format("{} are limited to 8192 pixels per side and 16 million pixels", what)));
  if (!image::decodes(bytes, format))
    return std::unexpected(bad(kContext, "picture cannot be decoded within the 64 MiB limit"));
  // The view points to a string literal, so it stays valid after `bytes` is moved away.
  return format == image::Format::Png ? "image/png" : "image/jpeg";
}

Result<Json> over_cells(Session& session, const Json& params, Bytes bytes) {
  if (bytes.size() > kMaxOverCells) return std::unexpected(bad(kContext, "image larger than 64 MB"));
  // Whatever the bytes are, they go into the saved package: only a sound
  // picture is taken, never a file that merely was named.
  auto found = checked_image(bytes, "pictures");
  QUARN_TRY(found);
  auto d = session.doc();
  QUARN_TRY(d);
  const auto sheet = (*d)->active_index();
  if (!sheet) return std::unexpected(EngineError::message("no such sheet"));
  auto at = params::cell_param_on(session, params, "at", *sheet);
  QUARN_TRY(at);

  Image img;
  img.mime = params::str_param(params, "mime").value_or(std::string(*found));
  // Dereferenced without a test because checked_image has already read a size from these same
  // bytes. It must stay above the move into img.data.
  const auto [w, h] = *image::pixel_size(bytes);
  img.id = (*d)->workbook->free_object_ids(1).front();
  img.anchor.cell = at->value_or((*d)->selection.active);
  // Never enlarged; scaled down to at most 640 wide, by the width alone.
  const float f = std::min(640.0f / static_cast<float>(std::max<std::uint32_t>(w, 1)), 1.0f);
  // 1280 by 960 gives a factor of 0.5 and so 640 by 480, while 320 by 4000 keeps its full height.
  // `width` and `height` each replace their own default only, so giving one does not scale the
  // other.
  img.anchor.width = static_cast<float>(params::f64_param(params, "width").value_or(static_cast<float>(w) * f));
  img.anchor.height = static_cast<float>(params::f64_param(params, "height").value_or(static_cast<float>(h) * f));
  img.anchor.mode = params::anchor_mode_param(params).value_or(quarn_model::AnchorMode::MoveOnly);
  img.alt = params::str_param(params, "alt").value_or("");
  img.data = std::make_shared<const Bytes>(std::move(bytes));
  // Copied out because img has been moved into the sheet by the time the reply is built.
  const std::uint32_t id = img.id;
  return tx::edit_sheet(session, *sheet, [&](tx::Ctx&, tx::Sheet& s) -> Result<Json> {
    s.images.push_back(std::move(img));
    return Json{{"image", id}};
  });
}

// The checks of a picture stored in a cell, in order; its MIME type.
Result<std::string_view> checked_for_cell(const Bytes& bytes) {
  if (bytes.size() > kMaxInCell) return std::unexpected(bad(kContext, "cell pictures must be at most 16 MiB"));
  return checked_image(bytes, "cell pictures");
}

Result<Json> in_cell(Session& session, const Json& params, Bytes bytes) {
  auto mime = checked_for_cell(bytes);
  QUARN_TRY(mime);
  auto d = session.doc();
  QUARN_TRY(d);
  CellRef cell = (*d)->selection.active;
  if (auto at = params::str_param(params, "at")) {
    auto parsed = CellRef::parse(*at);
    if (!parsed) return std::unexpected(bad(kContext, "invalid cell address"));
    cell = *parsed;
  }
  const auto sheet_index = (*d)->active_index();
  const auto* sheet = (*d)->active();
  if (!sheet_index || !sheet) return std::unexpected(EngineError::message("no such sheet"));
  // A cell inside a merged area stands for the area's first cell: with B2:D4 merged, C3 becomes
  // B2. The protection test below must look at that cell, so it comes after this step.
  if (auto merge = sheet->merge_at(cell.row, cell.col)) cell = merge->start;
  // All three must hold for a refusal: the sheet is protected, the cell's style is locked, and
  // locked_cell_error, which is given the unlocked ranges, reports an error.
  if (sheet->protection && (*d)->workbook->styles.get(sheet->style_id(cell.row, cell.col)).protection.locked &&
      tx::locked_cell_error(*sheet, cell.row, cell.col, (*d)->unlocked_ranges))
    return std::unexpected(EngineError::message("The cell you're trying to change is on a protected sheet."));

  CellPicture pic;
  pic.data = std::move(bytes);
  pic.mime = std::string(*mime);
  pic.alt = params::str_param(params, "alt").value_or("");
  auto shared = quarn_model::PictureRef::make(std::move(pic));
  return tx::edit_sheet(session, *sheet_index, [&](tx::Ctx& ctx, tx::Sheet& s) -> Result<Json> {
    s.set_picture(cell.row, cell.col, shared);
    ctx.touch(*sheet_index, cell);
    return Json{{"cell", cell.a1()}, {"placement", "cell"}};
  });
}

}  // namespace

Result<Json> insert_picture(Session& session, const Json& params) {
  const Json* p = params::member(params, "placement");
  // A placement that is not a string counts as absent and gives overCells; an unknown word is
  // refused.
  const std::string placement = p && p->is_string() ? p->get<std::string>() : "overCells";
  if (placement != "overCells" && placement != "cell")
    return std::unexpected(bad(kContext, "placement must be cell or overCells"));
  auto bytes = picture_bytes(params);
  QUARN_TRY(bytes);
  if (!*bytes) {
    // The chosen placement goes along with the request, so the dialog knows where the picture is
    // meant to go.
    session.request_ui(session::UiDialog{"insertPicture", Json{{"placement", placement}}});
    return Json(nullptr);
  }
  if (placement == "cell") return in_cell(session, params, std::move(**bytes));
  return over_cells(session, params, std::move(**bytes));
}

}  // namespace quarn_engine::cmd::insert::pictures
