// The shared-strings part, streamed item by item: only one `si` element is
// a tree at any time, so a part with millions of items costs its texts.

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/try.h"
#include "xlsx/ooxml/read.h"
#include "xlsx/xml/items.h"

namespace quarn_xlsx::read {

using quarn_model::workbook::PhoneticString;

namespace {

// 512 MiB, the limit handed to read_limited for this part. An error from that call ends the
// import, while an absent part is only a warning.
constexpr std::uint64_t kStringsCap = 536'870'912;

// Keeps the first phonetic record of each text; counts later ones that
// differ from it.
std::vector<PhoneticString> distinct(std::vector<PhoneticString> records, std::uint64_t& conflicts) {
  std::vector<PhoneticString> kept;
  std::unordered_map<std::string, std::size_t> by_text;
  for (PhoneticString& r : records) {
    // The index is where the record lands if its text is new. try_emplace leaves an existing entry
    // alone, so with the texts a, b, a the third record is compared with kept[0] and counted only
    // if it differs.
    auto [it, fresh] = by_text.try_emplace(r.text, kept.size());
    if (fresh) {
      kept.push_back(std::move(r));
    } else if (!(kept[it->second] == r)) {
      ++conflicts;
    }
  }
  return kept;
}

}  // namespace

std::expected<void, IoError> read_shared_strings(ImportContext& ctx, std::span<const Rel> workbook_rels) {
  const Rel* rel = find_rel(workbook_rels, "sharedStrings");
  if (!rel) return {};
  auto bytes = ctx.package.read_limited(rel->target, kStringsCap);
  QUARN_TRY(bytes);
  if (!*bytes) {
    ctx.warn(fmt::format("missing part {}", rel->target));
    return {};
  }
  std::vector<quarn_core::Value> items;
  std::vector<PhoneticString> records;
  std::uint64_t dropped_runs = 0;
  auto item = [&](xml::El&& si) {
    std::string text = xml::rich_text(si);
    std::uint64_t rph = 0;
    for (const xml::El& c : si.children) rph += c.name == "rPh";
    if (rph > 0 || si.child("phoneticPr")) {
      xml::PhoneticData data = xml::phonetic_data(si, text);
      // Counts the runs phonetic_data left out: 3 rPh children and 2 returned runs add 1.
      if (rph > data.runs.size()) dropped_runs += rph - data.runs.size();
      // An item without a usable run is still recorded when it has phonetic properties.
      if (!data.runs.empty() || data.props) records.push_back(PhoneticString{text, std::move(data.runs), std::move(data.props)});
    }
    items.push_back(quarn_core::Value::text(text));
    // Items with the same key share one entry, and the last formatted one read replaces the
    // earlier ones.
    if (std::string runs = xml::rich_runs(si); !runs.empty() && !text.empty())
      ctx.rich_texts.insert_or_assign(quarn_model::rich_text::rich_key(items.back()),
                                      quarn_model::RichText{items.back(), std::move(runs)});
    return xml::Ok();
  };
  // Early (pre-standard) packages name the items "sstItem".
  auto parsed = xml::parse_streaming(**bytes, {"si", "sstItem"}, item);
  // Swapping with an empty string releases the part's buffer now; clear() could keep its capacity.
  std::string().swap(**bytes);
  // Damage does not end the import: the items read before it stay, at their file positions.
  if (!parsed)
    ctx.warn(fmt::format("shared strings are damaged ({}); kept {} strings", parsed.error().message(), items.size()));
  if (dropped_runs > 0)
    ctx.warn(fmt::format("shared strings: {} phonetic runs were dropped (bad sb/eb or no reading)", dropped_runs));
  ctx.shared_strings = std::move(items);
  // One flag for each string, so it is sized after the move into ctx.shared_strings.
  ctx.strings_shown.assign(ctx.shared_strings.size(), false);
  std::uint64_t conflicts = 0;
  ctx.phonetics = distinct(std::move(records), conflicts);
  if (conflicts > 0)
    ctx.warn(fmt::format(
        "shared strings: {} phonetic readings were dropped because another <si> with the same text already had one",
        conflicts));
  return {};
}

}  // namespace quarn_xlsx::read
