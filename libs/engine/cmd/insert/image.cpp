#include "engine/cmd/insert/image.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <string_view>

#include <jpeglib.h>
#include <png.h>

namespace quarn_engine::cmd::insert::image {

namespace {

bool starts(std::span<const std::uint8_t> b, std::size_t at, std::string_view sig) {
  if (b.size() < at + sig.size()) return false;
  for (std::size_t i = 0; i < sig.size(); ++i)
    if (b[at + i] != static_cast<std::uint8_t>(sig[i])) return false;
  return true;
}

bool other_picture(std::span<const std::uint8_t> b) {
  using namespace std::string_view_literals;
  static constexpr std::string_view kAtStart[] = {
      "GIF87a",    "GIF89a",  "II*\0"sv, "MM\0*"sv, "DDS ", "BM", "\0\0\1\0"sv, "#?RADIANCE", "#?RGBE",
      "v/1\1"sv,  // OpenEXR
      "qoif",      "farbfeld"};
  for (std::string_view sig : kAtStart)
    if (starts(b, 0, sig)) return true;
  if (starts(b, 0, "RIFF") && starts(b, 8, "WEBP")) return true;
  if (starts(b, 4, "ftypavif") || starts(b, 4, "ftypavis")) return true;
  // The portable anymap family, P1 to P7.
  return b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7';
}

bool png_decodes(std::span<const std::uint8_t> bytes, const Limits& limits) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return false;
  img.format = PNG_FORMAT_RGBA;
  const std::uint64_t need = std::uint64_t{img.width} * img.height * 4;
  if (img.width == 0 || img.height == 0 || img.width > limits.side || img.height > limits.side ||
      need > limits.memory) {
    png_image_free(&img);
    return false;
  }
  std::vector<png_byte> pixels(static_cast<std::size_t>(need));
  const bool ok = png_image_finish_read(&img, nullptr, pixels.data(), 0, nullptr) != 0;
  const bool clean = ok && PNG_IMAGE_FAILED(img) == 0;
  png_image_free(&img);
  return clean;
}

// libjpeg reports errors through a callback that may not return: it jumps
// back to the decoder's start. Warnings (a truncated file is one) count as
// failures too.
struct JpegErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf back;
};

[[noreturn]] void jpeg_fail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->back, 1); }
void jpeg_message(j_common_ptr info, int level) {
  if (level < 0) jpeg_fail(info);
}
void jpeg_quiet(j_common_ptr) {}

// Only C objects live between the jump target and the decoder calls, so a
// jump back skips no destructor.
bool jpeg_decodes(std::span<const std::uint8_t> bytes, const Limits& limits) {
  jpeg_decompress_struct info;
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = jpeg_fail;
  errors.mgr.emit_message = jpeg_message;
  errors.mgr.output_message = jpeg_quiet;
  if (setjmp(errors.back)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  info.mem->max_memory_to_use = static_cast<long>(limits.memory);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.image_width == 0 || info.image_height == 0 ||
      info.image_width > limits.side || info.image_height > limits.side) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_start_decompress(&info);
  const JDIMENSION stride = info.output_width * static_cast<JDIMENSION>(info.output_components);
  JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, stride, 1);
  while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, row, 1);
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

}  // namespace

Format sniff(std::span<const std::uint8_t> bytes) {
  if (starts(bytes, 0, "\x89PNG\r\n\x1a\n")) return Format::Png;
  if (starts(bytes, 0, "\xff\xd8\xff")) return Format::Jpeg;
  return other_picture(bytes) ? Format::Other : Format::Unknown;
}

bool decodes(std::span<const std::uint8_t> bytes, Format format, const Limits& limits) {
  if (format == Format::Png) return png_decodes(bytes, limits);
  if (format == Format::Jpeg) return jpeg_decodes(bytes, limits);
  return false;
}

}  // namespace quarn_engine::cmd::insert::image
