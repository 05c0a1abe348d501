/*
 * Tells picture formats apart by their leading bytes, decodes PNG and JPEG into RGBA pixels of
 * four bytes each, and shrinks such pixels to fit a box. The format found by sniffing is handed to
 * decoding, which picks the decoder by it alone. Both decoders check the sides in the header
 * against the limits before they allocate the pixels, and report failure as an empty result rather
 * than a partial picture.
 */
#include "engine/image.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <string_view>

#include <jpeglib.h>
#include <png.h>

namespace quarn_engine::image {

namespace {

bool starts(std::span<const std::uint8_t> b, std::size_t at, std::string_view sig) {
  // Input too short for the signature is no match, which keeps the loop inside the buffer.
  if (b.size() < at + sig.size()) return false;
  for (std::size_t i = 0; i < sig.size(); ++i)
    if (b[at + i] != static_cast<std::uint8_t>(sig[i])) return false;
  return true;
}

bool other_picture(std::span<const std::uint8_t> b) {
  using namespace std::string_view_literals;
  // The sv suffix matters where a signature holds a NUL: converted from a plain literal, "II*\0"
  // would end after three characters and match more than TIFF files.
  static constexpr std::string_view kAtStart[] = {
      "GIF87a",    "GIF89a",  "II*\0"sv, "MM\0*"sv, "DDS ", "BM", "\0\0\1\0"sv, "#?RADIANCE", "#?RGBE",
      "v/1\1"sv,  // OpenEXR
      "qoif",      "farbfeld"};
  for (std::string_view sig : kAtStart)
    if (starts(b, 0, sig)) return true;
  // Bytes 4 to 7 hold the RIFF chunk's size and are skipped. RIFF alone is not enough, since WAV
  // and AVI files begin with it too.
  if (starts(b, 0, "RIFF") && starts(b, 8, "WEBP")) return true;
  if (starts(b, 4, "ftypavif") || starts(b, 4, "ftypavis")) return true;
  // The portable anymap family, P1 to P7.
  return b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7';
}

std::optional<Pixels> png_decode(std::span<const std::uint8_t> bytes, const Limits& limits) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return std::nullopt;
  img.format = PNG_FORMAT_RGBA;
  // Computed in 64 bits: 40,000 x 40,000 pixels need 6,400,000,000 bytes, which would wrap in 32.
  // PNG sides stay below 2^31, so this product cannot wrap.
  const std::uint64_t need = std::uint64_t{img.width} * img.height * 4;
  // The read has already begun here, so leaving early has to free the libpng state.
  if (img.width == 0 || img.height == 0 || img.width > limits.side || img.height > limits.side ||
      need > limits.memory) {
    png_image_free(&img);
    return std::nullopt;
  }
  Pixels out{std::vector<std::uint8_t>(static_cast<std::size_t>(need)), img.width, img.height};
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
  // Has to stay the first member: libjpeg hands back only a pointer to mgr, and jpeg_fail casts it
  // to the whole struct to reach the jump buffer.
  jpeg_error_mgr mgr;
  std::jmp_buf back;
};

[[noreturn]] void jpeg_fail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->back, 1); }
// libjpeg passes -1 for a warning and 0 or more for trace messages, which are ignored.
void jpeg_message(j_common_ptr info, int level) {
  if (level < 0) jpeg_fail(info);
}
// Replaces libjpeg's default, which prints the message to stderr.
void jpeg_quiet(j_common_ptr) {}

// Only C objects live between the jump target and the decoder calls, so a
// jump back skips no destructor; the pixels are written into `out`, made
// by the caller.
bool jpeg_decode(std::span<const std::uint8_t> bytes, const Limits& limits, Pixels& out) {
  jpeg_decompress_struct info;
  JpegErrors errors;
  // The handlers are in place before jpeg_create_decompress, which can already report an error.
  // The default error_exit would end the process.
  info.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = jpeg_fail;
  errors.mgr.emit_message = jpeg_message;
  errors.mgr.output_message = jpeg_quiet;
  if (setjmp(errors.back)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  // The memory manager exists only once the decompressor is created, so the cap cannot be set
  // earlier.
  info.mem->max_memory_to_use = static_cast<long>(limits.memory);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.image_width == 0 || info.image_height == 0 ||
      info.image_width > limits.side || info.image_height > limits.side) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  // libjpeg has no conversion from these color spaces to RGB. The file's color space is known only
  // after the header is read.
  if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  // Grayscale files are expanded to RGB as well, so the copy loop can count on three components
  // per pixel.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  const JDIMENSION stride = info.output_width * static_cast<JDIMENSION>(info.output_components);
  // The row belongs to libjpeg's image pool and goes with the decompressor, also after a jump
  // back.
  JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, stride, 1);
  out.width = info.output_width;
  out.height = info.output_height;
  // Filling with 255 makes every pixel opaque, as the loop below writes only the three color
  // bytes.
  out.rgba.assign(std::size_t{out.width} * out.height * 4, 255);
  while (info.output_scanline < info.output_height) {
    // Taken before the read, which advances output_scanline.
    const std::size_t y = info.output_scanline;
    jpeg_read_scanlines(&info, row, 1);
    std::uint8_t* to = out.rgba.data() + y * out.width * 4;
    for (JDIMENSION x = 0; x < info.output_width; ++x)
      for (int k = 0; k < 3; ++k) to[x * 4 + k] = row[0][x * 3 + k];
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

}  // namespace

// Looks at signatures only, so a damaged file can still be named Png or Jpeg; whether it can be
// read is for decodes to tell. Empty input is Unknown.
Format sniff(std::span<const std::uint8_t> bytes) {
  if (starts(bytes, 0, "\x89PNG\r\n\x1a\n")) return Format::Png;
  if (starts(bytes, 0, "\xff\xd8\xff")) return Format::Jpeg;
  return other_picture(bytes) ? Format::Other : Format::Unknown;
}

std::optional<Pixels> decode(std::span<const std::uint8_t> bytes, Format format, const Limits& limits) {
  if (format == Format::Png) return png_decode(bytes, limits);
  if (format == Format::Jpeg) {
    Pixels out;
    if (!jpeg_decode(bytes, limits, out)) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

// Runs the full decoding and throws the pixels away, so it costs as much as decode. A picture over
// the limits counts as not decodable.
bool decodes(std::span<const std::uint8_t> bytes, Format format, const Limits& limits) {
  return decode(bytes, format, limits).has_value();
}

// Only shrinks: a picture that already fits, or has an empty side, comes back as it is. The
// smaller of the two ratios keeps the proportions, so 400 x 100 into 100 x 100 uses 0.25 and gives
// 100 x 25.
Pixels fit_within(Pixels pixels, std::uint32_t max_width, std::uint32_t max_height) {
  if (pixels.width == 0 || pixels.height == 0 || (pixels.width <= max_width && pixels.height <= max_height))
    return pixels;
  const double f = std::min(static_cast<double>(max_width) / pixels.width,
                            static_cast<double>(max_height) / pixels.height);
  // A thin picture keeps at least one pixel: 1000 x 2 into 100 x 100 scales the height to 0.2,
  // which rounds to 0 and is raised to 1.
  const auto side = [&](std::uint32_t v) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(v * f)));
  };
  Pixels out{{}, side(pixels.width), side(pixels.height)};
  out.rgba.resize(std::size_t{out.width} * out.height * 4);
  // Each new pixel averages the source pixels its area covers.
  for (std::uint32_t y = 0; y < out.height; ++y) {
    // Each block starts where the one before ended, so no source row is skipped or counted twice:
    // 5 rows into 2 gives rows 0 to 1 and 2 to 4. The product is taken in 64 bits because it can
    // pass 32.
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
      // The division rounds down, so 254 and 255 average to 254.
      for (int k = 0; k < 4; ++k)
        out.rgba[(std::size_t{y} * out.width + x) * 4 + k] = static_cast<std::uint8_t>(sum[k] / n);
    }
  }
  return out;
}

}  // namespace quarn_engine::image
