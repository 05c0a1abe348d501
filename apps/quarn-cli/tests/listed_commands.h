#pragma once
// What `quarn-cli commands --json` lists, for the tests that hold rows of the
// command table to the listing: the ids they look for come from the table's
// groups, never from a copy of them.

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "binary.h"
#include "engine/command.h"

namespace quarn_cli::testing {

// Each listed id, in listing order, and whether it is built (no "later"
// mark); `extra` goes after `commands --json` (a `--search`).
struct Listed {
  std::vector<std::string> ids;
  std::map<std::string, bool, std::less<>> built;
};

inline Listed listed_commands(const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args{"commands", "--json"};
  args.insert(args.end(), extra.begin(), extra.end());
  const Outcome r = run_cli(args);
  EXPECT_EQ(r.code, 0) << r.err;
  Listed listed;
  if (r.code != 0) return listed;
  for (const auto& row : nlohmann::json::parse(r.out)) {
    listed.ids.push_back(row["id"].get<std::string>());
    listed.built.emplace(listed.ids.back(), !row.contains("later"));
  }
  return listed;
}

// The ids of the groups' rows, in table order.
inline std::vector<std::string> row_ids(std::initializer_list<std::vector<quarn_engine::CommandSpec>> groups) {
  std::vector<std::string> ids;
  for (const auto& rows : groups)
    for (const auto& row : rows) ids.emplace_back(row.id);
  return ids;
}

// Every row of the groups is listed and built.
inline void expect_listed_and_built(const Listed& listed,
                                    std::initializer_list<std::vector<quarn_engine::CommandSpec>> groups) {
  std::size_t rows = 0;
  for (const auto& id : row_ids(groups)) {
    ++rows;
    const auto it = listed.built.find(id);
    if (it == listed.built.end())
      ADD_FAILURE() << id << " is not listed";
    else
      EXPECT_TRUE(it->second) << id << " is listed as arriving later";
  }
  EXPECT_GT(rows, 0u);
}

}  // namespace quarn_cli::testing
