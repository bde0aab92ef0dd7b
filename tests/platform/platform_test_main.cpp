// Test main of the USB-path tests: GoogleTest, then the user-interface run time
// (ctest sets the offscreen platform). Listing the tests needs no run time, so
// test discovery at build time works without a display.
#include "ui/userint.h"

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!GTEST_FLAG_GET(list_tests) && !InitUserInterface(argc, argv)) return 1;
    return RUN_ALL_TESTS();
}
