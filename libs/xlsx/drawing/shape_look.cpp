/*
 * Carries the original XML of shapes and pictures from a drawing part that was read to the one a
 * save writes. scan cuts the fragments out of the part's text, one Found per anchor that holds a
 * supported object. The keep functions then attach them to the model objects, together with a
 * snapshot of the values they went with. On saving, the remaining functions compare that snapshot
 * with the object as it is now and return the fragment, or an empty string when it no longer fits.
 */
#include "xlsx/drawing/shape_look.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "core/unicode.h"
#include "xlsx/drawing/drawing_write.h"
#include "xlsx/parts/fmla.h"
#include "xlsx/parts/fragments.h"
#include "xml/reader.h"

namespace quarn_xlsx::shape_look {
namespace {

namespace f = quarn_model::features;
using passthrough::read::NsDecls;

std::string_view local_name(std::string_view qname) {
  const std::size_t colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// The declarations in scope: an inner declaration replaces an outer one of
// the same prefix.
void add_scope(std::string_view attrs, NsDecls& decls) {
  NsDecls inner;
  passthrough::read::add_decls(attrs, true, inner);
  for (auto& d : inner) {
    std::erase_if(decls, [&](const auto& o) { return o.first == d.first; });
    decls.push_back(std::move(d));
  }
}

// One element still open during scan. start is its offset in the scanned text, from which the
// whole element is cut once its end tag is reached.
struct Open {
  std::string_view local;
  std::size_t start;
  std::shared_ptr<const NsDecls> decls;  // in scope inside the element
};

// Whether an element of an object's non-visual properties is its locks
// (cNvSpPr, cNvCxnSpPr, cNvPicPr, cNvGraphicFramePr).
bool is_locks(std::string_view local, std::string_view parent) {
  return parent.starts_with("nv") && local.starts_with("cNv") && local != "cNvPr";
}

// A relationship id means something only within the part it was read from. When the ids cannot be
// listed the answer is also true, so a doubtful fragment is dropped.
bool holds_rel_ids(const std::string& xml) {
  if (xml.empty()) return false;
  const auto ids = passthrough::read::rel_ids_in(xml);
  return !ids || !ids->empty();
}

// The fragments found for the anchor at position `object`; `found` is in
// anchor order.
const Found* found_for(const std::vector<Found>& found, std::size_t object) {
  // The binary search needs ascending object numbers, which scan provides by counting upwards and
  // adding at most one entry per anchor.
  const auto at = std::ranges::lower_bound(found, object, {}, &Found::object);
  return at != found.end() && at->object == object ? &*at : nullptr;
}

// Keeps an object's shape properties, split around their transform, and
// its style. They go back together, so a style is kept only beside
// properties that can be.
template <class Kept>
void keep_properties(Kept& kept, const Found& fd) {
  if (fd.properties.empty() || holds_rel_ids(fd.properties) || holds_rel_ids(fd.style)) return;
  kept.properties = fd.properties;
  // Equal offsets mean that no transform was recorded. head and tail then stay empty, and placed
  // takes an empty head as the sign to insert one after the start tag.
  if (fd.xfrm_end > fd.xfrm_at) {
    kept.head = fd.properties.substr(0, fd.xfrm_at);
    kept.tail = fd.properties.substr(fd.xfrm_end);
  }
  kept.style = fd.style;
}

// Kept shape properties for an object: as read while it has not moved, else
// with the transform `xfrm` in place of the one read (or first, after the
// start tag, when none was read); empty when that cannot be done.
template <class Kept>
std::string placed(const Kept& k, bool unmoved, std::string_view xfrm) {
  if (unmoved) return k.properties;
  std::string out;
  if (!k.head.empty()) {
    out = k.head;
    out += xfrm;
    out += k.tail;
    return out;
  }
  // The transform goes in right behind the first closing bracket, the end of the start tag. A
  // slash before it means a self-closed element with no inside to insert into, so the result is
  // empty.
  const std::size_t open = k.properties.find('>');
  if (open == std::string::npos || open == 0 || k.properties[open - 1] == '/') return {};
  out = k.properties.substr(0, open + 1);
  out += xfrm;
  out += k.properties.substr(open + 1);
  return out;
}

}  // namespace

// Reads the part in one pass and tells elements apart by d, the number of ancestors still open: 1
// is an anchor, 2 its object, 3 the object's parts such as spPr, and 4 their children such as
// xfrm. On an end tag the element is popped first, so d means the same there as on a start tag. An
// error, too deep nesting or a Strict namespace gives an empty result.
std::vector<Found> scan(std::string_view text, std::vector<std::string>* alternates) {
  std::vector<Found> out;
  // The alternates collected so far go too, so a failed scan leaves no half of its results behind.
  const auto fail = [&] {
    if (alternates) alternates->clear();
    return std::vector<Found>();
  };
  xml::Reader r(text);
  std::vector<Open> stack;
  std::size_t object = 0;
  bool in_shape = false;  // inside an anchor's own sp or cxnSp
  std::size_t xfrm_at = 0, xfrm_end = 0;
  for (;;) {
    const xml::Event ev = r.next();
    if (ev == xml::Event::Error) return fail();
    if (ev == xml::Event::Eof) return out;
    if (ev == xml::Event::End) {
      if (stack.empty()) return out;
      const Open open = std::move(stack.back());
      stack.pop_back();
      const std::size_t d = stack.size();
      if (d == 2) in_shape = false;
      if (d == 1 && alternates && open.local == "AlternateContent")
        alternates->push_back(
            passthrough::read::self_contained(text.substr(open.start, r.end() - open.start), *stack.back().decls));
      if (in_shape && d == 4 && open.local == "xfrm" && stack.back().local == "spPr") {
        xfrm_at = open.start;
        xfrm_end = r.end();
      }
      if (in_shape && ((d == 4 && is_locks(open.local, stack.back().local)) ||
                       (d == 5 && open.local == "extLst" && stack.back().local == "cNvPr")))
        (d == 4 ? out.back().locks : out.back().extensions) =
            passthrough::read::self_contained(text.substr(open.start, r.end() - open.start), *stack.back().decls);
      if (in_shape && d == 3) {
        const std::string_view source = text.substr(open.start, r.end() - open.start);
        std::string xml = passthrough::read::self_contained(source, *stack.back().decls);
        Found& found = out.back();
        if (open.local == "blipFill") {
          found.fill = std::move(xml);
        } else if (open.local == "spPr") {
          if (xfrm_end > xfrm_at) {
            // self_contained may lengthen the start tag with declarations, which moves the
            // transform by as many bytes. With spPr at 1000, xfrm from 1010 to 1050 and 30 bytes
            // added, the offsets within the fragment are 40 and 80.
            const std::size_t shift = xml.size() - source.size();
            found.xfrm_at = xfrm_at - open.start + shift;
            found.xfrm_end = xfrm_end - open.start + shift;
          }
          found.properties = std::move(xml);
        } else if (open.local == "style") {
          found.style = std::move(xml);
        } else if (open.local == "txBody") {
          found.text_body = std::move(xml);
        }
      }
      if (stack.empty()) return out;
      continue;
    }
    if (ev != xml::Event::Start && ev != xml::Event::Empty) continue;
    const std::string_view local = local_name(r.name());
    const std::size_t d = stack.size();
    // Counts every child of the root, supported or not, starting at 1. The object number passed to
    // the keep functions has to be counted the same way.
    if (d == 1) ++object;
    // The last test admits one object per anchor. An anchor with none of these four gets no entry,
    // so the numbers in out can have gaps.
    if (d == 2 && (local == "sp" || local == "cxnSp" || local == "pic" || local == "graphicFrame") &&
        ev == xml::Event::Start && (out.empty() || out.back().object != object)) {
      in_shape = true;
      // Without this reset, an object whose spPr has no transform would inherit the offsets of the
      // one before it.
      xfrm_at = xfrm_end = 0;
      Found& found = out.emplace_back();
      found.object = object;
      xml::AttrCursor attrs(r.content());
      for (xml::RawAttr a; attrs.next(a);)
        if (a.name == "macro") {
          std::string scratch;
          found.macro = std::string(xml::attr_text(a.value, scratch));
        }
    }
    // The anchor's client data follows its object.
    if (d == 2 && local == "clientData" && !out.empty() && out.back().object == object) {
      xml::AttrCursor attrs(r.content());
      for (xml::RawAttr a; attrs.next(a);) {
        // Only these two spellings switch a flag off; an absent attribute leaves the default in
        // Found.
        const bool off = a.value == "0" || a.value == "false";
        if (a.name == "fLocksWithSheet") out.back().locks_with_sheet = !off;
        if (a.name == "fPrintsWithSheet") out.back().prints_with_sheet = !off;
      }
    }
    // A self-closed element never reaches the end tag branch or the stack, so its fragment has to
    // be taken here.
    if (ev == xml::Event::Empty) {
      if (in_shape && d == 4 && is_locks(local, stack.back().local))
        out.back().locks =
            passthrough::read::self_contained(text.substr(r.offset(), r.end() - r.offset()), *stack.back().decls);
      // An empty spPr, style or txBody is kept as it stands.
      if (in_shape && d == 3 && (local == "spPr" || local == "style" || local == "txBody")) {
        std::string xml =
            passthrough::read::self_contained(text.substr(r.offset(), r.end() - r.offset()), *stack.back().decls);
        Found& found = out.back();
        (local == "spPr" ? found.properties : local == "style" ? found.style : found.text_body) = std::move(xml);
      }
      if (stack.empty()) return out;
      continue;
    }
    if (stack.size() >= xml::kMaxDepth) return fail();
    // Elements share their parent's declarations; a copy is made only when the tag itself mentions
    // xmlns.
    std::shared_ptr<const NsDecls> decls = stack.empty() ? std::make_shared<const NsDecls>() : stack.back().decls;
    if (r.content().find("xmlns") != std::string_view::npos) {
      NsDecls own = *decls;
      add_scope(r.content(), own);
      // A Strict part's fragments would keep Strict namespaces inside the
      // transitional part a save writes: nothing is kept from one.
      if (std::ranges::any_of(own, [](const auto& n) { return n.second.starts_with("http://purl.oclc.org/ooxml/"); }))
        return fail();
      // What the written drawing part declares itself need not be repeated.
      if (stack.empty())
        std::erase_if(own, [](const auto& n) {
          // Prefix and namespace must both match. A root that binds one of these prefixes to
          // something else keeps its declaration, and the fragments can then carry it.
          return (n.first == "xdr" && n.second == drawing::kXdrNs) || (n.first == "a" && n.second == drawing::kANs);
        });
      decls = std::make_shared<const NsDecls>(std::move(own));
    }
    stack.push_back(Open{local, r.offset(), std::move(decls)});
  }
}

f::KeptName names_of(const xml::El* cnvpr) {
  f::KeptName out;
  if (cnvpr) {
    out.name = std::string(cnvpr->attr("name").value_or(""));
    out.descr = std::string(cnvpr->attr("descr").value_or(""));
    out.title = std::string(cnvpr->attr("title").value_or(""));
    out.hidden = cnvpr->attr_bool("hidden").value_or(false);
    if (const xml::El* click = cnvpr->child("hlinkClick"))
      out.tooltip = std::string(click->attr("tooltip").value_or(""));
  }
  return out;
}

// Call this once the shape's own fields are filled in: the snapshot taken below is what
// properties, text_body and text_link later compare with. Names and snapshot are kept even when
// scan found nothing for the object.
void keep(f::Shape& shape, const xml::El& sp, const std::vector<Found>& found, std::size_t object) {
  auto kept = std::make_shared<f::ShapeKept>();
  const xml::El* nv = sp.child("nvSpPr");
  if (!nv) nv = sp.child("nvCxnSpPr");
  kept->names = names_of(nv ? nv->child("cNvPr") : nullptr);
  keep_names(kept->names, found, object);
  if (const Found* fd = found_for(found, object)) {
    keep_properties(*kept, *fd);
    if (!fd->text_body.empty() && !holds_rel_ids(fd->text_body)) kept->text_body = fd->text_body;
  }
  if (const auto link = sp.attr("textlink"); link && !quarn_core::unicode::trim(*link).empty())
    kept->text_link = fmla::from_file(quarn_core::unicode::trim(*link));
  kept->kind = shape.kind;
  kept->fill = shape.fill;
  kept->line = shape.line;
  kept->no_line = shape.format.no_line;
  kept->anchor = shape.anchor;
  kept->text = shape.text;
  kept->format = shape.format;
  shape.look.kept = std::move(kept);
}

std::string properties(const f::Shape& shape, std::string_view xfrm) {
  const f::ShapeKept* k = shape.look.kept.get();
  if (!k || k->properties.empty()) return {};
  // A change of kind, fill or line makes the old XML wrong, so nothing is returned. A changed
  // anchor does not: placed swaps in the new transform.
  if (k->kind != shape.kind || !(k->fill == shape.fill) || !(k->line == shape.line) ||
      k->no_line != shape.format.no_line)
    return {};
  std::string out = placed(*k, k->anchor == shape.anchor, xfrm);
  return out.empty() ? out : out + k->style;
}

void keep_names(f::KeptName& names, const std::vector<Found>& found, std::size_t object) {
  const Found* at = found_for(found, object);
  if (!at) return;
  if (!holds_rel_ids(at->extensions)) names.extensions = at->extensions;
  if (!holds_rel_ids(at->locks)) names.locks = at->locks;
  names.macro = at->macro;
  names.locks_with_sheet = at->locks_with_sheet;
  names.prints_with_sheet = at->prints_with_sheet;
}

// The names are kept in any case, the look only if a fill or properties could be. A blip fill
// qualifies when it has relationship ids and each is the picture's embed or source id, since
// picture_fill can rename no others.
void keep(f::Image& image, std::string_view embed, std::string_view source, const std::vector<Found>& found,
          std::size_t object) {
  keep_names(image.kept, found, object);
  const Found* at = found_for(found, object);
  if (!at) return;
  const Found& fd = *at;
  auto kept = std::make_shared<f::PictureKept>();
  // The blip fill's relationship ids are its picture's and its address's,
  // renamed on saving.
  if (const auto ids = passthrough::read::rel_ids_in(fd.fill);
      ids && !ids->empty() && std::ranges::all_of(*ids, [&](const std::string& id) {
        return (!embed.empty() && id == embed) || (!source.empty() && id == source);
      })) {
    kept->fill = fd.fill;
    kept->embed = std::string(embed);
    kept->source = std::string(source);
  }
  keep_properties(*kept, fd);
  if (kept->fill.empty() && kept->properties.empty()) return;
  kept->data = image.data;
  kept->anchor = image.anchor;
  image.look.kept = std::move(kept);
}

namespace {

// The look of `image` when its bytes are those it went with.
const f::PictureKept* picture_kept(const f::Image& image) {
  const f::PictureKept* k = image.look.kept.get();
  return k && k->data == image.data ? k : nullptr;
}

}  // namespace

// Swaps the ids read from the file for those of the part being written: with embed rId1 and rel
// rId5, rId1 becomes rId5. An id without a new name maps to none, and if the mapping as a whole
// fails the result is empty.
std::string picture_fill(const f::Image& image, const std::string& rel, const std::string& source) {
  const f::PictureKept* k = picture_kept(image);
  if (!k || k->fill.empty()) return {};
  auto out = passthrough::read::map_rel_ids(k->fill, [&](std::string_view id) -> std::optional<std::string> {
    if (!k->embed.empty() && id == k->embed && !rel.empty()) return rel;
    if (!k->source.empty() && id == k->source && !source.empty()) return source;
    return std::nullopt;
  });
  return out ? std::move(*out) : std::string();
}

std::string picture_properties(const f::Image& image, std::string_view xfrm) {
  const f::PictureKept* k = picture_kept(image);
  if (!k || k->properties.empty()) return {};
  std::string out = placed(*k, k->anchor == image.anchor, xfrm);
  return out.empty() ? out : out + k->style;
}


// Text and format must both be unchanged, as the stored body holds the characters together with
// their formatting.
std::string text_body(const f::Shape& shape) {
  const f::ShapeKept* k = shape.look.kept.get();
  if (!k || k->text_body.empty() || k->text != shape.text || !(k->format == shape.format)) return {};
  return k->text_body;
}

// Unlike text_body this ignores the format, so restyling a shape keeps its link, while editing its
// text drops it.
std::string text_link(const f::Shape& shape) {
  const f::ShapeKept* k = shape.look.kept.get();
  // A cell that is gone leaves the shape its text.
  if (!k || k->text_link.empty() || k->text != shape.text || k->text_link.find("#REF!") != std::string::npos) return {};
  return fmla::text_to_file(k->text_link);
}

}  // namespace quarn_xlsx::shape_look
