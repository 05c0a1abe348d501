// Formula text: the parser in its three entries and the printer on what
// it reads.
#include "formula/parser.h"
#include "formula/printer.h"
#include "target.h"

QUARN_FUZZ_TARGET(formula) {
  // Past the parser's 8192 characters everything is refused at once.
  if (size > 16384) return 0;
  const std::string_view text = quarn_fuzz::text(data, size);
  if (auto expr = quarn_formula::parser::parse(text)) (void)quarn_formula::print(*expr);
  if (auto name = quarn_formula::parser::parse_name(text)) (void)quarn_formula::print(*name);
  if (auto typed = quarn_formula::parser::parse_closing_parens(text)) (void)quarn_formula::print(*typed);
  (void)quarn_formula::parser::parse_top(text, true, false);
  return 0;
}
