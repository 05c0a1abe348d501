/*
 * Reads and edits legacy VML drawings as text, without building a tree. Shapes are located as byte
 * spans, and their details (object type, row, column, fill, anchor) are then looked up inside each
 * span. Merging copies the note shapes of one drawing into a kept one, renumbering them into a
 * block of shape ids above those the kept shapes use. Many results are views into the text passed
 * in, so that text has to outlive them.
 */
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

constexpr std::string_view kShape = "v:shape";
constexpr std::string_view kShapeIdPrefix = "_x0000_s";
constexpr std::string_view kNoteTypeId = "_x0000_t202";
constexpr std::string_view kShapeType = "v:shapetype";
constexpr std::string_view kDrawingEnd = "</xml>";
constexpr std::uint64_t kBlock = 1024;
constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// The object type of a shape (its x:ClientData's ObjectType, as written),
// empty when it has none.
std::string_view object_type(std::string_view shape) {
  const auto data = xml::first_element(shape, "x:ClientData");
  return data ? xml::find_attr(data->attrs, "ObjectType").value_or(std::string_view()) : std::string_view();
}

// The text inside the first element named `qname` of `shape`; none when
// there is no such element.
std::optional<std::string_view> element_text(std::string_view shape, std::string_view qname) {
  const auto el = xml::first_element(shape, qname);
  if (!el) return std::nullopt;
  return shape.substr(el->inner, el->inner_end - el->inner);
}

// The value of the data attribute of the drawing's o:idmap (the blocks of
// shape ids it claims), as a view into `vml`.
std::optional<std::string_view> idmap_data(std::string_view vml) {
  const auto el = xml::first_element(vml, "o:idmap");
  return el ? xml::find_attr(el->attrs, "data") : std::nullopt;
}

// Shape number 2049 lies in block 2 (2049 / 1024). `any` tells a drawing without numbered shapes
// from one whose highest number is in block 0, since both return 0.
std::uint64_t max_shape_block(std::string_view vml, bool& any) {
  const auto numbers = shape_numbers(vml);
  any = !numbers.empty();
  return any ? *std::max_element(numbers.begin(), numbers.end()) / kBlock : 0;
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> shape_spans(std::string_view vml) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  xml::each_element(vml, kShape, [&](const xml::ElementSpan& el) {
    out.emplace_back(el.start, el.end);
    return true;
  });
  return out;
}

bool has_shapes(std::string_view vml) { return !shape_spans(vml).empty(); }

std::string strip_notes(std::string_view vml) {
  std::string out;
  out.reserve(vml.size());
  std::size_t from = 0;
  for (const auto& [start, end] : shape_spans(vml)) {
    // Shapes of other types are not copied one by one: they stay inside the stretch between two
    // removed notes, which is appended whole, so the text around them survives byte for byte.
    if (object_type(vml.substr(start, end - start)) != "Note") continue;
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
    // Searches the raw text, not just id attributes, so a number also counts where it is merely
    // referred to, and repeated ones are listed again. The "s" ending the prefix keeps shape type
    // ids such as "_x0000_t202" out.
    const std::size_t at = vml.find(kShapeIdPrefix, pos);
    if (at == std::string_view::npos) break;
    std::size_t i = at + kShapeIdPrefix.size();
    // At most 18 digits are read, which always fit in 64 bits, so the conversion cannot overflow;
    // further digits are ignored.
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

// Takes the higher of the block in use by shape numbers and the blocks the id map claims: shape
// 1025 with the map "1, +3,x" gives 3.
std::uint64_t vml_block_max(std::string_view vml) {
  bool any = false;
  std::uint64_t best = max_shape_block(vml, any);
  const auto data = idmap_data(vml);
  if (!data) return best;
  std::string_view list = *data;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view piece = uc::trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    // std::from_chars does not accept a leading plus, so it is removed first. Entries that are not
    // plain digits, or too large for 64 bits, are skipped without ending the scan.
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
  // Without a closing tag there is no place to insert anything, so the result is the new drawing
  // alone.
  if (end == std::string_view::npos) return std::string(own);
  bool any = false;
  const std::uint64_t top = max_shape_block(kept, any);
  // If the highest kept number is 2049, `top` is 2 and the new shapes start at 3 × 1024 + 1 =
  // 3073; with no numbered shape they start at 1025.
  const std::uint64_t block = any ? top + 1 : 1;  // top < 2^60, so no overflow

  std::string inserted;
  bool has_note_type = false;
  xml::each_element(kept, kShapeType, [&](const xml::ElementSpan& el) {
    has_note_type = xml::find_attr(el.attrs, "id") == kNoteTypeId;
    // Stops at the first match; going on would let a later shape type with another id reset the
    // flag to false.
    return !has_note_type;
  });
  // The note shape type is copied when the kept drawing lacks it; adding it regardless would
  // define the same id twice.
  if (!has_note_type)
    if (const auto type = xml::first_element(own, kShapeType)) inserted.append(own.substr(type->start, type->end - type->start));
  std::uint64_t k = 0;
  xml::each_element(own, kShape, [&](const xml::ElementSpan& el) {
    // Counted for every shape, also one whose id is left alone, so numbers may have gaps but do
    // not repeat within the inserted shapes.
    ++k;
    const std::string_view shape = own.substr(el.start, el.end - el.start);
    const std::uint64_t number =
        block > (kMax64 - k) / kBlock ? kMax64 : block * kBlock + k;  // saturating block × 1,024 + k
    const auto id = xml::find_attr(el.attrs, "id");
    if (!id || !id->starts_with(kShapeIdPrefix)) {
      inserted.append(shape);
      return true;
    }
    // The id is a view into `own`, as is `shape`, so subtracting the pointers gives its offset.
    // The whole id value is then replaced, including anything after its digits.
    const std::size_t at = static_cast<std::size_t>(id->data() - shape.data());
    inserted.append(shape.substr(0, at));
    inserted.append(kShapeIdPrefix);
    inserted.append(fmt::format("{}", number));
    inserted.append(shape.substr(at + id->size()));
    return true;
  });

  std::string head(kept.substr(0, end));
  // The lookup runs on `head`, not `kept`, because the offset is measured from head.data(). It is
  // computed before the insertion, which may move the buffer and leave `data` dangling. A map of
  // "1" becomes "1,2" when `block` is 2.
  if (const auto data = idmap_data(head))
    head.insert(static_cast<std::size_t>(data->data() + data->size() - head.data()), fmt::format(",{}", block));
  head += inserted;
  head.append(kept.substr(end));
  return head;
}

namespace {

constexpr std::size_t kMaxLabel = 255;  // characters

}  // namespace

std::vector<NoteFillText> note_fills(std::string_view vml) {
  std::vector<NoteFillText> out;
  const auto number = [](std::optional<std::string_view> text) -> std::optional<std::uint32_t> {
    if (!text) return std::nullopt;
    const std::string_view t = quarn_core::unicode::trim(*text);
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    // The trimmed text has to be a number to its end: "12a", an empty text or a value beyond 32
    // bits gives none, and the note is skipped.
    if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return n;
  };
  for (const auto& [start, end] : shape_spans(vml)) {
    const std::string_view shape = vml.substr(start, end - start);
    if (object_type(shape) != "Note") continue;
    const auto row = number(element_text(shape, "x:Row"));
    const auto col = number(element_text(shape, "x:Column"));
    const auto fill = xml::first_element(shape, "v:fill");
    if (!row || !col || !fill) continue;
    const auto id = xml::find_attr(fill->attrs, "o:relid");
    // A fill without a relationship id refers to no part, so there is nothing to carry over for
    // that note.
    if (!id || id->empty()) continue;
    out.push_back({*row, *col, shape.substr(fill->start, fill->end - fill->start), *id});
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
      // White space is held back until a visible character follows, which trims both ends and
      // joins runs: " a<br/>&amp; b " becomes "a & b".
      space = !out.empty();
      return;
    }
    if (space) out += ' ';
    space = false;
    uc::append_utf8(out, c);
  };
  std::size_t count = 0;
  // The limit counts characters read, white space included and tags excluded, so a label with long
  // runs of spaces can end up shorter than the limit. There is no step in the loop header: each
  // branch has to move `i` on.
  for (std::size_t i = 0; i < markup.size() && count < kMaxLabel;) {
    if (markup[i] == '<') {
      const std::size_t end = markup.find('>', i);
      // An unclosed tag ends the text, keeping what was gathered so far.
      if (end == std::string_view::npos) break;
      if (uc::ascii_lower(markup.substr(i, std::min<std::size_t>(3, end - i))) == "<br") put(U' ');
      i = end + 1;
      continue;
    }
    if (markup[i] == '&') {
      const std::size_t end = markup.find(';', i);
      // The semicolon has to come within ten bytes of the ampersand. Otherwise, or when the name
      // is unknown, the "&" is taken literally and the text after it is read as ordinary
      // characters.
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
  // After the last item `i` becomes size + 1 and ends the loop, whereas a trailing comma leaves it
  // at size and yields an empty item, which is refused. Items after the eighth are not looked at.
  for (std::size_t i = 0; i <= text.size() && k < out.size(); ++k) {
    const std::size_t comma = std::min(text.find(',', i), text.size());
    const std::string_view item = xml::trimmed(text.substr(i, comma - i));
    const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), out[k]);
    // Parsing is unsigned, so a negative offset also makes the whole anchor invalid.
    if (ec != std::errc() || end != item.data() + item.size() || item.empty()) return std::nullopt;
    i = comma + 1;
  }
  if (k != out.size()) return std::nullopt;
  return out;
}

}  // namespace

// Collects the check boxes that are visible, printed and placed by a complete anchor; others are
// passed over without affecting the rest.
std::vector<VmlCheckBox> check_boxes(std::string_view vml) {
  std::vector<VmlCheckBox> out;
  for (const auto& [start, stop] : shape_spans(vml)) {
    const std::string_view shape = vml.substr(start, stop - start);
    if (object_type(shape) != "Checkbox") continue;
    const auto head = xml::first_element(shape, kShape);
    const auto style = head ? xml::find_attr(head->attrs, "style") : std::nullopt;
    if (style && style->find("visibility:hidden") != std::string_view::npos) continue;
    // A missing x:PrintObject counts as printed; just the value "False", in any case, excludes the
    // box.
    if (const auto print = element_text(shape, "x:PrintObject");
        print && uc::eq_ignore_ascii_case(xml::trimmed(*print), "False"))
      continue;
    const auto anchor = element_text(shape, "x:Anchor");
    const auto n = anchor ? anchor_numbers(*anchor) : std::nullopt;
    if (!n) continue;
    VmlCheckBox box;
    // The anchor alternates cell and offset, so even places hold a column or row and odd places
    // the distance into it.
    box.col = (*n)[0];
    box.dx = static_cast<float>((*n)[1]);
    box.row = (*n)[2];
    box.dy = static_cast<float>((*n)[3]);
    box.col2 = (*n)[4];
    box.dx2 = static_cast<float>((*n)[5]);
    box.row2 = (*n)[6];
    box.dy2 = static_cast<float>((*n)[7]);
    // Without x:Checked the state keeps its default; with it, any value other than "1" or "2"
    // means off.
    if (const auto checked = element_text(shape, "x:Checked")) {
      const std::string_view v = xml::trimmed(*checked);
      box.state = v == "1" ? VmlCheckBox::State::On : v == "2" ? VmlCheckBox::State::Mixed : VmlCheckBox::State::Off;
    }
    if (const auto text = element_text(shape, "v:textbox")) box.label = plain_text(*text);
    out.push_back(std::move(box));
  }
  return out;
}

}  // namespace quarn_xlsx::passthrough::read
