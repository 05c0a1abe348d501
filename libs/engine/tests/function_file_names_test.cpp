// Every worksheet function this system computes has a spelling in the files
// it reads and writes: a BIFF8 function number (the functions of the older
// format, which files store by plain name) or the "_xlfn." prefix of the
// newer ones. A function in neither table would be written so that other
// programs take it for an unknown name.

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "calc/eval/special.h"
#include "functions/registry.h"
#include "xlsx/parts/tables.h"
#include "xlsx/xls/formula.h"

namespace quarn_engine::testing {
namespace function_file_names_test {
namespace {

// The add-in functions of the older format: BIFF8 files call them through
// an external name, and the newer format stores them by plain name.
constexpr std::string_view kAddIns[] = {
    "ACCRINT",    "ACCRINTM",  "AMORDEGRC",  "AMORLINC",    "BESSELI",     "BESSELJ",     "BESSELK",
    "BESSELY",    "BIN2DEC",   "BIN2HEX",    "BIN2OCT",     "COMPLEX",     "CONVERT",     "COUPDAYBS",
    "COUPDAYS",   "COUPDAYSNC", "COUPNCD",   "COUPNUM",     "COUPPCD",     "CUMIPMT",     "CUMPRINC",
    "DEC2BIN",    "DEC2HEX",   "DEC2OCT",    "DELTA",       "DISC",        "DOLLARDE",    "DOLLARFR",
    "DURATION",   "EDATE",     "EFFECT",     "EOMONTH",     "ERF",         "ERFC",        "FACTDOUBLE",
    "FVSCHEDULE", "GCD",       "GESTEP",     "HEX2BIN",     "HEX2DEC",     "HEX2OCT",     "IMABS",
    "IMAGINARY",  "IMARGUMENT", "IMCONJUGATE", "IMCOS",     "IMDIV",       "IMEXP",       "IMLN",
    "IMLOG10",    "IMLOG2",    "IMPOWER",    "IMPRODUCT",   "IMREAL",      "IMSIN",       "IMSQRT",
    "IMSUB",      "IMSUM",     "INTRATE",    "ISEVEN",      "ISODD",       "LCM",         "MDURATION",
    "MROUND",     "MULTINOMIAL", "NETWORKDAYS", "NOMINAL",  "OCT2BIN",     "OCT2DEC",     "OCT2HEX",
    "ODDFPRICE",  "ODDFYIELD", "ODDLPRICE",  "ODDLYIELD",   "PRICE",       "PRICEDISC",   "PRICEMAT",
    "QUOTIENT",   "RANDBETWEEN", "RECEIVED", "SERIESSUM",   "SQRTPI",      "TBILLEQ",     "TBILLPRICE",
    "TBILLYIELD", "WEEKNUM",   "WORKDAY",    "XIRR",        "XNPV",        "YEARFRAC",    "YIELD",
    "YIELDDISC",  "YIELDMAT",  "EUROCONVERT"};

// Functions that came with the newer format itself and are stored by plain
// name (JIS is the older format's DBCS under its newer name).
constexpr std::string_view kFirstNewer[] = {
    "AVERAGEIF",  "AVERAGEIFS", "COUNTIFS",     "CUBEKPIMEMBER", "CUBEMEMBER", "CUBEMEMBERPROPERTY",
    "CUBERANKEDMEMBER", "CUBESET", "CUBESETCOUNT", "CUBEVALUE",   "ECMA.CEILING", "IFERROR",
    "ISO.CEILING", "JIS",       "SUMIFS"};

std::set<std::string, std::less<>> biff_names() {
  std::set<std::string, std::less<>> names;
  for (std::uint32_t n = 0; n <= 0xFFFF; ++n)
    if (const auto row = quarn_xlsx::xls::formula::function(static_cast<std::uint16_t>(n)))
      names.emplace(row->name);
  return names;
}

std::vector<std::string> computed_functions() {
  std::vector<std::string> names;
  for (const auto& row : quarn_functions::all()) names.emplace_back(row.name);
  for (const std::string_view name : quarn_calc::eval::special::kSpecialForms) names.emplace_back(name);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

TEST(FunctionFileNames, EveryComputedFunctionHasAFileSpelling) {
  const auto biff = biff_names();
  auto plain = std::set<std::string_view>(std::begin(kAddIns), std::end(kAddIns));
  plain.insert(std::begin(kFirstNewer), std::end(kFirstNewer));
  std::vector<std::string> unclassified, doubly;
  for (const auto& name : computed_functions()) {
    const bool old = biff.contains(name) || plain.contains(name);
    const bool prefixed = quarn_xlsx::tables::file_function_name(name).has_value();
    if (!old && !prefixed) unclassified.push_back(name);
    if (old && prefixed) doubly.push_back(name);
  }
  EXPECT_TRUE(unclassified.empty()) << "no file spelling: " << ::testing::PrintToString(unclassified);
  EXPECT_TRUE(doubly.empty()) << "both plain and prefixed: " << ::testing::PrintToString(doubly);
}

// The plain lists above name only functions this system computes and the
// older format does not number, so that they cannot hide a name that needs
// a prefix.
TEST(FunctionFileNames, PlainListsNameComputedFunctionsOnly) {
  const auto biff = biff_names();
  std::vector<std::string_view> plain(std::begin(kAddIns), std::end(kAddIns));
  plain.insert(plain.end(), std::begin(kFirstNewer), std::end(kFirstNewer));
  for (const std::string_view name : plain) {
    EXPECT_NE(quarn_functions::lookup(name), nullptr) << name;
    EXPECT_FALSE(biff.contains(name)) << name;
  }
}

}  // namespace
}  // namespace function_file_names_test
}  // namespace quarn_engine::testing
