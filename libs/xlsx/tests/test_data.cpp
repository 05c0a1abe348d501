/*
 * Returns the folder the build passes in as the QUARN_TEST_DATA macro.
 */
#include "xlsx/tests/test_data.h"

namespace quarn_xlsx::testing {

std::string test_data_dir() { return QUARN_TEST_DATA; }

}  // namespace quarn_xlsx::testing
