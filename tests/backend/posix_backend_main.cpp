// The test process of the POSIX backend tests: a child subreaper whose tests fail when they
// leave a process running (see support/leftover_processes.h).
#include <gtest/gtest.h>

#include "support/leftover_processes.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  lumivane::tests::LeftoverProcessCheck::install();
  return RUN_ALL_TESTS();
}
