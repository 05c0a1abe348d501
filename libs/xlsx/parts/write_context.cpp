/*
 * Collects what one save produces and turns it into the bytes of a zip package. Part writers add
 * finished parts to Out, get shared-string positions from Sst and picture numbers from
 * PicturesOut, and build each relationships part with Rels. Those positions, numbers and ids are
 * handed out in order of first use and go straight into the XML, so the order of calls shapes the
 * output. Finally assemble writes the content types and sorts the parts into the zip; it empties
 * the part list, so over_limits has to run before it.
 */
#include "xlsx/parts/write_context.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/addr.h"
#include "core/try.h"
#include "core/unicode.h"
#include "xlsx/container/package.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::write {

// Uses are counted even when the text is known: "a", "b", "a" give positions 0, 1, 0, with two
// strings and a count of 3.
std::uint32_t Sst::index(std::string_view text, std::uint64_t uses) {
  count_ += uses;
  if (auto it = index_.find(text); it != index_.end()) return it->second;
  const auto pos = static_cast<std::uint32_t>(strings_.size());
  const std::string& kept = strings_.emplace_back(text);
  // The key must view the stored copy, not the argument, whose characters may be gone after the
  // call.
  index_.emplace(std::string_view(kept), pos);
  return pos;
}

std::uint32_t Sst::index_kept(std::string_view text) {
  // Compares address and size, not characters, so it holds just while the text stays unchanged in
  // place. Only the last text is remembered.
  if (kept_at_ != nullptr && text.data() == kept_at_ && text.size() == kept_size_) {
    // This path bypasses index, so the use is counted here.
    ++count_;
    return kept_pos_;
  }
  kept_pos_ = index(text);
  kept_at_ = text.data();
  kept_size_ = text.size();
  return kept_pos_;
}

std::uint32_t Sst::index(const quarn_model::RichText& rich, std::uint64_t uses) {
  count_ += uses;
  // Looked up by address: two equal RichText objects become two items, and each object must
  // outlive the table's use because runs() returns the pointer.
  if (auto it = rich_index_.find(&rich); it != rich_index_.end()) return it->second;
  const auto pos = static_cast<std::uint32_t>(strings_.size());
  // Takes the next position in the list shared with plain texts but stays out of index_, so a
  // plain text with the same characters gets an item without runs.
  strings_.emplace_back(rich.text.as_text());
  rich_index_.emplace(&rich, pos);
  runs_.emplace(pos, &rich);
  return pos;
}

std::string Rels::push(std::string type, std::string_view target, bool external) {
  // The id follows from the position, so an entry must not be removed or reordered once its id has
  // been given out.
  std::string id = fmt::format("rId{}", entries_.size() + 1);
  entries_.push_back(Entry{id, std::move(type), std::string(target), external});
  return id;
}

std::string Rels::add(std::string_view kind, std::string_view target) {
  if (kind == "vbaProject") return push(std::string(kVbaProjectRel), target, false);
  if (kind == "core-properties") return push(std::string(kCorePropertiesRel), target, false);
  return push(fmt::format("{}/{}", kOfficeRelNs, kind), target, false);
}

std::string Rels::add_external(std::string_view kind, std::string_view target) {
  return push(fmt::format("{}/{}", kOfficeRelNs, kind), target, true);
}

std::string Rels::add_uri(std::string_view uri, std::string_view target) { return push(std::string(uri), target, false); }

std::string Rels::add_raw(std::string_view uri, std::string_view target, bool external) {
  // xml() escapes targets but writes types as stored, so a type taken from a file is escaped
  // before it is kept.
  return push(xml::esc_attr(uri), target, external);
}

std::string Rels::xml() const {
  std::string out(kXmlDecl);
  // The tag is left open so that an empty list can close it with "/>".
  out += fmt::format("<Relationships xmlns=\"{}\"", kPackageRelNs);
  if (entries_.empty()) return out + "/>";
  out += '>';
  for (const Entry& e : entries_) {
    out += fmt::format("<Relationship Id=\"{}\" Type=\"{}\" Target=\"", e.id, e.type);
    xml::push_esc_attr(out, e.target);
    out += e.external ? "\" TargetMode=\"External\"/>" : "\"/>";
  }
  out += "</Relationships>";
  return out;
}

std::uint32_t PicturesOut::index(const PictureRef& picture) {
  // The candidate number is the list size plus one and is used just for a new picture: P, Q, P
  // give 1, 2, 1.
  const auto [it, fresh] = index_.try_emplace(picture.get(), static_cast<std::uint32_t>(list_.size() + 1));
  if (fresh) list_.push_back(picture);
  return it->second;
}

std::vector<PicturesOut::PictureRef> PicturesOut::take() {
  // Cleared along with the list, so a picture met later starts again at number 1.
  index_.clear();
  return std::exchange(list_, {});
}

std::string person_guid(std::uint64_t index) {
  // The doubled braces are fmt's escape for literal ones. Index 10 ends in "00000000000A"; indexes
  // that differ only above bit 47 give the same id.
  return fmt::format("{{00000000-0000-4000-8002-{:012X}}}", index & 0xFFFF'FFFF'FFFFull);
}

void Out::part(std::string name, std::optional<std::string_view> content_type, std::string bytes) {
  Pieces whole;
  whole.push_back(std::move(bytes));
  part(std::move(name), content_type, std::move(whole));
}

void Out::part(std::string name, std::optional<std::string_view> content_type, Pieces bytes) {
  // Must come before the next line, which moves the name away. Without a content type the part
  // depends on a default for its extension.
  if (content_type) overrides.emplace_back(package::uri(name), std::string(*content_type));
  parts.emplace_back(std::move(name), std::move(bytes));
}

void Out::default_type(std::string_view extension, std::string_view content_type) {
  defaults.try_emplace(std::string(extension), content_type);
}

std::string Out::image_part(std::string_view extension, std::string bytes) {
  constexpr std::string_view kMedia = "xl/media/";
  const std::string suffix = fmt::format(".{}", extension);
  for (const auto& [name, data] : parts) {
    const std::string_view n = name;
    // Compares against parts already added, however they got there. The shortest prefix,
    // "xl/media/image", has 14 characters, and only data held in one piece is compared.
    if (n.size() > 13 && n.starts_with(kMedia) && n.substr(kMedia.size()).starts_with("image") &&
        n.ends_with(suffix) && data.size() == 1 && data.front() == bytes)
      return std::string(n.substr(kMedia.size()));
  }
  ++image_count;
  std::string file = fmt::format("image{}.{}", image_count, extension);
  // No override is added, so the caller has to register the extension through default_type.
  part(fmt::format("{}{}", kMedia, file), std::nullopt, std::move(bytes));
  return file;
}

std::string Out::content_types_xml() const {
  std::string out(kXmlDecl);
  out += fmt::format("<Types xmlns=\"{}\">", kContentTypesNs);
  for (const auto& [ext, type] : defaults)
    out += fmt::format("<Default Extension=\"{}\" ContentType=\"{}\"/>", xml::esc_attr(ext), xml::esc_attr(type));
  for (const auto& [name, type] : overrides)
    out += fmt::format("<Override PartName=\"{}\" ContentType=\"{}\"/>", xml::esc_attr(name), xml::esc_attr(type));
  out += "</Types>";
  return out;
}

int entry_rank(std::string_view name) {
  if (name == "_rels/.rels") return 0;
  if (name == "xl/_rels/workbook.xml.rels") return 1;
  if (name == "xl/workbook.xml") return 2;
  if (name.starts_with("docProps/")) return 4;
  return 3;
}

std::expected<std::string, IoError> assemble(Out& out) {
  auto zip = ZipOut::create(out.threads);
  QUARN_TRY(zip);
  if (auto r = zip->add("[Content_Types].xml", out.content_types_xml()); !r) return std::unexpected(std::move(r.error()));
  // From here on the parts belong to this call: if adding one fails, they are gone from `out` and
  // the save cannot be tried again with it.
  auto parts = std::move(out.parts);
  out.parts.clear();
  // Most parts share rank 3, and the stable sort keeps those in the order they were added.
  std::stable_sort(parts.begin(), parts.end(),
                   [](const auto& a, const auto& b) { return entry_rank(a.first) < entry_rank(b.first); });
  for (auto& [name, bytes] : parts)
    if (auto r = zip->add(name, std::move(bytes)); !r) return std::unexpected(std::move(r.error()));
  return zip->finish();
}

std::optional<IoError> over_limits(const Out& out, const PackageLimits& limits) {
  // The content-types part is an entry too.
  if (out.parts.size() + 1 > limits.entries)
    return IoError::too_large(fmt::format("{} zip entries", out.parts.size() + 1));
  std::uint64_t total = 0;
  for (const auto& [name, bytes] : out.parts) {
    // Sizes are taken before compression, and a value equal to its limit passes. The content-types
    // part counts as an entry above but not in these bytes.
    const std::size_t n = pieces::size(bytes);
    if (n > limits.part) return IoError::too_large(fmt::format("{} expands to {} bytes", name, n));
    total += n;
    if (total > limits.total) return IoError::too_large("package expands to more than 1 GB");
  }
  return std::nullopt;
}

std::string abs_range(const quarn_core::RangeRef& range) {
  using quarn_core::addr::col_to_letters;
  const auto& a = range.start;
  const auto& b = range.end;
  // Rows and columns are counted from 0, hence the + 1: rows 0 to 4 across all columns give
  // "$1:$5". A whole sheet sets both flags, skips both short forms and is written with its
  // corners.
  const bool whole_rows = range.is_whole_rows();
  const bool whole_cols = range.is_whole_cols();
  if (whole_rows && !whole_cols) return fmt::format("${}:${}", a.row + 1, b.row + 1);
  if (whole_cols && !whole_rows) return fmt::format("${}:${}", col_to_letters(a.col), col_to_letters(b.col));
  if (a == b) return fmt::format("${}${}", col_to_letters(a.col), a.row + 1);
  return fmt::format("${}${}:${}${}", col_to_letters(a.col), a.row + 1, col_to_letters(b.col), b.row + 1);
}

}  // namespace quarn_xlsx::write
