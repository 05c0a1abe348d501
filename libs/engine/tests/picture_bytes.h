/*
 * Builds small pictures in memory and returns each as a string of bytes. The PNG, JPEG and GIF
 * builders drive an encoder, while the others append little-endian fields through one helper and
 * share one bitmap body. That body starts with a 40-byte header, and the BMP, EMF and WMF wrappers
 * compute their offsets and lengths from it, so a change to its layout must be carried into them.
 * The PNG and GIF builders report encoder failures as test expectations, so call them from a
 * running test.
 */
#pragma once
// Picture files for tests: a PNG, JPEG or GIF of one colour, made with the
// libraries the engine decodes them with; a BMP, and WMF and EMF
// metafiles with or without a raster inside, written out byte by byte.

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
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
  // One factor is widened to size_t first so that the product is not computed in 32 bits.
  std::vector<png_byte> pixels(std::size_t{w} * h * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = colour[i % 3];
  png_alloc_size_t size = 0;
  // This first pass writes nothing and only finds out how many bytes the file needs. Both passes
  // must get the same pixels and options, or the size may not fit.
  EXPECT_TRUE(png_image_write_get_memory_size(img, size, 0, pixels.data(), 0, nullptr));
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, pixels.data(), 0, nullptr));
  // The second pass stores the number of bytes it wrote in `size`, and the string is cut to that.
  out.resize(size);
  return out;
}

inline std::string jpeg(std::uint32_t w, std::uint32_t h, Rgb colour = {0x40, 0x40, 0x40}) {
  jpeg_compress_struct info;
  jpeg_error_mgr err;
  // The error handler has to be in place before the compressor is created, since creating it can
  // already report an error.
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // The library allocates the output buffer and leaves it to the caller, who must release it with
  // free.
  jpeg_mem_dest(&info, &buf, &size);
  info.image_width = w;
  info.image_height = h;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so they can only be set after it.
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(std::size_t{w} * 3);
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = colour[i % 3];
  // One row serves the whole picture: each call writes it once more and moves next_scanline on by
  // one until h rows are done.
  JSAMPROW rows[] = {row.data()};
  while (info.next_scanline < h) jpeg_write_scanlines(&info, rows, 1);
  // Flushes the remaining data and settles the final address and length of the buffer, so neither
  // may be used before this.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // The buffer outlives the destroyed compressor, so it can still be copied here before it is
  // freed.
  std::string out(reinterpret_cast<char*>(buf), size);
  std::free(buf);
  return out;
}

// A GIF of one colour; with `clear_corner` its top-left pixel is the
// transparent index.
inline std::string gif(std::uint32_t w, std::uint32_t h, Rgb colour, bool clear_corner = false) {
  // The encoder appends to this string through its UserData pointer, so the string must stay in
  // place until the file is closed.
  std::string out;
  int error = 0;
  // The encoder compares the returned count with the count it asked for, and a different number
  // would count as a write error.
  GifFileType* file = EGifOpen(&out, [](GifFileType* f, const GifByteType* data, int n) {
    static_cast<std::string*>(f->UserData)->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    return n;
  }, &error);
  // Index 0 is the picture's colour and index 1 white. A colour map needs a power of two as its
  // size, so two entries are made even when the second is not used.
  GifColorType colours[2] = {{colour[0], colour[1], colour[2]}, {255, 255, 255}};
  ColorMapObject* map = GifMakeMapObject(2, colours);
  // The extension that marks a transparent index belongs to GIF89a, so the newer version is chosen
  // before the header is written.
  EGifSetGifVersion(file, true);
  EXPECT_EQ(EGifPutScreenDesc(file, static_cast<int>(w), static_cast<int>(h), 1, 0, map), GIF_OK);
  // The control extension applies to the image that follows it, so it must come before the image
  // descriptor.
  if (clear_corner) {
    const GifByteType control[4] = {1, 0, 0, 1};  // transparent index 1
    EXPECT_EQ(EGifPutExtension(file, GRAPHICS_EXT_FUNC_CODE, 4, control), GIF_OK);
  }
  EXPECT_EQ(EGifPutImageDesc(file, 0, 0, static_cast<int>(w), static_cast<int>(h), false, nullptr), GIF_OK);
  std::vector<GifPixelType> line(w, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    // Sets the pixel again for each row, so that index 1 of row 0 does not carry over into row 1.
    // The write needs a width of at least 1.
    line[0] = clear_corner && y == 0 ? 1 : 0;
    EXPECT_EQ(EGifPutLine(file, line.data(), static_cast<int>(w)), GIF_OK);
  }
  // Closing writes the trailer, so the string is a complete GIF only after this. The encoder made
  // its own copy of the colour map, which is why ours is freed separately.
  EGifCloseFile(file, &error);
  GifFreeMapObject(map);
  return out;
}

// Appends the low `bytes` bytes of the value, lowest first: 0x0300 in two bytes becomes 00 03.
// Higher bits are dropped without notice.
inline void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A 24-bit device-independent bitmap: the 40-byte header and bottom-up rows.
inline std::string dib(std::uint32_t w, std::uint32_t h, Rgb colour) {
  std::string out;
  // Rows are padded to a multiple of four bytes: a width of 1 needs 3 bytes and gets 4, a width of
  // 3 needs 9 and gets 12.
  const std::uint32_t stride = (w * 3 + 3) / 4 * 4;
  for (const std::uint64_t v : std::initializer_list<std::uint64_t>{40ull, std::uint64_t{w}, std::uint64_t{h}}) put_le(out, v, 4);
  put_le(out, 1, 2);
  put_le(out, 24, 2);
  for (const std::uint64_t v : std::initializer_list<std::uint64_t>{0ull, std::uint64_t{stride} * h, 2835ull, 2835ull, 0ull, 0ull}) put_le(out, v, 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::string row;
    // Pixels are stored blue, green, red, the reverse of the order in Rgb.
    for (std::uint32_t x = 0; x < w; ++x) row += {static_cast<char>(colour[2]), static_cast<char>(colour[1]),
                                                  static_cast<char>(colour[0])};
    row.resize(stride, '\0');
    out += row;
  }
  return out;
}

inline std::string bmp(std::uint32_t w, std::uint32_t h, Rgb colour) {
  const std::string body = dib(w, h, colour);
  std::string out = "BM";
  // The file header is 14 bytes: the two letters and three 4-byte fields. The pixels start after
  // it and the 40-byte bitmap header, at offset 54.
  put_le(out, 14 + body.size(), 4);
  put_le(out, 0, 4);
  put_le(out, 14 + 40, 4);
  return out + body;
}

// An EMF: its header, with `raster` a STRETCHDIBITS record of a w × h
// bitmap (else a rectangle only), and the end record.
inline std::string emf(std::uint32_t w, std::uint32_t h, Rgb colour, bool raster) {
  std::string out;
  put_le(out, 1, 4);   // EMR_HEADER
  put_le(out, 88, 4);  // its size
  for (const std::uint64_t v : std::initializer_list<std::uint64_t>{0ull, 0ull, std::uint64_t{w}, std::uint64_t{h}}) put_le(out, v, 4);  // bounds
  for (int i = 0; i < 4; ++i) put_le(out, 0, 4);                                              // frame
  // The signature belongs at offset 40, which the ten 4-byte fields before it add up to.
  out += " EMF";
  put_le(out, 0x10000, 4);  // version
  put_le(out, 0, 4);        // bytes, set below
  put_le(out, 0, 4);        // records
  // Fills the rest of the header with zeros up to the 88 bytes declared at its start, so that the
  // next record begins where a reader expects it.
  out.resize(88, '\0');
  if (raster) {
    const std::string bits = dib(w, h, colour);
    std::string rec;
    put_le(rec, 81, 4);
    // The fixed part of the record is 80 bytes and the bitmap follows it directly.
    put_le(rec, 80 + bits.size(), 4);
    for (int i = 0; i < 4; ++i) put_le(rec, 0, 4);  // bounds
    for (const std::uint64_t v : std::initializer_list<std::uint64_t>{0ull, 0ull, 0ull, 0ull, std::uint64_t{w}, std::uint64_t{h}}) put_le(rec, v, 4);
    // Offsets count from the start of the record: the bitmap header lies at 80 and is 40 long, so
    // the pixels start at 120 and take up what is left of the bitmap.
    for (const std::uint64_t v : std::initializer_list<std::uint64_t>{80ull, 40ull, 120ull, bits.size() - 40, 0ull, 0x00CC0020ull}) put_le(rec, v, 4);
    put_le(rec, w, 4);
    put_le(rec, h, 4);
    out += rec + bits;
  } else {
    put_le(out, 43, 4);  // EMR_RECTANGLE
    put_le(out, 24, 4);
    for (const std::uint64_t v : std::initializer_list<std::uint64_t>{0ull, 0ull, std::uint64_t{w}, std::uint64_t{h}}) put_le(out, v, 4);
  }
  for (const std::uint64_t v : std::initializer_list<std::uint64_t>{14ull, 20ull, 0ull, 16ull, 20ull}) put_le(out, v, 4);  // EMR_EOF
  return out;
}

// A WMF holding a rectangle and, with `raster`, a STRETCHDIB record.
inline std::string wmf(std::uint32_t w, std::uint32_t h, Rgb colour, bool raster) {
  std::string records;
  // WMF sizes count 16-bit words: two for the size, one for the function and four for the corners
  // make 7. The corners are stored in reverse order, bottom and right first.
  put_le(records, 7, 4);
  put_le(records, 0x041B, 2);  // META_RECTANGLE
  for (const std::uint64_t v : std::initializer_list<std::uint64_t>{std::uint64_t{h}, std::uint64_t{w}, 0ull, 0ull}) put_le(records, v, 2);
  if (raster) {
    const std::string bits = dib(w, h, colour);
    // The fixed part is 28 bytes and the bitmap is a multiple of four, so halving is exact: a 1 by
    // 1 bitmap of 44 bytes gives (28 + 44) / 2 = 36 words.
    put_le(records, (28 + bits.size()) / 2, 4);
    put_le(records, 0x0F43, 2);  // META_STRETCHDIB
    put_le(records, 0x00CC0020, 4);
    put_le(records, 0, 2);
    for (const std::uint64_t v : std::initializer_list<std::uint64_t>{std::uint64_t{h}, std::uint64_t{w}, 0ull, 0ull, std::uint64_t{h}, std::uint64_t{w},
                                  0ull, 0ull})
      put_le(records, v, 2);
    records += bits;
  }
  put_le(records, 3, 4);
  put_le(records, 0, 2);  // META_EOF
  std::string out;
  put_le(out, 1, 2);       // in memory
  put_le(out, 9, 2);       // header words
  put_le(out, 0x0300, 2);  // version
  // The length of the whole file in words, including this 18-byte header, so it can only be
  // written once the records are complete.
  put_le(out, (18 + records.size()) / 2, 4);
  put_le(out, 0, 2);
  put_le(out, 0, 4);
  put_le(out, 0, 2);
  return out + records;
}

}  // namespace quarn_engine::testing::picture_bytes
