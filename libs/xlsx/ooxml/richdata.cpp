/*
 * Carries rich values, which are cell pictures and plain keyed records, between the package parts
 * and the workbook. On import, read follows the relationships from the metadata part to the
 * values, their structures and the image list, then resolves each valueMetadata block through
 * futureMetadata to a picture or a kept record. On export, number_values has to run before write:
 * it fills the list of kept records that write then empties into the parts, records first and
 * pictures after them. Missing or malformed parts become warnings, while size limits on the XML
 * parts and record lists are errors.
 */
#include "xlsx/ooxml/richdata.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "core/try.h"
#include "core/unicode.h"

namespace quarn_xlsx::richdata {

namespace uc = quarn_core::unicode;
using quarn_core::Value;
using quarn_model::cell::CellPicture;
using write::kMainNs;
using write::kXmlDecl;

namespace {

// Ends the warnings after which read gives up and returns empty blocks.
constexpr std::string_view kNotLoaded = "; cell pictures were not loaded";

// The text of the `v` at the position of the key named `name` of type `type`.
std::optional<std::string_view> key_value(const xml::El& structure, const xml::El& value, std::string_view name,
                                          std::string_view type) {
  // A structure's k elements and a value's v elements pair up by position: if the wanted key is
  // the third k, its text is in the third v.
  const auto keys = structure.kids("k").refs();
  const auto vals = value.kids("v").refs();
  std::optional<std::size_t> at;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i]->attr("n") != std::optional<std::string_view>(name)) continue;
    if (at) return std::nullopt;  // the key is not unique
    at = i;
  }
  // A missing key, another type, or a value with too few v elements all give no result.
  if (!at || keys[*at]->attr("t") != std::optional<std::string_view>(type) || *at >= vals.size()) return std::nullopt;
  // The view points into the v element's text, so it holds only as long as the value's tree does.
  return std::string_view(vals[*at]->text);
}

// Reads four bytes with the highest first; the caller makes sure that i + 3 is inside b. The casts
// to unsigned char keep bytes of 0x80 and above from being sign-extended into the upper bits.
std::uint32_t be32(std::string_view b, std::size_t i) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 3]));
}

std::uint32_t be16(std::string_view b, std::size_t i) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 1]));
}

// Walks the JPEG segments from the one after the two-byte start marker until a frame header gives
// the size, as width then height. Nothing is decoded, and a segment that runs past the end of the
// data gives no size.
std::optional<std::pair<std::uint32_t, std::uint32_t>> jpeg_size(std::string_view b) {
  std::size_t i = 2;
  for (;;) {
    if (i >= b.size() || static_cast<unsigned char>(b[i]) != 0xFF) return std::nullopt;
    while (i < b.size() && static_cast<unsigned char>(b[i]) == 0xFF) ++i;
    if (i >= b.size()) return std::nullopt;
    const auto marker = static_cast<unsigned char>(b[i]);
    ++i;
    // These markers stand alone with no length field, so the walk goes straight to the next
    // marker.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    // The end of the image or the start of scan data: no frame header came first, so the size is
    // unknown.
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
    if (i + 2 > b.size()) return std::nullopt;
    // The length counts its own two bytes, so anything below 2 is malformed. With the length field
    // at 4 and a length of 16, the next segment starts at 20.
    const std::uint32_t len = be16(b, i);
    if (len < 2 || i + len > b.size()) return std::nullopt;
    // C0 to CF are frame headers except C4, C8 and CC, whose contents are not laid out as a frame.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    // After the two length bytes comes one precision byte, then the height at i + 3 and the width
    // at i + 5.
    if (frame && len >= 8) return std::pair{be16(b, i + 5), be16(b, i + 3)};
    i += len;
  }
}

// Needs at least one relationship. Targets are compared in normalized form, so different spellings
// of one path count as the same.
bool same_target(const std::vector<const Rel*>& rels) {
  const std::string first = package::normalize(rels[0]->target);
  for (const Rel* r : rels)
    if (package::normalize(r->target) != first) return false;
  return true;
}

}  // namespace

// The type comes from the bytes alone, not from a file name or a declared content type. Both
// import and export call this, so a picture accepted on reading meets the same rule on writing.
// The result is the MIME type and the file extension, or nothing if the format or the dimensions
// are not accepted.
std::optional<std::pair<std::string_view, std::string_view>> image_type(std::string_view b) {
  static constexpr unsigned char kPng[16] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A,
                                             0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52};
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  std::pair<std::string_view, std::string_view> type;
  // More than 32 bytes are required, so the width at 16 and the height at 20 can be read without a
  // further length check.
  if (b.size() > 32 && std::memcmp(b.data(), kPng, 16) == 0) {
    size = std::pair{be32(b, 16), be32(b, 20)};
    type = {"image/png", "png"};
  } else if (b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xD8) {
    size = jpeg_size(b);
    type = {"image/jpeg", "jpeg"};
  }
  if (!size) return std::nullopt;
  const auto [w, h] = *size;
  if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) return std::nullopt;
  // The area has its own limit: 8192 by 8192 is 67,108,864 pixels, far above the 16 million that
  // the warnings name. The product is formed in 64 bits.
  if (static_cast<std::uint64_t>(w) * h > kMaxPixels) return std::nullopt;
  return type;
}

// Finds the target of the one part of this kind. Repeated relationships are accepted if they lead
// to the same part; a single external one, or two different targets, gives a warning and no part.
// No relationship at all gives no warning here, so the caller decides whether that matters.
std::optional<std::string> part(read::ImportContext& ctx, std::span<const Rel> rels, std::string_view kind) {
  std::vector<const Rel*> found;
  for (const Rel& r : rels)
    if (r.kind == kind) found.push_back(&r);
  if (found.empty()) return std::nullopt;
  for (const Rel* r : found)
    if (r->external) {
      ctx.warn(fmt::format("external {} relationship is unsupported; cell pictures may be missing", kind));
      return std::nullopt;
    }
  if (!same_target(found)) {
    ctx.warn(fmt::format("conflicting {} relationships; cell pictures may be missing", kind));
    return std::nullopt;
  }
  return found[0]->target;
}

// The result has two levels: an error means the part is too large and ends the import, while an
// empty optional means it was missing, damaged or had the wrong root. The empty case has already
// been warned about, so callers just stop.
std::expected<std::optional<xml::El>, IoError> read_xml(read::ImportContext& ctx, std::string_view name,
                                                        std::string_view root_name) {
  auto bytes = ctx.package.read_limited(name, kMaxPartBytes);
  if (!bytes) {
    if (bytes.error().kind() == IoError::Kind::TooLarge) return std::unexpected(std::move(bytes.error()));
    ctx.warn(fmt::format("missing or damaged cell-picture part {}: {}", name, bytes.error().message()));
    return std::optional<xml::El>();
  }
  if (!*bytes) {
    ctx.warn(fmt::format("missing or damaged cell-picture part {}: ", name));
    return std::optional<xml::El>();
  }
  // No element names are listed for streaming, so the callback is only there to complete the call
  // and the tree is taken from the returned root.
  auto never = [](xml::El&&) { return xml::Ok(); };
  auto root = xml::parse_streaming(**bytes, std::span<const std::string_view>(), never);
  if (!root || root->name != root_name) {
    ctx.warn(fmt::format("invalid cell-picture part {}", name));
    return std::optional<xml::El>();
  }
  return std::optional<xml::El>(std::move(*root));
}

// Collects pointers to the children of that name; they point into el, which has to outlive them. A
// count attribute that disagrees with the children is only a warning, and the children found are
// what counts.
std::expected<std::vector<const xml::El*>, IoError> entries(read::ImportContext& ctx, const xml::El& el,
                                                            std::string_view child_name) {
  // Asking for one more than the limit is enough to tell a full list from an overlong one without
  // collecting the rest.
  std::vector<const xml::El*> out = el.kids(child_name).refs(kMaxRecords + 1);
  if (out.size() > kMaxRecords) return std::unexpected(IoError::too_large("too many cell-picture metadata records"));
  if (auto count = el.attr("count")) {
    auto n = xml::parse_u32(*count);
    if (!n || *n != out.size()) ctx.warn(fmt::format("cell-picture {} count does not match its records", el.name));
  }
  return out;
}

// Follows one value to its image: the structure index, the identifier key, the entry in the image
// list, the relationship id and finally the bytes. An empty result means this is not a usable
// picture, and read then tries the value as a plain one. The cache and the byte total are shared
// by all values of one import.
PictureRef read_value(read::ImportContext& ctx, const xml::El& value, std::span<const xml::El* const> structures,
                      std::span<const xml::El* const> image_refs, std::span<const Rel> image_rels,
                      PictureCache& cache, std::uint64_t& total) {
  auto s = value.attr_u32("s");
  if (!s || *s >= structures.size()) return {};
  const xml::El& structure = *structures[*s];
  if (structure.attr("t") != std::optional<std::string_view>("_localImage")) return {};
  std::size_t keys = 0, vals = 0;
  for (const xml::El& c : structure.children) keys += c.name == "k";
  for (const xml::El& c : value.children) vals += c.name == "v";
  // Keys and values pair by position, so unequal counts leave no reliable pairing.
  if (keys != vals) return {};
  auto id_text = key_value(structure, value, "_rvRel:LocalImageIdentifier", "i");
  auto index = id_text ? xml::parse_u32(*id_text) : std::nullopt;
  if (!index || *index >= image_refs.size()) return {};
  auto rel_id = image_refs[*index]->attr("id");
  if (!rel_id) return {};
  // The search goes on after the first match to count repeated ids: an id used twice is ambiguous
  // and is refused below.
  const Rel* rel = nullptr;
  std::size_t same = 0;
  for (const Rel& r : image_rels)
    if (r.id == *rel_id) {
      if (!rel) rel = &r;
      ++same;
    }
  if (!rel) return {};
  if (same > 1 || rel->kind != "image" || rel->external) {
    ctx.warn("a cell picture has an external or invalid image relationship; kept its scalar fallback");
    return {};
  }
  const std::string alt(key_value(structure, value, "Text", "s").value_or(""));
  // The alt text is part of the key because it is stored in the picture itself; the same image
  // with two texts becomes two pictures.
  auto key = std::pair{package::normalize(rel->target), alt};
  // A hit returns the shared picture without reading the part again or adding to the total: three
  // values with one 1 MiB image and one text count 1 MiB.
  if (auto it = cache.find(key); it != cache.end()) return it->second;

  auto bytes = ctx.package.read_limited(rel->target, kMaxPartBytes);
  // Unlike in read_xml, an oversized part here costs only this picture and not the import.
  if (!bytes || !*bytes) {
    ctx.warn(fmt::format("missing, damaged or oversized cell picture {}: {}", rel->target,
                         bytes ? std::string() : bytes.error().message()));
    return {};
  }
  const std::string& data = **bytes;
  auto type = image_type(data);
  if (!type) {
    ctx.warn(
        "a cell picture is not a supported PNG/JPEG or exceeds 8192 pixels per side / 16 million pixels; kept its "
        "scalar fallback");
    return {};
  }
  // Checked before the bytes are copied into the picture, and total grows only for pictures that
  // are kept.
  if (total + data.size() > kMaxWorkbookBytes) {
    ctx.warn("cell pictures exceed the 128 MiB workbook limit; remaining pictures kept their scalar fallbacks");
    return {};
  }
  total += data.size();
  CellPicture pic;
  pic.data.assign(data.begin(), data.end());
  pic.mime = std::string(type->first);
  pic.alt = alt;
  PictureRef ref = PictureRef::make(std::move(pic));
  cache.emplace(std::move(key), ref);
  return ref;
}

// Keeps a value that stands on its own, so that write can put it back without any other part. One
// key with a reserved prefix or an unlisted type refuses the whole value, because a partial copy
// would break the pairing of keys and values.
RichValueRef plain_value(const xml::El& value, std::span<const xml::El* const> structures) {
  auto s = value.attr_u32("s");
  if (!s || *s >= structures.size()) return nullptr;
  const xml::El& structure = *structures[*s];
  RichValue rich;
  rich.type = std::string(structure.attr("t").value_or(""));
  // A local image names its picture by an index into the image list, so it cannot be kept as plain
  // text.
  if (rich.type.empty() || rich.type == "_localImage") return nullptr;
  for (const xml::El& k : structure.kids("k")) {
    const std::string_view name = k.attr("n").value_or("");
    // The value types that refer to nothing outside the value: numbers,
    // whole numbers, truth values, errors and texts ("d" when unwritten).
    const std::string_view type = k.attr("t").value_or("d");
    if (name.empty() || name.starts_with("_rvRel:")) return nullptr;
    if (type != "d" && type != "i" && type != "b" && type != "e" && type != "s") return nullptr;
    rich.keys.emplace_back(name, type);
  }
  for (const xml::El& v : value.kids("v")) rich.values.push_back(v.text);
  // Keys and values of a kept record have equal length; error_kind relies on this when it indexes
  // values with a key's position.
  if (rich.keys.size() != rich.values.size()) return nullptr;
  return std::make_shared<const RichValue>(std::move(rich));
}

// Gives the cell error that an _error record stands for, or nothing if the record is of another
// type or has no readable errorType. The first errorType key decides.
std::optional<quarn_core::value::CellError> error_kind(const RichValue& value) {
  if (value.type != "_error") return std::nullopt;
  for (std::size_t i = 0; i < value.keys.size(); ++i) {
    if (value.keys[i].first != "errorType") continue;
    const auto n = xml::parse_u32(xml::trimmed(value.values[i]));
    if (!n) return std::nullopt;
    for (std::size_t e = 0; e < quarn_core::value::kCellErrorCount; ++e) {
      const auto kind = static_cast<quarn_core::value::CellError>(e);
      // The stored number is one below error_type_number: 6 in the record selects the error
      // numbered 7. The sum is 64-bit, so the largest stored number cannot wrap to 0.
      if (static_cast<std::uint64_t>(quarn_core::value::error_type_number(kind)) == std::uint64_t{*n} + 1) return kind;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// Returns two lists with one entry for each valueMetadata block. An unusable chain gives empty
// blocks, so cells keep their ordinary values; errors passed on by QUARN_TRY end the read.
std::expected<Blocks, IoError> read(read::ImportContext& ctx, std::span<const Rel> workbook_rels) {
  Blocks none;
  auto meta_name = part(ctx, workbook_rels, "sheetMetadata");
  if (!meta_name) return none;
  auto meta = read_xml(ctx, *meta_name, "metadata");
  QUARN_TRY(meta);
  if (!*meta) return none;
  const xml::El& root = **meta;

  const xml::El* types = root.child("metadataTypes");
  if (!types) return none;
  auto type_list = entries(ctx, *types, "metadataType");
  QUARN_TRY(type_list);
  std::optional<std::uint32_t> rich_type;
  for (std::size_t i = 0; i < type_list->size(); ++i) {
    if ((*type_list)[i]->attr("name") != std::optional<std::string_view>("XLRICHVALUE")) continue;
    if (rich_type) {
      ctx.warn(fmt::format("duplicate XLRICHVALUE metadata types{}", kNotLoaded));
      return none;
    }
    // Type numbers in the metadata count from 1: with XLDAPR first and XLRICHVALUE second this is
    // 2.
    rich_type = static_cast<std::uint32_t>(i + 1);
  }
  if (!rich_type) return none;

  // The later parts may be linked from the workbook, the metadata part or the value part, so the
  // relationships of all three are gathered and searched together.
  std::vector<Rel> rels(workbook_rels.begin(), workbook_rels.end());
  auto meta_rels = ctx.package.rels(*meta_name);
  QUARN_TRY(meta_rels);
  rels.insert(rels.end(), meta_rels->begin(), meta_rels->end());

  auto data_name = part(ctx, rels, "rdRichValue");
  if (!data_name) {
    ctx.warn(fmt::format("missing rich-value data relationship{}", kNotLoaded));
    return none;
  }
  auto data_rels = ctx.package.rels(*data_name);
  QUARN_TRY(data_rels);
  rels.insert(rels.end(), data_rels->begin(), data_rels->end());
  auto structure_name = part(ctx, rels, "rdRichValueStructure");
  // Only pictures need the image relationships: a file whose rich values
  // are all of other kinds has none.
  auto rel_name = part(ctx, rels, "richValueRel");
  if (!structure_name) {
    ctx.warn(fmt::format("missing rich-value structure or image relationships{}", kNotLoaded));
    return none;
  }
  auto data = read_xml(ctx, *data_name, "rvData");
  QUARN_TRY(data);
  if (!*data) return none;
  auto structures = read_xml(ctx, *structure_name, "rvStructures");
  QUARN_TRY(structures);
  if (!*structures) return none;
  auto s_list = entries(ctx, **structures, "s");
  QUARN_TRY(s_list);

  // Declared out here because ref_list points into this tree and is used until all values are
  // read.
  std::optional<xml::El> image_part;
  std::vector<Rel> image_rels;
  if (rel_name) {
    auto read_part = read_xml(ctx, *rel_name, "richValueRels");
    QUARN_TRY(read_part);
    if (!*read_part) return none;
    image_part = std::move(*read_part);
    auto read_rels = ctx.package.rels(*rel_name);
    QUARN_TRY(read_rels);
    image_rels = std::move(*read_rels);
  } else if (std::ranges::any_of(*s_list, [](const xml::El* s) {
               return s->attr("t") == std::optional<std::string_view>("_localImage");
             })) {
    // A structure for local images with no image list to resolve them ends the read. Without such
    // a structure the list is not needed, and ref_list stays empty.
    ctx.warn(fmt::format("missing rich-value structure or image relationships{}", kNotLoaded));
    return none;
  }
  std::vector<const xml::El*> ref_list;
  if (image_part) {
    auto listed = entries(ctx, *image_part, "rel");
    QUARN_TRY(listed);
    ref_list = std::move(*listed);
  }
  auto values = entries(ctx, **data, "rv");
  QUARN_TRY(values);

  std::vector<PictureRef> pictures;
  std::vector<RichValueRef> kept;
  pictures.reserve(values->size());
  kept.reserve(values->size());
  PictureCache cache;
  std::uint64_t total = 0;
  for (const xml::El* v : *values) {
    // Each rv adds one entry to both lists, even if both are empty, because the metadata refers to
    // rich values by position. At most one of the two entries is set.
    PictureRef p = read_value(ctx, *v, *s_list, ref_list, image_rels, cache, total);
    RichValueRef plain = p ? nullptr : plain_value(*v, *s_list);
    if (!p && !plain)
      ctx.warn(
          "some rich values are unsupported or malformed; their scalar fallbacks were retained (cell pictures may be "
          "missing)");
    pictures.push_back(std::move(p));
    kept.push_back(std::move(plain));
  }

  const xml::El* future = nullptr;
  for (const xml::El& f : root.kids("futureMetadata"))
    if (f.attr("name") == std::optional<std::string_view>("XLRICHVALUE")) {
      future = &f;
      break;
    }
  if (!future) {
    ctx.warn(fmt::format("missing XLRICHVALUE future metadata{}", kNotLoaded));
    return none;
  }
  auto blocks = entries(ctx, *future, "bk");
  QUARN_TRY(blocks);
  // For each futureMetadata block, the index of its rich value, or empty if the block has none.
  // Empty entries are stored too, so that block numbers still match.
  std::vector<std::optional<std::uint32_t>> block_values;
  block_values.reserve(blocks->size());
  for (const xml::El* bk : *blocks) {
    std::optional<std::uint32_t> i;
    if (const xml::El* list = bk->child("extLst"))
      for (const xml::El& ext : list->kids("ext"))
        if (uc::eq_ignore_ascii_case(ext.attr("uri").value_or(""), kFutureExtension)) {
          if (const xml::El* rvb = ext.child("rvb")) i = rvb->attr_u32("i");
          // The first extension with the matching uri settles the block, even if it holds no rvb.
          break;
        }
    block_values.push_back(i);
  }

  const xml::El* value_meta = root.child("valueMetadata");
  if (!value_meta) return none;
  auto value_blocks = entries(ctx, *value_meta, "bk");
  QUARN_TRY(value_blocks);
  Blocks out;
  out.pictures.reserve(value_blocks->size());
  out.values.reserve(value_blocks->size());
  for (const xml::El* bk : *value_blocks) {
    PictureRef p;
    RichValueRef plain;
    for (const xml::El& rc : bk->kids("rc")) {
      // Records of other metadata types are passed over, and the first one of the rich-value type
      // decides the block.
      if (xml::parse_u32(rc.attr("t").value_or("")) != rich_type) continue;
      auto v = rc.attr_u32("v");
      // Two zero-based steps, each checked: v=3 selects block_values[3], and if that holds 1 the
      // block gets entry 1 of pictures and kept.
      if (v && *v < block_values.size() && block_values[*v] && *block_values[*v] < pictures.size()) {
        p = pictures[*block_values[*v]];
        plain = kept[*block_values[*v]];
      }
      break;
    }
    // Added even when empty, so that an entry's position remains the block's position.
    out.pictures.push_back(std::move(p));
    out.values.push_back(std::move(plain));
  }
  return out;
}

namespace {

constexpr std::string_view kRichDataNs = "http://schemas.microsoft.com/office/spreadsheetml/2017/richdata";
constexpr std::string_view kRichValueRelNs = "http://schemas.microsoft.com/office/spreadsheetml/2022/richvaluerel";
constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kDynamicArrayNs = "http://schemas.microsoft.com/office/spreadsheetml/2017/dynamicarray";
constexpr std::string_view kMetadataType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheetMetadata+xml";

// One part below xl/richData: its file name, its content type and the relationship type that links
// it from the workbook.
struct ChainPart {
  std::string_view file, content_type, rel_type;
};
constexpr ChainPart kValues{"rdrichvalue.xml", "application/vnd.ms-excel.rdRichValue+xml",
                            "http://schemas.microsoft.com/office/2017/06/relationships/rdRichValue"};
constexpr ChainPart kStructures{"rdrichvaluestructure.xml", "application/vnd.ms-excel.rdRichValueStructure+xml",
                                "http://schemas.microsoft.com/office/2017/06/relationships/rdRichValueStructure"};
constexpr ChainPart kTypes{"rdRichValueTypes.xml", "application/vnd.ms-excel.rdrichvaluetypes+xml",
                           "http://schemas.microsoft.com/office/2017/06/relationships/rdRichValueTypes"};
constexpr ChainPart kImageRels{"richValueRel.xml", "application/vnd.ms-excel.richvaluerel+xml",
                               "http://schemas.microsoft.com/office/2022/10/relationships/richValueRel"};

}  // namespace

// Lists the kept records still in force and gives each cell its record's number. Numbers start at
// 1 and follow out.rich_values, so number k belongs to the k-th valueMetadata block that write
// produces. Earlier contents of both lists are discarded.
void number_values(const quarn_model::workbook::Workbook& wb, Out& out) {
  out.rich_values.clear();
  out.rich_cells.assign(wb.sheets.size(), {});
  std::unordered_map<const RichValue*, std::uint32_t> numbers;
  for (std::size_t i = 0; i < wb.sheets.size(); ++i) {
    const auto& s = *wb.sheets[i];
    for (const auto& kept : s.kept.rich_values) {
      // A cell with a picture is left out here, so it does not get a second rich value.
      if (!kept.rich || s.cell_pictures.contains(kept.cell)) continue;
      // An edit that changed the cell's value leaves the rich value behind.
      const Value* now = s.value_ref(kept.cell.row, kept.cell.col);
      // For an array the top-left element is compared with the kept value.
      if (now && now->is_array()) now = now->as_array().at(0, 0);
      if (!now || !(*now == kept.value)) continue;
      // Records are told apart by address, not by content, so cells sharing one record share its
      // number. With two records listed, a new one gets 3 and is appended as the third.
      const auto [it, fresh] = numbers.try_emplace(kept.rich.get(), out.rich_values.size() + 1);
      if (fresh) out.rich_values.push_back(kept.rich);
      out.rich_cells[i][kept.cell] = it->second;
    }
  }
}

// Builds the value, structure, type and image parts and the metadata part, and links them from the
// workbook. One order runs through all of them: kept records first, then pictures. It uses up the
// records and pictures in out, so it can run once per numbering.
std::expected<void, IoError> write(Out& out, Rels& workbook_rels) {
  const std::vector<PictureRef> pictures = out.pictures.take();
  const std::vector<RichValueRef> kept = std::move(out.rich_values);
  out.rich_values.clear();
  if (pictures.size() > kMaxRecords) return std::unexpected(IoError::too_large("too many cell pictures"));
  // The kept values' structures, each once, then the pictures' own.
  std::string structure_list;
  // The pointers refer to records held by kept, which lives to the end of the function.
  std::vector<std::pair<const RichValue*, std::size_t>> kept_structures;
  std::size_t structure_count = 0;
  std::string rvs;
  for (const RichValueRef& v : kept) {
    std::optional<std::size_t> at;
    for (const auto& [known, index] : kept_structures)
      if (known->type == v->type && known->keys == v->keys) {
        at = index;
        break;
      }
    if (!at) {
      at = structure_count++;
      kept_structures.emplace_back(v.get(), *at);
      structure_list += "<s t=\"";
      xml::push_esc_attr(structure_list, v->type);
      structure_list += '"';
      structure_list += '>';
      for (const auto& [name, type] : v->keys) {
        structure_list += "<k n=\"";
        xml::push_esc_attr(structure_list, name);
        structure_list += "\" t=\"";
        xml::push_esc_attr(structure_list, type);
        structure_list += "\"/>";
      }
      structure_list += "</s>";
    }
    rvs += fmt::format(R"(<rv s="{}">)", *at);
    for (const std::string& text : v->values) {
      // Without the attribute, a reader may drop white space at the ends of a text.
      const bool ends = !text.empty() && (xml::is_space(text.front()) || xml::is_space(text.back()));
      rvs += ends ? R"(<v xml:space="preserve">)" : "<v>";
      xml::push_esc(rvs, text);
      rvs += "</v>";
    }
    rvs += "</rv>";
  }
  // The pictures' structure comes after those of the kept records: with structures 0 and 1 in use,
  // this is 2.
  const std::size_t image_structure = structure_count;
  if (!pictures.empty()) {
    ++structure_count;
    structure_list +=
        R"(<s t="_localImage"><k n="_rvRel:LocalImageIdentifier" t="i"/><k n="CalcOrigin" t="i"/><k n="Text" t="s"/></s>)";
  }
  Rels image_rels;
  std::string rels;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const auto& pic = *pictures[i];
    const std::uint64_t size = pic.data.size();
    total += size;
    // The total covers the pictures up to and including this one. Export fails here, whereas
    // import would skip the picture with a warning.
    if (size > kMaxPartBytes || total > kMaxWorkbookBytes)
      return std::unexpected(IoError::too_large("cell pictures exceed the 16 MiB image or 128 MiB workbook limit"));
    std::string bytes(pic.data.begin(), pic.data.end());
    // The type is detected again from the bytes, so the extension and the declared content type do
    // not depend on pic.mime.
    auto type = image_type(bytes);
    if (!type)
      return std::unexpected(IoError::invalid(
          "cell pictures must be PNG/JPEG with at most 8192 pixels per side and 16 million pixels"));
    const std::string file = fmt::format("cellImage{}.{}", i + 1, type->second);
    out.default_type(type->second, type->first);
    out.part(fmt::format("xl/media/{}", file), std::nullopt, std::move(bytes));
    // The target is relative to xl/richData, hence the step up to reach xl/media.
    const std::string id = image_rels.add("image", fmt::format("../media/{}", file));
    rels += fmt::format(R"(<rel r:id="{}"/>)", id);
    // The three v elements follow the three keys of the structure above. File names count from 1
    // but the identifier counts from 0: the first picture is cellImage1 with identifier 0, the
    // position of its rel entry.
    rvs += fmt::format(R"(<rv s="{}"><v>{}</v><v>5</v><v>)", image_structure, i);
    xml::push_esc(rvs, pic.alt);
    rvs += "</v></rv>";
  }
  const std::size_t n = kept.size() + pictures.size();
  std::string values = fmt::format(R"({}<rvData xmlns="{}" count="{}">{}</rvData>)", kXmlDecl, kRichDataNs, n, rvs);
  std::string structures = fmt::format(R"({}<rvStructures xmlns="{}" count="{}">{}</rvStructures>)", kXmlDecl,
                                       kRichDataNs, structure_count, structure_list);
  // The flags of the reserved keys: which stay out of the file and of
  // comparisons of calculated values.
  std::string types = fmt::format(
      R"({}<rvTypesInfo xmlns="http://schemas.microsoft.com/office/spreadsheetml/2017/richdata2" )"
      R"(xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" mc:Ignorable="x" xmlns:x="{}"><global><keyFlags>)"
      R"(<key name="_Self"><flag name="ExcludeFromFile" value="1"/><flag name="ExcludeFromCalcComparison" value="1"/></key>)",
      kXmlDecl, kMainNs);
  for (std::string_view key : {"_DisplayString", "_Flags", "_Format", "_SubLabel", "_Attribution", "_Icon", "_Display",
                               "_CanonicalPropertyNames", "_ClassificationId"})
    types += fmt::format(R"(<key name="{}"><flag name="ExcludeFromCalcComparison" value="1"/></key>)", key);
  types += "</keyFlags></global></rvTypesInfo>";
  // The pointers refer to local strings that the loop below moves from, so the texts have to be
  // complete by then.
  std::vector<std::pair<const ChainPart*, std::string*>> chain = {
      {&kValues, &values}, {&kStructures, &structures}, {&kTypes, &types}};
  // Declared outside the branch because chain keeps a pointer to it until the loop has run.
  std::string image_refs;
  if (!pictures.empty()) {
    image_refs = fmt::format(R"({}<richValueRels xmlns="{}" xmlns:r="{}">{}</richValueRels>)", kXmlDecl,
                             kRichValueRelNs, kRelNs, rels);
    chain.emplace_back(&kImageRels, &image_refs);
  }
  for (const auto& [part, text] : chain) {
    out.part(fmt::format("xl/richData/{}", part->file), part->content_type, std::move(*text));
    workbook_rels.add_uri(part->rel_type, fmt::format("richData/{}", part->file));
  }
  // Without this part the r:id values in richValueRel.xml would lead to no image.
  if (!pictures.empty()) out.part("xl/richData/_rels/richValueRel.xml.rels", std::nullopt, image_rels.xml());

  const bool dynamic = out.dynamic_arrays;
  std::string m(kXmlDecl);
  m += fmt::format(R"(<metadata xmlns="{}" xmlns:rv="{}" xmlns:xda="{}">)", kMainNs, kRichDataNs, kDynamicArrayNs);
  // Type numbers follow the order written here. With dynamic arrays XLDAPR is 1 and XLRICHVALUE is
  // 2; otherwise XLRICHVALUE is 1, and the t values below have to agree.
  m += fmt::format(R"(<metadataTypes count="{}">)", dynamic ? 2 : 1);
  if (dynamic)
    m += R"(<metadataType name="XLDAPR" minSupportedVersion="120000" copy="1" pasteAll="1" pasteValues="1" merge="1" )"
         R"(splitFirst="1" rowColShift="1" clearFormats="1" clearComments="1" assign="1" coerce="1" cellMeta="1"/>)";
  m += R"(<metadataType name="XLRICHVALUE" minSupportedVersion="120000" copy="1" pasteAll="1" pasteValues="1" )"
       R"(merge="1" splitFirst="1" rowColShift="1" clearFormats="1" clearComments="1" assign="1" cellMeta="0"/>)"
       "</metadataTypes>";
  if (dynamic)
    m += R"(<futureMetadata name="XLDAPR" count="1"><bk><extLst><ext uri="{BDBB8CDC-FA1E-496E-A857-3C3F30C029C3}">)"
         R"(<xda:dynamicArrayProperties fDynamic="1" fCollapsed="0"/></ext></extLst></bk></futureMetadata>)";
  m += fmt::format(R"(<futureMetadata name="XLRICHVALUE" count="{}">)", n);
  // Block i refers to rich value i. With 2 kept records and 3 pictures, blocks 0 and 1 are the
  // records and 2 to 4 the pictures.
  for (std::size_t i = 0; i < n; ++i)
    m += fmt::format(R"(<bk><extLst><ext uri="{}"><rv:rvb i="{}"/></ext></extLst></bk>)", kFutureExtension, i);
  m += "</futureMetadata>";
  if (dynamic) m += R"(<cellMetadata count="1"><bk><rc t="1" v="0"/></bk></cellMetadata>)";
  m += fmt::format(R"(<valueMetadata count="{}">)", n);
  // Each block points to the futureMetadata block of the same position, the reverse of the lookup
  // that read makes.
  for (std::size_t i = 0; i < n; ++i) m += fmt::format(R"(<bk><rc t="{}" v="{}"/></bk>)", dynamic ? 2 : 1, i);
  m += "</valueMetadata></metadata>";
  out.part("xl/metadata.xml", kMetadataType, std::move(m));
  workbook_rels.add("sheetMetadata", "metadata.xml");
  return {};
}

}  // namespace quarn_xlsx::richdata
