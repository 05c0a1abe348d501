/*
 * Tells what kind of file a byte buffer holds, working from its content and not from its name. The
 * leading bytes choose between zip archive, compound file and text. A zip is opened to look for an
 * OpenDocument mimetype entry, and then for package metadata that declares a binary workbook; the
 * small strict XML reader here serves only that second test. A failure on the way counts as "not
 * this kind" and the search goes on to the next, more general answer. Separately, a path's
 * extension selects the XlsxKind.
 */
#include "xlsx/sniff.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/unicode.h"
#include "xlsx/archive.h"
#include "xlsx/cfb.h"
#include "xlsx/csv.h"
#include "xlsx/package.h"

namespace quarn_xlsx {

namespace {

namespace uc = quarn_core::unicode;

// The length test comes first, so input shorter than the signature simply does not match. Bytes
// are compared as unsigned, because a plain char may be signed and would then not equal values
// such as 0xFF.
bool starts_with_bytes(std::string_view b, std::initializer_list<std::uint8_t> sig) {
  if (b.size() < sig.size()) return false;
  std::size_t i = 0;
  for (std::uint8_t c : sig)
    if (static_cast<std::uint8_t>(b[i++]) != c) return false;
  return true;
}

// ---- zip archives -----------------------------------------------------------

constexpr std::uint64_t kMetadataCap = 1u << 20;  // package metadata parts: 1 MiB

// A metadata part's bytes, none when it is absent or cannot be read.
std::optional<std::string> metadata_part(Package& pkg, std::string_view name) {
  auto bytes = pkg.read_limited(name, kMetadataCap);
  if (!bytes || !*bytes) return std::nullopt;
  return std::move(**bytes);
}

// ---- package metadata (content types, relationships) ----------------------

struct MetaEntry {
  std::string local;
  std::vector<std::pair<std::string, std::string>> attrs;  // document order, unprefixed only

  // Returns a pointer into this entry, valid only as long as the entry is. Null means the
  // attribute is absent, which callers treat differently from an empty value.
  const std::string* attr(std::string_view name) const {
    for (const auto& [k, v] : attrs)
      if (k == name) return &v;
    return nullptr;
  }
};

constexpr std::string_view kContentTypesNs = "http://schemas.openxmlformats.org/package/2006/content-types";
constexpr std::string_view kRelationshipsNs = "http://schemas.openxmlformats.org/package/2006/relationships";

bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Predefined entities and character references replaced; the white space
// characters of an attribute value become spaces. None for an unknown
// entity or a reference to no character.
std::optional<std::string> attr_value(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    const char c = raw[i];
    if (c == '&') {
      const std::size_t semi = raw.find(';', i);
      if (semi == std::string_view::npos) return std::nullopt;
      const std::string_view ent = raw.substr(i + 1, semi - i - 1);
      if (ent == "lt") out += '<';
      else if (ent == "gt") out += '>';
      else if (ent == "amp") out += '&';
      else if (ent == "quot") out += '"';
      else if (ent == "apos") out += '\'';
      else if (ent.size() >= 2 && ent[0] == '#') {
        const bool hex = ent[1] == 'x';
        const std::string_view digits = ent.substr(hex ? 2 : 1);
        // At most eight digits keep the sum within 32 bits: FFFFFFFF is the largest hexadecimal
        // value and just fits. For "&#x41;" the loop computes 4 * 16 + 1 = 65, the letter A.
        if (digits.empty() || digits.size() > 8) return std::nullopt;
        std::uint32_t cp = 0;
        for (char d : digits) {
          std::uint32_t v = 0;
          if (uc::is_ascii_digit(d)) v = static_cast<std::uint32_t>(d - '0');
          else if (hex && d >= 'a' && d <= 'f') v = static_cast<std::uint32_t>(d - 'a' + 10);
          else if (hex && d >= 'A' && d <= 'F') v = static_cast<std::uint32_t>(d - 'A' + 10);
          else return std::nullopt;
          cp = cp * (hex ? 16u : 10u) + v;
        }
        // Zero, surrogates and values past the end of Unicode are refused before append_utf8 is
        // called.
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        uc::append_utf8(out, static_cast<char32_t>(cp));
      } else {
        return std::nullopt;
      }
      i = semi + 1;
      continue;
    }
    if (c == '<') return std::nullopt;
    // Only white space typed literally is turned into a space. A reference such as "&#10;" has
    // taken the branch above and keeps its line feed.
    out += (c == '\t' || c == '\r' || c == '\n') ? ' ' : c;
    ++i;
  }
  return out;
}

// The root's direct children in the given namespace, with their unprefixed
// attributes; none for anything a strict metadata reader refuses (another
// root, text outside it, a DOCTYPE, malformed markup, nesting past 256).
std::optional<std::vector<MetaEntry>> metadata(std::string_view xml, std::string_view root, std::string_view ns) {
  if (!uc::valid_utf8(xml)) return std::nullopt;
  if (xml.starts_with("\xEF\xBB\xBF")) xml.remove_prefix(3);

  // The name is kept as written, prefix included, since an end tag has to repeat it exactly.
  struct Open {
    std::string qname;
    std::vector<std::pair<std::string, std::string>> decls;  // prefix -> namespace
  };
  std::vector<Open> open;
  std::vector<MetaEntry> entries;
  bool root_seen = false;

  // Finds the namespace bound to a prefix. The element's own declarations are searched first, as
  // they apply to the element itself and it is not on the stack yet; then the open elements from
  // the innermost outwards. No prefix and no default declaration gives the empty namespace, while
  // an undeclared prefix gives none and so matches no namespace.
  auto resolve = [&](std::string_view prefix,
                     const std::vector<std::pair<std::string, std::string>>& own) -> std::optional<std::string_view> {
    for (const auto& [p, u] : own)
      if (p == prefix) return std::string_view(u);
    for (auto it = open.rbegin(); it != open.rend(); ++it)
      for (const auto& [p, u] : it->decls)
        if (p == prefix) return std::string_view(u);
    if (prefix.empty()) return std::string_view();
    return std::nullopt;
  };

  std::size_t i = 0;
  const std::size_t n = xml.size();
  while (i < n) {
    if (xml[i] != '<') {
      const std::size_t lt = std::min(xml.find('<', i), n);
      // Text between elements is ignored inside the root; outside it only white space is allowed.
      if (open.empty()) {
        for (std::size_t k = i; k < lt; ++k)
          if (!xml_space(xml[k])) return std::nullopt;
      }
      i = lt;
      continue;
    }
    const std::string_view rest = xml.substr(i);
    auto skip_to = [&](std::string_view close) -> bool {
      const std::size_t e = xml.find(close, i);
      if (e == std::string_view::npos) return false;
      i = e + close.size();
      return true;
    };
    if (rest.starts_with("<?")) {
      if (!skip_to("?>")) return std::nullopt;
      continue;
    }
    if (rest.starts_with("<!--")) {
      if (!skip_to("-->")) return std::nullopt;
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      if (!skip_to("]]>")) return std::nullopt;
      continue;
    }
    // Has to stay below the comment and CDATA tests, since both of those also begin with "<!".
    if (rest.starts_with("<!")) return std::nullopt;  // DOCTYPE and other declarations
    if (rest.starts_with("</")) {
      const std::size_t gt = xml.find('>', i);
      if (gt == std::string_view::npos || open.empty()) return std::nullopt;
      std::string_view name = xml.substr(i + 2, gt - i - 2);
      while (!name.empty() && xml_space(name.back())) name.remove_suffix(1);
      if (name != open.back().qname) return std::nullopt;
      open.pop_back();
      i = gt + 1;
      continue;
    }

    // A start or empty-element tag.
    std::size_t p = i + 1;
    const std::size_t name_start = p;
    while (p < n && !xml_space(xml[p]) && xml[p] != '/' && xml[p] != '>') ++p;
    const std::string_view qname = xml.substr(name_start, p - name_start);
    if (qname.empty()) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> attrs;
    bool empty_tag = false;
    // Reads attributes until the tag closes. A value must be quoted, and its end is the next quote
    // of the same sort, so a ">" inside a value does not end the tag.
    while (true) {
      while (p < n && xml_space(xml[p])) ++p;
      if (p >= n) return std::nullopt;
      if (xml[p] == '>') {
        ++p;
        break;
      }
      if (xml[p] == '/') {
        if (p + 1 >= n || xml[p + 1] != '>') return std::nullopt;
        empty_tag = true;
        p += 2;
        break;
      }
      const std::size_t an = p;
      while (p < n && !xml_space(xml[p]) && xml[p] != '=' && xml[p] != '>' && xml[p] != '/') ++p;
      const std::string_view aname = xml.substr(an, p - an);
      while (p < n && xml_space(xml[p])) ++p;
      if (aname.empty() || p >= n || xml[p] != '=') return std::nullopt;
      ++p;
      while (p < n && xml_space(xml[p])) ++p;
      if (p >= n || (xml[p] != '"' && xml[p] != '\'')) return std::nullopt;
      const char q = xml[p++];
      const std::size_t close = xml.find(q, p);
      if (close == std::string_view::npos) return std::nullopt;
      auto value = attr_value(xml.substr(p, close - p));
      if (!value) return std::nullopt;
      // A repeated attribute name refuses the document, so a lookup by name has one possible
      // answer.
      for (const auto& a : attrs)
        if (a.first == aname) return std::nullopt;
      attrs.emplace_back(std::string(aname), std::move(*value));
      p = close + 1;
    }
    i = p;

    std::vector<std::pair<std::string, std::string>> decls;
    for (const auto& [k, v] : attrs) {
      // The prefix is what follows the six characters of "xmlns:"; the default declaration is
      // filed under the empty prefix. The values are copied, as `attrs` is moved from further
      // down.
      if (k == "xmlns") decls.emplace_back("", v);
      else if (k.starts_with("xmlns:")) decls.emplace_back(k.substr(6), v);
    }
    const std::size_t colon = qname.find(':');
    const std::string_view prefix = colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
    const std::string_view local = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
    const auto uri = resolve(prefix, decls);
    // Must be settled before `decls` is moved onto the stack below, because `uri` may be a view
    // into one of its strings.
    const bool in_ns = uri && *uri == ns;

    // An element met with an empty stack is a root. It must have the expected name and namespace,
    // and a second one is refused.
    if (open.empty()) {
      if (!in_ns || local != root || root_seen) return std::nullopt;
      root_seen = true;
    } else if (open.size() == 1 && in_ns) {
      MetaEntry e;
      e.local = std::string(local);
      for (auto& a : attrs)
        if (a.first.find(':') == std::string::npos) e.attrs.push_back(std::move(a));
      entries.push_back(std::move(e));
    }
    if (!empty_tag) {
      // Up to 256 elements may be open at once; the one that would be the 257th is refused. An
      // empty-element tag is not pushed and so does not count.
      if (open.size() + 1 >= 257) return std::nullopt;
      open.push_back({std::string(qname), std::move(decls)});
    }
  }
  // Catches input that ends with elements still open, as a truncated part does, and input without
  // any root.
  if (!root_seen || !open.empty()) return std::nullopt;
  return entries;
}

// `kind` is the relationship type without its known prefix, or the full type after "unsupported:".
// `target` is a resolved part name for an internal relationship and the raw attribute text for an
// external one.
struct PackageRel {
  std::string kind;
  std::string target;
  bool external = false;
};

// Reads the package's top-level relationships. A missing part, a missing Type or Target, or an Id
// that is missing, empty or repeated refuses the whole list.
std::optional<std::vector<PackageRel>> package_rels(Package& pkg) {
  auto bytes = metadata_part(pkg, "_rels/.rels");
  if (!bytes) return std::nullopt;
  auto entries = metadata(*bytes, "Relationships", kRelationshipsNs);
  if (!entries) return std::nullopt;
  static constexpr std::string_view kKindPrefixes[] = {
      "http://schemas.openxmlformats.org/officeDocument/2006/relationships/",
      "http://purl.oclc.org/ooxml/officeDocument/relationships/",
      "http://schemas.microsoft.com/office/2006/relationships/",
  };
  std::vector<PackageRel> rels;
  std::vector<std::string> ids;
  for (const auto& e : *entries) {
    if (e.local != "Relationship") continue;
    const std::string* id = e.attr("Id");
    if (id == nullptr || id->empty()) return std::nullopt;
    if (std::find(ids.begin(), ids.end(), *id) != ids.end()) return std::nullopt;
    ids.push_back(*id);
    const std::string* type = e.attr("Type");
    if (type == nullptr) return std::nullopt;
    PackageRel r;
    r.kind = "unsupported:" + *type;
    // A type that ends in "/relationships/officeDocument" under one of these prefixes becomes
    // "officeDocument", so callers need not know which family of namespaces the package uses.
    for (std::string_view prefix : kKindPrefixes) {
      if (std::string_view(*type).starts_with(prefix)) {
        r.kind = type->substr(prefix.size());
        break;
      }
    }
    const std::string* target = e.attr("Target");
    if (target == nullptr) return std::nullopt;
    const std::string* mode = e.attr("TargetMode");
    r.external = mode != nullptr && *mode == "External";
    // The empty base makes the target relative to the package root.
    r.target = r.external ? *target : package::resolve("", *target);
    rels.push_back(std::move(r));
  }
  return rels;
}

// Whether the content types give `part` the expected type. An Override naming the part takes
// precedence over a Default for its extension, and in both groups the first match decides. An
// Override without a ContentType gives false and does not fall back to the Default.
bool declared_as(const std::vector<MetaEntry>& types, std::string_view part, std::string_view expected) {
  const std::string key = package::normalize(part);
  const MetaEntry* found = nullptr;
  for (const auto& e : types) {
    if (e.local != "Override") continue;
    const std::string* name = e.attr("PartName");
    if (name != nullptr && package::stored_key(*name) == key) {
      found = &e;
      break;
    }
  }
  if (found == nullptr) {
    // For "xl/workbook.bin" the extension is "bin", compared without regard to ASCII case.
    const std::size_t dot = part.rfind('.');
    const std::string_view ext = dot == std::string_view::npos ? part : part.substr(dot + 1);
    for (const auto& e : types) {
      if (e.local != "Default") continue;
      const std::string* x = e.attr("Extension");
      if (x != nullptr && uc::eq_ignore_ascii_case(*x, ext)) {
        found = &e;
        break;
      }
    }
  }
  if (found == nullptr) return false;
  const std::string* type = found->attr("ContentType");
  if (type == nullptr) return false;
  // The binary workbook's main part may be declared by either of two type names, so asking for the
  // first also accepts the second.
  return *type == expected ||
         (expected == "application/vnd.ms-excel.main" &&
          *type == "application/vnd.ms-excel.sheet.binary.macroEnabled.main");
}

// Judges the first 4096 bytes at most. A NUL among them rules text out, and so do control
// characters above one in twenty: in a full sample 204 pass (4080) and 205 do not (4100 > 4096).
// Tab, line feed, vertical tab, form feed and carriage return are not counted, nor are bytes from
// 0x80 up.
SniffedKind sniff_text(std::string_view b) {
  const std::size_t n = std::min<std::size_t>(b.size(), 4096);
  std::size_t control = 0;
  bool nul = false;
  for (std::size_t k = 0; k < n; ++k) {
    const auto c = static_cast<std::uint8_t>(b[k]);
    if (c == 0) nul = true;
    if (c <= 0x08 || (c >= 0x0E && c <= 0x1F) || c == 0x7F) ++control;
  }
  if (control * 20 > n || nul) return SniffedKind::Unknown;
  return SniffedKind::Text;
}

}  // namespace

namespace detect {

// Looks for an entry named exactly "mimetype" at any place in the archive, and gives up on
// archives with more entries than a package may have.
bool ods_mimetype(std::string_view bytes) {
  auto zip = archive::Archive::open(bytes);
  if (!zip) return false;
  const std::uint64_t n = zip->size();
  if (n > package::kMaxEntries) return false;
  for (std::uint64_t i = 0; i < n; ++i) {
    auto name = zip->stored_name(i);
    if (!name || *name != "mimetype") continue;
    // The first entry of that name decides.
    if (zip->declared_size(i) != 46) return false;
    auto entry = zip->open_entry(i);
    if (!entry) return false;
    // The expected text is 46 bytes long. Reading with a limit of 47 leaves room for one byte
    // more, so an entry that holds more than it declares does not pass as equal.
    auto content = archive::read_up_to(*entry, 47);
    return content && *content == "application/vnd.oasis.opendocument.spreadsheet";
  }
  return false;
}

// Needs readable content types, readable relationships and exactly one internal officeDocument
// relationship; the declared type of that target then decides. Anything else is false, which sniff
// turns into Xlsx.
bool xlsb_package(std::string_view bytes) {
  auto pkg = Package::open(bytes);
  if (!pkg) return false;
  auto types_bytes = metadata_part(*pkg, "[Content_Types].xml");
  if (!types_bytes) return false;
  auto types = metadata(*types_bytes, "Types", kContentTypesNs);
  if (!types) return false;
  auto rels = package_rels(*pkg);
  if (!rels) return false;
  const PackageRel* main = nullptr;
  for (const auto& r : *rels) {
    if (r.kind != "officeDocument") continue;
    if (main != nullptr) return false;
    main = &r;
  }
  if (main == nullptr || main->external) return false;
  return declared_as(*types, main->target, "application/vnd.ms-excel.main");
}

}  // namespace detect

// Goes from the most specific signature to the most general guess. Xlsx is the answer for each zip
// that fits neither other kind, so it does not prove that the archive holds a workbook.
SniffedKind sniff(std::string_view b) {
  if (b.empty()) return SniffedKind::Unknown;
  if (starts_with_bytes(b, {0x50, 0x4B, 0x03, 0x04}) || starts_with_bytes(b, {0x50, 0x4B, 0x05, 0x06}) ||
      starts_with_bytes(b, {0x50, 0x4B, 0x07, 0x08})) {
    if (detect::ods_mimetype(b)) return SniffedKind::Ods;
    return detect::xlsb_package(b) ? SniffedKind::Xlsb : SniffedKind::Xlsx;
  }
  if (cfb::has_signature(b)) {
    // Encryption is tested before the stream names, so an encrypted file is reported as such and
    // not as some other compound file.
    if (cfb::is_encrypted(b)) return SniffedKind::Encrypted;
    const auto file = cfb::Compound::open(b);
    return file && (file->has_root_stream("Workbook") || file->has_root_stream("Book")) ? SniffedKind::Xls
                                                                                          : SniffedKind::OtherCompound;
  }
  // A byte order mark settles it before sniff_text runs, because UTF-16 text usually contains NUL
  // bytes and would be rejected there.
  if (starts_with_bytes(b, {0xFF, 0xFE}) || starts_with_bytes(b, {0xFE, 0xFF}) ||
      starts_with_bytes(b, {0xEF, 0xBB, 0xBF})) {
    return SniffedKind::Text;
  }
  return sniff_text(b);
}

// Views the same bytes as characters without copying them.
SniffedKind sniff(std::span<const std::uint8_t> bytes) {
  return sniff(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Uses the extension after the last dot of the last path component, ignoring case: "a/Book.XLSM"
// gives Xlsm and "book.xlsm.bak" gives Xlsx. Only "/" separates components. No usable extension
// means Xlsx, as for a name like ".xltx", whose only dot comes first.
XlsxKind XlsxKind::from_path(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "..") return Xlsx;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return Xlsx;
  const std::string_view ext = name.substr(dot + 1);
  if (!uc::valid_utf8(ext)) return Xlsx;
  const std::string lower = uc::ascii_lower(ext);
  if (lower == "xlsm") return Xlsm;
  if (lower == "xltx") return Xltx;
  if (lower == "xltm") return Xltm;
  return Xlsx;
}

}  // namespace quarn_xlsx
