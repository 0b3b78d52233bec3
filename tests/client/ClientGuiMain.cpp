// The GUI tests' main: a private Xvfb for the whole program, and (when the tests need one) the
// application object every test shares.
#include <gtest/gtest.h>

#include <QApplication>

// Last: X11's macros clash with names of the headers above.
#include "XvfbServer.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    vyntest::XvfbServer xvfb("1600x1024x24");
    if (xvfb.display().empty()) {
        std::fprintf(stderr, "Xvfb could not be started\n");
        return 1;
    }
#ifdef VYN_CLIENT_OWN_APPLICATION
    QApplication app(argc, argv);
#endif
    return RUN_ALL_TESTS();
}
