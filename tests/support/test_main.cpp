// Test main: the user-interface run time comes up once per process (ctest sets
// the offscreen platform), then GoogleTest runs. Listing the tests (as the build
// does to register them) needs no display.
#include "ui/userint.h"

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!GTEST_FLAG_GET(list_tests) && !InitUserInterface(argc, argv)) return 1;
    return RUN_ALL_TESTS();
}
