// Test main: the user-interface run time comes up once per process (ctest sets
// the offscreen platform), then GoogleTest runs.
#include "ui/userint.h"

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!InitUserInterface(argc, argv)) return 1;
    return RUN_ALL_TESTS();
}
