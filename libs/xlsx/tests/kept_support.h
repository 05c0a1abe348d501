#pragma once
// Checks of a written package for the kept-content tests: every part has a
// content type, and every internal relationship of every relationships
// part reaches a part that is there.

#include <gtest/gtest.h>

#include <zip.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/unicode.h"
#include "xlsx/container/package.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::kept_support {

// Every entry of a package with its bytes, by lookup name.
struct Entries {
  std::map<std::string, std::string> by_key;  // package::normalize(name) → bytes
  std::vector<std::string> names;             // as stored, in zip order

  const std::string* find(std::string_view name) const {
    const auto it = by_key.find(package::normalize(name));
    return it == by_key.end() ? nullptr : &it->second;
  }
};

inline Entries entries_of(const std::string& bytes) {
  Entries out;
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (za == nullptr) {
    zip_source_free(src);
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    std::string name = zip_get_name(za, index, 0);
    zip_stat_t st;
    zip_stat_index(za, index, 0, &st);
    std::string data(st.size, '\0');
    if (zip_file_t* f = zip_fopen_index(za, index, 0)) {
      zip_fread(f, data.data(), st.size);
      zip_fclose(f);
    }
    out.names.push_back(name);
    out.by_key.emplace(package::normalize(name), std::move(data));
  }
  zip_close(za);
  return out;
}

// What is wrong with a package: parts without a content type, and
// relationships pointing at parts that are not there.
inline std::vector<std::string> package_faults(const Entries& e) {
  std::vector<std::string> faults;
  const std::string* types = e.find("[Content_Types].xml");
  if (!types) return {"no [Content_Types].xml"};
  auto root = xml::parse(*types);
  if (!root) return {"[Content_Types].xml does not parse"};
  std::map<std::string, bool> overrides;
  std::map<std::string, bool> defaults;
  for (const xml::El& el : root->children) {
    if (el.name == "Override" && el.attr("PartName"))
      overrides[package::normalize(*el.attr("PartName"))] = true;
    if (el.name == "Default" && el.attr("Extension"))
      defaults[quarn_core::unicode::ascii_lower(*el.attr("Extension"))] = true;
  }
  for (const std::string& name : e.names) {
    if (name == "[Content_Types].xml" || name.ends_with("/")) continue;
    const std::string key = package::normalize(name);
    const std::size_t dot = key.rfind('.');
    const bool typed = overrides.contains(key) ||
                       (dot != std::string::npos && key.rfind('/') < dot && defaults.contains(key.substr(dot + 1)));
    if (!typed) faults.push_back(fmt::format("{} has no content type", name));
  }
  for (const std::string& name : e.names) {
    if (!name.ends_with(".rels")) continue;
    // "a/_rels/b.xml.rels" belongs to "a/b.xml"; "_rels/.rels" to the root.
    const auto [dir, file] = package::split_dir(name);
    std::string folder(dir);
    if (folder == "_rels")
      folder.clear();
    else if (folder.ends_with("/_rels"))
      folder.resize(folder.size() - 6);
    const std::string source = (folder.empty() ? "" : folder + "/") + std::string(file.substr(0, file.size() - 5));
    if (!source.empty() && !e.find(source)) faults.push_back(fmt::format("{} belongs to no part", name));
    auto rels = xml::parse(e.by_key.at(package::normalize(name)));
    if (!rels) {
      faults.push_back(fmt::format("{} does not parse", name));
      continue;
    }
    for (const xml::El& r : rels->kids("Relationship")) {
      if (r.attr("TargetMode") == std::optional<std::string_view>("External")) continue;
      // A target that is only a fragment names a place in its own part.
      if (r.attr("Target").value_or("").starts_with('#')) continue;
      const std::string target = package::resolve(folder, r.attr("Target").value_or(""));
      if (!e.find(target)) faults.push_back(fmt::format("{}: {} points at missing {}", name, *r.attr("Id"), target));
    }
  }
  return faults;
}

}  // namespace quarn_xlsx::kept_support
