#pragma once
// Telling picture formats apart by their leading bytes, proving that a PNG
// or JPEG picture decodes within bounds of memory and size before a
// picture is stored in a cell, and decoding pictures for printing (GIF and
// BMP pictures too, and the rasters WMF and EMF metafiles embed).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn_engine::image {

enum class Format : std::uint8_t {
  Png,
  Jpeg,
  Other,    // the signature of another picture format (GIF, WebP, BMP, ...)
  Unknown,  // no picture signature at all
};

Format sniff(std::span<const std::uint8_t> bytes);

// The pixel size of a PNG or JPEG picture, read from its header, or none.
std::optional<std::pair<std::uint32_t, std::uint32_t>> pixel_size(std::span<const std::uint8_t> bytes);
std::optional<std::pair<std::uint32_t, std::uint32_t>> pixel_size(std::string_view bytes);

struct Limits {
  std::uint64_t memory = 64ull << 20;  // decoder memory, bytes
  std::uint32_t side = 8192;           // pixels, each side
};

// Decoded pixels: R, G, B, A per pixel, rows from the top.
struct Pixels {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;
};

// The pixels of a PNG or JPEG picture that decodes without an error or a
// warning within the limits; none otherwise.
std::optional<Pixels> decode(std::span<const std::uint8_t> bytes, Format format, const Limits& limits = {});

// The pixels a printed page shows of a picture: a PNG or JPEG picture as
// decode gives them, a GIF picture's first frame, a BMP picture, or the
// largest raster a WMF or EMF metafile embeds, within the limits; none for
// anything else (a metafile drawn only in lines and shapes among them).
std::optional<Pixels> decode_picture(std::span<const std::uint8_t> bytes, const Limits& limits = {});

// The picture reduced to fit inside max_width × max_height keeping its
// proportions (each side at least 1); a picture that fits is kept as it is.
Pixels fit_within(Pixels pixels, std::uint32_t max_width, std::uint32_t max_height);

// Whether the whole picture decodes without an error or a warning (a
// truncated or damaged file fails) within the limits.
bool decodes(std::span<const std::uint8_t> bytes, Format format, const Limits& limits = {});

}  // namespace quarn_engine::image
