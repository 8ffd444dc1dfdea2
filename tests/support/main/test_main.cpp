// The main of every test binary: the tests see none of the program variables
// of the shell that started them (support/environment.h).
#include <gtest/gtest.h>

#include "support/environment.h"

int main(int argc, char** argv) {
  kavor::test::clearProgramVariables();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
