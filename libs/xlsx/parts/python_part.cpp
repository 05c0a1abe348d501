/*
 * Reads the numbered scripts of a workbook's Python part and writes that part and the cell
 * formulas that point into it. A script's number is its position in ScriptsIn::scripts, so read
 * must keep every place, even for an element without code. Failures become warnings in the report,
 * and the caller gets whatever scripts are left. The dropped count stays 0 here, so warning() has
 * something to say only once the cells have been served.
 */
#include "xlsx/parts/python_part.h"

#include <utility>

#include <fmt/format.h>

#include "core/unicode.h"
#include "model/python.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::python_part {

namespace uc = quarn_core::unicode;

std::optional<std::string> ScriptsIn::warning() const {
  if (dropped == 0) return std::nullopt;
  return fmt::format(
      "{} Python cell(s) name code the file's Python part doesn't hold (or holds too much of); they kept only their "
      "values",
      dropped);
}

ScriptsIn read(ReadReport& report, Package& package, std::span<const Rel> rels) {
  ScriptsIn out;
  const Rel* rel = nullptr;
  for (const Rel& r : rels)
    if (!r.external && uc::eq_ignore_ascii_case(r.kind, "python")) {
      rel = &r;
      break;
    }
  if (!rel) return out;
  auto bytes = package.read_optional_limited(rel->target, kPartCap);
  if (!bytes) {
    const IoError& e = bytes.error();
    if (e.kind() == IoError::Kind::TooLarge)
      report.warn(fmt::format("the Python part is too large ({}); Python cells kept only their values", e.detail()));
    else
      report.warn(fmt::format("the Python part is damaged ({}); Python cells kept only their values", e.message()));
    return out;
  }
  if (!*bytes) {
    report.warn(fmt::format("missing part {}", rel->target));
    return out;
  }
  std::uint64_t over = 0;
  auto collect = [&](xml::El&& script) {
    // Scripts past the limit are still walked and counted, so the warning below can give their
    // number.
    if (out.scripts.size() >= kMaxScripts) {
      ++over;
      return xml::Ok();
    }
    // A missing code element gives an empty script rather than none; otherwise the scripts after
    // it would move down one number.
    const xml::El* code = script.child("code");
    // The text is cut before decoding to bound the work on one element, and again afterwards,
    // because the kept limit counts decoded characters.
    const std::string_view raw = uc::first_chars(code ? std::string_view(code->text) : std::string_view(), kMaxRawChars);
    const std::string decoded = quarn_model::python::normalize_code(xml::decode_xstring(raw));
    out.scripts.emplace_back(uc::first_chars(decoded, kMaxCodeChars));
    return xml::Ok();
  };
  auto root = xml::parse_streaming(**bytes, {"pythonScript"}, collect);
  if (!root) {
    report.warn(fmt::format("the Python part is damaged ({}); kept {} scripts", root.error().message(),
                            out.scripts.size()));
  } else if (root->name != "python") {
    report.warn(fmt::format("the Python part has the root <{}>; Python cells kept only their values", root->name));
    // A parse error keeps the scripts collected before it, but under a foreign root they mean
    // nothing and are dropped.
    out.scripts.clear();
  }
  if (over > 0)
    report.warn(fmt::format("the Python part holds more than {} scripts; {} were not read", kMaxScripts, over));
  return out;
}

std::string write(std::span<const std::string> scripts) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<python xmlns=\"";
  out += kNamespace;
  out += "\"><pythonScripts>";
  for (const std::string& s : scripts) {
    out += "<pythonScript><code>";
    // The reverse of reading: characters are first put into the xstring form, then the result is
    // escaped as XML.
    xml::push_esc(out, xml::encode_xstring(s));
    out += "</code></pythonScript>";
  }
  out += "</pythonScripts></python>";
  return out;
}

std::string file_formula(std::uint64_t n, int k) { return fmt::format("_xlfn._xlws.PY({},{})", n, k); }

}  // namespace quarn_xlsx::python_part
