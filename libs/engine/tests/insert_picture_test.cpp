// Pictures over the cells and in a cell: sizes, MIME types, the byte and
// pixel limits, the checks by content and decoding, and the dialog request.

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/base/image.h"
#include "engine/io/save.h"
#include "engine/session.h"
#include "model/features/picture.h"
#include "model/features/protection.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "picture_bytes.h"
#include "session_support.h"
#include "temp_dir.h"

namespace quarn_engine::testing {
namespace insert_picture_test {
namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_model::AnchorMode;
using quarn_model::Image;
namespace image = quarn_engine::image;

using picture_bytes::jpeg;
using picture_bytes::png;

// A PNG signature and header chunk claiming a size, with nothing after it.
std::string png_header(std::uint32_t w, std::uint32_t h) {
  std::string s = "\x89PNG\r\n\x1a\n";
  // The explicit length 8 is needed because the literal starts with zero bytes, where a plain C
  // string would end. The chunk length 0x0d is 13: two 4-byte sizes and the five bytes added
  // below.
  s += std::string("\0\0\0\x0dIHDR", 8);
  // PNG stores sizes with the highest byte first: 1280 is 0x500 and becomes 00 00 05 00.
  for (std::uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
  // Bit depth 8 and colour type 2 (RGB), then zeros for compression, filter and interlace.
  s += std::string("\x08\x02\0\0\0", 5);
  s += std::string(4, '\0');  // CRC
  return s;
}

std::string b64(std::string_view bytes) { return io::base64_encode(bytes); }
// Newly inserted pictures are expected at the end of the first sheet's list. The list must not be
// empty, so call this only after a successful insert.
const Image& last_image(const Session& s) { return s.active_doc()->workbook->sheet(0)->images.back(); }
std::string err(Session& s, Json p) { return fail(s, "insert.picture", std::move(p)).to_string(); }

// A file's bytes as the image checks take them.
std::span<const std::uint8_t> span(const std::string& s) {
  // A view without a copy: the string must outlive it. A temporary such as p.substr(...) lasts
  // until the end of the full expression, which is long enough for a direct call.
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(ImageCheck, SignaturesAndDecoding) {
  struct Case {
    std::string bytes;
    image::Format format;
  };
  // Other means a picture format that is recognised but is neither PNG nor JPEG; Unknown means no
  // picture signature, including empty input. The samples have no usable body, so the answer must
  // come from the leading bytes. The RIFF sample needs its length of 16 because of the zeros
  // inside it.
  for (const Case& c : std::vector<Case>{{png(2, 2), image::Format::Png},
                                         {jpeg(2, 2), image::Format::Jpeg},
                                         {"GIF89a....", image::Format::Other},
                                         {std::string("RIFF\0\0\0\0WEBPVP8 ", 16), image::Format::Other},
                                         {"BM....", image::Format::Other},
                                         {"P6 1 1 255 ", image::Format::Other},
                                         {"hello", image::Format::Unknown},
                                         {"", image::Format::Unknown}})
    EXPECT_EQ(image::sniff(span(c.bytes)), c.format) << c.bytes.substr(0, 4);

  const std::string p = png(40, 30), j = jpeg(40, 30);
  EXPECT_TRUE(image::decodes(span(p), image::Format::Png));
  EXPECT_TRUE(image::decodes(span(j), image::Format::Jpeg));
  // Half a file still has its signature and size, so these two fail only if the pixel data is
  // really decoded.
  EXPECT_FALSE(image::decodes(span(p.substr(0, p.size() / 2)), image::Format::Png));
  EXPECT_FALSE(image::decodes(span(j.substr(0, j.size() / 2)), image::Format::Jpeg));
  // The memory bound: 40 x 30 pixels need 4,800 bytes as RGBA.
  EXPECT_FALSE(image::decodes(span(p), image::Format::Png, {4000, 8192}));
  // Here memory is ample at 1 MiB, and it is the side limit of 20 that refuses 40 x 30.
  EXPECT_FALSE(image::decodes(span(j), image::Format::Jpeg, {1 << 20, 20}));
}

// Printing decodes GIF and BMP pictures and the rasters metafiles embed,
// within the same limits; a damaged file or a metafile of lines alone
// gives nothing.
TEST(ImageCheck, PicturesForPrinting) {
  namespace pb = picture_bytes;
  // Three different channel values, so a decoder that swapped red and blue, which BMP stores in
  // reverse order, would fail the pixel check.
  const pb::Rgb red{200, 30, 20};
  struct Case {
    const char* what;
    std::string bytes;
    bool decodes;
  };
  const std::string gif = pb::gif(5, 3, red), bmp = pb::bmp(5, 3, red);
  const Case cases[] = {
      {"png", png(5, 3, red), true},
      {"gif", gif, true},
      {"bmp", bmp, true},
      {"emf with a bitmap", pb::emf(5, 3, red, true), true},
      {"wmf with a bitmap", pb::wmf(5, 3, red, true), true},
      {"emf of lines", pb::emf(5, 3, red, false), false},
      {"wmf of lines", pb::wmf(5, 3, red, false), false},
      {"cut gif", gif.substr(0, gif.size() - 8), false},
      {"cut bmp", bmp.substr(0, bmp.size() - 4), false},
      {"text", "hello", false},
  };
  for (const Case& c : cases) {
    const auto pixels = image::decode_picture(span(c.bytes));
    ASSERT_EQ(pixels.has_value(), c.decodes) << c.what;
    if (!pixels) continue;
    EXPECT_EQ(pixels->width, 5u) << c.what;
    EXPECT_EQ(pixels->height, 3u) << c.what;
    // Every pixel the colour, opaque (a JPEG's would only be near it).
    for (std::size_t i = 0; i < pixels->rgba.size(); i += 4)
      ASSERT_EQ((std::vector<std::uint8_t>(pixels->rgba.begin() + i, pixels->rgba.begin() + i + 4)),
                (std::vector<std::uint8_t>{200, 30, 20, 255}))
          << c.what << " at " << i / 4;
  }
  // A GIF's transparent index leaves its pixel clear; the limits hold.
  const auto clear = image::decode_picture(span(pb::gif(5, 3, red, true)));
  ASSERT_TRUE(clear);
  // Four bytes per pixel put the alpha values at 3, 7 and so on: the first pixel is clear and the
  // second opaque.
  EXPECT_EQ(clear->rgba[3], 0);
  EXPECT_EQ(clear->rgba[7], 255);
  // 5 x 3 pixels at four bytes each need 60 bytes, so 59 is one too few. In the next check the
  // width 5 exceeds a side limit of 4.
  EXPECT_FALSE(image::decode_picture(span(gif), {.memory = 59}));
  EXPECT_FALSE(image::decode_picture(span(bmp), {.side = 4}));
}

TEST(InsertPicture, OverCellsSizesAndDefaults) {
  auto s = open();
  // Without "at" the picture is anchored at the active cell, here D3.
  s->active_doc()->selection = Selection::at(2, 3);
  const std::string wide = png(1280, 720);
  EXPECT_EQ(ok(*s, "insert.picture", {{"base64", b64(wide)}}), (Json{{"image", 1}}));
  EXPECT_EQ(last_image(*s).anchor.cell, (CellRef{2, 3}));
  // A large picture is scaled down with its proportions kept: 1280 x 720 becomes 640 x 360, while
  // the 300 x 200 one further down keeps its size.
  EXPECT_EQ(last_image(*s).anchor.width, 640);
  EXPECT_EQ(last_image(*s).anchor.height, 360);
  EXPECT_EQ(last_image(*s).anchor.mode, AnchorMode::MoveOnly);
  EXPECT_EQ(last_image(*s).mime, "image/png");
  ok(*s, "insert.picture", {{"base64", b64(wide)}, {"width", 100}, {"at", "B2"}, {"mode", "absolute"}});
  EXPECT_EQ(last_image(*s).anchor.width, 100);
  // Giving only a width doesn't rescale the height, which keeps the default 360 worked out from
  // the picture.
  EXPECT_EQ(last_image(*s).anchor.height, 360);
  EXPECT_EQ(last_image(*s).anchor.cell, (CellRef{1, 1}));
  EXPECT_EQ(last_image(*s).anchor.mode, AnchorMode::Absolute);
  ok(*s, "insert.picture", {{"base64", b64(jpeg(300, 200))}, {"alt", "logo"}, {"mode", "sideways"}});
  EXPECT_EQ(last_image(*s).anchor.width, 300);
  EXPECT_EQ(last_image(*s).anchor.height, 200);
  EXPECT_EQ(last_image(*s).alt, "logo");
  EXPECT_EQ(last_image(*s).mime, "image/jpeg");
  // An unknown mode such as "sideways" falls back to the default and isn't an error, unlike an
  // unknown placement.
  EXPECT_EQ(last_image(*s).anchor.mode, AnchorMode::MoveOnly);
  // The data URL prefix is stripped before decoding, and an explicit "mime" wins over the type in
  // that prefix.
  ok(*s, "insert.picture", {{"base64", "data:image/png;base64," + b64(png(2, 2))}, {"mime", "image/x-png"}});
  EXPECT_EQ(last_image(*s).mime, "image/x-png");
  EXPECT_EQ(last_image(*s).id, 4u);
}

TEST(InsertPicture, OverCellsOnlySoundPictures) {
  TempDir dir;
  auto s = open();
  const std::string p = png(4, 4);
  const std::string prefix = "invalid parameters for `insert.picture`: ";
  const std::string limited = "pictures are limited to 8192 pixels per side and 16 million pixels";
  // The wording covers any failed decode, not just a lack of memory: 1280 x 720 needs only
  // 3,686,400 bytes as RGBA.
  const std::string undecodable = "picture cannot be decoded within the 64 MiB limit";
  // The checks run from cheap to costly: signature, size from the header, then decoding. 8193 x 1
  // breaks only the side limit, while 8192 x 1954 has permitted sides but 16,007,168 pixels. The
  // last case cuts off the closing chunk and some bytes before it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GIF89a......", "pictures support PNG and JPEG"},
      {"root:x:0:0:root:/root:/bin/sh\n", "choose a valid PNG or JPEG picture"},
      {"\x89PNG\r\n\x1a\n", "invalid image dimensions"},
      {png_header(8193, 1), limited},
      {png_header(8192, 1954), limited},
      {png_header(1280, 720), undecodable},  // a header and no pixels
      {p.substr(0, p.size() - 20), undecodable},
  };
  const auto before = s->active_doc()->workbook;
  for (const auto& [bytes, error] : cases)
    EXPECT_EQ(err(*s, {{"base64", b64(bytes)}}), prefix + error) << error;
  // A file that is no picture is refused, not embedded.
  EXPECT_EQ(err(*s, {{"path", dir.write("passwd", "root:x:0:0::/root:/bin/sh\n")}}),
            prefix + "choose a valid PNG or JPEG picture");
  EXPECT_EQ(s->active_doc()->workbook, before);
}

TEST(InsertPicture, SourcesAndTheDialog) {
  TempDir dir;
  auto s = open();
  const std::string path = dir.write("p.png", png(3, 2));
  ok(*s, "insert.picture", {{"path", path}});
  EXPECT_EQ(last_image(*s).anchor.width, 3);
  // base64 is used ahead of the path, and bad base64 is an error even when the path would have
  // worked.
  EXPECT_EQ(err(*s, {{"base64", "!!"}, {"path", path}}), "invalid parameters for `insert.picture`: invalid base64");
  EXPECT_NE(err(*s, {{"path", dir.path("missing.png")}}).find("missing.png"), std::string::npos);
  // The placement is matched by exact case and checked before the missing bytes lead to the
  // dialog.
  EXPECT_EQ(err(*s, {{"placement", "Cell"}}),
            "invalid parameters for `insert.picture`: placement must be cell or overCells");
  // Without bytes: the dialog is asked for, nothing changes.
  const auto before = s->active_doc()->workbook;
  Session& session = *s;
  session.ui_requests.clear();
  EXPECT_EQ(session.execute("insert.picture", Json{{"placement", "cell"}}), Json(nullptr));
  ASSERT_EQ(session.ui_requests.size(), 1u);
  const auto* dialog = std::get_if<session::UiDialog>(&session.ui_requests[0]);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->kind, "insertPicture");
  // The placement is passed on, so the dialog knows where the picture is meant to go.
  EXPECT_EQ(dialog->params, (Json{{"placement", "cell"}}));
  EXPECT_EQ(s->active_doc()->workbook, before);

  // One byte over 64 MiB is refused over the cells.
  const std::string big = dir.path("big.bin");
  // Extends an empty file with zero bytes to 67,108,865. Zeros are no picture either, so getting
  // the size message shows that the size is checked before the content.
  std::filesystem::resize_file(dir.write("big.bin", ""), (64u << 20) + 1);
  EXPECT_EQ(err(*s, {{"path", big}}), "invalid parameters for `insert.picture`: image larger than 64 MB");
  EXPECT_EQ(s->active_doc()->workbook, before);
}

TEST(InsertPicture, InACellChecks) {
  TempDir dir;
  auto s = open();
  const std::string p = png(4, 4);
  const std::string j = jpeg(4, 4);
  struct Case {
    std::string bytes;
    std::string error;
  };
  const std::string prefix = "invalid parameters for `insert.picture`: ";
  const std::string limited = "cell pictures are limited to 8192 pixels per side and 16 million pixels";
  const std::string undecodable = "picture cannot be decoded within the 64 MiB limit";
  // 4000 x 4000 is exactly 16,000,000 pixels and 64,000,000 bytes as RGBA, under 64 MiB, so it
  // passes the limits and fails only in decoding. The cut PNG and JPEG likewise have acceptable
  // headers and fail at the same stage.
  const std::vector<Case> cases = {
      {"GIF89a......", "cell pictures support PNG and JPEG"},
      {"plain text", "choose a valid PNG or JPEG picture"},
      {"\x89PNG\r\n\x1a\n", "invalid image dimensions"},
      {png_header(30000, 30000), limited},
      {png_header(8192, 1954), limited},
      {png_header(8193, 1), limited},
      {png_header(4000, 4000), undecodable},  // within the size limits, but no pixel data
      {p.substr(0, p.size() - 20), undecodable},
      {j.substr(0, j.size() / 2), undecodable},
  };
  const auto before = s->active_doc()->workbook;
  for (const Case& c : cases)
    EXPECT_EQ(err(*s, {{"base64", b64(c.bytes)}, {"placement", "cell"}}), prefix + c.error) << c.error;
  const std::string big = dir.path("big.png");
  // A valid PNG padded to one byte over 16 MiB, so its size alone is the reason for refusal. The
  // limit for a cell is lower than the 64 MiB over the cells.
  std::filesystem::resize_file(dir.write("big.png", p), (16u << 20) + 1);
  EXPECT_EQ(err(*s, {{"path", big}, {"placement", "cell"}}), prefix + "cell pictures must be at most 16 MiB");
  // A cell placement takes a plain address only; naming a sheet is refused even when that sheet
  // exists.
  EXPECT_EQ(err(*s, {{"base64", b64(p)}, {"placement", "cell"}, {"at", "Sheet1!B2"}}),
            prefix + "invalid cell address");
  EXPECT_EQ(s->active_doc()->workbook, before);

  // Dollar signs are accepted in the address, and the reply gives it back without them.
  EXPECT_EQ(ok(*s, "insert.picture", {{"base64", b64(j)}, {"placement", "cell"}, {"at", "$C$3"}, {"alt", "x"}}),
            (Json{{"cell", "C3"}, {"placement", "cell"}}));
  const auto* pic = s->active_doc()->workbook->sheet(0)->picture(2, 2);
  ASSERT_NE(pic, nullptr);
  EXPECT_EQ(pic->mime, "image/jpeg");
  EXPECT_EQ(pic->alt, "x");
  // The picture is stored beside the cell's value, which becomes an error, so code that reads only
  // values doesn't see a picture.
  EXPECT_TRUE(s->active_doc()->workbook->sheet(0)->value(2, 2).is_error());
}

TEST(InsertPicture, InACellMergesAndProtection) {
  Workbook wb;
  wb.sheet_mut(0)->merges = {*RangeRef::parse("B2:C3")};
  auto s = open(std::move(wb));
  // C3 is covered by the merge B2:C3, so the picture goes to the merge's top left cell, and the
  // reply names B2 and not the cell asked for.
  EXPECT_EQ(ok(*s, "insert.picture", {{"base64", b64(png(2, 2))}, {"placement", "cell"}, {"at", "C3"}}),
            (Json{{"cell", "B2"}, {"placement", "cell"}}));

  Workbook locked;
  // Default protection set directly on the model is enough: A1 has no style of its own and counts
  // as locked.
  locked.sheet_mut(0)->protection = quarn_model::SheetProtection{};
  auto t = open(std::move(locked));
  EXPECT_EQ(err(*t, {{"base64", b64(png(2, 2))}, {"placement", "cell"}, {"at", "A1"}}),
            "The cell you're trying to change is on a protected sheet.");
  // Over the cells a protected sheet still takes a picture.
  ok(*t, "insert.picture", {{"base64", b64(png(2, 2))}});
}

}  // namespace
}  // namespace insert_picture_test
}  // namespace quarn_engine::testing
