#include "quarn-cli/check/package.h"

#include <zip.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/unicode.h"
#include "xlsx/xml_reader.h"

namespace quarn_cli::check::package {

namespace {

namespace xml = quarn_xlsx::xml;

constexpr std::size_t kReadChunk = 8192;

std::string zip_error_text(zip_error_t* err) { return zip_error_strerror(err); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equal_ci(std::string_view a, std::string_view b) { return a.size() == b.size() && ascii_lower(a) == ascii_lower(b); }

// The text after the last "/" (the whole text without one).
std::string_view last_segment(std::string_view s) {
  const auto slash = s.rfind('/');
  return slash == std::string_view::npos ? s : s.substr(slash + 1);
}

// A character reference's code point, or none when it is malformed or names
// no character XML allows.
std::optional<char32_t> char_ref(std::string_view body) {
  std::uint32_t cp = 0;
  const bool hex = !body.empty() && body[0] == 'x';
  if (hex) body.remove_prefix(1);
  if (body.empty() || body.size() > 8) return std::nullopt;
  for (char c : body) {
    std::uint32_t d;
    if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
    else if (hex && c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
    else return std::nullopt;
    cp = cp * (hex ? 16u : 10u) + d;
  }
  const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                       (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
  if (!allowed) return std::nullopt;
  return static_cast<char32_t>(cp);
}

// XML attribute-value normalisation: references resolved, tab, carriage
// return and line feed as spaces; none when a reference cannot be resolved.
std::optional<std::string> normalise_value(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\t' || c == '\r' || c == '\n') {
      out.push_back(' ');
    } else if (c == '&') {
      const auto semi = raw.find(';', i + 1);
      if (semi == std::string_view::npos) return std::nullopt;
      const std::string_view name = raw.substr(i + 1, semi - i - 1);
      if (name == "lt") out.push_back('<');
      else if (name == "gt") out.push_back('>');
      else if (name == "amp") out.push_back('&');
      else if (name == "apos") out.push_back('\'');
      else if (name == "quot") out.push_back('"');
      else if (!name.empty() && name[0] == '#') {
        const auto cp = char_ref(name.substr(1));
        if (!cp) return std::nullopt;
        quarn_core::unicode::append_utf8(out, *cp);
      } else {
        return std::nullopt;
      }
      i = semi;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string valid_text(std::string_view s) {
  return quarn_core::unicode::valid_utf8(s) ? std::string(s) : quarn_core::unicode::to_valid_utf8(s);
}

Element element_of(const xml::Reader& r) {
  Element el;
  el.name = valid_text(local_name(r.name()));
  auto cursor = r.attrs();
  xml::RawAttr a;
  while (cursor.next(a)) {
    auto value = normalise_value(a.value);
    el.attrs.emplace_back(valid_text(local_name(a.name)), value ? valid_text(*value) : valid_text(a.value));
  }
  return el;
}

// Pulls the tags of an XML text in order, matching end tags against start
// tags. `tag` sees each start or empty-element tag and returns false to stop
// early. Failed: a complete end tag that matches no start tag; Truncated:
// the text ends inside markup or an element, which more text could mend.
enum class ScanEnd { Done, Stopped, Failed, Truncated };
struct ScanResult {
  ScanEnd end = ScanEnd::Done;
  std::string error;
};

template <class OnTag>
ScanResult scan_tags(std::string_view text, OnTag&& tag) {
  xml::Reader r(text);
  std::vector<std::string_view> open;
  for (;;) {
    switch (r.next()) {
      case xml::Event::Start:
        if (!tag(r)) return {ScanEnd::Stopped, {}};
        open.push_back(r.name());
        break;
      case xml::Event::Empty:
        if (!tag(r)) return {ScanEnd::Stopped, {}};
        break;
      case xml::Event::End:
        if (open.empty())
          return {ScanEnd::Failed, fmt::format("unexpected end tag `{}` at byte {}", valid_text(r.name()), r.offset())};
        if (open.back() != r.name())
          return {ScanEnd::Failed, fmt::format("end tag `{}` at byte {} does not match start tag `{}`",
                                               valid_text(r.name()), r.offset(), valid_text(open.back()))};
        open.pop_back();
        break;
      case xml::Event::Eof:
        if (!open.empty())
          return {ScanEnd::Truncated,
                  fmt::format("unexpected end of input: element `{}` is not closed", valid_text(open.back()))};
        return {};
      case xml::Event::Error:
        return {ScanEnd::Truncated, fmt::format("{} at byte {}", r.error(), r.offset())};
      default: break;
    }
  }
}

// The entry opened by exact name, closed on every way out.
struct ZipFile {
  zip_file_t* f = nullptr;
  ZipFile() = default;
  ZipFile(const ZipFile&) = delete;
  ZipFile& operator=(const ZipFile&) = delete;
  ~ZipFile() {
    if (f != nullptr) zip_fclose(f);
  }
};

// Whether a relationship target part has content for a kind: for comments a
// comment element, for VML drawings a shape, otherwise any element below the
// root. Reads at most `limit` bytes; a part that cannot be judged has content.
bool has_content(zip_file_t* f, std::string_view sought, std::uint64_t limit) {
  std::string buf;
  std::size_t want = kReadChunk;
  bool at_end = false;
  char chunk[kReadChunk];
  for (;;) {
    // Read `want` more bytes (or to the end or the limit) in 8 KiB steps.
    std::size_t got_now = 0;
    while (!at_end && got_now < want) {
      const std::uint64_t room = limit - buf.size();
      if (room == 0) {
        at_end = true;
        break;
      }
      const auto ask = static_cast<zip_uint64_t>(std::min<std::uint64_t>(room, kReadChunk));
      const zip_int64_t n = zip_fread(f, chunk, ask);
      if (n < 0) return true;
      if (n == 0) {
        at_end = true;
        break;
      }
      buf.append(chunk, static_cast<std::size_t>(n));
      got_now += static_cast<std::size_t>(n);
    }
    int tags = 0;
    bool found = false;
    const ScanResult r = scan_tags(buf, [&](const xml::Reader& rd) {
      ++tags;
      found = sought.empty() ? tags >= 2 : local_name(rd.name()) == sought;
      return !found;
    });
    if (found) return true;
    if (r.end == ScanEnd::Failed) return true;
    if (at_end) return r.end != ScanEnd::Done;
    // The text so far ends inside a construct, or may go on: read more,
    // twice as much each time, so the rescans stay linear in total.
    want *= 2;
  }
}

}  // namespace

// ---- archive ----------------------------------------------------------------

std::expected<Archive, std::string> Archive::open(std::string_view bytes) {
  zip_error_t err;
  // The zip reader takes no bytes at all for a new, empty archive.
  if (bytes.empty()) {
    zip_error_init_with_code(&err, ZIP_ER_NOZIP);
    std::string text = zip_error_text(&err);
    zip_error_fini(&err);
    return std::unexpected(std::move(text));
  }
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (src == nullptr) {
    std::string text = zip_error_text(&err);
    zip_error_fini(&err);
    return std::unexpected(std::move(text));
  }
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (za == nullptr) {
    std::string text = zip_error_text(&err);
    zip_error_fini(&err);
    zip_source_free(src);
    return std::unexpected(std::move(text));
  }
  zip_error_fini(&err);
  return Archive(za);
}

Archive::Archive(Archive&& o) noexcept : za_(std::exchange(o.za_, nullptr)) {}
Archive& Archive::operator=(Archive&& o) noexcept {
  if (this != &o) {
    if (za_ != nullptr) zip_discard(za_);
    za_ = std::exchange(o.za_, nullptr);
  }
  return *this;
}
Archive::~Archive() {
  if (za_ != nullptr) zip_discard(za_);
}

// ---- reading helpers ----------------------------------------------------------

std::vector<std::string> zip_names(const Archive& archive) {
  std::vector<std::string> names;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  const auto n = static_cast<std::uint64_t>(std::min<zip_int64_t>(std::max<zip_int64_t>(count, 0), kMaxEntries));
  names.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(archive.get(), i, 0);
    if (name == nullptr) continue;
    const std::string_view s(name);
    if (s.ends_with('/') || s.ends_with('\\')) continue;
    names.emplace_back(s);
  }
  return names;
}

std::string part_key(std::string_view name) {
  const auto first = name.find_first_not_of('/');
  return ascii_lower(first == std::string_view::npos ? std::string_view() : name.substr(first));
}

std::string_view local_name(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::optional<std::string_view> attr(const Attrs& attrs, std::string_view name) {
  for (const auto& [k, v] : attrs)
    if (k == name) return std::string_view(v);
  return std::nullopt;
}

std::expected<std::string, std::string> read_zip_part(const Archive& archive, std::string_view name) {
  const std::string z(name);
  ZipFile file;
  file.f = zip_fopen(archive.get(), z.c_str(), 0);
  if (file.f == nullptr) return std::unexpected(fmt::format("{}: {}", name, zip_strerror(archive.get())));
  std::string out;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat(archive.get(), z.c_str(), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0)
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(st.size, kPartReadCap)));
  char chunk[kReadChunk];
  while (out.size() < kPartReadCap) {
    const auto ask = static_cast<zip_uint64_t>(std::min<std::uint64_t>(kPartReadCap - out.size(), kReadChunk));
    const zip_int64_t n = zip_fread(file.f, chunk, ask);
    if (n < 0) return std::unexpected(fmt::format("{}: {}", name, zip_file_strerror(file.f)));
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  return out;
}

std::expected<std::vector<Element>, std::string> xml_elements(std::string_view bytes) {
  std::vector<Element> list;
  const ScanResult r = scan_tags(bytes, [&](const xml::Reader& rd) {
    list.push_back(element_of(rd));
    return true;
  });
  if (r.end != ScanEnd::Done) return std::unexpected(fmt::format("invalid XML: {}", r.error));
  return list;
}

std::string resolve_target(std::string_view folder, std::string_view target) {
  if (const auto hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string decoded;
  decoded.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] == '%' && i + 2 < target.size() && hex(target[i + 1]) >= 0 && hex(target[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(hex(target[i + 1]) * 16 + hex(target[i + 2])));
      i += 2;
    } else {
      decoded.push_back(target[i]);
    }
  }
  decoded = valid_text(decoded);
  std::string path;
  if (decoded.starts_with('/')) path = decoded.substr(1);
  else if (!folder.empty()) path = std::string(folder) + "/" + decoded;
  else path = std::move(decoded);

  std::vector<std::string_view> kept;
  std::string_view rest = path;
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    if (seg == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!seg.empty() && seg != ".") {
      kept.push_back(seg);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out;
  for (std::string_view seg : kept) {
    if (!out.empty()) out.push_back('/');
    out.append(seg);
  }
  return out;
}

std::optional<RelsPart> rels_part(std::string_view key) {
  if (!key.ends_with(".rels")) return std::nullopt;
  const std::string_view b = key.substr(0, key.size() - 5);
  const auto slash = b.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view file = b.substr(slash + 1);
  std::string_view before = b.substr(0, slash);
  if (!before.ends_with("_rels")) return std::nullopt;
  std::string_view folder = before.substr(0, before.size() - 5);
  while (folder.ends_with('/')) folder.remove_suffix(1);
  RelsPart p;
  p.folder = std::string(folder);
  p.source = folder.empty() ? std::string(file) : fmt::format("{}/{}", folder, file);
  return p;
}

// ---- validation ----------------------------------------------------------------

std::expected<std::vector<std::string>, std::string> validate_package(std::string_view bytes) {
  auto archive = Archive::open(bytes);
  if (!archive) return std::unexpected(fmt::format("not a zip package: {}", archive.error()));
  const std::vector<std::string> names = zip_names(*archive);
  std::unordered_set<std::string> keys;
  for (const std::string& n : names) keys.insert(part_key(n));

  std::vector<std::string> findings;
  std::unordered_set<std::string> defaults, overrides;
  const auto ct = std::find_if(names.begin(), names.end(),
                               [](const std::string& n) { return part_key(n) == "[content_types].xml"; });
  if (ct == names.end()) {
    findings.emplace_back("no [Content_Types].xml");
  } else {
    auto text = read_zip_part(*archive, *ct);
    if (!text) return std::unexpected(std::move(text.error()));
    auto elements = xml_elements(*text);
    if (!elements) return std::unexpected(fmt::format("[Content_Types].xml: {}", elements.error()));
    for (const Element& el : *elements) {
      if (el.name == "Default") {
        if (auto ext = attr(el.attrs, "Extension")) defaults.insert(ascii_lower(*ext));
      } else if (el.name == "Override") {
        if (auto part = attr(el.attrs, "PartName")) overrides.insert(part_key(*part));
      }
    }
  }

  std::vector<const std::string*> sorted;
  sorted.reserve(names.size());
  for (const std::string& n : names) sorted.push_back(&n);
  std::stable_sort(sorted.begin(), sorted.end(), [](const std::string* a, const std::string* b) { return *a < *b; });

  for (const std::string* n : sorted) {
    const std::string key = part_key(*n);
    if (key == "[content_types].xml" || overrides.contains(key)) continue;
    const std::string_view file = last_segment(key);
    const auto dot = file.rfind('.');
    if (dot != std::string_view::npos && defaults.contains(std::string(file.substr(dot + 1)))) continue;
    findings.push_back(fmt::format("part {} has no content type", *n));
  }

  std::vector<std::string> missing;
  for (const std::string& k : overrides)
    if (!keys.contains(k)) missing.push_back(k);
  std::sort(missing.begin(), missing.end());
  for (const std::string& k : missing) findings.push_back(fmt::format("content type override for missing part /{}", k));

  for (const std::string* n : sorted) {
    const auto rels = rels_part(part_key(*n));
    if (!rels) continue;
    if (!rels->source.empty() && !keys.contains(rels->source))
      findings.push_back(fmt::format("{} describes missing part {}", *n, rels->source));
    auto text = read_zip_part(*archive, *n);
    if (!text) return std::unexpected(std::move(text.error()));
    auto elements = xml_elements(*text);
    if (!elements) return std::unexpected(fmt::format("{}: {}", *n, elements.error()));
    std::unordered_set<std::string> ids;
    for (const Element& el : *elements) {
      if (el.name != "Relationship") continue;
      const std::string id(attr(el.attrs, "Id").value_or(""));
      if (!ids.insert(id).second) findings.push_back(fmt::format("{}: duplicate relationship id {}", *n, id));
      if (const auto mode = attr(el.attrs, "TargetMode"); mode && equal_ci(*mode, "external")) continue;
      const std::string resolved = resolve_target(rels->folder, attr(el.attrs, "Target").value_or(""));
      if (keys.contains(part_key(resolved))) continue;
      const auto type = attr(el.attrs, "Type");
      const std::string_view kind = type ? last_segment(*type) : std::string_view("?");
      findings.push_back(fmt::format("{}: {} ({}) targets missing part {}", *n, id, kind, resolved));
    }
  }
  return findings;
}

// ---- relationship kinds ----------------------------------------------------------

std::expected<std::map<std::string, std::string>, std::string> relationship_kinds(std::string_view bytes) {
  auto archive = Archive::open(bytes);
  if (!archive) return std::unexpected(fmt::format("not a zip package: {}", archive.error()));
  const std::vector<std::string> names = zip_names(*archive);
  std::unordered_map<std::string, const std::string*> index;
  for (const std::string& n : names) index[part_key(n)] = &n;

  std::map<std::string, std::string> kinds;
  std::map<std::pair<std::string, std::string_view>, bool> cache;
  std::uint64_t budget = kContentTestBudget;
  auto record = [&](std::string_view kind) { kinds.try_emplace(ascii_lower(kind), kind); };

  auto content = [&](const std::string& entry, std::string_view kind) -> bool {
    const std::string_view sought = equal_ci(kind, "vmldrawing") ? "shape"
                                    : equal_ci(kind, "comments") ? "comment"
                                                                     : "";
    const auto key = std::make_pair(ascii_lower(entry), sought.empty() ? std::string_view("any") : sought);
    if (const auto hit = cache.find(key); hit != cache.end()) return hit->second;
    bool answer = true;
    ZipFile file;
    file.f = zip_fopen(archive->get(), entry.c_str(), 0);
    if (file.f != nullptr && budget > 0) {
      std::uint64_t limit = std::min(budget, kPartReadCap);
      zip_stat_t st;
      zip_stat_init(&st);
      if (zip_stat(archive->get(), entry.c_str(), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0)
        limit = std::min<std::uint64_t>(limit, st.size);
      answer = has_content(file.f, sought, limit);
      budget -= limit;
    }
    cache.emplace(key, answer);
    return answer;
  };

  for (const std::string& n : names) {
    const auto rels = rels_part(part_key(n));
    if (!rels) continue;
    auto text = read_zip_part(*archive, n);
    if (!text) continue;
    auto elements = xml_elements(*text);
    if (!elements) continue;
    for (const Element& el : *elements) {
      if (el.name != "Relationship") continue;
      const auto type = attr(el.attrs, "Type");
      if (!type) continue;
      const std::string_view kind = last_segment(*type);
      const std::string_view target = attr(el.attrs, "Target").value_or("");
      if (equal_ci(kind, "hyperlink") && target.starts_with('#')) continue;
      if (const auto mode = attr(el.attrs, "TargetMode"); mode && equal_ci(*mode, "external")) {
        record(kind);
        continue;
      }
      const auto found = index.find(part_key(resolve_target(rels->folder, target)));
      if (found == index.end() || content(*found->second, kind)) record(kind);
    }
  }
  return kinds;
}

// ---- full calculation on load ------------------------------------------------------

bool full_calc_on_load(std::string_view bytes) {
  auto archive = Archive::open(bytes);
  if (!archive) return false;
  const std::vector<std::string> names = zip_names(*archive);
  auto find = [&](std::string_view key) -> const std::string* {
    for (const std::string& n : names)
      if (part_key(n) == key) return &n;
    return nullptr;
  };
  std::string workbook = "xl/workbook.xml";
  if (const std::string* root = find("_rels/.rels")) {
    if (auto text = read_zip_part(*archive, *root)) {
      if (auto elements = xml_elements(*text)) {
        for (const Element& el : *elements) {
          if (el.name != "Relationship") continue;
          const auto type = attr(el.attrs, "Type");
          if (!type || !type->ends_with("/officeDocument")) continue;
          if (const auto target = attr(el.attrs, "Target")) workbook = resolve_target("", *target);
          break;
        }
      }
    }
  }
  const std::string* part = find(part_key(workbook));
  if (part == nullptr) return false;
  auto text = read_zip_part(*archive, *part);
  if (!text) return false;
  auto elements = xml_elements(*text);
  if (!elements) return false;
  for (const Element& el : *elements) {
    if (el.name != "calcPr") continue;
    const auto v = attr(el.attrs, "fullCalcOnLoad");
    if (v && (*v == "1" || equal_ci(*v, "true"))) return true;
  }
  return false;
}

}  // namespace quarn_cli::check::package
