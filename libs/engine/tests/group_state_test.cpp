// The state single command groups keep for the session: one value per
// type, made on first use, copied whole.

#include <gtest/gtest.h>

#include <string>

#include "engine/group_state.h"
#include "engine/session.h"

namespace quarn_engine::testing {
namespace group_state_test {
namespace {

struct Pens {
  std::string colour;
};
struct Count {
  int n = 0;
};

TEST(GroupStates, OneValuePerTypeKeptWhereItIs) {
  session::GroupStates states;
  Pens& pens = states.get<Pens>();
  EXPECT_EQ(pens.colour, "");
  pens.colour = "red";
  for (int i = 0; i < 3; ++i) ++states.get<Count>().n;  // a second type does not move the first
  EXPECT_EQ(&states.get<Pens>(), &pens);
  EXPECT_EQ(states.get<Pens>().colour, "red");
  EXPECT_EQ(states.get<Count>().n, 3);

  Session s;
  s.state<Count>().n = 5;
  EXPECT_EQ(s.state<Count>().n, 5);
  EXPECT_EQ(&s.state<Count>(), &s.group_states().get<Count>());
}

// A copy is a snapshot: changes after it stay out of it, and assigning it
// back puts every state as it was and drops states made meanwhile.
TEST(GroupStates, ACopyPutsEveryStateBack) {
  session::GroupStates states;
  states.get<Pens>().colour = "red";
  const session::GroupStates saved = states;
  states.get<Pens>().colour = "blue";
  states.get<Count>().n = 9;
  EXPECT_EQ(session::GroupStates(saved).get<Pens>().colour, "red");
  states = saved;
  EXPECT_EQ(states.get<Pens>().colour, "red");
  EXPECT_EQ(states.get<Count>().n, 0);
  session::GroupStates moved = std::move(states);
  EXPECT_EQ(moved.get<Pens>().colour, "red");
}

}  // namespace
}  // namespace group_state_test
}  // namespace quarn_engine::testing
