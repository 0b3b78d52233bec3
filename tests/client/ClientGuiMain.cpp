// The GUI tests' main: a private Xvfb for the whole program, and (when the tests need one) the
// application object every test shares.
#include "GlDriver.h"

#include <gtest/gtest.h>

#include <QApplication>

// Last: X11's macros clash with names of the headers above.
#include "XvfbServer.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Nothing of the program, nor of Qt on the test's Xvfb, may have loaded a GL driver.
    ::testing::AddGlobalTestEnvironment(new vyntest::NoGlDriverAtTheEnd);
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
