// The GUI tests of a given screen: a private Xvfb of VYN_TEST_SCREEN (default 1280x720) and,
// with VYN_TEST_SCALE, Qt's scale factor, with VYN_TEST_DPI the X resources' Xft.dpi, all set
// before the application exists.
#include "GlDriver.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <string>

// Last: X11's macros clash with names of the headers above.
#include "XvfbServer.h"
#include <X11/Xatom.h>

namespace {

// "Xft.dpi" in the screen's resources, as a desktop's settings write it.
bool SetResourceDpi(const char* dpi)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const std::string resources = std::string("Xft.dpi:\t") + dpi + "\n";
    XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Nothing of the program, nor of Qt on the test's Xvfb, may have loaded a GL driver.
    ::testing::AddGlobalTestEnvironment(new vyntest::NoGlDriverAtTheEnd);
    const char* size = std::getenv("VYN_TEST_SCREEN");
    const std::string screen = std::string(size && *size ? size : "1280x720") + "x24";
    vyntest::XvfbServer xvfb(screen.c_str());
    if (xvfb.display().empty()) {
        std::fprintf(stderr, "Xvfb could not be started\n");
        return 1;
    }
    const char* scale = std::getenv("VYN_TEST_SCALE");
    if (scale && *scale) setenv("QT_SCALE_FACTOR", scale, 1);
    const char* dpi = std::getenv("VYN_TEST_DPI");
    if (dpi && *dpi && !SetResourceDpi(dpi)) {
        std::fprintf(stderr, "Xft.dpi could not be set\n");
        return 1;
    }
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
