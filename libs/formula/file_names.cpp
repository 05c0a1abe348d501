/*
 * Answers questions about spreadsheet function names as files store them: which names take a
 * prefix on writing, which lose one on reading, which are stored plain, and which belong to the
 * numbered BIFF8 table. The answers come from constant tables through free functions that can be
 * called in any order; the one thing built at run time is a sorted name index, made on the first
 * call that needs it. Matching is exact by byte. Two lookups upper-case their argument first,
 * while two others expect the caller to have done so, so check which kind you are calling.
 */
#include "formula/file_names.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/unicode.h"

namespace quarn_formula::file_names {

namespace {

namespace uc = quarn_core::unicode;

// Marks the entries of kPrefixed that need a second prefix in files. It is kept in lower case and
// compared as it stands, so the entries must spell it the same way. The lookups cut it off by its
// length, which leaves "SORT" from "_xlws.SORT".
constexpr std::string_view kWs = "_xlws.";

// Names are held in upper case without "_xlfn.", since the lookups compare them with upper-cased
// input; an entry with a lower-case letter after the marker would never be found by
// file_function_name. The array size is written out: when adding a name, raise it too. Too small a
// size does not compile, but too large a one pads the table with empty entries, and an empty name
// would then match and come back as a bare "_xlfn.".
constexpr std::array<std::string_view, 167> kPrefixed = {
    "ACOT", "ACOTH", "AGGREGATE", "ARABIC", "ARRAYTOTEXT", "BASE", "BETA.DIST", "BETA.INV", "BINOM.DIST",
    "BINOM.DIST.RANGE", "BINOM.INV", "BITAND", "BITLSHIFT", "BITOR", "BITRSHIFT", "BITXOR", "BYCOL", "BYROW",
    "CEILING.MATH", "CEILING.PRECISE", "CHISQ.DIST", "CHISQ.DIST.RT", "CHISQ.INV", "CHISQ.INV.RT", "CHISQ.TEST",
    "CHOOSECOLS", "CHOOSEROWS", "COMBINA", "CONCAT", "CONFIDENCE.NORM", "CONFIDENCE.T", "COT", "COTH",
    "COVARIANCE.P", "COVARIANCE.S", "CSC", "CSCH", "DAYS", "DECIMAL", "DETECTLANGUAGE", "DROP", "ENCODEURL",
    "ERF.PRECISE", "ERFC.PRECISE", "EXPAND", "EXPON.DIST", "F.DIST", "F.DIST.RT", "F.INV", "F.INV.RT", "F.TEST",
    "FIELDVALUE", "FILTERXML", "FLOOR.MATH", "FLOOR.PRECISE", "FORECAST.ETS", "FORECAST.ETS.CONFINT",
    "FORECAST.ETS.SEASONALITY", "FORECAST.ETS.STAT", "FORECAST.LINEAR", "FORMULATEXT", "GAMMA", "GAMMA.DIST",
    "GAMMA.INV", "GAMMALN.PRECISE", "GAUSS", "GROUPBY", "HSTACK", "HYPGEOM.DIST", "IFNA", "IFS", "IMAGE", "IMCOSH",
    "IMCOT", "IMCSC", "IMCSCH", "IMSEC", "IMSECH", "IMSINH", "IMTAN", "ISFORMULA", "ISOMITTED", "ISOWEEKNUM",
    "LAMBDA", "LET", "LOGNORM.DIST", "LOGNORM.INV", "MAKEARRAY", "MAP", "MAXIFS", "MINIFS", "MODE.MULT",
    "MODE.SNGL", "MUNIT", "NEGBINOM.DIST", "NETWORKDAYS.INTL", "NORM.DIST", "NORM.INV", "NORM.S.DIST", "NORM.S.INV",
    "NUMBERVALUE", "PDURATION", "PERCENTILE.EXC", "PERCENTILE.INC", "PERCENTOF", "PERCENTRANK.EXC",
    "PERCENTRANK.INC", "PERMUTATIONA", "PHI", "PIVOTBY", "POISSON.DIST", "QUARTILE.EXC", "QUARTILE.INC",
    "RANDARRAY", "RANK.AVG", "RANK.EQ", "REDUCE", "REGEXEXTRACT", "REGEXREPLACE", "REGEXTEST", "RRI", "SCAN", "SEC",
    "SECH", "SEQUENCE", "SHEET", "SHEETS", "SINGLE", "SKEW.P", "SORTBY", "STDEV.P", "STDEV.S", "STOCKHISTORY",
    "SWITCH", "T.DIST", "T.DIST.2T", "T.DIST.RT", "T.INV", "T.INV.2T", "T.TEST", "TAKE", "TEXTAFTER", "TEXTBEFORE",
    "TEXTJOIN", "TEXTSPLIT", "TOCOL", "TOROW", "TRANSLATE", "TRIMRANGE", "UNICHAR", "UNICODE", "UNIQUE",
    "VALUETOTEXT", "VAR.P", "VAR.S", "VSTACK", "WEBSERVICE", "WEIBULL.DIST", "WORKDAY.INTL", "WRAPCOLS", "WRAPROWS",
    "XLOOKUP", "XMATCH", "XOR", "Z.TEST", "_xlws.FILTER", "_xlws.SORT",
};

// The add-in functions of the older format (its files call them through an
// external name; the newer format stores them by plain name), then the
// functions that came with the newer format itself and are stored by plain
// name (JIS is the older format's DBCS under its newer name).
constexpr std::string_view kPlainNewer[] = {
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
    "YIELDDISC",  "YIELDMAT",  "EUROCONVERT",
    "AVERAGEIF",  "AVERAGEIFS", "COUNTIFS",     "CUBEKPIMEMBER", "CUBEMEMBER", "CUBEMEMBERPROPERTY",
    "CUBERANKEDMEMBER", "CUBESET", "CUBESETCOUNT", "CUBEVALUE",   "ECMA.CEILING", "IFERROR",
    "ISO.CEILING", "JIS",       "SUMIFS"};

// Stands for an argument count that is not fixed. It is negative because 0 is a real count, as for
// PI and NOW.
constexpr std::int16_t kVar = -1;

// One function of the numbered table. The names are views of string literals, so they stay valid
// for the whole run and can be handed out without copying.
struct Row {
  // The sort key of kFunctions. function() searches by halving, so a row put in out of order could
  // make itself or its neighbours impossible to find.
  std::uint16_t number;
  std::string_view name;
  // The exact number of arguments, or kVar. Signed so that it can hold kVar; function() turns the
  // negative value into an empty optional, so the marker does not reach callers.
  std::int16_t args;
};

// BIFF8 function numbers 0 to 379, sorted by number.
constexpr Row kFunctions[] = {
    {0, "COUNT", kVar}, {1, "IF", kVar}, {2, "ISNA", 1}, {3, "ISERROR", 1}, {4, "SUM", kVar},
    {5, "AVERAGE", kVar}, {6, "MIN", kVar}, {7, "MAX", kVar}, {8, "ROW", kVar}, {9, "COLUMN", kVar},
    {10, "NA", 0}, {11, "NPV", kVar}, {12, "STDEV", kVar}, {13, "DOLLAR", kVar}, {14, "FIXED", kVar},
    {15, "SIN", 1}, {16, "COS", 1}, {17, "TAN", 1}, {18, "ATAN", 1}, {19, "PI", 0}, {20, "SQRT", 1},
    {21, "EXP", 1}, {22, "LN", 1}, {23, "LOG10", 1}, {24, "ABS", 1}, {25, "INT", 1}, {26, "SIGN", 1},
    {27, "ROUND", 2}, {28, "LOOKUP", kVar}, {29, "INDEX", kVar}, {30, "REPT", 2}, {31, "MID", 3}, {32, "LEN", 1},
    {33, "VALUE", 1}, {34, "TRUE", 0}, {35, "FALSE", 0}, {36, "AND", kVar}, {37, "OR", kVar}, {38, "NOT", 1},
    {39, "MOD", 2}, {40, "DCOUNT", 3}, {41, "DSUM", 3}, {42, "DAVERAGE", 3}, {43, "DMIN", 3}, {44, "DMAX", 3},
    {45, "DSTDEV", 3}, {46, "VAR", kVar}, {47, "DVAR", 3}, {48, "TEXT", 2}, {49, "LINEST", kVar},
    {50, "TREND", kVar}, {51, "LOGEST", kVar}, {52, "GROWTH", kVar}, {53, "GOTO", 1}, {54, "HALT", kVar},
    {55, "RETURN", kVar}, {56, "PV", kVar}, {57, "FV", kVar}, {58, "NPER", kVar}, {59, "PMT", kVar},
    {60, "RATE", kVar}, {61, "MIRR", 3}, {62, "IRR", kVar}, {63, "RAND", 0}, {64, "MATCH", kVar},
    {65, "DATE", 3}, {66, "TIME", 3}, {67, "DAY", 1}, {68, "MONTH", 1}, {69, "YEAR", 1}, {70, "WEEKDAY", kVar},
    {71, "HOUR", 1}, {72, "MINUTE", 1}, {73, "SECOND", 1}, {74, "NOW", 0}, {75, "AREAS", 1}, {76, "ROWS", 1},
    {77, "COLUMNS", 1}, {78, "OFFSET", kVar}, {79, "ABSREF", 2}, {80, "RELREF", 2}, {81, "ARGUMENT", kVar},
    {82, "SEARCH", kVar}, {83, "TRANSPOSE", 1}, {84, "ERROR", kVar}, {85, "STEP", 0}, {86, "TYPE", 1},
    {87, "ECHO", kVar}, {88, "SET.NAME", kVar}, {89, "CALLER", 0}, {90, "DEREF", 1}, {91, "WINDOWS", kVar},
    {92, "SERIES", kVar}, {93, "DOCUMENTS", kVar}, {94, "ACTIVE.CELL", 0}, {95, "SELECTION", 0},
    {96, "RESULT", kVar}, {97, "ATAN2", 2}, {98, "ASIN", 1}, {99, "ACOS", 1}, {100, "CHOOSE", kVar},
    {101, "HLOOKUP", kVar}, {102, "VLOOKUP", kVar}, {103, "LINKS", kVar}, {104, "INPUT", kVar},
    {105, "ISREF", 1}, {106, "GET.FORMULA", 1}, {107, "GET.NAME", kVar}, {108, "SET.VALUE", 2},
    {109, "LOG", kVar}, {110, "EXEC", kVar}, {111, "CHAR", 1}, {112, "LOWER", 1}, {113, "UPPER", 1},
    {114, "PROPER", 1}, {115, "LEFT", kVar}, {116, "RIGHT", kVar}, {117, "EXACT", 2}, {118, "TRIM", 1},
    {119, "REPLACE", 4}, {120, "SUBSTITUTE", kVar}, {121, "CODE", 1}, {122, "NAMES", kVar},
    {123, "DIRECTORY", kVar}, {124, "FIND", kVar}, {125, "CELL", kVar}, {126, "ISERR", 1}, {127, "ISTEXT", 1},
    {128, "ISNUMBER", 1}, {129, "ISBLANK", 1}, {130, "T", 1}, {131, "N", 1}, {132, "FOPEN", kVar},
    {133, "FCLOSE", 1}, {134, "FSIZE", 1}, {135, "FREADLN", 1}, {136, "FREAD", 2}, {137, "FWRITELN", 2},
    {138, "FWRITE", 2}, {139, "FPOS", kVar}, {140, "DATEVALUE", 1}, {141, "TIMEVALUE", 1}, {142, "SLN", 3},
    {143, "SYD", 4}, {144, "DDB", kVar}, {145, "GET.DEF", kVar}, {146, "REFTEXT", kVar}, {147, "TEXTREF", kVar},
    {148, "INDIRECT", kVar}, {149, "REGISTER", kVar}, {150, "CALL", kVar}, {151, "ADD.BAR", kVar},
    {152, "ADD.MENU", kVar}, {153, "ADD.COMMAND", kVar}, {154, "ENABLE.COMMAND", kVar},
    {155, "CHECK.COMMAND", kVar}, {156, "RENAME.COMMAND", kVar}, {157, "SHOW.BAR", kVar},
    {158, "DELETE.MENU", kVar}, {159, "DELETE.COMMAND", kVar}, {160, "GET.CHART.ITEM", kVar},
    {161, "DIALOG.BOX", 1}, {162, "CLEAN", 1}, {163, "MDETERM", 1}, {164, "MINVERSE", 1}, {165, "MMULT", 2},
    {166, "FILES", kVar}, {167, "IPMT", kVar}, {168, "PPMT", kVar}, {169, "COUNTA", kVar},
    {170, "CANCEL.KEY", kVar}, {171, "FOR", kVar}, {172, "WHILE", 1}, {173, "BREAK", 0}, {174, "NEXT", 0},
    {175, "INITIATE", 2}, {176, "REQUEST", 2}, {177, "POKE", 3}, {178, "EXECUTE", 2}, {179, "TERMINATE", 1},
    {180, "RESTART", kVar}, {181, "HELP", kVar}, {182, "GET.BAR", kVar}, {183, "PRODUCT", kVar},
    {184, "FACT", 1}, {185, "GET.CELL", kVar}, {186, "GET.WORKSPACE", 1}, {187, "GET.WINDOW", kVar},
    {188, "GET.DOCUMENT", kVar}, {189, "DPRODUCT", 3}, {190, "ISNONTEXT", 1}, {191, "GET.NOTE", kVar},
    {192, "NOTE", kVar}, {193, "STDEVP", kVar}, {194, "VARP", kVar}, {195, "DSTDEVP", 3}, {196, "DVARP", 3},
    {197, "TRUNC", kVar}, {198, "ISLOGICAL", 1}, {199, "DCOUNTA", 3}, {200, "DELETE.BAR", 1},
    {201, "UNREGISTER", 1}, {204, "USDOLLAR", kVar}, {205, "FINDB", kVar}, {206, "SEARCHB", kVar},
    {207, "REPLACEB", 4}, {208, "LEFTB", kVar}, {209, "RIGHTB", kVar}, {210, "MIDB", 3}, {211, "LENB", 1},
    {212, "ROUNDUP", 2}, {213, "ROUNDDOWN", 2}, {214, "ASC", 1}, {215, "DBCS", 1}, {216, "RANK", kVar},
    {219, "ADDRESS", kVar}, {220, "DAYS360", kVar}, {221, "TODAY", 0}, {222, "VDB", kVar}, {223, "ELSE", 0},
    {224, "ELSE.IF", 1}, {225, "END.IF", 0}, {226, "FOR.CELL", kVar}, {227, "MEDIAN", kVar},
    {228, "SUMPRODUCT", kVar}, {229, "SINH", 1}, {230, "COSH", 1}, {231, "TANH", 1}, {232, "ASINH", 1},
    {233, "ACOSH", 1}, {234, "ATANH", 1}, {235, "DGET", 3}, {236, "CREATE.OBJECT", kVar},
    {237, "VOLATILE", kVar}, {238, "LAST.ERROR", 0}, {239, "CUSTOM.UNDO", kVar}, {240, "CUSTOM.REPEAT", kVar},
    {241, "FORMULA.CONVERT", kVar}, {242, "GET.LINK.INFO", kVar}, {243, "TEXT.BOX", kVar}, {244, "INFO", 1},
    {245, "GROUP", 0}, {246, "GET.OBJECT", kVar}, {247, "DB", kVar}, {248, "PAUSE", kVar}, {251, "RESUME", kVar},
    {252, "FREQUENCY", 2}, {253, "ADD.TOOLBAR", kVar}, {254, "DELETE.TOOLBAR", 1}, {256, "RESET.TOOLBAR", 1},
    {257, "EVALUATE", 1}, {258, "GET.TOOLBAR", kVar}, {259, "GET.TOOL", kVar}, {260, "SPELLING.CHECK", kVar},
    {261, "ERROR.TYPE", 1}, {262, "APP.TITLE", kVar}, {263, "WINDOW.TITLE", kVar}, {264, "SAVE.TOOLBAR", kVar},
    {265, "ENABLE.TOOL", 3}, {266, "PRESS.TOOL", 3}, {267, "REGISTER.ID", kVar}, {268, "GET.WORKBOOK", kVar},
    {269, "AVEDEV", kVar}, {270, "BETADIST", kVar}, {271, "GAMMALN", 1}, {272, "BETAINV", kVar},
    {273, "BINOMDIST", 4}, {274, "CHIDIST", 2}, {275, "CHIINV", 2}, {276, "COMBIN", 2}, {277, "CONFIDENCE", 3},
    {278, "CRITBINOM", 3}, {279, "EVEN", 1}, {280, "EXPONDIST", 3}, {281, "FDIST", 3}, {282, "FINV", 3},
    {283, "FISHER", 1}, {284, "FISHERINV", 1}, {285, "FLOOR", 2}, {286, "GAMMADIST", 4}, {287, "GAMMAINV", 3},
    {288, "CEILING", 2}, {289, "HYPGEOMDIST", 4}, {290, "LOGNORMDIST", 3}, {291, "LOGINV", 3},
    {292, "NEGBINOMDIST", 3}, {293, "NORMDIST", 4}, {294, "NORMSDIST", 1}, {295, "NORMINV", 3},
    {296, "NORMSINV", 1}, {297, "STANDARDIZE", 3}, {298, "ODD", 1}, {299, "PERMUT", 2}, {300, "POISSON", 3},
    {301, "TDIST", 3}, {302, "WEIBULL", 4}, {303, "SUMXMY2", 2}, {304, "SUMX2MY2", 2}, {305, "SUMX2PY2", 2},
    {306, "CHITEST", 2}, {307, "CORREL", 2}, {308, "COVAR", 2}, {309, "FORECAST", 3}, {310, "FTEST", 2},
    {311, "INTERCEPT", 2}, {312, "PEARSON", 2}, {313, "RSQ", 2}, {314, "STEYX", 2}, {315, "SLOPE", 2},
    {316, "TTEST", 4}, {317, "PROB", kVar}, {318, "DEVSQ", kVar}, {319, "GEOMEAN", kVar}, {320, "HARMEAN", kVar},
    {321, "SUMSQ", kVar}, {322, "KURT", kVar}, {323, "SKEW", kVar}, {324, "ZTEST", kVar}, {325, "LARGE", 2},
    {326, "SMALL", 2}, {327, "QUARTILE", 2}, {328, "PERCENTILE", 2}, {329, "PERCENTRANK", kVar},
    {330, "MODE", kVar}, {331, "TRIMMEAN", 2}, {332, "TINV", 2}, {334, "MOVIE.COMMAND", kVar},
    {335, "GET.MOVIE", kVar}, {336, "CONCATENATE", kVar}, {337, "POWER", 2}, {338, "PIVOT.ADD.DATA", kVar},
    {339, "GET.PIVOT.TABLE", kVar}, {340, "GET.PIVOT.FIELD", kVar}, {341, "GET.PIVOT.ITEM", kVar},
    {342, "RADIANS", 1}, {343, "DEGREES", 1}, {344, "SUBTOTAL", kVar}, {345, "SUMIF", kVar}, {346, "COUNTIF", 2},
    {347, "COUNTBLANK", 1}, {348, "SCENARIO.GET", kVar}, {349, "OPTIONS.LISTS.GET", 1}, {350, "ISPMT", 4},
    {351, "DATEDIF", 3}, {352, "DATESTRING", 1}, {353, "NUMBERSTRING", 2}, {354, "ROMAN", kVar},
    {355, "OPEN.DIALOG", kVar}, {356, "SAVE.DIALOG", kVar}, {357, "VIEW.GET", kVar}, {358, "GETPIVOTDATA", kVar},
    {359, "HYPERLINK", kVar}, {360, "PHONETIC", 1}, {361, "AVERAGEA", kVar}, {362, "MAXA", kVar},
    {363, "MINA", kVar}, {364, "STDEVPA", kVar}, {365, "VARPA", kVar}, {366, "STDEVA", kVar},
    {367, "VARA", kVar}, {368, "BAHTTEXT", 1}, {369, "THAIDAYOFWEEK", 1}, {370, "THAIDIGIT", 1},
    {371, "THAIMONTHOFYEAR", 1}, {372, "THAINUMSOUND", 1}, {373, "THAINUMSTRING", 1},
    {374, "THAISTRINGLENGTH", 1}, {375, "ISTHAIDIGIT", 1}, {376, "ROUNDBAHTDOWN", 1}, {377, "ROUNDBAHTUP", 1},
    {378, "THAIYEAR", 1}, {379, "RTD", kVar},
};

// The prefixed names that are no functions of the table: the operators
// files write as calls, and the call that stands for a Python cell.
constexpr std::string_view kOperatorCalls[] = {"ANCHORARRAY", "_TRO_ALL", "_TRO_LEADING", "_TRO_TRAILING", "PY"};

// Looks for an exact match from front to back. The scan is linear because the lists are not in
// sorted order: in kPlainNewer, for one, "EUROCONVERT" is followed by "AVERAGEIF". Letter case
// counts, so `upper` must already be in upper case.
bool listed(std::span<const std::string_view> list, std::string_view upper) {
  return std::find(list.begin(), list.end(), upper) != list.end();
}

}  // namespace

// Gives the spelling a file uses for a function that needs a prefix, whatever the ASCII case of
// the input: "xlookup" becomes "_xlfn.XLOOKUP" and "Sort" becomes "_xlfn._xlws.SORT". An empty
// result means that kPrefixed does not list the name, as for "SUM"; it does not say whether such a
// function exists.
std::optional<std::string> file_function_name(std::string_view name) {
  const std::string upper = uc::ascii_upper(name);
  for (std::string_view entry : kPrefixed) {
    // Marked entries are compared without their marker, because callers pass the plain name.
    // Comparing the whole entry could not succeed here: `upper` has no lower-case ASCII letters,
    // while the marker does.
    if (entry.starts_with(kWs)) {
      if (entry.substr(kWs.size()) == upper) return "_xlfn._xlws." + upper;
    } else if (entry == upper) {
      return "_xlfn." + upper;
    }
  }
  return std::nullopt;
}

// Tells whether a name found behind a prefix is one whose prefix can be taken off. It accepts more
// than file_function_name produces: "SUMIFS" and "ANCHORARRAY" give true here though that function
// returns nothing for them, so the two are not exact inverses. The argument is not upper-cased
// here; "xlookup" gives false where "XLOOKUP" gives true.
bool drops_prefix(std::string_view upper) {
  return listed(kOperatorCalls, upper) || listed(kPlainNewer, upper) ||
         std::any_of(kPrefixed.begin(), kPrefixed.end(), [&](std::string_view entry) {
           // A marked entry matches in two forms, since the caller may have removed one prefix or
           // both: "_xlws.FILTER" equals the whole entry, and "FILTER" equals what follows the
           // marker.
           return entry == upper || (entry.starts_with(kWs) && entry.substr(kWs.size()) == upper);
         });
}

// Unlike drops_prefix, takes the name in any ASCII case. The upper-cased text is a temporary that
// lives until the return expression is finished, which is long enough because the search keeps no
// view of it.
bool plain_newer(std::string_view name) { return listed(kPlainNewer, uc::ascii_upper(name)); }

// Hands out the table itself, not a copy; the span stays valid for the whole run. The names come
// in table order, which is not alphabetical, so a caller must not run a binary search on them.
std::span<const std::string_view> plain_newer_names() { return kPlainNewer; }

// Finds a function by its BIFF8 number by halving the sorted table. The numbers have gaps, so a
// number below the last one can still give an empty result.
std::optional<Function> function(std::uint16_t number) {
  const auto* it = std::lower_bound(std::begin(kFunctions), std::end(kFunctions), number,
                                    [](const Row& r, std::uint16_t n) { return r.number < n; });
  // lower_bound stops at the first row whose number is not smaller, which need not be the one
  // asked for: 202 stops at the row for 204 and is turned down by the second test. For 380 it
  // stops at the end, where there is no row to read, so the end test has to come first.
  if (it == std::end(kFunctions) || it->number != number) return std::nullopt;
  Function f{it->number, it->name, std::nullopt};
  // The count stays empty for kVar, so callers can tell "varies" from "takes none": number 4 (SUM)
  // leaves it unset, and number 19 (PI) sets it to 0. The test must come before the cast, which
  // would turn -1 into 255.
  if (it->args >= 0) f.args = static_cast<std::uint8_t>(it->args);
  return f;
}

// Tells whether a name occurs in the numbered table. The name must already be in upper case: "SUM"
// gives true and "sum" gives false. Macro commands such as "GOTO" count as well, so true does not
// mean that the name is a worksheet function.
bool numbered(std::string_view name) {
  // kFunctions is ordered by number, so a search by name needs an index of its own. It is built
  // once, on the first call; the language guarantees that threads arriving together wait for that
  // one build, and afterwards it is only read. The elements are views of the literals in the
  // table, so no text is copied.
  static const std::vector<std::string_view> kNames = [] {
    std::vector<std::string_view> names;
    for (const Row& r : kFunctions) names.push_back(r.name);
    // Uses the default byte order of string_view, the same order binary_search assumes below.
    // Changing one without the other would make lookups miss names that are present.
    std::sort(names.begin(), names.end());
    return names;
  }();
  return std::binary_search(kNames.begin(), kNames.end(), name);
}

}  // namespace quarn_formula::file_names
