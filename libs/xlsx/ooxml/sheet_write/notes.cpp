// The notes of a sheet: the comments part every reader understands, the
// threaded-comments part of conversations, and the VML drawing that places
// the note boxes. A thread is also written as a note whose author is
// "tc=" and the thread's id, for readers that know only notes.

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "core/unicode.h"
#include "xlsx/container/package.h"
#include "xlsx/drawing/drawing_write.h"
#include "xlsx/ooxml/sheet_write/parts.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::sheet_write::parts {
namespace {

namespace f = quarn_model::features;
using quarn_core::CellRef;

constexpr std::string_view kCommentsType = "application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml";
constexpr std::string_view kThreadsType = "application/vnd.ms-excel.threadedcomments+xml";
constexpr std::string_view kVmlType = "application/vnd.openxmlformats-officedocument.vmlDrawing";
constexpr std::string_view kThreadsNs = "http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments";
// The full URI goes to add_uri, while the comments and drawing relationships are added by a short
// name.
constexpr std::string_view kThreadRel = "http://schemas.microsoft.com/office/2017/10/relationships/threadedComment";
constexpr std::string_view kMcNs = "http://schemas.openxmlformats.org/markup-compatibility/2006";
constexpr std::string_view kRevisionNs = "http://schemas.microsoft.com/office/spreadsheetml/2014/revision";

// Both corners count from the note's own cell; write_notes adds that cell's column and row before
// it writes the anchor.
constexpr f::NoteBox kDefaultBox{{1, 15, 0, 2}, {3, 15, 4, 16}, std::pair<double, double>{108.0, 59.25}};

// 2024-05-01T10:20:30 with an optional tail of digits, signs, ".", ":"
// and "Z"; 19 to 40 characters.
bool date_time_shape(std::string_view d) {
  if (d.size() < 19 || d.size() > 40) return false;
  for (std::size_t i = 0; i < 19; ++i) {
    const char c = d[i];
    // The shape counts, not the value: positions 4 and 7 hold "-", 10 holds "T", 13 and 16 hold
    // ":", and the rest hold digits, so 2024-99-99T99:99:99 passes too.
    const bool ok = (i == 4 || i == 7) ? c == '-' : i == 10 ? c == 'T' : (i == 13 || i == 16) ? c == ':'
                                                                                               : quarn_core::unicode::is_ascii_digit(c);
    if (!ok) return false;
  }
  for (std::size_t i = 19; i < d.size(); ++i) {
    const char c = d[i];
    if (!quarn_core::unicode::is_ascii_digit(c) && c != '+' && c != '-' && c != '.' && c != ':' && c != 'Z')
      return false;
  }
  return true;
}

std::int64_t clamp_line(std::int64_t offset, std::uint32_t own, std::int64_t last) {
  // Compared before the addition, since a signed sum that overflows is undefined behaviour.
  const std::int64_t v = offset > INT64_MAX - own ? INT64_MAX : offset + own;
  return std::max<std::int64_t>(0, std::min(v, last));
}

// Gives the index of the name in out.persons, appending the name if it is new. Entries are not
// moved, so an index turned into a person id earlier still means the same name, and equal names
// share one person.
std::size_t person_of(write::Out& out, const std::string& name) {
  const auto it = std::find(out.persons.begin(), out.persons.end(), name);
  if (it != out.persons.end()) return static_cast<std::size_t>(it - out.persons.begin());
  out.persons.push_back(name);
  return out.persons.size() - 1;
}

}  // namespace

// Moves the counter on before each id, so a counter at 0 and two ids for sheet 2 give
// {00000002-0000-4000-8001-000000000001} and the same ending in 2. The counter keeps ids apart
// within a sheet, the sheet's number between sheets. The mask holds the last group to 12 hex
// digits.
std::vector<std::string> thread_ids(std::uint64_t& counter, std::size_t sheet, std::size_t count) {
  std::vector<std::string> ids;
  ids.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    ++counter;
    ids.push_back(fmt::format("{{{:08X}-0000-4000-8001-{:012X}}}", static_cast<std::uint32_t>(sheet),
                              counter & 0xFFFF'FFFF'FFFFull));
  }
  return ids;
}

std::string write_notes(const Sheet& sheet, std::size_t index, write::Out& out, write::Rels& rels,
                        const passthrough::SheetKept& kept) {
  if (sheet.comments.empty()) return {};
  // One number names the comments, threads and VML parts of this sheet; a sheet without notes has
  // returned by now and uses none up.
  const std::uint32_t k = ++out.comments;

  std::uint64_t counter = 0;
  std::map<CellRef, std::vector<std::string>> threads;
  // The first id is the opening comment's, the others belong to the replies in order. The steps
  // below look a thread up here, so the ids must exist before a note is written.
  for (const auto& [cell, c] : sheet.comments)
    if (c.threaded) threads.emplace(cell, thread_ids(counter, index, 1 + c.replies.size()));
  const bool has_threads = !threads.empty();

  std::vector<std::string> authors;
  const auto author_of = [&](const CellRef& cell, const f::Comment& c) {
    const auto t = threads.find(cell);
    return t != threads.end() ? "tc=" + t->second.front() : c.author;
  };
  // Authors are numbered in the order they first appear, and authorId is that position in the
  // authors element, so the vector must not be sorted afterwards.
  const auto author_index = [&](const std::string& a) {
    const auto it = std::find(authors.begin(), authors.end(), a);
    if (it != authors.end()) return static_cast<std::size_t>(it - authors.begin());
    authors.push_back(a);
    return authors.size() - 1;
  };
  // The notes are gathered apart because the authors element stands before them in the part, yet
  // is complete only after this loop.
  std::string list;
  for (const auto& [cell, c] : sheet.comments) {
    const std::size_t a = author_index(author_of(cell, c));
    std::string attrs;
    if (const auto t = threads.find(cell); t != threads.end())
      attrs = fmt::format(R"( shapeId="0" xr:uid="{}")", t->second.front());
    // The runs read while the note has the author and text they were
    // read with (a thread's note is written for its conversation).
    const f::NoteRuns* runs = c.look.kept.get();
    if (runs && !c.threaded && c.replies.empty() && runs->author == c.author && runs->text == c.text) {
      list += fmt::format(R"(<comment ref="{}" authorId="{}"{}><text>{}</text></comment>)", cell.a1(), a, attrs,
                          runs->runs);
      continue;
    }
    // The note holds the whole conversation as one text: "Check" with the reply "Done" by A
    // becomes "Check", a line break and "A: Done". Replies are added even when the comment is not
    // threaded.
    std::string text = c.text;
    for (const auto& [who, said] : c.replies) text += fmt::format("\n{}: {}", who, said);
    list += fmt::format(R"(<comment ref="{}" authorId="{}"{}><text><r>{}</r></text></comment>)", cell.a1(), a, attrs,
                        xml::t_el(text));
  }
  std::string x(write::kXmlDecl);
  x += fmt::format(R"(<comments xmlns="{}")", write::kMainNs);
  // The prefix is declared just when a thread's note uses xr:uid; mc:Ignorable lets a reader that
  // does not know it pass over it.
  if (has_threads) x += fmt::format(R"( xmlns:mc="{}" mc:Ignorable="xr" xmlns:xr="{}")", kMcNs, kRevisionNs);
  x += "><authors>";
  for (const auto& a : authors) x += fmt::format("<author>{}</author>", xml::esc(a));
  x += "</authors><commentList>" + list + "</commentList></comments>";
  out.part(fmt::format("xl/comments{}.xml", k), kCommentsType, std::move(x));

  if (has_threads) {
    std::string t(write::kXmlDecl);
    t += fmt::format(R"(<ThreadedComments xmlns="{}" xmlns:x="{}">)", kThreadsNs, write::kMainNs);
    for (const auto& [cell, ids] : threads) {
      const f::Comment& c = sheet.comments.at(cell);
      for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::string& who = i == 0 ? c.author : c.replies[i - 1].first;
        const std::string& said = i == 0 ? c.text : c.replies[i - 1].second;
        std::string dt;
        // Dates run parallel to the ids but may be fewer; a missing or misshapen one leaves dT
        // out.
        if (i < c.dates.size() && date_time_shape(c.dates[i])) dt = fmt::format(R"( dT="{}")", xml::esc_attr(c.dates[i]));
        std::string tail;
        // Each reply names the thread's first id as its parent, not the reply before it, and the
        // resolved mark goes on the opening comment alone.
        if (i > 0)
          tail = fmt::format(R"( parentId="{}")", ids.front());
        else if (c.resolved)
          tail = R"( done="1")";
        t += fmt::format(R"(<threadedComment ref="{}"{} personId="{}" id="{}"{}><text>{}</text></threadedComment>)",
                         cell.a1(), dt, write::person_guid(person_of(out, who)), ids[i], tail, xml::esc(said));
      }
    }
    t += "</ThreadedComments>";
    out.part(fmt::format("xl/threadedComments/threadedComment{}.xml", k), kThreadsType, std::move(t));
    rels.add_uri(kThreadRel, fmt::format("../threadedComments/threadedComment{}.xml", k));
  }

  out.default_type("vml", kVmlType);
  const std::string vml_name = fmt::format("xl/drawings/vmlDrawing{}.vml", k);
  // Added in 64 bits so that the sum cannot wrap before the cap. The block stands in o:idmap and
  // is the base of the shape ids: block 1 starts at 1 * 1024 + 1 = 1025.
  const std::uint64_t block = std::min<std::uint64_t>(std::uint64_t{k} + out.kept.vml_blocks, UINT32_MAX);
  std::string v = fmt::format(
      R"(<xml xmlns:v="urn:schemas-microsoft-com:vml" xmlns:o="urn:schemas-microsoft-com:office:office" xmlns:x="urn:schemas-microsoft-com:office:excel"><o:shapelayout v:ext="edit"><o:idmap v:ext="edit" data="{}"/></o:shapelayout><v:shapetype id="_x0000_t202" coordsize="21600,21600" o:spt="202" path="m,l,21600r21600,l21600,xe"><v:stroke joinstyle="miter"/><v:path gradientshapeok="t" o:connecttype="rect"/></v:shapetype>)",
      block);
  // Pictures filling note boxes, named by the drawing's own relationships
  // (a kept drawing's relationships go for its own shapes alone).
  write::Rels vml_rels;
  std::map<std::string, std::string> fill_ids;  // media file → relationship id
  // Gives a note's fill element: the plain one without a picture or when the kept drawing has
  // relationships, else the stored element pointing at the picture's new relationship. It also
  // stores the picture and fills vml_rels, which is therefore complete only after the loop over
  // the notes.
  const auto fill_of = [&](const f::Comment& c) -> std::string {
    constexpr std::string_view kFixed = R"(<v:fill color2="#ffffe1"/>)";
    const f::NoteFill* fill = c.look.fill.get();
    if (!fill || !fill->image || fill->image->empty() || kept.vml_has_rels()) return std::string(kFixed);
    const std::string_view ext = drawing::image_ext(fill->mime, *fill->image);
    out.default_type(ext, drawing::image_content_type(ext));
    const std::string file = out.image_part(ext, std::string(fill->image->begin(), fill->image->end()));
    auto [at, fresh] = fill_ids.try_emplace(file);
    if (fresh) at->second = vml_rels.add("image", "../media/" + file);
    const std::string from = fmt::format("o:relid=\"{}\"", fill->rel_id);
    std::string element = fill->element;
    // The relationship id the element was stored with is exchanged for the new one; an element
    // that does not hold it stays as it was.
    if (const std::size_t p = element.find(from); p != std::string::npos)
      element.replace(p, from.size(), fmt::format("o:relid=\"{}\"", xml::esc_attr(at->second)));
    return element;
  };
  std::uint64_t i = 0;
  for (const auto& [cell, c] : sheet.comments) {
    const f::NoteBox& box = c.note_box ? *c.note_box : kDefaultBox;
    const auto size = box.size_pt.value_or(std::pair<double, double>{108.0, 59.25});
    const auto corner = [&](const f::NoteCorner& n) {
      return fmt::format("{}, {}, {}, {}", clamp_line(n.col, cell.col, quarn_core::addr::kLastCol), n.col_px,
                         clamp_line(n.row, cell.row, quarn_core::addr::kLastRow), n.row_px);
    };
    v += fmt::format(
        R"(<v:shape id="_x0000_s{}" type="#_x0000_t202" style="position:absolute;margin-left:59.25pt;margin-top:1.5pt;width:{}pt;height:{}pt;z-index:{};visibility:{}" fillcolor="#ffffe1" o:insetmode="auto">{}<v:shadow on="t" color="black" obscured="t"/><v:path o:connecttype="none"/><v:textbox style="mso-direction-alt:auto"><div style="text-align:left"></div></v:textbox><x:ClientData ObjectType="Note"><x:MoveWithCells/><x:SizeWithCells/><x:Anchor>{}, {}</x:Anchor><x:AutoFill>False</x:AutoFill><x:Row>{}</x:Row><x:Column>{}</x:Column>{}</x:ClientData></v:shape>)",
        block * 1024 + i + 1, xml::num(size.first), xml::num(size.second), i + 1, c.visible ? "visible" : "hidden",
        fill_of(c), corner(box.from), corner(box.to), cell.row, cell.col, c.visible ? "<x:Visible/>" : "");
    ++i;
  }
  v += "</xml>";
  out.part(vml_name, std::nullopt, kept.notes_vml(std::move(v), vml_name, out));
  if (!vml_rels.empty()) out.part(package::rels_name(vml_name), std::nullopt, vml_rels.xml());

  rels.add("comments", fmt::format("../comments{}.xml", k));
  // The worksheet names the drawing by this id, while the comments part is found through its
  // relationship type.
  const std::string vml_id = rels.add("vmlDrawing", fmt::format("../drawings/vmlDrawing{}.vml", k));
  return fmt::format(R"(<legacyDrawing r:id="{}"/>)", vml_id);
}

}  // namespace quarn_xlsx::sheet_write::parts
