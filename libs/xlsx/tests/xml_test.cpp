/*
 * Checks the XML layer in both directions: the tree parser with its streaming, event and chunked
 * forms, the tokenizers beneath it, the reading of values, and the escapes and number spellings
 * used for writing. Most tree tests flatten the result with shape and compare one string, so
 * names, attributes, text and children are checked together. Where a fast path exists, it is run
 * beside a slower one on the same input: pieces beside the whole text, shortcuts beside the full
 * reading, tokenizers beside plain walks written here. Random inputs come from generators with
 * fixed seeds, so a failure repeats on the next run.
 */
#include "xlsx/xml/xml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/numtext.h"
#include "core/unicode.h"
#include "xlsx/xml/items.h"
#include "xlsx/xml/ns.h"
#include "xml/reader.h"

namespace quarn_xlsx::xml {
namespace xml_test {
namespace {

// A failed parse is recorded with EXPECT and an empty element is returned, so the caller goes on
// and its own comparison fails too. ASSERT cannot be used in a function that returns a value.
El parse_ok(std::string_view text) {
  auto r = parse(text);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message()) << " for " << text;
  return r ? std::move(*r) : El{};
}

// Returns the detail alone, without the sentence that message() puts around it, and checks on the
// way that the error is of the Xml kind.
std::string parse_fail(std::string_view text) {
  auto r = parse(text);
  EXPECT_FALSE(r.has_value()) << text;
  if (r) return "";
  EXPECT_EQ(r.error().kind(), IoError::Kind::Xml);
  return r.error().detail();
}

// A compact rendering of a tree: name[attrs]{text}(children).
std::string shape(const El& e) {
  std::string s = e.name;
  for (const auto& [k, v] : e.attrs) s += "[" + k + "=" + v + "]";
  // An element has one text: pieces before, between and after its children are joined, so white
  // space on both sides of a child comes out as one run in the braces.
  if (!e.text.empty()) s += "{" + e.text + "}";
  if (!e.children.empty()) {
    s += "(";
    for (std::size_t i = 0; i < e.children.size(); ++i) s += (i ? "," : "") + shape(e.children[i]);
    s += ")";
  }
  return s;
}

// Recovery follows one rule: an end tag closes the innermost open element whatever its name, and
// is ignored when nothing is open. Prefixes are dropped from names, so x:id and id both become id,
// and namespace declarations do not appear as attributes. In attribute values a line end or tab
// becomes a space, while CDATA keeps its line ends as written.
TEST(XmlParse, LenientStructure) {
  struct Case {
    std::string_view text, want;
  } cases[] = {
      {"<a><b></c></a>", "a(b)"},                 // end-tag names are not compared
      {"<a></b></a>", "a"},                       // the second end tag finds nothing open
      {"<a><b>", "a(b)"},                         // open elements closed at the end
      {"<a/><b/>", "a"},                          // a second top-level element is dropped
      {"</x><a/>", "a"},                          // an end tag with nothing open
      {"<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"x\">]><!-- c -- c --><a/>", "a"},
      {"<x:a xmlns:x=\"u\" xmlns=\"v\" x:id=\"1\" id=\"2\"/>", "a[id=1][id=2]"},
      {"<a b='1' c=\"2\" b=\"3\"/>", "a[b=1][c=2][b=3]"},  // repeats kept in order
      {"<a  x  y=1 z=\"ok\" =\"q\" w></a>", "a[z=ok]"},      // malformed attributes skipped
      {"<a b=\"x>y\">t</a>", "a[b=x>y]{t}"},
      {"<a>1 &amp 2 &unknown; &#65;&#x42; &#0; &#xD800; &lt;&gt;&quot;&apos;&amp;</a>",
       "a{1 &amp 2 &unknown; AB &#0; &#xD800; <>\"'&}"},
      {"<a>x<![CDATA[<b>&amp;\r\n]]>y</a>", "a{x<b>&amp;\r\ny}"},
      {"<a>l1\r\nl2\rl3</a>", "a{l1\nl2\nl3}"},
      {"<a>\n  <b/>\n</a>", "a{\n  \n}(b)"},
      {"<a v=\"1\n2\t3\r\n4\"/>", "a[v=1 2 3 4]"},
      {"<a v=\"x&amp;y&#65;\"/>", "a[v=x&yA]"},
      {"<a v=\"x&amp;&bogus;\"/>", "a[v=x&amp;&bogus;]"},  // raw when any reference cannot be resolved
      {"<a v=\"a & b\"/>", "a[v=a & b]"},
  };
  for (const auto& c : cases) EXPECT_EQ(shape(parse_ok(c.text)), c.want) << c.text;
}

TEST(XmlParse, Failures) {
  EXPECT_EQ(parse_fail(""), "no root element");
  EXPECT_EQ(parse_fail("  text only "), "no root element");
  // The index counts from the start of the text run, not of the document: the bad byte is at byte
  // 3 of the input and index 0 of its run. In the next case "ok" puts it at index 2, and the run
  // ends before the sequence is complete.
  EXPECT_EQ(parse_fail("<a>\xC3(</a>"), "cannot decode input using UTF-8: invalid utf-8 sequence of 1 bytes from index 0");
  EXPECT_EQ(parse_fail("<a>ok\xE2\x82</a>"), "cannot decode input using UTF-8: incomplete utf-8 byte sequence from index 2");
  for (std::string_view bad : {"<a><b", "<a><!-- x", "<a><![CDATA[x", "<a><?pi", "<a></b", "<a><!x>", "<a>< b/></a>",
                               "<a b=\"x></a>", "<!DOCTYPE a [ <a/>"}) {
    const std::string d = parse_fail(bad);
    EXPECT_NE(d.find(" at byte "), std::string::npos) << bad << ": " << d;
  }
  EXPECT_EQ(parse_fail("<a><b"), "unclosed start tag at byte 3");
}

// Names and attribute values are more lenient than text: a byte that is not UTF-8 turns into
// U+FFFD, written EF BF BD, where the same fault in element text fails the parse.
TEST(XmlParse, InvalidBytesInNamesAndAttributesBecomeReplacementCharacters) {
  const El e = parse_ok("<a\xFF b\xFE=\"\xC0v\" c=\"\xFF&amp;\"/>");
  EXPECT_EQ(e.name, "a\xEF\xBF\xBD");
  ASSERT_EQ(e.attrs.size(), 2u);
  EXPECT_EQ(e.attrs[0], std::make_pair(std::string("b\xEF\xBF\xBD"), std::string("\xEF\xBF\xBDv")));
  // A value with an invalid byte also keeps its references as written, so the ampersand is not
  // decoded here.
  EXPECT_EQ(e.attrs[1].second, "\xEF\xBF\xBD&amp;");
}

TEST(XmlParse, NestingAndElementLimits) {
  auto nested = [](std::size_t depth, std::string_view inner) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += "<a>";
    s += inner;
    return s;
  };
  EXPECT_TRUE(parse(nested(256, "")).has_value());
  EXPECT_TRUE(parse(nested(256, "<b/>")).has_value());  // an empty tag is not opened
  EXPECT_EQ(parse_fail(nested(257, "")), "XML nested too deeply");

  std::string many = "<r>";
  for (int i = 0; i < 1'000'001; ++i) many += "<c/>";
  EXPECT_EQ(parse_fail(many + "</r>"), "the part holds more than 1000000 elements");
  // Watched elements leave the tree with what they hold, so a million
  // cells in streamed rows never reach the limit; one row that holds more
  // than the limit at once still fails.
  std::string rows = "<r>";
  // A row holds three elements besides itself, so 500,001 rows come to 2,000,004 in all, twice the
  // limit, and pass only because finished rows no longer count.
  for (int i = 0; i < 500'001; ++i) rows += "<row><c><v/></c><c/></row>";
  std::size_t seen = 0;
  auto count_rows = [&](El&&) {
    ++seen;
    return Ok();
  };
  EXPECT_TRUE(parse_streaming(rows + "</r>", {"row"}, count_rows).has_value());
  EXPECT_EQ(seen, 500'001u);
  std::string wide = "<r><row>";
  for (int i = 0; i < 1'000'001; ++i) wide += "<c/>";
  auto big = parse_streaming(wide + "</row></r>", {"row"}, count_rows);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().detail(), "the part holds more than 1000000 elements");
}

TEST(XmlParse, EntitiesAreNeverExpanded) {
  // A billion-laughs declaration costs nothing: declared entities are kept
  // as written.
  std::string doc = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
  // Each entity holds ten references to the one before, so lol9 expanded in full would be 10^9
  // copies of "lol". The first level refers to plain "lol", which has no number, hence the special
  // case for 1.
  for (int i = 1; i < 10; ++i) {
    doc += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) doc += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
    doc += "\">";
  }
  doc += "]><lolz a=\"&lol9;\">&lol9;</lolz>";
  const El e = parse_ok(doc);
  EXPECT_EQ(e.text, "&lol9;");
  EXPECT_EQ(e.attr("a"), "&lol9;");
}

TEST(XmlParse, StreamingHandsOverWatchedElementsInEndTagOrder) {
  const std::string_view text = "<row r=\"0\"><sheetData><row r=\"1\"><c><row r=\"2\"/></c></row><x/></sheetData></row>";
  std::vector<std::string> got;
  auto sink = [&](El&& row) {
    got.push_back(shape(row));
    return Ok();
  };
  auto root = parse_streaming(text, {"row"}, sink);
  ASSERT_TRUE(root.has_value());
  // The top-level row is the root, not handed over; the nested row goes
  // before its ancestor and is missing from it.
  EXPECT_EQ(got, (std::vector<std::string>{"row[r=2]", "row[r=1](c)"}));
  EXPECT_EQ(shape(*root), "row[r=0](sheetData(x))");

  // Rows a sink only reads are emptied and reused: later rows carry
  // nothing of earlier ones; rows a sink takes stay whole.
  const std::string_view rows =
      "<d><row a=\"1\" b=\"2\">t<c r=\"A1\"><v>9</v></c><c/></row><row><c/></row><row x=\"3\"/></d>";
  // This sink receives an rvalue but does not move from it, which leaves the element for the
  // parser to empty and reuse; the taker below moves it out.
  std::vector<std::string> read_only;
  auto reader = [&](El&& row) {
    read_only.push_back(shape(row));
    return Ok();
  };
  ASSERT_TRUE(parse_streaming(rows, {"row"}, reader).has_value());
  EXPECT_EQ(read_only, (std::vector<std::string>{"row[a=1][b=2]{t}(c[r=A1](v{9}),c)", "row(c)", "row[x=3]"}));
  std::vector<El> taken;
  auto taker = [&](El&& row) {
    taken.push_back(std::move(row));
    return Ok();
  };
  ASSERT_TRUE(parse_streaming(rows, {"row"}, taker).has_value());
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(shape(taken[0]), "row[a=1][b=2]{t}(c[r=A1](v{9}),c)");

  // The return type is spelled out because std::unexpected alone is not a SinkResult. The sink's
  // error must come back unchanged as the error of the parse.
  auto stop = [](El&&) -> SinkResult { return std::unexpected(IoError::too_large("stop")); };
  auto stopped = parse_streaming(text, {"row"}, stop);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), IoError::too_large("stop"));
}

// A text fed in pieces gives the rows, the tree and the error of the
// whole text, wherever the cuts fall (inside tags, CDATA, comments, UTF-8
// sequences, the byte-order mark).
TEST(XmlParse, ChunkedParseMatchesTheWholeText) {
  // The root or the error goes in as the last entry after the rows, so one comparison also covers
  // which rows were handed over before a fault.
  auto run = [](auto&& parse_with) {
    std::vector<std::string> rows;
    auto sink = [&](El&& row) {
      rows.push_back(shape(row));
      return Ok();
    };
    auto root = parse_with(sink);
    rows.push_back(root ? shape(*root) : "error: " + root.error().detail());
    return rows;
  };
  std::string long_fault = "<d>";
  for (int i = 0; i < 300; ++i) long_fault += "<row r=\"" + std::to_string(i) + "\"><c/></row>";
  long_fault += "<row <x/>";
  for (int i = 0; i < 300; ++i) long_fault += "<row/>";
  long_fault += "</d>";
  // The third text is UTF-16 with a byte-order mark and needs an explicit length because of its
  // zero bytes. Twenty bytes are the mark and nine characters, up to the end of the row tag, so d
  // is left open. The last text puts a malformed tag between two runs of 300 rows.
  const std::string docs[] = {
      "<?xml version=\"1.0\"?><d><row a=\"1\">x&amp;y<c><v>9</v></c></row><!-- a < b --><row/></d>",
      "\xEF\xBB\xBF<d><row><![CDATA[a<b<c]]></row><?pi <here?><row>caf\xC3\xA9 \xE2\x82\xAC</row></d>",
      std::string("\xFF\xFE<\0d\0>\0<\0r\0o\0w\0/\0>\0<\0/\0d\0>\0", 20),
      "<d><row><c></row></d>",
      "<d><row><c r=\"A1\"/></row><row",
      "<d><row></row><!-- never closed <",
      long_fault,
  };
  for (const std::string& doc : docs) {
    const auto whole = run([&](auto& sink) { return parse_streaming(doc, {"row"}, sink); });
    // Pieces of one byte cut at every possible place; the full size feeds the text at once through
    // the same class.
    for (std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{64}, doc.size()}) {
      const auto pieces = run([&](auto& sink) -> std::expected<El, IoError> {
        const std::string_view watch[] = {"row"};
        ChunkedParse parse(watch, sink);
        for (std::size_t at = 0; at < doc.size(); at += size)
          if (auto fed = parse.feed(std::string_view(doc).substr(at, size)); !fed) return std::unexpected(fed.error());
        return parse.finish();
      });
      EXPECT_EQ(pieces, whole) << "pieces of " << size << " in " << doc.substr(0, 60);
    }
  }
}

// Watched elements handed over as events hold what their trees hold:
// rebuilt from the events, each is the tree the sink would get, whole or
// fed in pieces, and the rest of the tree and every error are the same.
TEST(XmlParse, EventsRebuildTheWatchedTrees) {
  // Keeps a stack of open elements. Open pushes one, Text adds to the top, and Close takes the top
  // off and gives it to its parent, or records it as a finished row when the stack is empty.
  struct Rebuild {
    std::vector<std::string> rows;
    std::vector<El> open;
    SinkResult operator()(const Item& item) {
      switch (item.kind) {
        case Item::Kind::Open: {
          // An element's depth is the number of elements open around it, 0 for the watched element
          // itself. Text and Close arrive while their element is still on the stack, so there the
          // depth is one less than the stack's size.
          EXPECT_EQ(item.depth, open.size());
          El el = start_el(std::string(item.name) + " " + std::string(item.attrs));
          el.name = std::string(item.name);
          open.push_back(std::move(el));
          break;
        }
        case Item::Kind::Text:
          EXPECT_EQ(item.depth + 1, open.size());
          open.back().text += item.text;
          break;
        case Item::Kind::Close: {
          EXPECT_EQ(item.depth + 1, open.size());
          El done = std::move(open.back());
          open.pop_back();
          if (open.empty()) rows.push_back(shape(done));
          else open.back().children.push_back(std::move(done));
          break;
        }
      }
      return Ok();
    }
  };
  auto outcome = [](std::vector<std::string> rows, const std::expected<El, IoError>& root) {
    rows.push_back(root ? shape(*root) : "error: " + root.error().detail());
    return rows;
  };
  std::string deep = "<d><row>";
  for (int i = 0; i < 260; ++i) deep += "<x>";
  deep += "</row></d>";
  const std::string docs[] = {
      "<d a=\"1\"><row r=\"1\" x:s=\"2\" xmlns:x=\"u\">a&amp;b&#65;&bogus;<c r=\"A1\"><v>1\r\n2</v>"
      "<is><t><![CDATA[<x>]]></t><r><t>caf\xC3\xA9</t></r></is></c><c t='s' v=\"a&#9;b\"/></row>"
      "<row/><!-- c --><tail k=\"v\">t</tail></d>",
      "<d><row><c></row></d>",
      "<d><row><c r=\"A1\"/></row><row><c>",
      "<d><row><v>\xFF</v></row></d>",
      "<d><row a=\"1\" b=\"2\" c=\"3\" d=\"4\" e=\"5\" f=\"6\" g=\"7\" h=\"8\" i=\"9\" j=\"10\" k=\"11\" l=\"12\" "
      "m=\"13\" a=\"dup\"/></d>",
      deep,
  };
  const std::string_view watch[] = {"row"};
  for (const std::string& doc : docs) {
    std::vector<std::string> trees;
    auto sink = [&](El&& row) {
      trees.push_back(shape(row));
      return Ok();
    };
    const auto want = outcome(trees, parse_streaming(doc, watch, sink));
    Rebuild whole;
    EXPECT_EQ(outcome(whole.rows, parse_events(doc, watch, whole)), want) << doc.substr(0, 60);
    for (std::size_t size : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
      Rebuild pieces;
      ChunkedParse parse(watch, pieces);
      // Starts as an error that is replaced on either path: by the error of the feed that failed,
      // or by what finish returns. After a failed feed the loop stops and finish is not called.
      std::expected<El, IoError> root = std::unexpected(IoError::xml("not fed"));
      bool failed = false;
      for (std::size_t at = 0; at < doc.size() && !failed; at += size) {
        if (auto fed = parse.feed(std::string_view(doc).substr(at, size)); !fed) {
          root = std::unexpected(fed.error());
          failed = true;
        }
      }
      if (!failed) root = parse.finish();
      EXPECT_EQ(outcome(pieces.rows, root), want) << "pieces of " << size << " in " << doc.substr(0, 60);
    }
  }
  // One streamed row holding more elements than the limit still fails.
  std::string wide = "<d><row>";
  for (int i = 0; i < 1'000'001; ++i) wide += "<c/>";
  std::size_t closed = 0;
  auto count = [&](const Item& item) {
    if (item.kind == Item::Kind::Close && item.depth == 0) ++closed;
    return Ok();
  };
  auto big = parse_events(wide + "</row></d>", watch, count);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().detail(), "the part holds more than 1000000 elements");
  EXPECT_EQ(closed, 0u);
}

TEST(XmlParse, AttrsReadAsTheTreeReadsThem) {
  const std::string_view area =
      " xmlns:x=\"u\" x:s=\"2\" a=\" t&amp;\tu \" b='1' c=\"3\" d=\"4\" e=\"5\" f=\"6\" g=\"7\" h=\"8\" i=\"9\" "
      "j=\"10\" k=\"11\" l=\"12\" m=\"13\" a=\"dup\" bad=\"&nope;\"";
  const El el = start_el(std::string("e") + std::string(area));
  const Attrs attrs(area);
  std::string scratch;
  // The keys cover a prefixed attribute, a name given twice, values with references, namespace
  // declarations and an absent name. Which of the two values of a is returned is not fixed here,
  // only that Attrs and the tree agree on it.
  for (std::string_view key : {"s", "a", "b", "m", "x", "xmlns", "bad", "missing"})
    EXPECT_EQ(attrs.get(key, scratch), el.attr(key)) << key;
  EXPECT_TRUE(attrs.has("m"));
  EXPECT_FALSE(attrs.has("x"));
}

TEST(XmlParse, Utf16AndByteOrderMarks) {
  // For ASCII text UTF-16 is the letter and a zero byte, or the reverse in big-endian order.
  // Little-endian input is also tried without a mark, so the encoding has to be recognised from
  // the bytes alone.
  auto utf16le = [](std::string_view ascii, bool bom) {
    std::string s = bom ? "\xFF\xFE" : "";
    for (char c : ascii) {
      s.push_back(c);
      s.push_back('\0');
    }
    return s;
  };
  auto utf16be = [](std::string_view ascii) {
    std::string s = "\xFE\xFF";
    for (char c : ascii) {
      s.push_back('\0');
      s.push_back(c);
    }
    return s;
  };
  const std::string_view doc = "<a b=\"1\">text</a>";
  for (const std::string& bytes : {utf16le(doc, true), utf16le(doc, false), utf16be(doc),
                                   std::string("\xEF\xBB\xBF") + std::string(doc)})
    EXPECT_EQ(shape(parse_ok(bytes)), "a[b=1]{text}");
  // A lone surrogate decodes as U+FFFD; error offsets count converted bytes.
  std::string lone = utf16le("<a>", true) + std::string("\x00\xD8", 2) + utf16le("</a>", false);
  EXPECT_EQ(parse_ok(lone).text, "\xEF\xBF\xBD");
  // The fault is at byte 3 of the converted text, though in the input it lies at 2 + 3 * 2 = 8.
  EXPECT_EQ(parse_fail(utf16le("<a><b", true)), "unclosed start tag at byte 3");
  EXPECT_FALSE(to_utf8("<a/>").is_owned());
  EXPECT_EQ(to_utf8("\xEF\xBB\xBF<a/>").text(), "<a/>");
  EXPECT_EQ(to_utf8("x").text(), "x");
}

// Values are trimmed before they are read, and a text that does not fit gives no value rather than
// a nearby one: 4294967296 is one past the unsigned range, 1e400 overflows a double, and NaN is
// refused. "-0" is 0 as a signed number but no unsigned one, and "True" is not a boolean. flag
// gives its fallback for an unreadable value as well as for a missing one.
TEST(XmlEl, Accessors) {
  const El e = parse_ok(
      "<e t=\" true \" T=\"True\" n=\"+7\" big=\"4294967296\" neg=\"-0\" min=\"-9223372036854775808\" "
      "f=\" 2.5 \" inf=\"1e400\" nan=\"NaN\" half=\".5\"><c val=\"1\"/><c val=\"2\"/><d/><p><q><r/></q></p></e>");
  EXPECT_EQ(e.attr_bool("t"), true);
  EXPECT_EQ(e.attr_bool("T"), std::nullopt);
  EXPECT_EQ(e.flag("missing", false), false);
  EXPECT_EQ(e.flag("T", true), true);
  EXPECT_EQ(e.attr_u32("n"), 7u);
  EXPECT_EQ(e.attr_u32("big"), std::nullopt);
  EXPECT_EQ(e.attr_u32("neg"), std::nullopt);
  EXPECT_EQ(e.attr_i64("neg"), 0);
  EXPECT_EQ(e.attr_i64("min"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(e.attr_i64("f"), std::nullopt);
  EXPECT_EQ(e.attr_f64("f"), 2.5);
  EXPECT_EQ(e.attr_f64("inf"), std::nullopt);
  EXPECT_EQ(e.attr_f64("nan"), std::nullopt);
  EXPECT_EQ(e.attr_f64("half"), 0.5);
  EXPECT_EQ(e.child_val("c"), "1");
  EXPECT_EQ(e.child_val("d"), std::nullopt);
  ASSERT_NE(e.path({"p", "q", "r"}), nullptr);
  EXPECT_EQ(e.path({"p", "x"}), nullptr);
  EXPECT_EQ(e.path({}), &e);
  EXPECT_EQ(e.kids("c").refs().size(), 2u);
  EXPECT_EQ(e.kids("c").refs(1).size(), 1u);
  EXPECT_EQ(e.kids("c").copies()[1].attr("val"), "2");
  EXPECT_TRUE(e.kids("zz").empty());
  EXPECT_EQ(parse_i64("+"), std::nullopt);
  EXPECT_EQ(parse_i64("1 2"), std::nullopt);
  EXPECT_EQ(parse_f64("-1e3"), -1000.0);
  EXPECT_EQ(parse_f64("1e"), std::nullopt);
}

// The shortcut for texts with plainly printable ends trims as the full
// trim does, white space of every kind at either end included.
TEST(XmlValues, TrimmedAsTheFullTrim) {
  // White space such as U+00A0 and U+3000 has no ASCII byte, so a shortcut that looks at the end
  // bytes must hand those texts, and control characters, to the full trim.
  for (std::string_view t : {"", "a", "1.5", " a", "a ", "\t1\n", "\xC2\xA0x", "x\xC2\xA0", "\xE3\x80\x80",
                             "a b", "~", "\x7F", "\x01a", "\r\n"})
    EXPECT_EQ(trimmed(t), quarn_core::unicode::trim(t)) << t;
}

// Unsigned texts short enough to be read at once and longer ones, with the
// white space, sign and stray bytes the full reading trims or refuses.
TEST(XmlValues, UnsignedsReadAsTheFullReading) {
  // Nine digits always fit in 32 bits and ten may not, so the cases lie on both sides: 999999999,
  // 1234567890, 4294967295 and the first value too large. Leading zeros make a text long without
  // making its value large. The last text is split in two so that its digits are not read as part
  // of the hex escape.
  const struct {
    std::string_view text;
    std::optional<std::uint32_t> want;
  } cases[] = {{"0", 0u},          {"7", 7u},           {"007", 7u},          {"123456789", 123456789u},
               {"999999999", 999999999u}, {"1234567890", 1234567890u}, {"4294967295", 4294967295u},
               {"4294967296", std::nullopt}, {"0000000004294967295", 4294967295u}, {" 12", 12u},
               {"12 ", 12u},        {"+5", 5u},          {"-5", std::nullopt}, {"1a", std::nullopt},
               {"a1", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},  {"1 2", std::nullopt},
               {"\xC2\xA0" "12", 12u}};
  for (const auto& c : cases) EXPECT_EQ(parse_u32(c.text), c.want) << c.text;
}

// Decimal texts as files write them, short and long, with and without a
// point or sign, read as the library's correctly rounded conversion does.
TEST(XmlValues, DecimalsReadAsTheFullConversion) {
  std::mt19937 rng(40);
  for (int n = 0; n < 20000; ++n) {
    std::string s;
    const int digits = 1 + static_cast<int>(rng() % 19);
    // The remainder runs from 0 to digits + 1, so the point's place runs from -1 to digits. 0
    // gives a text such as ".25"; digits puts the point after the last digit, which the loop
    // cannot reach and the line after it adds.
    const int point = static_cast<int>(rng() % (digits + 2)) - 1;  // -1: none
    for (int i = 0; i < digits; ++i) {
      if (i == point) s += '.';
      s += static_cast<char>('0' + rng() % 10);
    }
    if (point == digits) s += '.';
    double want = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), want);
    ASSERT_EQ(r.ptr, s.data() + s.size()) << s;
    EXPECT_EQ(parse_f64(s), want) << s;
    EXPECT_EQ(parse_f64("-" + s), -want) << s;
  }
  EXPECT_EQ(parse_f64(".5"), 0.5);
  EXPECT_EQ(parse_f64("5."), 5.0);
  EXPECT_EQ(parse_f64("0.1"), 0.1);
  EXPECT_EQ(parse_f64("."), std::nullopt);
  EXPECT_EQ(parse_f64("1.2.3"), std::nullopt);
  EXPECT_TRUE(std::signbit(*parse_f64("-0")));
}

TEST(XmlReader, EventsAreViewsIntoTheText) {
  const std::string text = "<a x=\"1\">t&amp;u</a>";
  Reader r(text);
  EXPECT_EQ(r.next(), Event::Start);
  EXPECT_EQ(r.name(), "a");
  // The content of a start tag begins right behind its name and is a view of the caller's string,
  // here at offset 2, so that string has to outlive the events taken from it.
  EXPECT_EQ(r.content().data(), text.data() + 2);
  RawAttr at;
  AttrCursor cur = r.attrs();
  ASSERT_TRUE(cur.next(at));
  EXPECT_EQ(at.value, "1");
  EXPECT_EQ(r.next(), Event::Text);
  EXPECT_EQ(r.content(), "t");
  EXPECT_EQ(r.next(), Event::Ref);
  EXPECT_EQ(r.name(), "amp");
  EXPECT_EQ(r.next(), Event::Text);
  EXPECT_EQ(r.next(), Event::End);
  EXPECT_EQ(r.next(), Event::Eof);
  EXPECT_EQ(start_el("x:c r=\"A1\" xmlns:x=\"u\"/").attrs.size(), 1u);
}

// Attributes and elements are found by the tokenizer, so the other quote
// mark, spaces round "=" and a look-alike inside another value change
// nothing; the one-attribute shortcut answers only what the walk answers.
TEST(XmlReader, AttributesAndElementsFoundByTheTokenizer) {
  struct Attr {
    std::string area, name;
    std::optional<std::string> want;
  };
  // The name is compared with its prefix and as a whole, so x:t and tt are not t. In the third
  // case the first t= stands inside the value of alt and must not be found.
  const std::vector<Attr> attrs = {
      {R"( t="s")", "t", "s"},
      {R"( r='A1' t = 's')", "t", "s"},
      {R"( alt=' t="s"' t="n")", "t", "n"},
      {R"( x:t="s")", "t", std::nullopt},
      {R"( tt="s")", "t", std::nullopt},
  };
  for (const Attr& a : attrs) {
    const auto got = find_attr(a.area, a.name);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, a.want) << a.area;
  }
  for (std::string_view area : {R"( r="12")", " r='12'", R"( r="1"2")", R"( r = "12")", R"( r="12" s="1")",
                                R"(  r="12")", R"( rr="12")", R"( r="")"}) {
    const auto lone = lone_attr(area, "r");
    if (lone) {
      EXPECT_EQ(find_attr(area, "r"), lone) << area;
    }
    // The shortcut answers for three of these areas: one space, the name, "=" and a quoted value,
    // empty or not, with nothing after it. For the others it gives no answer, and a caller needs
    // find_attr.
    EXPECT_EQ(lone.has_value(), area == R"( r="12")" || area == " r='12'" || area == R"( r="")") << area;
  }

  // The first shape holds another shape and a br that is not closed; it is reported once, with the
  // inner one as part of its content and not by itself. The shape with id c has no end tag and is
  // left out, and v:shapetype is not taken for v:shape.
  const std::string text =
      R"(<x><v:shape id='a'><v:shape id="in"/><br></v:shape><v:shapetype/><v:shape id="b"/><v:shape id="c">open)";
  std::vector<std::string> found;
  each_element(text, "v:shape", [&](const ElementSpan& el) {
    found.push_back(text.substr(el.start, el.end - el.start) + "|" + text.substr(el.inner, el.inner_end - el.inner) +
                    "|" + std::string(el.attrs));
    return true;
  });
  EXPECT_EQ(found, (std::vector<std::string>{R"(<v:shape id='a'><v:shape id="in"/><br></v:shape>|<v:shape id="in"/><br>| id='a')",
                                             R"(<v:shape id="b"/>|| id="b")"}));
  const auto first = first_element(text, "v:shapetype");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(text.substr(first->start, first->end - first->start), "<v:shapetype/>");
  EXPECT_FALSE(first_element(text, "v:fill").has_value());
}

TEST(XmlReader, TextRunsBetweenReferencesEndWhereTheyShould) {
  // A text of many references, in elements one after the other: each run
  // ends at the next reference or "<" (the "<" found once serves every run
  // before it), and the events cover the text exactly.
  std::mt19937 rng(1218);
  const std::string_view bits[] = {"<a>", "</a>", "<b/>", "&amp;", "&quot;", "&", ";", "x", "yz", " ", "&x y;"};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    for (int k = 0; k < 40; ++k) text += bits[rng() % std::size(bits)];
    Reader r(text);
    std::size_t covered = 0;
    for (Event e = r.next(); e != Event::Eof && e != Event::Error; e = r.next()) {
      ASSERT_EQ(r.offset(), covered) << text;
      covered = r.end();
      if (e != Event::Text) continue;
      const std::string_view run = r.content();
      EXPECT_EQ(run.find('<'), std::string_view::npos) << text;
      // No reference starts inside a run (a lone "&" may begin one).
      for (std::size_t at = run.find('&', 1); at != std::string_view::npos; at = run.find('&', at + 1)) {
        const std::string_view rest = run.substr(at + 1);
        // A reference is "&", at least one character and ";", with no white space, "&" or "<" in
        // between. If the first such stop after an ampersand is a ";" that is not right behind it,
        // the run has swallowed a reference.
        const std::size_t end = rest.find_first_of("&< \t\n\r;");
        EXPECT_FALSE(end != std::string_view::npos && end > 0 && rest[end] == ';') << text;
      }
    }
    EXPECT_TRUE(covered == text.size() || r.next() == Event::Error) << text;
  }
  // The defined name of 100,000 joined texts reads back whole.
  std::string joined;
  for (int i = 0; i < 100'000; ++i) joined += i == 0 ? "&quot;ab&quot;" : "&amp;&quot;ab&quot;";
  const auto el = parse("<definedName>" + joined + "</definedName>");
  ASSERT_TRUE(el.has_value());
  // Each quoted text decodes to four characters and 99,999 ampersands join them: 100,000 * 5 - 1 =
  // 499,999.
  EXPECT_EQ(el->text.size(), 100'000u * 5 - 1);
  EXPECT_TRUE(el->text.starts_with("\"ab\"&\"ab\""));
}

TEST(XmlWrite, Escapes) {
  // Control characters that XML does not allow are dropped. A carriage return is written as a
  // reference, because a parser would turn it into a line feed. In attributes the tab, line feed
  // and double quote are written as references too: the first two would be read back as spaces,
  // and the quote would end the value.
  EXPECT_EQ(esc("a\"b'c\x0B<&>\r\t\n"), "a\"b'c&lt;&amp;&gt;&#13;\t\n");
  EXPECT_EQ(esc_attr("a\"b'c\x0B<&>\r\t\n"), "a&quot;b'c&lt;&amp;&gt;&#13;&#9;&#10;");
  EXPECT_EQ(esc("x\xEF\xBF\xBEy\xEF\xBF\xBD"), "xy\xEF\xBF\xBD");
  EXPECT_EQ(esc("plain text"), "plain text");

  // Each pair is checked both ways. A text that already looks like an escape gets its first
  // underscore encoded: _x0041_ is written _x005F_x0041_, or it would come back as "A". _x41_ has
  // too few digits to be mistaken for one and stays as it is.
  struct Case {
    std::string_view plain, encoded;
  } cases[] = {
      {"\x01", "_x0001_"},
      {"\xC2\x85", "_x0085_"},
      {"\x7F", "_x007F_"},
      {"a\tb\nc\r", "a\tb\nc_x000D_"},
      {"_x0041_", "_x005F_x0041_"},
      {"_x41_", "_x41_"},
      {"\xEF\xBF\xBE", "_xFFFE_"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_xstring(c.plain), c.encoded) << c.plain;
    EXPECT_EQ(decode_xstring(c.encoded), c.plain) << c.encoded;
  }
  EXPECT_EQ(decode_xstring("_x0041_"), "A");
  EXPECT_EQ(decode_xstring("_xD83D__xDE00_"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(decode_xstring("_xD83D_"), "_xD83D_");
  EXPECT_EQ(decode_xstring("_xDE00_x"), "_xDE00_x");
  EXPECT_EQ(decode_xstring("_xZZZZ_"), "_xZZZZ_");
  EXPECT_EQ(decode_xstring("_x000d_"), "\r");
  EXPECT_EQ(escape_unit("_x00e9_", 0), 0xE9);
  EXPECT_EQ(escape_unit("_x00e", 0), std::nullopt);

  // The preserve mark is written for white space at the start and for a line feed inside, but not
  // for a single space between letters. A carriage return is spelled as an _x000D_ escape here,
  // not as a character reference.
  EXPECT_EQ(t_el(" lead"), "<t xml:space=\"preserve\"> lead</t>");
  EXPECT_EQ(t_el("a\nb"), "<t xml:space=\"preserve\">a\nb</t>");
  EXPECT_EQ(t_el("a b"), "<t>a b</t>");
  EXPECT_EQ(t_el("a\rb"), "<t>a_x000D_b</t>");
  EXPECT_EQ(t_el(""), "<t></t>");
  EXPECT_EQ(t_el("<&>"), "<t>&lt;&amp;&gt;</t>");
}

TEST(XmlWrite, NumbersAndAddresses) {
  // Whole numbers below 1e15 are written without a point. From 1e15 a ".0" is added, and from 1e16
  // the exponent form is used, as it is for 1.5e-7, while 0.0001 is still plain. Minus zero is
  // written as 0, and so are NaN and infinity, which a number in the file cannot express.
  struct Case {
    double v;
    std::string_view want;
  } cases[] = {
      {3, "3"},           {-0.0, "0"},          {0.1, "0.1"},     {-2.5, "-2.5"},   {1e15, "1000000000000000.0"},
      {1e16, "1E16"},     {1.5e-7, "1.5E-7"},   {0.0001, "0.0001"}, {-123456789, "-123456789"},
      {999999999999999, "999999999999999"},      {1.25e300, "1.25E300"}, {0.30000000000000004, "0.30000000000000004"},
      {std::nan(""), "0"}, {-std::numeric_limits<double>::infinity(), "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(num(c.v), c.want) << c.v;
  std::string out = "x";
  push_u64(out, 18446744073709551615ull);
  EXPECT_EQ(out, "x18446744073709551615");
  // References are zero-based, row first. Column 26 is the first with two letters, and 26 + 26 *
  // 26 = 702 columns have one or two, so column 701 is ZZ and row 9 is written as 10.
  struct Cell {
    quarn_core::CellRef ref;
    std::string_view want;
  } cells[] = {{{0, 0}, "A1"}, {{0, 26}, "AA1"}, {{9, 701}, "ZZ10"}, {{1'048'575, 16'383}, "XFD1048576"}};
  for (const auto& c : cells) {
    std::string a;
    push_a1(a, c.ref);
    EXPECT_EQ(a, c.want);
  }
}

// Numbers other than whole ones below 1e15 are spelled from the shortest
// round-trip digits: the same text as the plain and exponent layouts of
// those digits (numtext), with ".0" on a whole number, "E" and no "+", for
// random bit patterns, decimals of every scale and the numbers next to
// powers of ten.
TEST(XmlWrite, NumbersSpellTheShortestDigits) {
  // Builds the expected text from numtext: the plain layout from 1e-4 up to but not including
  // 1e16, the exponent layout outside it, with "e" made "E" and the plus sign dropped.
  const auto reference = [](double v) {
    const double mag = std::fabs(v);
    std::string want;
    if (mag >= 1e-4 && mag < 1e16) {
      want = quarn_core::numtext::plain_shortest(v);
      if (want.find('.') == std::string::npos) want += ".0";
    } else {
      for (char c : quarn_core::numtext::exp_shortest(v))
        if (c != '+') want.push_back(c == 'e' ? 'E' : c);
    }
    return want;
  };
  std::mt19937_64 rng(20261217);
  std::size_t checked = 0;
  const auto check = [&](double v) {
    if (!std::isfinite(v) || v == 0) return;
    const double mag = std::fabs(v);
    // Whole numbers below 1e15 are written without ".0" (cases above).
    if (mag < 1e15 && v == std::trunc(v)) return;
    const std::string got = num(v);
    ++checked;
    ASSERT_EQ(got, reference(v)) << std::bit_cast<std::uint64_t>(v);
  };
  for (int i = 0; i < 40'000; ++i) {
    check(std::bit_cast<double>(rng()));
    // The shift leaves 53 random bits, so the first factor is an exact double from 0 up to but not
    // including 1; the second scales it by a power of ten from 1e-22 to 1e21.
    const double m = std::ldexp(static_cast<double>(rng() >> 11), -53) * std::pow(10.0, static_cast<int>(rng() % 44) - 22);
    check(m);
    check(-m);
    const double p = std::pow(10.0, static_cast<int>(rng() % 60) - 30);
    check(std::nextafter(p, 0.0));
    check(std::nextafter(p, 1e300));
    check(static_cast<double>(rng() % 100'000'000'000'000'000ull));
    check(std::ldexp(1.0, static_cast<int>(rng() % 2000) - 1000));
  }
  EXPECT_GT(checked, 100'000u);
}

TEST(XmlItems, StringItems) {
  PhoneticString ph;
  // The base text has four units. The first run's end is cut from 10 to 4, the second starts at
  // the end of the text and is dropped, and the third is dropped because its reading is empty. The
  // type "katakana" is not written, while the alignment is.
  ph.text = "abcd";
  ph.runs = {{0, 10, "x"}, {4, 10, "late"}, {1, 2, ""}};
  ph.props = PhoneticProps{3, "katakana", "center"};
  EXPECT_EQ(si_body("abcd", &ph),
            "<t>abcd</t><rPh sb=\"0\" eb=\"4\"><t>x</t></rPh><phoneticPr fontId=\"3\" alignment=\"center\"/>");
  EXPECT_EQ(si_body("a", nullptr), "<t>a</t>");
  EXPECT_EQ(utf16_len("a\xF0\x9F\x98\x80\xC3\xA9"), 4u);

  // The escape is split over two runs: "a_x00" and "41_b" must be joined before decoding to give
  // "aAb". Decoded one at a time, neither half would be an escape.
  const El si = parse_ok(
      "<si><r><t>a_x00</t></r><r><rPr/><t>41_b</t></r><rPh sb=\"0\" eb=\"9\"><t>x</t></rPh>"
      "<rPh sb=\"2\" eb=\"1\"><t>y</t></rPh><rPh sb=\"0\" eb=\"1\"><t></t></rPh>"
      "<phoneticPr fontId=\"x\" type=\" Hiragana \" alignment=\"middle\"/></si>");
  EXPECT_EQ(rich_text(si), "aAb");
  // For a base of three units the run ending at 9 is cut to 3; the one that ends before it starts
  // and the one without text are dropped. An unreadable font ID becomes 0, the type is trimmed,
  // and an unknown alignment is left unset.
  const PhoneticData pd = phonetic_data(si, "abc");
  ASSERT_EQ(pd.runs.size(), 1u);
  EXPECT_EQ(pd.runs[0], (PhoneticRun{0, 3, "x"}));
  ASSERT_TRUE(pd.props.has_value());
  EXPECT_EQ(*pd.props, (PhoneticProps{0, "Hiragana", std::nullopt}));

  // A reading some writers give as runs is read as their texts.
  const El runs = parse_ok("<si><t>abc</t><rPh sb=\"0\" eb=\"1\"><r><t>k</t></r><r><t>a</t></r></rPh></si>");
  const PhoneticData pr = phonetic_data(runs, "abc");
  ASSERT_EQ(pr.runs.size(), 1u);
  EXPECT_EQ(pr.runs[0], (PhoneticRun{0, 1, "ka"}));
}

// A start tag as a plain walk reads it: the name up to the first white
// space or "/" outside quotes, the tag up to the first ">" outside them;
// none when it never closes.
struct Tag {
  Event event = Event::Error;
  std::string name, area;
  std::size_t end = 0;
  bool operator==(const Tag&) const = default;
};
Tag walked_tag(std::string_view s) {
  std::size_t j = 1, name_end = 0;
  for (;; ++j) {
    if (j >= s.size()) return {};
    const char d = s[j];
    if (d == '>') break;
    // Zero means that no end of the name has been seen; it cannot be a real position, since the
    // "<" stands there.
    if (name_end == 0 && (is_space(d) || d == '/')) name_end = j;
    if (d == '"' || d == '\'') {
      j = s.find(d, j + 1);
      if (j == std::string_view::npos) return {};
    }
  }
  if (name_end == 0) name_end = j;
  const bool empty = s[j - 1] == '/' && j - 1 > 0;
  const std::size_t area_end = empty ? j - 1 : j;
  // The area keeps the white space in front of the first attribute and leaves out the closing
  // slash. For a tag t with the attribute x="a>b" closed by "/>", the name ends at 2 and the ">"
  // is at 11, so the area is the eight characters from 2 up to 10 and end is 12.
  return {empty ? Event::Empty : Event::Start, std::string(s.substr(1, name_end - 1)),
          name_end < area_end ? std::string(s.substr(name_end, area_end - name_end)) : "", j + 1};
}

TEST(XmlReader, StartTagsEndWhereAPlainWalkEndsThem) {
  // Pieces that move a tag's end: quotes of both kinds, ">" inside and
  // outside values, slashes, white space, long names and values.
  const std::string_view pieces[] = {"a", "b:cd", " ", "\t", "\n", "=", "\"", "'", ">", "/", "x=\"1\"", "y='2'",
                                     "z=\"a>b\"", "w='c\"d'", "office:value-type=\"float\"", "verylongattributename",
                                     "\"quoted name\"", "é"};
  std::mt19937 rng(20261217);
  std::size_t closed = 0;
  for (int i = 0; i < 20000; ++i) {
    // A quarter of the texts get no closing of their own. They end at the ">" of the tag added
    // after them, or not at all when a quote is left open.
    std::string text = "<t";
    const std::size_t n = rng() % 12;
    for (std::size_t k = 0; k < n; ++k) text += pieces[rng() % std::size(pieces)];
    if (rng() % 4 != 0) text += rng() % 2 ? "/>" : ">";
    text += "<after/>";
    Reader r(text);
    const Event ev = r.next();
    Tag got;
    if (ev == Event::Start || ev == Event::Empty) {
      got = {ev, std::string(r.name()), std::string(r.content()), r.pos()};
      ++closed;
    }
    ASSERT_EQ(got, walked_tag(text)) << text;
  }
  EXPECT_GT(closed, 10000u);
}

// The attributes of an area as a plain walk splits them: names up to white
// space, "=" or a quote, split at their first colon, values up to the
// matching quote; "!" and the offset where the walk finds it malformed.
std::vector<std::string> walked_attrs(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (true) {
    const std::size_t gap = i;
    while (i < s.size() && is_space(s[i])) ++i;
    if (i >= s.size()) return out;
    // Attributes need white space between them; the first one is exempt. An error replaces the
    // list, so attributes found before it are not returned.
    if (i == gap && !out.empty()) return {fmt::format("!{}", i)};
    const std::size_t start = i;
    while (i < s.size() && !is_space(s[i]) && s[i] != '=' && s[i] != '"' && s[i] != '\'') ++i;
    const std::string_view qname = s.substr(start, i - start);
    while (i < s.size() && is_space(s[i])) ++i;
    // The offset reported depends on the fault: the start of the name when the name is empty or
    // lacks its "=", the place where a quote was expected, or the first character of a value that
    // is not closed.
    if (qname.empty() || i >= s.size() || s[i] != '=') return {fmt::format("!{}", start)};
    ++i;
    while (i < s.size() && is_space(s[i])) ++i;
    if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) return {fmt::format("!{}", i)};
    const char q = s[i++];
    const std::size_t close = s.find(q, i);
    if (close == std::string_view::npos) return {fmt::format("!{}", i)};
    // The split is at the first colon: x:y:z has the prefix x and the local name y:z.
    const std::size_t colon = qname.find(':');
    const std::string_view prefix = colon == std::string_view::npos ? "" : qname.substr(0, colon);
    const std::string_view local = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
    out.push_back(fmt::format("{}|{}|{}|{}", qname, prefix, local, s.substr(i, close - i)));
    i = close + 1;
  }
}

TEST(XmlNsReader, AttributesSplitAsAPlainWalkAndValuesNormaliseAsTheFullWay) {
  const std::string_view pieces[] = {" ", "\t", "\r\n", "=", "\"", "'", "a", "p:q", "x:y:z", ":", "v=\"1\"",
                                     "w='2'", "t=\"a\tb\"", "e=\"&amp;&#65;\"", "u='&lt;'", "bad=\"&nope;\"",
                                     "lt=\"<\"", "é=\"é\"", "office:value=\"12.5\"", "s='it\"s'"};
  std::mt19937 rng(20261217);
  std::size_t lists = 0, normalised = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string area;
    const std::size_t n = rng() % 8;
    for (std::size_t k = 0; k < n; ++k) area += pieces[rng() % std::size(pieces)];
    const std::string text = "<t " + area + "/>";
    const std::string_view none[] = {"u:p"};
    xml_ns::Reader r(text, none);
    // A quote left open runs the tag past the text.
    if (r.next() != Event::Empty) continue;
    const std::vector<std::string> want = walked_attrs(" " + area);
    auto attrs = r.attrs();
    if (!want.empty() && want[0].starts_with('!')) {
      ASSERT_FALSE(attrs.has_value()) << text;
      continue;
    }
    if (!attrs) {
      // Only a repeated name fails where the walk does not.
      EXPECT_NE(attrs.error().find("duplicated attribute"), std::string::npos) << text;
      continue;
    }
    ++lists;
    std::vector<std::string> got;
    for (const xml_ns::Attr& a : *attrs) {
      got.push_back(fmt::format("{}|{}|{}|{}", a.qname, a.prefix, a.local, a.raw));
      // A value taken as written is what the full normalisation gives.
      xml_ns::Attr slow = a;
      // Clearing the flag on a copy sends the same raw value through the full normalisation, so
      // the two readings can be compared, errors included.
      slow.as_written = false;
      auto quick = r.value(a);
      const std::string q = quick ? std::string(*quick) : "!" + quick.error();
      auto full = r.value(slow);
      EXPECT_EQ(q, full ? std::string(*full) : "!" + full.error()) << text;
      if (!a.as_written) ++normalised;
    }
    EXPECT_EQ(got, want) << text;
  }
  // Lower bounds on the work done: without them the test could pass while nearly all the random
  // texts were skipped.
  EXPECT_GT(lists, 5000u);
  EXPECT_GT(normalised, 1000u);
}

}  // namespace
}  // namespace xml_test
}  // namespace quarn_xlsx::xml
