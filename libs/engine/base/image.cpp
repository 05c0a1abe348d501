/*
 * Recognises picture formats by their leading bytes and turns PNG, JPEG, GIF, BMP and the bitmaps
 * inside metafiles into RGBA pixels. decode_picture chooses by signature: GIF and BMP go straight
 * to their decoders, a metafile is walked record by record for embedded bitmaps, and the rest
 * passes through sniff to decode, which handles PNG and JPEG. The decoders compare the declared
 * sides with Limits before they allocate pixels, and failure comes back as an empty result.
 * pixel_size reads the header alone, while fit_within shrinks pixels that are already decoded.
 * Calls share no state.
 */
#include "engine/base/image.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <string_view>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

#include "xlsx/container/binary.h"

namespace quarn_engine::image {

namespace {

// The length test comes first, so input shorter than the signature is a plain mismatch and no byte
// past the end is read. The signature's characters are cast to unsigned because char may be
// signed: 0x89 would otherwise compare as a negative number and fail to match.
bool starts(std::span<const std::uint8_t> b, std::size_t at, std::string_view sig) {
  if (b.size() < at + sig.size()) return false;
  for (std::size_t i = 0; i < sig.size(); ++i)
    if (b[at + i] != static_cast<std::uint8_t>(sig[i])) return false;
  return true;
}

bool other_picture(std::span<const std::uint8_t> b) {
  using namespace std::string_view_literals;
  // The sv suffix keeps zero bytes inside a signature. Without it a literal ends at its first
  // zero: "\0\0\1\0" would become empty, and starts accepts an empty signature for any input.
  static constexpr std::string_view kAtStart[] = {
      "GIF87a",    "GIF89a",  "II*\0"sv, "MM\0*"sv, "DDS ", "BM", "\0\0\1\0"sv, "#?RADIANCE", "#?RGBE",
      "v/1\1"sv,  // OpenEXR
      "qoif",      "farbfeld"};
  for (std::string_view sig : kAtStart)
    if (starts(b, 0, sig)) return true;
  // Bytes 4 to 7 of a RIFF file hold a length that varies, so the two fixed parts are matched
  // separately.
  if (starts(b, 0, "RIFF") && starts(b, 8, "WEBP")) return true;
  // An AVIF file opens with a four-byte box size, which is why the match begins at offset 4.
  if (starts(b, 4, "ftypavif") || starts(b, 4, "ftypavis")) return true;
  // The portable anymap family, P1 to P7.
  return b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7';
}

std::optional<Pixels> png_decode(std::span<const std::uint8_t> bytes, const Limits& limits) {
  // The simplified libpng interface needs the structure zeroed and its version set before the
  // first call.
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return std::nullopt;
  img.format = PNG_FORMAT_RGBA;
  // Computed in 64 bits, as two 32-bit sides times four can exceed 32 bits. Under the default
  // limits 4096 × 4096 × 4 = 67108864 bytes just fits the 64 MiB, while 8192 × 8192 passes the
  // side test but needs 268435456 bytes and is refused.
  const std::uint64_t need = std::uint64_t{img.width} * img.height * 4;
  if (img.width == 0 || img.height == 0 || img.width > limits.side || img.height > limits.side ||
      need > limits.memory) {
    // The header read left libpng state attached to img; leaving before the finishing read has to
    // release it here.
    png_image_free(&img);
    return std::nullopt;
  }
  Pixels out{std::vector<std::uint8_t>(static_cast<std::size_t>(need)), img.width, img.height};
  // A row stride of 0 means tightly packed rows, which matches the width × 4 layout of out.rgba.
  // No background is given because the RGBA format keeps the alpha channel.
  const bool ok = png_image_finish_read(&img, nullptr, out.rgba.data(), 0, nullptr) != 0;
  const bool clean = ok && PNG_IMAGE_FAILED(img) == 0;
  png_image_free(&img);
  if (!clean) return std::nullopt;
  return out;
}

// libjpeg reports errors through a callback that may not return: it jumps
// back to the decoder's start. Warnings (a truncated file is one) count as
// failures too.
struct JpegErrors {
  // Has to stay the first member: libjpeg hands back a pointer to mgr, and jpeg_fail casts it to
  // the enclosing JpegErrors to find the jump buffer.
  jpeg_error_mgr mgr;
  std::jmp_buf back;
};

[[noreturn]] void jpeg_fail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->back, 1); }
// libjpeg passes -1 for a warning and 0 or more for trace messages, so a negative level ends the
// decode and traces are ignored.
void jpeg_message(j_common_ptr info, int level) {
  if (level < 0) jpeg_fail(info);
}
// Replaces libjpeg's default handler, which prints messages to stderr.
void jpeg_quiet(j_common_ptr) {}

// Only C objects live between the jump target and the decoder calls, so a
// jump back skips no destructor; the pixels are written into `out`, made
// by the caller.
bool jpeg_decode(std::span<const std::uint8_t> bytes, const Limits& limits, Pixels& out) {
  jpeg_decompress_struct info;
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = jpeg_fail;
  errors.mgr.emit_message = jpeg_message;
  errors.mgr.output_message = jpeg_quiet;
  // The jump target is set before the first decoder call that can report an error. setjmp returns
  // 0 on the direct pass and 1 after jpeg_fail, and that second return lands in this cleanup
  // branch.
  if (setjmp(errors.back)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  // Caps libjpeg's own working buffers; the pixels in `out` are allocated separately and do not
  // count towards it.
  info.mem->max_memory_to_use = static_cast<long>(limits.memory);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.image_width == 0 || info.image_height == 0 ||
      info.image_width > limits.side || info.image_height > limits.side) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  // libjpeg has no conversion from CMYK or YCCK to RGB, so these pictures are turned away before
  // decompression starts.
  if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  // Asking for RGB makes greyscale pictures come out with three components too, which the copy
  // loop below relies on. It must be set after the header is read, since reading it fills in a
  // default, and before decompression starts.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  const JDIMENSION stride = info.output_width * static_cast<JDIMENSION>(info.output_components);
  // The row buffer belongs to libjpeg's image pool, so it is freed with the decoder, also after a
  // jump that runs no destructors.
  JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, stride, 1);
  out.width = info.output_width;
  out.height = info.output_height;
  // Filling with 255 sets every alpha byte to opaque in advance; the loop then overwrites just the
  // three colour bytes of each pixel.
  out.rgba.assign(std::size_t{out.width} * out.height * 4, 255);
  while (info.output_scanline < info.output_height) {
    // Taken before the read, because jpeg_read_scanlines advances output_scanline.
    const std::size_t y = info.output_scanline;
    jpeg_read_scanlines(&info, row, 1);
    std::uint8_t* to = out.rgba.data() + y * out.width * 4;
    for (JDIMENSION x = 0; x < info.output_width; ++x)
      for (int k = 0; k < 3; ++k) to[x * 4 + k] = row[0][x * 3 + k];
  }
  // Finishing can still report an error or a warning, which jumps back and makes the result false
  // even though the rows are already copied.
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

using quarn_xlsx::binary::le16;
using quarn_xlsx::binary::le32;

// Whether a picture of w × h pixels stays within the limits.
bool within(std::uint64_t w, std::uint64_t h, const Limits& limits) {
  // Tests run left to right, so zero or oversized sides are refused before the product is formed.
  return w > 0 && h > 0 && w <= limits.side && h <= limits.side && w * h * 4 <= limits.memory;
}

// giflib reads through this callback from the bytes in memory.
struct GifSource {
  std::span<const std::uint8_t> bytes;
  // Read position, at most bytes.size(); gif_read depends on that when it subtracts.
  std::size_t at = 0;
};

// Hands over as many bytes as remain, and 0 at the end. giflib takes a short count as a read
// error, so a truncated file fails there instead of reading past the span.
int gif_read(GifFileType* gif, GifByteType* to, int want) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(want, 0)), src->bytes.size() - src->at);
  std::copy_n(src->bytes.data() + src->at, n, to);
  src->at += n;
  return static_cast<int>(n);
}

// The graphics control extension's transparent colour index, when it sets one.
bool gif_skip_extension(GifFileType* gif, int& transparent) {
  int code = 0;
  GifByteType* ext = nullptr;
  if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return false;
  // ext[0] is the block's length, ext[1] its flags, with bit 0 saying that a transparent index is
  // present, and ext[4] that index. When the bit is clear, `transparent` keeps its earlier value.
  if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4 && (ext[1] & 1)) transparent = ext[4];
  // The remaining sub-blocks have to be consumed until giflib returns null, or the next record
  // would be read from the middle of this extension.
  while (ext)
    if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return false;
  return true;
}

// The first frame's rows into the logical screen; what falls outside it is
// read and dropped.
bool gif_frame(GifFileType* gif, int transparent, Pixels& out) {
  if (DGifGetImageDesc(gif) == GIF_ERROR) return false;
  const GifImageDesc& d = gif->Image;
  // A frame's own colour table takes precedence over the file's shared one; with neither, indices
  // have no colours and the frame is refused.
  const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
  if (!map || d.Width <= 0 || d.Height <= 0 || d.Width > 65535 || d.Height > 65535) return false;
  std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width));
  // Copies `line` to frame row y, shifted by the frame's offset on the screen: with Top 2, row 3
  // lands on screen row 5. Transparent indices and those beyond the colour table leave the pixel
  // as it was.
  const auto put_row = [&](int y) {
    const long sy = long{d.Top} + y;
    if (sy < 0 || sy >= static_cast<long>(out.height)) return;
    for (int x = 0; x < d.Width; ++x) {
      const long sx = long{d.Left} + x;
      const int index = line[static_cast<std::size_t>(x)];
      if (sx < 0 || sx >= static_cast<long>(out.width) || index == transparent || index >= map->ColorCount) continue;
      const GifColorType& c = map->Colors[index];
      std::uint8_t* px = out.rgba.data() + (static_cast<std::size_t>(sy) * out.width + static_cast<std::size_t>(sx)) * 4;
      px[0] = c.Red;
      px[1] = c.Green;
      px[2] = c.Blue;
      px[3] = 255;
    }
  };
  // Interlaced rows come in four passes: every 8th from 0, every 8th from
  // 4, every 4th from 2, every 2nd from 1.
  static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
  // For an interlaced frame of height 10 the rows arrive as 0, 8, then 4, then 2, 6, then 1, 3, 5,
  // 7, 9. A frame that is not interlaced makes one pass with step 1. A row that cannot be read
  // discards the whole frame.
  for (int pass = 0; pass < (d.Interlace ? 4 : 1); ++pass)
    for (int y = d.Interlace ? kStart[pass] : 0; y < d.Height; y += d.Interlace ? kStep[pass] : 1) {
      if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return false;
      put_row(y);
    }
  return true;
}

// The first frame of a GIF picture over a transparent screen.
std::optional<Pixels> gif_decode(std::span<const std::uint8_t> bytes, const Limits& limits) {
  // giflib keeps a pointer to src for its reads, so src must outlive the open handle.
  GifSource src{bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&src, gif_read, &error);
  if (!gif) return std::nullopt;
  std::optional<Pixels> out;
  if (within(static_cast<std::uint64_t>(std::max(gif->SWidth, 0)), static_cast<std::uint64_t>(std::max(gif->SHeight, 0)),
             limits)) {
    Pixels screen{{}, static_cast<std::uint32_t>(gif->SWidth), static_cast<std::uint32_t>(gif->SHeight)};
    // All zeros is transparent black, which stays wherever the frame does not cover the screen or
    // uses its transparent index.
    screen.rgba.assign(std::size_t{screen.width} * screen.height * 4, 0);
    // Pixel indices are unsigned bytes, so -1 matches none of them until an extension sets a real
    // index.
    int transparent = -1;
    // Extensions ahead of the image are read for the transparent index. The loop ends at the first
    // image whether or not it decodes; reaching the terminator without one leaves `out` empty.
    for (GifRecordType type = UNDEFINED_RECORD_TYPE; type != TERMINATE_RECORD_TYPE;) {
      if (DGifGetRecordType(gif, &type) == GIF_ERROR) break;
      if (type == EXTENSION_RECORD_TYPE && !gif_skip_extension(gif, transparent)) break;
      if (type == IMAGE_DESC_RECORD_TYPE) {
        if (gif_frame(gif, transparent, screen)) out = std::move(screen);
        break;
      }
    }
  }
  // Reached on each path after a successful open, including a refused screen size, so the handle
  // is released in one place.
  DGifCloseFile(gif, &error);
  return out;
}

// A device-independent bitmap: an information header (core, info or a
// later one), its colour table and its rows, bottom-up unless the height is
// negative. `bits` is where the rows start, counted from the header; none
// puts them right after the colour table. Uncompressed rows of 1, 4, 8, 16,
// 24 or 32 bits, and 16 or 32 bits under bit-field masks.
std::optional<Pixels> dib_decode(std::span<const std::uint8_t> dib, std::optional<std::size_t> bits,
                                 const Limits& limits) {
  // 12 bytes is the size of the smallest header, the core one, so its fields can be read without
  // further tests. Larger headers are checked against the input just below.
  if (dib.size() < 12) return std::nullopt;
  const std::uint32_t header = le32(dib, 0);
  const bool core = header == 12;
  if (!core && (header < 40 || header > dib.size())) return std::nullopt;
  // Core headers store unsigned 16-bit sides, the others signed 32-bit ones. Working in 64 bits
  // lets the most negative 32-bit height be negated without overflow.
  const std::int64_t w = core ? le16(dib, 4) : static_cast<std::int32_t>(le32(dib, 4));
  const std::int64_t h_signed = core ? le16(dib, 6) : static_cast<std::int32_t>(le32(dib, 8));
  const std::uint16_t depth = core ? le16(dib, 10) : le16(dib, 14);
  const std::uint32_t compression = core ? 0 : le32(dib, 16);
  const bool top_down = h_signed < 0;
  const std::int64_t h = top_down ? -h_signed : h_signed;
  if (w <= 0 || h <= 0 || !within(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), limits))
    return std::nullopt;
  const bool fields = compression == 3 || compression == 6;
  if ((compression != 0 && !fields) || (fields && depth != 16 && depth != 32)) return std::nullopt;
  if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) return std::nullopt;
  // The masks follow a 40-byte header, or stand inside a later one.
  std::uint32_t masks[4] = {0x7C00, 0x03E0, 0x001F, 0};
  if (depth == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF, masks[3] = 0;
  std::size_t table = header;
  if (fields) {
    const std::size_t n = compression == 6 ? 4 : 3;
    // With a 40-byte header the masks lie outside it and push the colour table back: three masks
    // move it from 40 to 52. In both layouts the masks themselves begin at offset 40.
    if (header == 40) {
      if (dib.size() < 40 + n * 4) return std::nullopt;
      table += n * 4;
    } else if (header < 52) {
      return std::nullopt;
    }
    for (std::size_t k = 0; k < n; ++k) masks[k] = le32(dib, 40 + k * 4);
    if (header >= 56 && compression == 3) masks[3] = le32(dib, 52);
  }
  // Colour table entries take 3 bytes after a core header and 4 after the others.
  const std::size_t entry = core ? 3 : 4;
  std::size_t colours = 0;
  if (depth <= 8) {
    colours = core ? 0 : le32(dib, 32);
    // A count of zero, or one larger than the depth can address, means the full table: 16 entries
    // at 4 bits, 256 at 8.
    if (colours == 0 || colours > (1u << depth)) colours = std::size_t{1} << depth;
  }
  // Rows are padded to a multiple of 4 bytes. A 24-bit row of 5 pixels has 120 bits: (120 + 31) /
  // 32 = 4 words, so 16 bytes for 15 used.
  const std::size_t stride = (static_cast<std::size_t>(w) * depth + 31) / 32 * 4;
  const std::size_t start = bits.value_or(table + colours * entry);
  // Dividing the remaining bytes by the stride avoids a product of stride and height that might
  // overflow. The stride is at least 4 because w is positive. Passing this test is what lets the
  // loops below read rows and colours without bounds checks.
  if (table + colours * entry > dib.size() || start > dib.size() ||
      (dib.size() - start) / stride < static_cast<std::size_t>(h))
    return std::nullopt;
  // A mask's value scaled to 8 bits.
  const auto channel = [](std::uint32_t v, std::uint32_t mask) -> std::uint8_t {
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const std::uint32_t top = mask >> shift;
    return static_cast<std::uint8_t>(((v & mask) >> shift) * 255 / top);
  };
  Pixels out{std::vector<std::uint8_t>(static_cast<std::size_t>(w * h * 4), 255), static_cast<std::uint32_t>(w),
             static_cast<std::uint32_t>(h)};
  bool any_alpha = false;
  for (std::size_t y = 0; y < out.height; ++y) {
    const std::span<const std::uint8_t> row = dib.subspan(start + y * stride, stride);
    // Bottom-up bitmaps store the last row first, so the destination row is mirrored; the output
    // always runs from the top.
    std::uint8_t* to = out.rgba.data() + (top_down ? y : out.height - 1 - y) * out.width * 4;
    for (std::size_t x = 0; x < out.width; ++x, to += 4) {
      if (depth <= 8) {
        const std::size_t bit = x * depth;
        // Pixels are packed from the high bits down. At 4 bits, pixel 3 starts at bit 12: byte 1
        // shifted by 8 - 4 - 4 = 0, its low half; pixel 2 is the high half of the same byte.
        const std::size_t index = (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
        // An index past a shortened table leaves the pixel at its initial opaque white.
        if (index >= colours) continue;
        const std::uint8_t* c = dib.data() + table + index * entry;  // blue, green, red
        to[0] = c[2], to[1] = c[1], to[2] = c[0];
      } else if (depth == 24) {
        to[0] = row[x * 3 + 2], to[1] = row[x * 3 + 1], to[2] = row[x * 3];
      } else {
        const std::uint32_t v = depth == 16 ? le16(row, x * 2) : le32(row, x * 4);
        to[0] = channel(v, masks[0]), to[1] = channel(v, masks[1]), to[2] = channel(v, masks[2]);
        if (masks[3]) {
          to[3] = channel(v, masks[3]);
          any_alpha = any_alpha || to[3] != 0;
        }
      }
    }
  }
  // An alpha mask left all zero marks no transparency: the picture is opaque.
  if (masks[3] && !any_alpha)
    for (std::size_t i = 3; i < out.rgba.size(); i += 4) out.rgba[i] = 255;
  return out;
}

// A BMP file: a 14-byte file header ("BM", the offset of the rows) and a DIB.
std::optional<Pixels> bmp_decode(std::span<const std::uint8_t> bytes, const Limits& limits) {
  // 26 bytes are the 14-byte file header plus the smallest 12-byte DIB header.
  if (bytes.size() < 26 || !starts(bytes, 0, "BM")) return std::nullopt;
  const std::uint32_t offset = le32(bytes, 10);
  if (offset < 14 || offset > bytes.size()) return std::nullopt;
  // The file counts the row offset from its own start, dib_decode from the DIB header. An offset
  // of 54 becomes 40, right after a 40-byte header.
  return dib_decode(bytes.subspan(14), offset - 14, limits);
}

// The DIBs a metafile's records embed, each with the record's own
// placement of the rows when it gives one; the largest decodes.
struct EmbeddedDib {
  // A view into the metafile's bytes, which must outlive it.
  std::span<const std::uint8_t> dib;
  std::optional<std::size_t> bits;
};

// EMF records: type, size; the bitmap records give the offsets of their
// header and rows from the record's start.
std::vector<EmbeddedDib> emf_dibs(std::span<const std::uint8_t> b) {
  std::vector<EmbeddedDib> out;
  for (std::size_t at = 0; at + 8 <= b.size();) {
    const std::uint32_t type = le32(b, at), size = le32(b, at + 8 - 4);
    // A size of at least 8 guarantees that the walk advances. A malformed size ends the walk but
    // keeps the bitmaps found so far.
    if (size < 8 || size % 4 != 0 || size > b.size() - at) break;
    std::size_t fields = 0;  // where offBmiSrc stands in the record
    if (type == 80 || type == 81) fields = 48;  // SETDIBITSTODEVICE, STRETCHDIBITS
    if (type == 76 || type == 77) fields = 84;  // BITBLT, STRETCHBLT
    if (fields && size >= fields + 16) {
      const std::span<const std::uint8_t> rec = b.subspan(at, size);
      const std::uint32_t bmi = le32(rec, fields), bmi_size = le32(rec, fields + 4);
      const std::uint32_t bits = le32(rec, fields + 8), bits_size = le32(rec, fields + 12);
      // The header must start after the four fields just read, and header and rows must end inside
      // the record. Comparing against size minus offset keeps the 32-bit sums from wrapping. With
      // the header at 80 and 400 bytes of rows at 120, the view covers 440 bytes and its rows
      // start at 40.
      if (bmi >= fields + 16 && bmi_size > 0 && bmi <= size && bmi_size <= size - bmi && bits >= bmi &&
          bits <= size && bits_size <= size - bits)
        out.push_back({rec.subspan(bmi, bits + bits_size - bmi), bits - bmi});
    }
    if (type == 14) break;  // EOF
    at += size;
  }
  return out;
}

// WMF records after the header: size in 16-bit words, function; the bitmap
// records carry a packed DIB after their fixed fields.
std::vector<EmbeddedDib> wmf_dibs(std::span<const std::uint8_t> b) {
  std::vector<EmbeddedDib> out;
  // A placeable file has 22 extra bytes in front of the standard 18-byte header.
  std::size_t at = starts(b, 0, "\xd7\xcd\xc6\x9a") ? 22 : 0;
  if (b.size() < at + 18) return out;
  at += std::size_t{le16(b, at + 2)} * 2;  // the header's own size
  while (at + 6 <= b.size()) {
    // Doubled in 64 bits, since a 32-bit word count times two may not fit in 32. Function 0 is the
    // closing record.
    const std::uint64_t size = std::uint64_t{le32(b, at)} * 2;
    const std::uint16_t function = le16(b, at + 4);
    if (size < 6 || size > b.size() - at || function == 0) break;
    std::size_t dib = 0;  // where the DIB starts in the record
    if (function == 0x0F43) dib = 28;  // STRETCHDIB
    if (function == 0x0B41) dib = 26;  // DIBSTRETCHBLT
    if (function == 0x0940) dib = 22;  // DIBBITBLT
    if (function == 0x0D33) dib = 24;  // SETDIBTODEV
    // Offsets include the 6-byte record head, so STRETCHDIB's 28 is 6 plus 22 bytes of fixed
    // fields. The size test skips records that have no room for more than the smallest DIB header,
    // such as those without a bitmap.
    if (dib && size > dib + 12) out.push_back({b.subspan(at + dib, static_cast<std::size_t>(size) - dib), std::nullopt});
    at += static_cast<std::size_t>(size);
  }
  return out;
}

bool emf(std::span<const std::uint8_t> b) { return b.size() >= 44 && le32(b, 0) == 1 && starts(b, 40, " EMF"); }
// Accepts the placeable signature, or a standard header of type 1 or 2 whose own size is 9 words
// and whose version is one of two values.
bool wmf(std::span<const std::uint8_t> b) {
  if (starts(b, 0, "\xd7\xcd\xc6\x9a")) return true;
  return b.size() >= 18 && (le16(b, 0) == 1 || le16(b, 0) == 2) && le16(b, 2) == 9 &&
         (le16(b, 4) == 0x0100 || le16(b, 4) == 0x0300);
}

// The largest raster a metafile embeds that decodes.
std::optional<Pixels> metafile_raster(std::span<const std::uint8_t> bytes, const Limits& limits) {
  std::optional<Pixels> best;
  for (const EmbeddedDib& e : emf(bytes) ? emf_dibs(bytes) : wmf_dibs(bytes)) {
    auto pixels = dib_decode(e.dib, e.bits, limits);
    // A strict comparison keeps the earlier of two equally large bitmaps. One that fails to decode
    // is passed over and does not spoil the others.
    if (pixels && (!best || std::uint64_t{pixels->width} * pixels->height >
                                std::uint64_t{best->width} * best->height))
      best = std::move(pixels);
  }
  return best;
}

}  // namespace

// Looks at signatures alone, so Png or Jpeg here does not mean that the picture decodes. Empty or
// very short input gives Unknown.
Format sniff(std::span<const std::uint8_t> bytes) {
  if (starts(bytes, 0, "\x89PNG\r\n\x1a\n")) return Format::Png;
  if (starts(bytes, 0, "\xff\xd8\xff")) return Format::Jpeg;
  return other_picture(bytes) ? Format::Other : Format::Unknown;
}

// Formats other than Png and Jpeg give none. A failed JPEG may leave some rows in `out`, which is
// why that buffer is dropped.
std::optional<Pixels> decode(std::span<const std::uint8_t> bytes, Format format, const Limits& limits) {
  if (format == Format::Png) return png_decode(bytes, limits);
  if (format == Format::Jpeg) {
    Pixels out;
    if (!jpeg_decode(bytes, limits, out)) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

// GIF and BMP are tested before sniff, which would class them as Other and so make decode refuse
// them.
std::optional<Pixels> decode_picture(std::span<const std::uint8_t> bytes, const Limits& limits) {
  if (starts(bytes, 0, "GIF87a") || starts(bytes, 0, "GIF89a")) return gif_decode(bytes, limits);
  if (starts(bytes, 0, "BM")) return bmp_decode(bytes, limits);
  if (emf(bytes) || wmf(bytes)) return metafile_raster(bytes, limits);
  return decode(bytes, sniff(bytes), limits);
}

// Runs the complete decode and throws the pixels away, so it costs as much time and memory as
// decode.
bool decodes(std::span<const std::uint8_t> bytes, Format format, const Limits& limits) {
  return decode(bytes, format, limits).has_value();
}

Pixels fit_within(Pixels pixels, std::uint32_t max_width, std::uint32_t max_height) {
  if (pixels.width == 0 || pixels.height == 0 || (pixels.width <= max_width && pixels.height <= max_height))
    return pixels;
  // The smaller ratio governs both sides: 400 × 200 into 100 × 100 gives min(0.25, 0.5) = 0.25 and
  // so 100 × 50. The lower bound of 1 keeps a very thin picture from losing a side.
  const double f = std::min(static_cast<double>(max_width) / pixels.width,
                            static_cast<double>(max_height) / pixels.height);
  const auto side = [&](std::uint32_t v) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(v * f)));
  };
  Pixels out{{}, side(pixels.width), side(pixels.height)};
  out.rgba.resize(std::size_t{out.width} * out.height * 4);
  // Each new pixel averages the source pixels its area covers.
  for (std::uint32_t y = 0; y < out.height; ++y) {
    // Integer bounds make neighbouring areas meet without gap or overlap: 5 source rows into 2
    // give rows 0 to 1 and 2 to 4. The max keeps at least one row in the area, so the division by
    // n below cannot be by zero.
    const std::uint32_t y0 = static_cast<std::uint32_t>(std::uint64_t{y} * pixels.height / out.height);
    const std::uint32_t y1 =
        std::max(y0 + 1, static_cast<std::uint32_t>(std::uint64_t{y + 1} * pixels.height / out.height));
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const std::uint32_t x0 = static_cast<std::uint32_t>(std::uint64_t{x} * pixels.width / out.width);
      const std::uint32_t x1 =
          std::max(x0 + 1, static_cast<std::uint32_t>(std::uint64_t{x + 1} * pixels.width / out.width));
      std::uint64_t sum[4] = {0, 0, 0, 0};
      for (std::uint32_t sy = y0; sy < y1; ++sy)
        for (std::uint32_t sx = x0; sx < x1; ++sx)
          for (int k = 0; k < 4; ++k) sum[k] += pixels.rgba[(std::size_t{sy} * pixels.width + sx) * 4 + k];
      const std::uint64_t n = std::uint64_t{y1 - y0} * (x1 - x0);
      for (int k = 0; k < 4; ++k)
        out.rgba[(std::size_t{y} * out.width + x) * 4 + k] = static_cast<std::uint8_t>(sum[k] / n);
    }
  }
  return out;
}

// Walks the header bytes without decoding and applies no limits, so the sides may be zero or huge.
// The small readers are big-endian and unchecked; each use needs a length test before it.
std::optional<std::pair<std::uint32_t, std::uint32_t>> pixel_size(std::string_view bytes) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  auto be16 = [&](std::size_t i) { return static_cast<std::uint32_t>(byte(i)) << 8 | byte(i + 1); };
  auto be32 = [&](std::size_t i) { return be16(i) << 16 | be16(i + 2); };
  if (bytes.size() < 2) return std::nullopt;
  if (bytes.size() >= 4 && byte(0) == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G') {
    // Width and height stand at 16 and 20, after the 8-byte signature and the first chunk's length
    // and type, so 24 bytes are needed.
    if (bytes.size() < 24) return std::nullopt;
    return std::pair{be32(16), be32(20)};
  }
  if (byte(0) == 0xFF && byte(1) == 0xD8) {
    std::size_t pos = 2;
    // The bound covers the furthest byte read below, pos + 8.
    while (pos + 9 < bytes.size()) {
      if (byte(pos) != 0xFF) {
        ++pos;
        continue;
      }
      const std::uint8_t marker = byte(pos + 1);
      // Markers C0 to CF start a frame and carry its size, except C4, C8 and CC, which have other
      // uses. Height comes before width in the segment, hence the swapped offsets.
      if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
        return std::pair{be16(pos + 7), be16(pos + 5)};
      // A segment's length counts its own two bytes but not the two of the marker: a length of 16
      // at position 2 leads to 20. Even a zero length moves on by 2, so the loop ends.
      pos += be16(pos + 2) + 2;
    }
  }
  return std::nullopt;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> pixel_size(std::span<const std::uint8_t> bytes) {
  return pixel_size(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace quarn_engine::image
