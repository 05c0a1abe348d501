#include "xlsx/passthrough/vml.h"

#include <algorithm>
#include <array>
#include <optional>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "core/unicode.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::passthrough::read {

namespace {

namespace uc = quarn_core::unicode;

constexpr std::string_view kShapeStart = "<v:shape";
constexpr std::string_view kShapeEnd = "</v:shape>";
constexpr std::string_view kNoteMarker = "ObjectType=\"Note\"";
constexpr std::string_view kShapeIdPrefix = "_x0000_s";
constexpr std::string_view kShapeIdAttr = "id=\"_x0000_s";
constexpr std::string_view kNoteTypeId = "id=\"_x0000_t202\"";
constexpr std::string_view kShapeTypeStart = "<v:shapetype";
constexpr std::string_view kShapeTypeEnd = "</v:shapetype>";
constexpr std::string_view kIdmap = "<o:idmap";
constexpr std::string_view kIdmapData = "data=\"";
constexpr std::string_view kDrawingEnd = "</xml>";
constexpr std::uint64_t kBlock = 1024;
constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// Whether the character at i (of any length) is white space.
bool space_at(std::string_view s, std::size_t i) {
  std::size_t j = i;
  return uc::is_white_space(uc::decode(s, j));
}

// Position of the double quote that closes the o:idmap data list, or npos.
std::size_t idmap_close(std::string_view vml) {
  const std::size_t el = vml.find(kIdmap);
  if (el == std::string_view::npos) return el;
  const std::size_t attr = vml.find(kIdmapData, el);
  if (attr == std::string_view::npos) return attr;
  return vml.find('"', attr + kIdmapData.size());
}

std::uint64_t max_shape_block(std::string_view vml, bool& any) {
  const auto numbers = shape_numbers(vml);
  any = !numbers.empty();
  return any ? *std::max_element(numbers.begin(), numbers.end()) / kBlock : 0;
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> shape_spans(std::string_view vml) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t at = vml.find(kShapeStart, pos);
    if (at == std::string_view::npos) break;
    const std::size_t after = at + kShapeStart.size();
    if (after >= vml.size()) break;
    if (!(vml[after] == '/' || vml[after] == '>' || space_at(vml, after))) {
      pos = after;
      continue;
    }
    const std::size_t gt = vml.find('>', after);
    if (gt == std::string_view::npos) break;
    std::size_t end = 0;
    if (vml[gt - 1] == '/') {
      end = gt + 1;
    } else {
      const std::size_t close = vml.find(kShapeEnd, gt + 1);
      if (close == std::string_view::npos) break;
      end = close + kShapeEnd.size();
    }
    out.emplace_back(at, end);
    pos = end;
  }
  return out;
}

bool has_shapes(std::string_view vml) { return !shape_spans(vml).empty(); }

std::string strip_notes(std::string_view vml) {
  std::string out;
  out.reserve(vml.size());
  std::size_t from = 0;
  for (const auto& [start, end] : shape_spans(vml)) {
    if (vml.substr(start, end - start).find(kNoteMarker) == std::string_view::npos) continue;
    out.append(vml.substr(from, start - from));
    from = end;
  }
  out.append(vml.substr(from));
  return out;
}

std::vector<std::uint64_t> shape_numbers(std::string_view vml) {
  std::vector<std::uint64_t> out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t at = vml.find(kShapeIdPrefix, pos);
    if (at == std::string_view::npos) break;
    std::size_t i = at + kShapeIdPrefix.size();
    const std::size_t start = i;
    while (i < vml.size() && i - start < 18 && uc::is_ascii_digit(vml[i])) ++i;
    if (i > start) {
      std::uint64_t n = 0;
      std::from_chars(vml.data() + start, vml.data() + i, n);
      out.push_back(n);
    }
    pos = at + kShapeIdPrefix.size();
  }
  return out;
}

std::uint64_t vml_block_max(std::string_view vml) {
  bool any = false;
  std::uint64_t best = max_shape_block(vml, any);
  const std::size_t close = idmap_close(vml);
  if (close == std::string_view::npos) return best;
  const std::size_t open = vml.rfind('"', close - 1);
  std::string_view list = vml.substr(open + 1, close - open - 1);
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view piece = uc::trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty() || !std::all_of(piece.begin(), piece.end(), uc::is_ascii_digit)) continue;
    std::uint64_t n = 0;
    const auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    if (ec == std::errc() && p == piece.data() + piece.size()) best = std::max(best, n);
  }
  return best;
}

std::string merge_vml(std::string_view kept, std::string_view own) {
  const std::size_t end = kept.rfind(kDrawingEnd);
  if (end == std::string_view::npos) return std::string(own);
  bool any = false;
  const std::uint64_t top = max_shape_block(kept, any);
  const std::uint64_t block = any ? top + 1 : 1;  // top < 2^60, so no overflow

  std::string inserted;
  if (kept.find(kNoteTypeId) == std::string_view::npos) {
    const std::size_t a = own.find(kShapeTypeStart);
    const std::size_t b = a == std::string_view::npos ? a : own.find(kShapeTypeEnd, a);
    if (b != std::string_view::npos) inserted.append(own.substr(a, b + kShapeTypeEnd.size() - a));
  }
  std::uint64_t k = 0;
  for (const auto& [start, stop] : shape_spans(own)) {
    ++k;
    const std::string_view shape = own.substr(start, stop - start);
    const std::uint64_t number =
        block > (kMax64 - k) / kBlock ? kMax64 : block * kBlock + k;  // saturating block × 1,024 + k
    const std::size_t id = shape.find(kShapeIdAttr);
    const std::size_t quote = id == std::string_view::npos ? id : shape.find('"', id + kShapeIdAttr.size());
    if (quote == std::string_view::npos) {
      inserted.append(shape);
      continue;
    }
    inserted.append(shape.substr(0, id));
    inserted.append(kShapeIdAttr);
    inserted.append(fmt::format("{}", number));
    inserted.push_back('"');
    inserted.append(shape.substr(quote + 1));
  }

  std::string head(kept.substr(0, end));
  if (const std::size_t close = idmap_close(head); close != std::string_view::npos)
    head.insert(close, fmt::format(",{}", block));
  head += inserted;
  head.append(kept.substr(end));
  return head;
}

namespace {

constexpr std::size_t kMaxLabel = 255;  // characters

// The text between `open` (a start tag's name, its attributes skipped) and
// `close` inside `shape`; none when either is missing.
std::optional<std::string_view> element_text(std::string_view shape, std::string_view open, std::string_view close) {
  const std::size_t at = shape.find(open);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = shape.find('>', at + open.size());
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t end = shape.find(close, start + 1);
  if (end == std::string_view::npos) return std::nullopt;
  return shape.substr(start + 1, end - start - 1);
}

}  // namespace

std::vector<NoteFillText> note_fills(std::string_view vml) {
  std::vector<NoteFillText> out;
  if (vml.find("o:relid") == std::string_view::npos) return out;
  const auto number = [](std::optional<std::string_view> text) -> std::optional<std::uint32_t> {
    if (!text) return std::nullopt;
    const std::string_view t = quarn_core::unicode::trim(*text);
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return n;
  };
  constexpr std::string_view kFill = "<v:fill", kFillEnd = "</v:fill>", kRelid = "o:relid=\"";
  for (const auto& [start, end] : shape_spans(vml)) {
    const std::string_view shape = vml.substr(start, end - start);
    if (shape.find(kNoteMarker) == std::string_view::npos) continue;
    const auto row = number(element_text(shape, "<x:Row", "</x:Row>"));
    const auto col = number(element_text(shape, "<x:Column", "</x:Column>"));
    std::size_t at = shape.find(kFill);
    while (at != std::string_view::npos && at + kFill.size() < shape.size() &&
           !space_at(shape, at + kFill.size()) && shape[at + kFill.size()] != '/' && shape[at + kFill.size()] != '>')
      at = shape.find(kFill, at + 1);
    if (!row || !col || at == std::string_view::npos) continue;
    const std::size_t tag_end = shape.find('>', at);
    if (tag_end == std::string_view::npos) continue;
    std::size_t fill_end = tag_end + 1;
    if (shape[tag_end - 1] != '/') {
      const std::size_t close = shape.find(kFillEnd, tag_end);
      if (close == std::string_view::npos) continue;
      fill_end = close + kFillEnd.size();
    }
    const std::string_view tag = shape.substr(at, tag_end - at);
    const std::size_t id_at = tag.find(kRelid);
    if (id_at == std::string_view::npos) continue;
    const std::size_t id_end = tag.find('"', id_at + kRelid.size());
    if (id_end == std::string_view::npos || id_end == id_at + kRelid.size()) continue;
    out.push_back({*row, *col, shape.substr(at, fill_end - at),
                   tag.substr(id_at + kRelid.size(), id_end - id_at - kRelid.size())});
  }
  return out;
}

namespace {

// The text of a text box's markup: tags dropped (a line break as a space),
// entities decoded, white space runs as one space, trimmed.
std::string plain_text(std::string_view markup) {
  std::string out;
  bool space = false;
  const auto put = [&](char32_t c) {
    if (uc::is_white_space(c)) {
      space = !out.empty();
      return;
    }
    if (space) out += ' ';
    space = false;
    uc::append_utf8(out, c);
  };
  std::size_t count = 0;
  for (std::size_t i = 0; i < markup.size() && count < kMaxLabel;) {
    if (markup[i] == '<') {
      const std::size_t end = markup.find('>', i);
      if (end == std::string_view::npos) break;
      if (uc::ascii_lower(markup.substr(i, std::min<std::size_t>(3, end - i))) == "<br") put(U' ');
      i = end + 1;
      continue;
    }
    if (markup[i] == '&') {
      const std::size_t end = markup.find(';', i);
      if (end != std::string_view::npos && end - i <= 10) {
        const std::string_view body = markup.substr(i + 1, end - i - 1);
        if (const auto ref = body.starts_with('#') ? xml::char_ref(body) : std::nullopt) {
          put(*ref);
          ++count;
          i = end + 1;
          continue;
        }
        if (const auto c = xml::predefined(body)) {
          put(static_cast<char32_t>(*c));
          ++count;
          i = end + 1;
          continue;
        }
      }
    }
    put(uc::decode(markup, i));
    ++count;
  }
  return out;
}

// The eight numbers of an anchor: column, x offset, row, y offset of the
// top-left corner, then of the bottom-right one.
std::optional<std::array<std::uint32_t, 8>> anchor_numbers(std::string_view text) {
  std::array<std::uint32_t, 8> out{};
  std::size_t k = 0;
  for (std::size_t i = 0; i <= text.size() && k < out.size(); ++k) {
    const std::size_t comma = std::min(text.find(',', i), text.size());
    const std::string_view item = xml::trimmed(text.substr(i, comma - i));
    const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), out[k]);
    if (ec != std::errc() || end != item.data() + item.size() || item.empty()) return std::nullopt;
    i = comma + 1;
  }
  if (k != out.size()) return std::nullopt;
  return out;
}

}  // namespace

std::vector<VmlCheckBox> check_boxes(std::string_view vml) {
  std::vector<VmlCheckBox> out;
  for (const auto& [start, stop] : shape_spans(vml)) {
    const std::string_view shape = vml.substr(start, stop - start);
    const std::size_t data = shape.find("<x:ClientData");
    if (data == std::string_view::npos) continue;
    const std::size_t data_end = shape.find('>', data);
    if (data_end == std::string_view::npos ||
        shape.substr(data, data_end - data).find("ObjectType=\"Checkbox\"") == std::string_view::npos)
      continue;
    const std::string_view head = shape.substr(0, shape.find('>'));
    if (head.find("visibility:hidden") != std::string_view::npos) continue;
    if (const auto print = element_text(shape, "<x:PrintObject", "</x:PrintObject>");
        print && uc::eq_ignore_ascii_case(xml::trimmed(*print), "False"))
      continue;
    const auto anchor = element_text(shape, "<x:Anchor", "</x:Anchor>");
    const auto n = anchor ? anchor_numbers(*anchor) : std::nullopt;
    if (!n) continue;
    VmlCheckBox box;
    box.col = (*n)[0];
    box.dx = static_cast<float>((*n)[1]);
    box.row = (*n)[2];
    box.dy = static_cast<float>((*n)[3]);
    box.col2 = (*n)[4];
    box.dx2 = static_cast<float>((*n)[5]);
    box.row2 = (*n)[6];
    box.dy2 = static_cast<float>((*n)[7]);
    if (const auto checked = element_text(shape, "<x:Checked", "</x:Checked>")) {
      const std::string_view v = xml::trimmed(*checked);
      box.state = v == "1" ? VmlCheckBox::State::On : v == "2" ? VmlCheckBox::State::Mixed : VmlCheckBox::State::Off;
    }
    if (const auto text = element_text(shape, "<v:textbox", "</v:textbox>")) box.label = plain_text(*text);
    out.push_back(std::move(box));
  }
  return out;
}

}  // namespace quarn_xlsx::passthrough::read
