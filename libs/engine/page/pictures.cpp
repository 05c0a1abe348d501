/*
 * Decodes pictures and draws them on a PDF page, with a grey box where decoding gives nothing.
 * Both kinds of picture pass through one step that checks the size, decodes, and reduces the
 * pixels to what the printed side needs. A cell picture is decoded at each call, while a floating
 * one leaves its pixels in the caller's slot for later calls to reuse.
 */
#include "engine/page/pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quarn_engine::page::pictures {

namespace {

constexpr std::size_t kMaxCellPictureBytes = 16u << 20;
constexpr std::uint32_t kMaxCellPictureSide = 8192;
// Tighter than the side limit alone: a picture 8192 wide may be at most 1953 high.
constexpr std::uint64_t kMaxCellPicturePixels = 16'000'000;
constexpr std::uint64_t kMaxPicturePixels = 60'000'000;

// A decoded picture reduced for its printed size, and its own size.
struct Fitted {
  Pixels pixels;
  std::uint32_t width = 0, height = 0;
};

// A PNG or JPEG picture must say a size within `max_pixels` before it is
// decoded (its decoder would allocate what the size asks); the other
// formats' decoders check their sizes against the limits themselves.
std::optional<Fitted> decode_fitted(std::span<const std::uint8_t> bytes, std::uint32_t max_w, std::uint32_t max_h,
                                    std::uint64_t max_pixels, const image::Limits& limits) {
  const image::Format format = image::sniff(bytes);
  if (format == image::Format::Png || format == image::Format::Jpeg) {
    const auto size = image::pixel_size(bytes);
    // Multiplied in 64 bits, as 65536 by 65536 would wrap to 0 in 32.
    if (!size || size->first == 0 || size->second == 0 || std::uint64_t{size->first} * size->second > max_pixels)
      return std::nullopt;
  }
  auto pixels = image::decode_picture(bytes, limits);
  if (!pixels || std::uint64_t{pixels->width} * pixels->height > max_pixels) return std::nullopt;
  // Read before the move below empties `pixels`; callers take the proportions from this unreduced
  // size.
  const std::uint32_t w = pixels->width, h = pixels->height;
  return Fitted{image::fit_within(std::move(*pixels), max_w, max_h), w, h};
}

// The frame that stands where a picture could not be drawn.
void draw_frame(quarn_pdf::Page& page, float x, float y, float w, float h) {
  page.fill_rect(x, y, w, h, {0xF2, 0xF2, 0xF2});
  page.rect_stroke(x, y, w, h, 0.75f, {0x80, 0x80, 0x80});
}

}  // namespace

std::uint32_t target_side(float points) {
  const float px = std::ceil(points / 72 * 150);
  // Negated so that NaN gives 1 too, as zero and negative sides do.
  if (!(px >= 1)) return 1;
  return px >= 4000 ? 4000 : static_cast<std::uint32_t>(px);
}

void draw_cell_picture(quarn_pdf::Page& page, const quarn_model::cell::CellPicture& picture, const draw::Rect& rect,
                       float p) {
  const float x = rect.x + 2 * p, y = rect.y + 2 * p, w = rect.w - 4 * p, h = rect.h - 4 * p;
  // A cell no more than 4 px wide or high gets nothing, not even the frame.
  if (!(w > 0) || !(h > 0)) return;
  const auto fitted = picture.data.size() > kMaxCellPictureBytes
                          ? std::nullopt
                          : decode_fitted(picture.data, target_side(w), target_side(h), kMaxCellPicturePixels,
                                          image::Limits{.side = kMaxCellPictureSide});
  if (!fitted) {
    draw_frame(page, x, y, w, h);
    return;
  }
  const float iw = static_cast<float>(fitted->width), ih = static_cast<float>(fitted->height);
  // The smaller ratio fits both sides, and small pictures are enlarged: 200 by 100 in a 60 by 60
  // room gives f = 0.3, drawn 60 by 30.
  const float f = std::min(w / iw, h / ih), dw = iw * f, dh = ih * f;
  const Pixels& px = fitted->pixels;
  page.image_rgba(x + (w - dw) / 2, y + (h - dh) / 2, dw, dh, px.rgba, px.width, px.height);
}

void draw_picture(quarn_pdf::Page& page, const quarn_model::Image& picture, const draw::Rect& rect,
                  std::optional<Pixels>& slot, bool cached) {
  // With `cached` set, an empty slot means an earlier failure and is not tried again. A failed
  // decode leaves the slot as it was, so it must come in empty when `cached` is false.
  if (!cached)
    if (auto fitted = decode_fitted(picture.bytes(), target_side(rect.w), target_side(rect.h), kMaxPicturePixels,
                                    image::Limits{.memory = kMaxPicturePixels * 4, .side = 65535}))
      slot = std::move(fitted->pixels);
  if (slot)
    page.image_rgba(rect.x, rect.y, rect.w, rect.h, slot->rgba, slot->width, slot->height);
  else
    draw_frame(page, rect.x, rect.y, rect.w, rect.h);
}

}  // namespace quarn_engine::page::pictures
