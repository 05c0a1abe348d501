#pragma once
// Telling picture formats apart by their leading bytes, and proving that a
// PNG or JPEG picture decodes within bounds of memory and size, before a
// picture is stored in a cell. Decoded pixels are never kept.

#include <cstdint>
#include <span>

namespace quarn_engine::cmd::insert::image {

enum class Format : std::uint8_t {
  Png,
  Jpeg,
  Other,    // the signature of another picture format (GIF, WebP, BMP, ...)
  Unknown,  // no picture signature at all
};

Format sniff(std::span<const std::uint8_t> bytes);

struct Limits {
  std::uint64_t memory = 64ull << 20;  // decoder memory, bytes
  std::uint32_t side = 8192;           // pixels, each side
};

// Whether the whole picture decodes without an error or a warning (a
// truncated or damaged file fails) within the limits.
bool decodes(std::span<const std::uint8_t> bytes, Format format, const Limits& limits = {});

}  // namespace quarn_engine::cmd::insert::image
