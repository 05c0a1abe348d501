#pragma once
// Picture files for tests: a PNG or JPEG of one colour, made with the
// libraries the engine decodes them with.

#include <jpeglib.h>
#include <png.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace quarn_engine::testing::picture_bytes {

using Rgb = std::array<std::uint8_t, 3>;

inline std::string png(std::uint32_t w, std::uint32_t h, Rgb colour = {0x80, 0x80, 0x80}) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = PNG_FORMAT_RGB;
  std::vector<png_byte> pixels(std::size_t{w} * h * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = colour[i % 3];
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_get_memory_size(img, size, 0, pixels.data(), 0, nullptr));
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, pixels.data(), 0, nullptr));
  out.resize(size);
  return out;
}

inline std::string jpeg(std::uint32_t w, std::uint32_t h, Rgb colour = {0x40, 0x40, 0x40}) {
  jpeg_compress_struct info;
  jpeg_error_mgr err;
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buf, &size);
  info.image_width = w;
  info.image_height = h;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(std::size_t{w} * 3);
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = colour[i % 3];
  JSAMPROW rows[] = {row.data()};
  while (info.next_scanline < h) jpeg_write_scanlines(&info, rows, 1);
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string out(reinterpret_cast<char*>(buf), size);
  std::free(buf);
  return out;
}

}  // namespace quarn_engine::testing::picture_bytes
