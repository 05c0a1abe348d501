#pragma once
// Checkbox cells in packages. The model marks a checkbox cell by the
// number-format code "checkbox"; a package marks it by an extension in the
// cell format pointing through the feature property bag part to a bag of
// type "Checkbox".

#include <string>
#include <string_view>
#include <vector>

#include "xlsx/xml/xml.h"

namespace quarn_xlsx::feature_bags {

inline constexpr std::string_view kCheckboxCode = "checkbox";
inline constexpr std::string_view kExtUri = "{C7286773-470A-42A8-94C5-96B5CB345126}";
inline constexpr std::string_view kNamespace = "http://schemas.microsoft.com/office/spreadsheetml/2022/featurepropertybag";
inline constexpr std::string_view kPartName = "xl/featurePropertyBag/featurePropertyBag.xml";
inline constexpr std::string_view kContentType = "application/vnd.ms-excel.featurepropertybag+xml";
inline constexpr std::string_view kRelType = "http://schemas.microsoft.com/office/2022/11/relationships/FeaturePropertyBag";
// At most this many mapped complements are read.
inline constexpr std::size_t kMaxComplements = 100'000;

// One flag per mapped complement: whether its bag chain ends at a checkbox.
std::vector<bool> checkbox_complements(const xml::El& root);
// Whether a cell format's extension names a checkbox complement.
bool xf_is_checkbox(const xml::El& xf, const std::vector<bool>& flags);
// The whole part with the one checkbox chain (complement 0).
std::string checkbox_part();
// The extension list inside a checkbox cell format.
std::string checkbox_xf_ext();

}  // namespace quarn_xlsx::feature_bags
