#include "xlsx/passthrough/doc_props.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/unicode.h"
#include "xlsx/parts/fragments.h"

namespace quarn_xlsx::passthrough::doc_props {

namespace {

// The core properties the model holds.
constexpr std::array<std::string_view, 5> kCoreModelled = {"title", "subject", "creator", "keywords", "description"};
// Written by the save itself (the producer, the company the model holds) or
// describing sheets a save may have renamed, added or removed.
constexpr std::array<std::string_view, 5> kAppRebuilt = {"Application", "AppVersion", "Company", "HeadingPairs",
                                                         "TitlesOfParts"};
// No property is bigger than this in any real file; a larger one is not kept.
constexpr std::size_t kElementLimit = 1'048'576;

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view local) {
  return std::ranges::find(names, local) != names.end();
}

// The declarations on the roots of the parts the writer makes.
const read::NsDecls kCoreDecls = {{"cp", "http://schemas.openxmlformats.org/package/2006/metadata/core-properties"},
                                  {"dc", "http://purl.org/dc/elements/1.1/"},
                                  {"dcterms", "http://purl.org/dc/terms/"},
                                  {"dcmitype", "http://purl.org/dc/dcmitype/"},
                                  {"xsi", "http://www.w3.org/2001/XMLSchema-instance"}};
const read::NsDecls kAppDecls = {{"", "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties"},
                                 {"vt", "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes"}};

template <std::size_t N>
void keep_part(std::string_view text, std::string_view record_name, const std::array<std::string_view, N>& skipped,
               const read::NsDecls& written, std::vector<quarn_model::PreservedXml>& out) {
  if (text.empty() || !quarn_core::unicode::valid_utf8(text)) return;
  std::vector<quarn_model::PreservedXml> found;
  read::NsDecls decls;
  bool first = true;
  const bool ok = read::each_root_child(
      text, decls, true, [&](std::string_view local, std::string_view, std::string_view source, bool) {
        if (first) {
          // What the written part declares itself need not be repeated.
          std::erase_if(decls, [&](const auto& d) { return std::ranges::find(written, d) != written.end(); });
          first = false;
        }
        if (listed(skipped, local) || source.size() > kElementLimit) return;
        found.push_back({std::string(record_name), read::self_contained(source, decls)});
      });
  if (ok) out.insert(out.end(), found.begin(), found.end());
}

}  // namespace

std::vector<quarn_model::PreservedXml> kept(std::string_view core, std::string_view app) {
  std::vector<quarn_model::PreservedXml> out;
  keep_part(core, kCore, kCoreModelled, kCoreDecls, out);
  keep_part(app, kApp, kAppRebuilt, kAppDecls, out);
  return out;
}

}  // namespace quarn_xlsx::passthrough::doc_props
