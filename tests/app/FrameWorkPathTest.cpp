// The framework core's path is built as a string: a directory longer than the old fixed buffer
// still loads, and only a path too long for the platform is refused.
#include "AppTestUtil.h"

#include <climits>

namespace {

TEST(FrameWorkPath, LongDirectoryLoadsAndOverlongIsRefused)
{
    apptest::TempDir root("app_path");
    ASSERT_FALSE(root.Path().empty());
    std::string directory = root.Path();
    while (directory.size() < 300) directory += "/" + std::string(40, 'd');
    std::filesystem::create_directories(directory);
    std::filesystem::create_symlink(apptest::ProgramDir() + "libKorvane32.so", directory + "/libKorvane32.so");

    std::u16string wide = commonutil::ToUtf16(directory);
    std::u16string list = wide + u";";
    IUnknown* framework = nullptr;
    ASSERT_EQ(FWLoadFrameWork(0, list.c_str(), wide.c_str(), nullptr, &framework, "", 0), S_OK);
    ASSERT_NE(framework, nullptr);
    EXPECT_TRUE(apptest::CoreIsLoaded());
    framework->Release();
    FWUnInitFrameWork();
    EXPECT_FALSE(apptest::CoreIsLoaded());

    std::u16string overlong = commonutil::ToUtf16("/" + std::string(PATH_MAX, 'x'));
    framework = nullptr;
    EXPECT_EQ(FWLoadFrameWork(0, list.c_str(), overlong.c_str(), nullptr, &framework, "", 0), E_FAIL);
    EXPECT_EQ(framework, nullptr);
    EXPECT_FALSE(apptest::CoreIsLoaded());
}

} // namespace
