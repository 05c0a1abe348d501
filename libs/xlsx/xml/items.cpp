/*
 * Converts string items between their XML form and the model. On the way out, si_body joins the
 * text or ready-made runs with the phonetic guide; on the way in, rich_text, rich_runs and
 * phonetic_data each take one aspect from the same element. Phonetic positions count UTF-16 units
 * of the base text, so both directions clip them to its length and drop ranges that become empty.
 */
#include "xlsx/xml/items.h"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "core/unicode.h"

namespace quarn_xlsx::xml {

namespace {

// Both lists serve reading and writing: a value outside them is dropped in phonetic_data and again
// in si_body, so the output carries none.
constexpr std::array<std::string_view, 4> kKinds = {"Hiragana", "noConversion", "halfwidthKatakana",
                                                    "fullwidthKatakana"};
constexpr std::array<std::string_view, 4> kAlignments = {"left", "center", "noControl", "distributed"};

bool one_of(std::string_view v, const std::array<std::string_view, 4>& names) {
  return std::find(names.begin(), names.end(), v) != names.end();
}

// The trimmed attribute when it is one of the recognised values.
std::optional<std::string> recognised(const El& el, std::string_view attr,
                                      const std::array<std::string_view, 4>& names) {
  auto v = el.attr(attr);
  if (!v) return std::nullopt;
  const std::string_view t = quarn_core::unicode::trim(*v);
  if (!one_of(t, names)) return std::nullopt;
  return std::string(t);
}

}  // namespace

// The count is made in 64 bits and capped before the cast, which would otherwise wrap a huge
// length to a small one.
std::uint32_t utf16_len(std::string_view text) {
  const std::uint64_t n = quarn_core::unicode::utf16_length(text);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// The text is needed even when runs are given, because the phonetic ranges are clipped to its
// length; both must therefore spell the same string.
std::string si_body(std::string_view text, const PhoneticString* phonetic, std::string_view runs) {
  std::string out = runs.empty() ? t_el(text) : std::string(runs);
  if (phonetic == nullptr) return out;
  const std::uint32_t n = utf16_len(text);
  for (const PhoneticRun& run : phonetic->runs) {
    // With a text of 3 units, a run from 1 to 5 is written as 1 to 3, while one from 4 to 6
    // becomes 3 to 3 and is dropped.
    const std::uint32_t s = std::min(n, run.start), e = std::min(n, run.end);
    if (s >= e || run.text.empty()) continue;
    out += fmt::format("<rPh sb=\"{}\" eb=\"{}\">{}</rPh>", s, e, t_el(run.text));
  }
  if (const auto& p = phonetic->props) {
    out += fmt::format("<phoneticPr fontId=\"{}\"", p->font_id);
    if (p->kind && one_of(*p->kind, kKinds)) out += fmt::format(" type=\"{}\"", esc_attr(*p->kind));
    if (p->alignment && one_of(*p->alignment, kAlignments))
      out += fmt::format(" alignment=\"{}\"", esc_attr(*p->alignment));
    out += "/>";
  }
  return out;
}

// Takes only the direct "t" children and those inside "r", so the readings in "rPh" stay out of
// the text. The pieces are joined before decoding, so an escape split between two runs, such as
// "_x00" and "0A_", is still recognised.
std::string rich_text(const El& el) {
  std::string raw;
  for (const El& c : el.children) {
    if (c.name == "t") {
      raw += c.text;
    } else if (c.name == "r") {
      for (const El& t : c.kids("t")) raw += t.text;
    }
  }
  return decode_xstring(raw);
}

void push_run_property(std::string& out, const El& p) {
  // The children of a run's properties: empty elements whose attributes
  // are all unprefixed.
  static constexpr std::array<std::string_view, 15> kProps = {
      "rFont", "charset", "family", "b", "i", "strike", "outline", "shadow",
      "condense", "extend", "color", "sz", "u", "vertAlign", "scheme"};
  if (std::find(kProps.begin(), kProps.end(), p.name) == kProps.end()) return;
  out += empty_element(p);
}

std::string rich_runs(const El& el) {
  std::string out;
  // Set by the mere presence of an "rPr", even an empty one. If it stays false the built runs are
  // thrown away, and the empty result makes si_body write a plain "t" instead.
  bool formatted = false;
  for (const El& c : el.children) {
    if (c.name == "t") {
      out += "<r>" + t_el(decode_xstring(c.text)) + "</r>";
      continue;
    }
    if (c.name != "r") continue;
    out += "<r>";
    if (const El* pr = c.child("rPr")) {
      formatted = true;
      out += "<rPr>";
      for (const El& p : pr->children) push_run_property(out, p);
      out += "</rPr>";
    }
    // The "t" pieces of one run are joined first and decoded together.
    std::string raw;
    for (const El& t : c.kids("t")) raw += t.text;
    out += t_el(decode_xstring(raw)) + "</r>";
  }
  return formatted ? out : std::string();
}

// A phonetic run needs both bounds, a range that is not empty after clipping, and some text;
// otherwise it is left out without an error.
PhoneticData phonetic_data(const El& el, std::string_view base) {
  PhoneticData out;
  const std::uint32_t n = utf16_len(base);
  for (const El& r : el.kids("rPh")) {
    const auto sb = r.attr_u32("sb"), eb = r.attr_u32("eb");
    if (!sb || !eb) continue;
    // With a base of 4 units, sb 2 and eb 9 give 2 to 4, while sb 4 and eb 9 give an empty range
    // and are skipped.
    const std::uint32_t e = std::min(n, *eb);
    if (*sb >= e) continue;
    // The reading is one text; some writers give it as runs, read as the
    // texts of those runs.
    std::string raw;
    // A direct "t" takes precedence; the nested runs are read only when there is none.
    if (const El* t = r.child("t"))
      raw = t->text;
    else
      for (const El& run : r.kids("r"))
        for (const El& piece : run.kids("t")) raw += piece.text;
    std::string text = decode_xstring(raw);
    if (text.empty()) continue;
    out.runs.push_back(PhoneticRun{std::min(n, *sb), e, std::move(text)});
  }
  if (const El* p = el.child("phoneticPr")) {
    PhoneticProps props;
    // A missing fontId becomes 0, and si_body writes the attribute in every case.
    props.font_id = p->attr_u32("fontId").value_or(0);
    props.kind = recognised(*p, "type", kKinds);
    props.alignment = recognised(*p, "alignment", kAlignments);
    out.props = std::move(props);
  }
  return out;
}

}  // namespace quarn_xlsx::xml
