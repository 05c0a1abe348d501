/*
 * Rewrites relative links to other workbooks so that they still lead to the same files from
 * another folder. The source folder and the target folder are each split into a root and a list of
 * names; a link is resolved against the first list and written out again as seen from the second,
 * or as a file URL when the roots differ. Folder names are plain text while link pieces may be
 * percent-encoded, so a resolved name is carried in both forms: decoded for comparing, encoded for
 * writing a relative link.
 */
#include "xlsx/passthrough/rebase.h"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "core/unicode.h"
#include "xlsx/container/package.h"
#include "xlsx/passthrough/kinds.h"

namespace quarn_xlsx::rebase {
namespace {

using quarn_core::unicode::is_ascii_alnum;
using quarn_core::unicode::is_ascii_alpha;

bool is_sep(char c) { return c == '/' || c == '\\'; }

void push_component(Folder& f, std::string_view c) {
  // Doubled and trailing separators give empty pieces, so "a//b/" files just "a" and "b".
  if (c.empty() || c == ".") return;
  if (c == "..") {
    if (!f.parts.empty()) f.parts.pop_back();
    return;
  }
  f.parts.push_back(quarn_core::unicode::to_valid_utf8(c));
}

// Splits `rest` at every separator `seps` accepts and files the pieces.
template <class Sep>
void push_components(Folder& f, std::string_view rest, Sep sep) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || sep(rest[i])) {
      push_component(f, rest.substr(start, i - start));
      start = i + 1;
    }
  }
}

// An ASCII letter, then letters, digits, "+", "-" or ".", then ":".
bool has_scheme(std::string_view t) {
  if (t.empty() || !is_ascii_alpha(t[0])) return false;
  for (std::size_t i = 1; i < t.size(); ++i) {
    const char c = t[i];
    if (c == ':') return true;
    if (!is_ascii_alnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

bool same_root(const Folder& a, const Folder& b) { return quarn_core::unicode::eq_ignore_ascii_case(a.root, b.root); }

}  // namespace

std::optional<Folder> Folder::of(std::string_view path) {
  Folder f;
  // The separator after the colon is required: "C:a" is not absolute and ends as none. Either
  // slash will do, and "C:/a" gets the same root "C:\" as "C:\a".
  if (path.size() >= 3 && is_ascii_alpha(path[0]) && path[1] == ':' && is_sep(path[2])) {
    f.root = std::string(path.substr(0, 2)) + "\\";
    push_components(f, path.substr(3), is_sep);
    return f;
  }
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
    // \\server\share\... (the share belongs to the prefix)
    std::size_t i = 2;
    std::size_t seps = 0;
    // Stops on the second separator without passing it, so "\\server\share\a" gets the root
    // "\\server\share\" and the single part "a".
    while (i < path.size()) {
      if (is_sep(path[i]) && ++seps == 2) break;
      ++i;
    }
    if (seps == 0 || i == 2) return std::nullopt;
    f.root = std::string(path.substr(0, i)) + "\\";
    if (i < path.size()) push_components(f, path.substr(i + 1), is_sep);
    return f;
  }
  if (!path.empty() && path[0] == '/') {
    f.root = "/";
    // A backslash is an ordinary character in a POSIX name, so just "/" splits here.
    push_components(f, path.substr(1), [](char c) { return c == '/'; });
    return f;
  }
  return std::nullopt;
}

std::string encode_name(std::string_view name) {
  constexpr std::string_view kMarks = "!$&'()+,-.;=@_~";
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up belong to multi-byte UTF-8 characters and pass through; a space becomes
    // "%20" and "%" itself "%25".
    if (u >= 0x80 || is_ascii_alnum(c) || kMarks.find(c) != std::string_view::npos)
      out += c;
    else
      out += fmt::format("%{:02X}", u);
  }
  return out;
}

std::optional<std::string> rebase_target(std::string_view target, const Folder& from, const Folder& to) {
  if (target.empty() || is_sep(target[0]) || has_scheme(target)) return std::nullopt;
  // (decoded name, name as written in a link)
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(from.parts.size() + 4);
  for (const std::string& p : from.parts) pairs.emplace_back(p, encode_name(p));
  std::size_t start = 0;
  for (std::size_t i = 0; i <= target.size(); ++i) {
    if (i < target.size() && !is_sep(target[i])) continue;
    const std::string_view piece = target.substr(start, i - start);
    start = i + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      // Folder::of ignores a ".." at the root, but a link that climbs too far names no file that
      // could be found again, so it is left as written.
      if (pairs.empty()) return std::nullopt;
      pairs.pop_back();
      continue;
    }
    pairs.emplace_back(package::percent_decode(piece), std::string(piece));
  }
  if (pairs.empty()) return std::nullopt;

  if (same_root(from, to)) {
    // From "/a/b" to "/a/c/d", the target "f.xlsx" gives the pairs a, b, f.xlsx. One folder is
    // shared and two of `to` remain, so the result is "../../b/f.xlsx".
    const std::size_t folders = pairs.size() - 1;  // the last pair names the file
    std::size_t common = 0;
    while (common < folders && common < to.parts.size() && pairs[common].first == to.parts[common]) ++common;
    std::string out;
    for (std::size_t i = common; i < to.parts.size(); ++i) out += "../";
    for (std::size_t i = common; i < pairs.size(); ++i) {
      if (i > common) out += '/';
      out += pairs[i].second;
    }
    return out;
  }
  // Another drive or share: an absolute file URL.
  const char sep = from.root.find('\\') != std::string::npos ? '\\' : '/';
  std::string out = "file:///";
  out += from.root == "/" ? std::string() : from.root;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out += sep;
    out += pairs[i].first;
  }
  return out;
}

std::optional<Workbook> rebase_links(const Workbook& workbook, std::string_view target_dir) {
  if (!workbook.preserved || !workbook.source_dir) return std::nullopt;
  const auto from = Folder::of(workbook.source_dir->string());
  const auto to = Folder::of(target_dir);
  if (!from || !to || *from == *to) return std::nullopt;
  // The copy shares every part's bytes; only relationship lists change.
  auto kept = std::make_shared<quarn_model::Preserved>(*workbook.preserved);
  bool changed = false;
  for (auto& part : kept->parts)
    for (auto& rel : part.rels) {
      if (!rel.external || !passthrough::is_kind(rel, {"externalLinkPath"})) continue;
      if (auto target = rebase_target(rel.target, *from, *to)) {
        rel.target = std::move(*target);
        changed = true;
      }
    }
  if (!changed) return std::nullopt;
  // The workbook is copied after at least one link has been rewritten; until then the result is
  // none and the caller still has its own.
  Workbook copy = workbook;
  copy.preserved = std::move(kept);
  return copy;
}

}  // namespace quarn_xlsx::rebase
