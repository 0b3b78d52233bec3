// The file manager stand-in's test control while file managers come and go on another thread, as
// a test's teardown after a failure releases the SDK's: a control call uses only managers alive
// when it was made, each until it is done with it, and none after its release began.
#include "FileManager.h"
#include "FileManagerTestControl.h"
#include "XvpTransportLibrary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(FileManagerControl, ItsCallsAreSafeWhileManagersAreReleased)
{
    vyntest::XvpTransportLibrary library("libFileManager.so");
    ASSERT_TRUE(library.loaded);
    auto control = reinterpret_cast<IFileManagerTestControl* (*)()>(library.Symbol("FileManagerTestControl"));
    ASSERT_NE(control, nullptr);
    IFileManagerTestControl* files = control();
    std::atomic<bool> done{false};
    std::atomic<int> made{0};
    std::thread churn([&] {
        for (int i = 0; i < 200; ++i) {
            void* object = nullptr;
            if (library.table.WDllGetClassObject(CLSID_FileManager, IID_IFileManager, nullptr, nullptr, &object) != S_OK)
                break;
            ++made;
            static_cast<filemanager::IFileManager*>(object)->Release();
        }
        done = true;
    });
    while (!done) {
        EXPECT_TRUE(files->WaitIdle(10000));
        EXPECT_EQ(files->LoggedIn(), 0);
        files->HoldLoginResults(false);
    }
    churn.join();
    EXPECT_EQ(made.load(), 200);
    EXPECT_EQ(files->LiveManagers(), 0);
}

}  // namespace
