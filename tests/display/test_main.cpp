// The test process's environment is set before any platform call reads it.
#include "test_support.h"

int main(int argc, char** argv) {
    test_support::prepareTestProcess();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
