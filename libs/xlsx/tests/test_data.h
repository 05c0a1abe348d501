#pragma once
// The folder of the xlsx tests' data files (tests/data). Only test_data.cpp
// names the path, so only that small file compiles on its own and misses
// the compiler cache in another clone; the tests using the folder batch
// with the others.

#include <string>

namespace quarn_xlsx::testing {

std::string test_data_dir();

}  // namespace quarn_xlsx::testing
