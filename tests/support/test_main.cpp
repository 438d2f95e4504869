// The test process's environment is set before any platform call reads it.
#include <gtest/gtest.h>

#include "tests/support/in_process.h"

int main(int argc, char** argv) {
    harness::prepareTestProcess();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
