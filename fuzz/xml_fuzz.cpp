// The XML tokenizer: a whole tree, and the same text streamed with a
// watched element as a worksheet's rows are.
#include <string_view>

#include "target.h"
#include "xlsx/xml/xml.h"

QUARN_FUZZ_TARGET(xml) {
  if (size > 65536) return 0;
  const std::string_view bytes = quarn_fuzz::text(data, size);
  namespace xml = quarn_xlsx::xml;
  (void)xml::parse(bytes);
  const std::string_view watch[] = {"row", "c"};
  std::size_t events = 0;
  (void)xml::parse_events(bytes, watch, [&](const xml::Item& item) -> xml::SinkResult {
    events += item.text.size() + item.name.size();
    return xml::Ok();
  });
  (void)xml::parse_streaming(bytes, watch, [&](xml::El&&) -> xml::SinkResult { return xml::Ok(); });
  return 0;
}
