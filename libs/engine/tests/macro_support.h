#pragma once
// Macros for tests: workbooks holding them, their steps, and the workbook
// as the native JSON document writes it, to compare two workbooks whole.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/base/macros.h"
#include "engine/session.h"
#include "model/macro_record.h"
#include "model/workbook.h"

namespace quarn_engine::testing {

// The workbook with these macros (their JSON form) appended to its list.
inline quarn_model::Workbook with_macros(const std::vector<nlohmann::json>& macros,
                                         quarn_model::Workbook wb = quarn_model::Workbook()) {
  for (const auto& j : macros) {
    auto m = quarn_model::macros::macro_from_json(j);
    EXPECT_TRUE(m) << j << ": " << (m ? "" : m.error());
    if (m) wb.macros.make_mut().push_back(quarn_model::macros::Entry::from_tree(quarn_model::macros::to_json(*m)));
  }
  return wb;
}

// A command step.
inline nlohmann::json command_step(std::string id, nlohmann::json params) {
  return nlohmann::json{{"type", "command"}, {"id", std::move(id)}, {"params", std::move(params)}};
}

// The active workbook as the native JSON document writes it.
inline std::string document(const Session& s) {
  auto bytes = macros::json_bytes(*s.documents[s.active_position()].workbook);
  EXPECT_TRUE(bytes);
  return bytes ? *bytes : "";
}

}  // namespace quarn_engine::testing
