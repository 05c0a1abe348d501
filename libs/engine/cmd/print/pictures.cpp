/*
 * Places pictures on a PDF page, shrinking each one on decoding to the pixels its box needs at 150
 * per inch. Both drawing functions read the size from the picture's bytes first and decode only
 * when it is within their limits. A picture that fails a check or doesn't decode is left out
 * without an error.
 */
#include "engine/cmd/print/pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/io/read.h"

namespace quarn_engine::cmd::print::pictures {

namespace {

constexpr std::size_t kMaxCellPictureBytes = 16u << 20;
constexpr std::uint32_t kMaxCellPictureSide = 8192;
// A separate limit from the side: 5000 by 4000 passes the side check, but its 20 million pixels
// are refused.
constexpr std::uint64_t kMaxCellPicturePixels = 16'000'000;
constexpr std::uint64_t kMaxPicturePixels = 60'000'000;

std::optional<Pixels> decode_fitted(std::span<const std::uint8_t> bytes, std::uint32_t max_w, std::uint32_t max_h,
                                    const image::Limits& limits) {
  auto pixels = image::decode(bytes, image::sniff(bytes), limits);
  if (!pixels) return std::nullopt;
  return image::fit_within(std::move(*pixels), max_w, max_h);
}

}  // namespace

// Turns a length in points into pixels, rounded up and held to 1 to 4000: 72 points give 150, and
// 1920 or more give 4000.
std::uint32_t target_side(float points) {
  const float px = std::ceil(points / 72 * 150);
  // Written as a negation so that NaN also ends here and never reaches the integer cast.
  if (!(px >= 1)) return 1;
  return px >= 4000 ? 4000 : static_cast<std::uint32_t>(px);
}

void draw_cell_picture(quarn_pdf::Page& page, const quarn_model::cell::CellPicture& picture, const draw::Rect& rect,
                       float p) {
  const float x = rect.x + 2 * p, y = rect.y + 2 * p, w = rect.w - 4 * p, h = rect.h - 4 * p;
  if (!(w > 0) || !(h > 0) || picture.data.size() > kMaxCellPictureBytes) return;
  const auto size = io::image_size(std::span<const std::uint8_t>(picture.data));
  if (!size || size->first == 0 || size->second == 0 || size->first > kMaxCellPictureSide ||
      size->second > kMaxCellPictureSide || std::uint64_t{size->first} * size->second > kMaxCellPicturePixels)
    return;
  const auto pixels = decode_fitted(picture.data, target_side(w), target_side(h), image::Limits{});
  if (!pixels) return;
  const float iw = static_cast<float>(size->first), ih = static_cast<float>(size->second);
  // One factor for both sides keeps the proportions: a 400 by 100 picture in a 100 by 50 box gets
  // 0.25, is drawn 100 by 25 and sits 12.5 below the box's top.
  const float f = std::min(w / iw, h / ih), dw = iw * f, dh = ih * f;
  page.image_rgba(x + (w - dw) / 2, y + (h - dh) / 2, dw, dh, pixels->rgba, pixels->width, pixels->height);
}

void draw_picture(quarn_pdf::Page& page, const quarn_model::Image& picture, const draw::Rect& rect,
                  std::optional<Pixels>& slot, bool cached) {
  // With `cached` set the slot is used as it stands, so an empty one draws nothing and isn't tried
  // again.
  if (!cached) {
    const auto bytes = picture.bytes();
    const auto size = io::image_size(bytes);
    if (size && size->first > 0 && size->second > 0 &&
        std::uint64_t{size->first} * size->second <= kMaxPicturePixels)
      slot = decode_fitted(bytes, target_side(rect.w), target_side(rect.h),
                           image::Limits{.memory = kMaxPicturePixels * 4, .side = 65535});
  }
  if (slot) page.image_rgba(rect.x, rect.y, rect.w, rect.h, slot->rgba, slot->width, slot->height);
}

}  // namespace quarn_engine::cmd::print::pictures
