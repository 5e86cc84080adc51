#include "app/MarvexApplication.h"
#include "platform/LeakCheckAtMainEnd.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    const marvex::LeakCheckAtMainEnd leakCheck;
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the cases (as CTest does to find them) needs no display.
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    // The same application class as the program, so errors escaping handlers reach its report.
    marvex::MarvexApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
