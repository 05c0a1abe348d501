#pragma once
// A strict, namespace-aware pass over an XML text, on top of the tokenizer:
// end tags must match their start tags, element and attribute prefixes
// resolve through the declarations of the open elements, and attribute
// values are normalised as XML 1.0 asks, refusing unknown entities. The
// package metadata of binary workbooks and the OpenDocument parts are read
// through it; the lenient tree parser serves every other part.
//
//   const std::string_view known[] = {kTableNs, kTextNs};
//   xml_ns::Reader r(text, known);
//   for (auto ev = r.next(); ev != Event::Eof; ev = r.next()) {
//     if (ev == Event::Error) return fail(r.error());
//     if (ev == Event::Start && r.ns() == 0 && r.local() == "table") ...
//   }
//
// Namespaces are answered by their index in the caller's list of known
// URIs, so that telling elements apart never compares URIs.
//
// A long part is read as it is inflated through `Pieces`: each piece is
// held until its last "<", and the reader goes on over the text that is
// whole so far, with the events, offsets and errors of a pass over the
// whole text.
//
//   xml_ns::Pieces pieces(known);
//   for (piece : part) if (Reader* r = pieces.add(piece)) { events until Eof; pieces.advance(); }
//   Reader& r = pieces.last();  // the rest, up to the document's end

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/xml/xml.h"
#include "xml/reader.h"

namespace quarn_xlsx::xml_ns {

using xml::Event;

// The namespace of a name whose URI is not in the caller's list.
inline constexpr std::uint8_t kOtherNs = 254;
// No namespace: an unprefixed attribute, an unprefixed element without a
// default namespace, or a prefix that nothing declares.
inline constexpr std::uint8_t kNoNs = 255;

// One attribute of a start tag as written.
struct Attr {
  std::string_view qname;
  std::string_view prefix;  // empty without one
  std::string_view local;
  std::string_view raw;     // between the quotes, unnormalised
  bool as_written = false;  // raw is its normalised value already
};

class Reader {
 public:
  // At most 254 known URIs; the text and the list must outlive the reader.
  explicit Reader(std::string_view text, std::span<const std::string_view> known = {});

  Event next();

  // Goes on over `text`, which continues the document at byte `base` of
  // it. Unless `final`, a token that `text` ends inside (or a fault of the
  // tokenizer, which more text may turn out to be) gives Eof instead of an
  // error, and `used` tells where it starts.
  void resume(std::string_view text, std::size_t base, bool final);
  // After Eof: the bytes of the text read, up to the token not read.
  std::size_t used() const { return used_; }
  // The text read so far is about to go away: the names the reader keeps
  // of the open elements are copied out of it.
  void keep_names();

  // Error: what went wrong, and where.
  const std::string& error() const { return error_; }
  std::size_t offset() const { return base_ + tok_.offset(); }

  // Start, Empty, End: the element's names.
  std::string_view qname() const { return qname_; }
  std::string_view local() const { return local_; }
  // Start, Empty: the element's namespace (an index of the known list,
  // kOtherNs or kNoNs).
  std::uint8_t ns() const { return ns_; }
  // The open elements before this event: a Start or Empty element's
  // ancestors, the elements open when an End arrives (0: it closes
  // nothing), the elements around any other event.
  std::size_t depth() const { return depth_; }
  // Text, CData, Comment, Decl, Pi, DocType: the content as written. Ref:
  // the text between "&" and ";".
  std::string_view content() const { return tok_.content(); }
  std::string_view ref_name() const { return tok_.name(); }

  // Start: the text after the start tag, as far as it is read now.
  std::string_view rest() const { return tok_.rest(); }
  // Start: the first `n` bytes of rest() were read by other means and hold
  // the element's content and its end tag, well formed and declaring no
  // namespace; the next event is the one after them.
  void close_after(std::size_t n);
  // The namespace a prefix has inside the element of the last Start.
  std::uint8_t ns_of_prefix(std::string_view prefix) const { return resolve(prefix); }

  // Start, Empty: the attributes, namespace declarations included; a
  // malformed attribute area or a repeated name is an error.
  std::expected<std::span<const Attr>, std::string> attrs();
  // An attribute's namespace: kNoNs unprefixed or undeclared.
  std::uint8_t ns_of(const Attr& a) const {
    if (a.prefix.empty() || xml::same_as(a.prefix, "xmlns")) return kNoNs;
    return resolve(a.prefix);
  }
  // The value normalised (references resolved, tab, line feed and carriage
  // return as spaces, CR LF as one); the view lasts until the next call.
  // An unknown entity, a malformed reference, "<" or bytes that are not
  // UTF-8 are an error.
  std::expected<std::string_view, std::string> value(const Attr& a);

 private:
  struct Binding {
    std::string_view prefix;
    std::uint8_t ns;
  };
  struct Open {
    std::string_view qname;
    std::size_t bindings;  // the bindings in force before its own
  };

  Event start(Event ev);
  Event fail(std::string what);
  // Reads the element's own declarations into the bindings.
  bool declare();
  // A prefix looked up before answers from the cache, without a call.
  std::uint8_t resolve(std::string_view prefix) const {
    const Cached& slot = cache_[prefix.size() % cache_.size()];
    if (slot.valid && xml::same_name(slot.prefix, prefix)) return slot.ns;
    return look_up(prefix);
  }
  // Through the bindings, into the cache.
  std::uint8_t look_up(std::string_view prefix) const;
  std::uint8_t known_index(std::string_view uri) const;
  void pop_bindings(std::size_t to);

  xml::Reader tok_;
  std::size_t text_size_ = 0;
  std::size_t base_ = 0;  // offset of the text's first byte in the document
  bool final_ = true;
  std::size_t used_ = 0;
  std::string names_;  // the kept names of open elements and bindings
  std::span<const std::string_view> known_;
  std::vector<Binding> bindings_;
  std::vector<Open> open_;
  std::vector<Attr> attrs_;
  bool attrs_read_ = false;
  bool pop_empty_ = false;  // an Empty element's scope ends at the next event
  std::string_view area_;
  std::string_view qname_;
  std::string_view local_;
  std::uint8_t ns_ = kNoNs;
  std::size_t depth_ = 0;
  std::string error_;
  std::string scratch_;
  // Prefixes looked up and their namespaces, while the bindings stay, one
  // slot per length modulo 4: the few prefixes of a document rarely share
  // a slot.
  struct Cached {
    std::string_view prefix;
    std::uint8_t ns = kNoNs;
    bool valid = false;
  };
  void forget_prefixes() const { cache_ = {}; }
  mutable std::array<Cached, 4> cache_{};
};

// A text handed over in pieces, in order (a part as it is inflated), read
// by one Reader without ever holding the whole text. A UTF-8 byte-order
// mark at the start is skipped; offsets count from after it.
class Pieces {
 public:
  // The list must outlive the pieces.
  explicit Pieces(std::span<const std::string_view> known) : reader_({}, known) {}

  // Takes the next piece: the reader over the text that is whole so far,
  // to be read up to Eof and followed by `advance`, or none when no more
  // can be read yet.
  Reader* add(std::string_view piece);
  // Drops what the reader read.
  void advance();
  // The reader over the rest, to be read to the document's end.
  Reader& last();

 private:
  void start();

  Reader reader_;
  xml::HeldText held_;
  bool started_ = false;  // the byte-order mark was looked for
};

}  // namespace quarn_xlsx::xml_ns
