/*
 * Reads the XML metadata of a package and fetches parts under size caps. metadata flattens a
 * document into one Entry for each direct child of the root in the expected namespace, and
 * content_types and relationships are both built on it. The entries from content_types are what
 * check_type searches, while relationships turns its own into Rel values with a short kind and a
 * resolved target. Failures come back as errors in the Result; a part that does not exist is an
 * error too, not an empty result.
 */
#include "xlsx/xlsb/parts.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/try.h"
#include "core/unicode.h"
#include "xlsx/xml/xml.h"
#include "xlsx/xml/ns.h"

namespace quarn_xlsx::xlsb {

namespace {

namespace uc = quarn_core::unicode;
using xml_ns::Event;

constexpr std::uint64_t kMetadataCap = 1'048'576;  // 1 MiB
constexpr std::size_t kMaxMetadataDepth = 256;

// The four characters XML counts as white space; an empty string is blank too.
bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// A start or empty tag of the metadata: checks the root, collects the
// root's children.
Result<void> metadata_element(xml_ns::Reader& r, std::string_view root, bool& root_seen,
                              std::vector<Entry>& entries) {
  // An index into the list of known namespaces that metadata gives the reader.
  constexpr std::uint8_t kOurs = 0;  // the one known namespace
  // The depth does not yet include the element being reported, so the root is seen at 0 and its
  // children at 1.
  if (r.depth() == 0) {
    if (r.ns() != kOurs || r.local() != root || root_seen)
      return std::unexpected(invalid("invalid package metadata root"));
    root_seen = true;
    return {};
  }
  // Deeper elements and those of other namespaces are ignored without their attributes being read.
  if (r.depth() != 1 || r.ns() != kOurs) return {};
  auto attrs = r.attrs();
  if (!attrs) return std::unexpected(IoError::xml(std::move(attrs.error())));
  Entry e;
  e.name = uc::to_valid_utf8(r.local());
  for (const xml_ns::Attr& a : *attrs) {
    // Prefixed attributes are left out, so Entry::attr can look names up without regard to
    // namespaces.
    if (a.qname.find(':') != std::string_view::npos) continue;
    auto v = r.value(a);
    if (!v) return std::unexpected(IoError::xml(std::move(v.error())));
    e.attrs.emplace_back(uc::to_valid_utf8(a.qname), std::string(*v));
  }
  entries.push_back(std::move(e));
  return {};
}

// Two outcomes are kept apart: a failed read passes its own error on, while a part that is absent
// gives an empty optional and becomes the error named by `missing`.
Result<std::string> metadata_part(Package& pkg, std::string_view name, std::string_view missing) {
  auto bytes = pkg.read_limited(name, kMetadataCap);
  QUARN_TRY(bytes);
  if (!*bytes) return std::unexpected(invalid(missing));
  return std::move(**bytes);
}

}  // namespace

// Null means the attribute is absent, which differs from one present with an empty value. The
// pointer refers into attrs and lasts only while that is unchanged.
const std::string* Entry::attr(std::string_view key) const {
  for (const auto& [k, v] : attrs)
    if (k == key) return &v;
  return nullptr;
}

Result<std::vector<Entry>> metadata(std::string_view bytes, std::string_view root, std::string_view ns) {
  // The text and the namespace list must outlive the reader, which is built over them.
  const xml::Utf8Text utf8 = xml::to_utf8(bytes);
  const std::string_view known[] = {ns};
  xml_ns::Reader r(utf8.text(), known);
  std::vector<Entry> entries;
  bool root_seen = false;
  while (true) {
    const Event ev = r.next();
    switch (ev) {
      case Event::Start:
      case Event::Empty: {
        if (auto ok = metadata_element(r, root, root_seen, entries); !ok) return std::unexpected(std::move(ok.error()));
        // Only a start tag opens a level; an empty tag adds none. With a limit of 256, an element
        // opened at depth 255 passes and one opened at 256 is refused.
        if (ev == Event::Start && r.depth() + 1 > kMaxMetadataDepth)
          return std::unexpected(invalid("package metadata is nested too deeply"));
        break;
      }
      case Event::End:
        if (r.depth() == 0) return std::unexpected(invalid("unexpected metadata end"));
        break;
      case Event::Text:
        if (r.depth() == 0) {
          // Bad bytes are looked for first, so they are reported as a decoding error and not as
          // stray text. Text inside the root is not looked at.
          if (auto fault = xml::utf8_fault(r.content()))
            return std::unexpected(IoError::xml(fmt::format("cannot decode input using UTF-8: {}", *fault)));
          if (!blank(r.content())) return std::unexpected(invalid("text outside package metadata"));
        }
        break;
      case Event::DocType:
        return std::unexpected(invalid("DOCTYPE in package metadata is unsupported"));
      case Event::Error:
        return std::unexpected(IoError::xml(r.error()));
      case Event::Eof:
        // An empty document ends here with no root seen, and a cut-off one with elements still
        // open.
        if (!root_seen || r.depth() != 0) return std::unexpected(invalid("incomplete package metadata"));
        return entries;
      default:
        break;  // CDATA, comments, declarations, instructions, references
    }
  }
}

Result<std::vector<Entry>> content_types(Package& pkg) {
  auto bytes = metadata_part(pkg, "[Content_Types].xml", "missing content types");
  QUARN_TRY(bytes);
  return metadata(*bytes, "Types", kContentTypesNs);
}

// Any bad relationship fails the whole list: a missing or empty ID, a repeated ID, or a missing
// type or target.
Result<std::vector<Rel>> relationships(Package& pkg, std::string_view source) {
  static constexpr std::string_view kKindPrefixes[] = {
      "http://schemas.openxmlformats.org/officeDocument/2006/relationships/",
      "http://purl.oclc.org/ooxml/officeDocument/relationships/",
      "http://schemas.microsoft.com/office/2006/relationships/",
  };
  const std::string name = package::rels_name(source);
  auto bytes = metadata_part(pkg, name, fmt::format("missing relationships for {}", source));
  QUARN_TRY(bytes);
  auto entries = metadata(*bytes, "Relationships", kRelationshipsNs);
  QUARN_TRY(entries);
  const std::string_view folder = package::split_dir(source).first;
  std::vector<Rel> rels;
  for (const Entry& e : *entries) {
    if (e.name != "Relationship") continue;
    const std::string* id = e.attr("Id");
    if (id == nullptr || id->empty()) return std::unexpected(invalid("relationship has no ID"));
    // IDs must be unique for a relationship to be found by its ID. The comparison is exact, so
    // rId1 and RID1 count as different.
    if (std::any_of(rels.begin(), rels.end(), [&](const Rel& r) { return r.id == *id; }))
      return std::unexpected(invalid("duplicate relationship ID"));
    const std::string* type = e.attr("Type");
    if (type == nullptr) return std::unexpected(invalid("relationship has no type"));
    Rel rel;
    rel.id = *id;
    // The fallback, replaced below when a known prefix matches. A type made of one of the prefixes
    // plus "worksheet" gets the kind "worksheet", so callers need not tell the prefixes apart.
    rel.kind = "unsupported:" + *type;
    for (std::string_view prefix : kKindPrefixes) {
      if (std::string_view(*type).starts_with(prefix)) {
        rel.kind = type->substr(prefix.size());
        break;
      }
    }
    const std::string* target = e.attr("Target");
    if (target == nullptr) return std::unexpected(invalid("relationship has no target"));
    const std::string* mode = e.attr("TargetMode");
    rel.external = mode != nullptr && *mode == "External";
    // An external target is not a part of the package and stays as written. An internal one is
    // taken relative to the source's folder: "worksheets/sheet1.bin" from "xl/workbook.bin" lies
    // under xl.
    rel.target = rel.external ? *target : package::resolve(folder, *target);
    rels.push_back(std::move(rel));
  }
  return rels;
}

// Part names are brought to a common form before they are compared; content types must match
// exactly.
Result<void> check_type(const std::vector<Entry>& types, std::string_view part, std::string_view expected) {
  const std::string key = package::normalize(part);
  const Entry* found = nullptr;
  for (const Entry& e : types) {
    if (e.name != "Override") continue;
    const std::string* name = e.attr("PartName");
    if (name != nullptr && package::stored_key(*name) == key) {
      found = &e;
      break;
    }
  }
  // A Default is consulted only when no Override names the part, so an Override with the wrong
  // type is not rescued by a matching Default.
  if (found == nullptr) {
    const std::size_t dot = part.rfind('.');
    // "xl/workbook.bin" gives "bin"; a name without a dot is compared whole.
    const std::string_view ext = dot == std::string_view::npos ? part : part.substr(dot + 1);
    for (const Entry& e : types) {
      if (e.name != "Default") continue;
      const std::string* x = e.attr("Extension");
      if (x != nullptr && uc::eq_ignore_ascii_case(*x, ext)) {
        found = &e;
        break;
      }
    }
  }
  const std::string* type = found != nullptr ? found->attr("ContentType") : nullptr;
  // Where the plain workbook type is expected, the macro-enabled one is accepted too. An entry
  // without a ContentType fails the check.
  const bool ok = type != nullptr && (*type == expected || (expected == "application/vnd.ms-excel.main" &&
                                                            *type == "application/vnd.ms-excel.sheet.binary.macroEnabled.main"));
  if (!ok) return std::unexpected(invalid(fmt::format("wrong or missing content type for {}", part)));
  return {};
}

// Unlike a plain limited read, a part that is absent is an error here.
Result<std::string> required(Package& pkg, std::string_view part) {
  auto bytes = pkg.read_limited(part, package::kPartCap);
  QUARN_TRY(bytes);
  if (!*bytes) return std::unexpected(invalid(fmt::format("missing part {}", part)));
  return std::move(**bytes);
}

}  // namespace quarn_xlsx::xlsb
