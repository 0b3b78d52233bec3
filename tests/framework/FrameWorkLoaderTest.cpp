#include "FrameworkFixture.h"

#include <dlfcn.h>

#include <climits>
#include <filesystem>

using namespace vyntest;

namespace {

std::u16string W(const std::string& text)
{
    return commonutil::ToUtf16(text);
}

std::string BrokenDir(const char* variant)
{
    return ProgramDir() + "broken_cores/" + variant;
}

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_empty = MakeTempDir("loader");
        ASSERT_FALSE(m_empty.empty());
    }
    void TearDown() override
    {
        if (m_framework) m_framework->Release();
        m_framework = nullptr;
        FWUnInitFrameWork();
        EXPECT_FALSE(CoreIsLoaded());
        RemoveTree(m_empty);
    }

    HRESULT LoadList(const std::string& list)
    {
        std::u16string wide = W(list);
        return FWLoadFrameWorkFromPathList(0, wide.c_str(), nullptr, &m_framework, "", 0);
    }

    std::string m_empty;
    IUnknown* m_framework = nullptr;
};

TEST_F(LoaderTest, FindsTheCoreInTheProgramDirectory)
{
    std::u16string config = W(m_empty);
    HRESULT hr = FWInitFrameWorkFromPath(0, nullptr, config.c_str(), &m_framework, "", 0);
    ASSERT_EQ(hr, S_OK);
    ASSERT_NE(m_framework, nullptr);
    EXPECT_TRUE(CoreIsLoaded());
    IKorvaneTestControl* control = GetKorvaneTestControl();
    ASSERT_NE(control, nullptr);
    // The search list is the program's directory with its '/', then ';'.
    EXPECT_EQ(control->GetSearchPathList(), W(ProgramDir() + ";"));
    EXPECT_EQ(control->GetConfigPath(), config);
    EXPECT_NE(dynamic_cast<IComponentFactory*>(m_framework), nullptr);
}

TEST_F(LoaderTest, MissingConfigurationPathIsDroppedNotAnError)
{
    std::u16string config = W(m_empty + "/does-not-exist");
    ASSERT_EQ(FWInitFrameWorkFromPath(1, u"/nowhere", config.c_str(), &m_framework, "", 0), S_OK);
    IKorvaneTestControl* control = GetKorvaneTestControl();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->GetConfigPath(), u"");
    EXPECT_EQ(control->GetInitMode(), 1);
    EXPECT_EQ(control->GetSearchPathList(), W(ProgramDir() + ";/nowhere"));
}

// Each directory form finds the core, with or without its trailing '/', first or last.
TEST_F(LoaderTest, DirectoryFormsAndPositions)
{
    std::string bin = ProgramDir();
    std::string binNoSlash = bin.substr(0, bin.size() - 1);
    const std::string lists[] = {
        bin,                                  // one directory, trailing '/'
        binNoSlash,                           // one directory, no '/' (gets one)
        m_empty + ";" + bin,                  // found in the second directory
        m_empty + ";" + binNoSlash + ";",     // second of a list ending in ';'
        m_empty + ";;" + binNoSlash,          // an empty entry in between
    };
    for (const std::string& list : lists) {
        SCOPED_TRACE(list);
        m_framework = nullptr;
        EXPECT_EQ(LoadList(list), S_OK);
        EXPECT_NE(m_framework, nullptr);
        EXPECT_TRUE(CoreIsLoaded());
        if (m_framework) m_framework->Release();
        m_framework = nullptr;
        EXPECT_EQ(FWUnInitFrameWork(), S_OK);
        EXPECT_FALSE(CoreIsLoaded());
    }
}

TEST_F(LoaderTest, FailuresLeaveNothingLoaded)
{
    struct Case {
        std::string list;
        HRESULT expected;
    };
    const Case cases[] = {
        {m_empty + ";", E_FAIL},                                         // list ending in ';', no core
        {m_empty + ";" + m_empty + ";", E_FAIL},
        {m_empty, E_FAIL},                                               // no ';' at all
        {BrokenDir("noentry"), E_NOINTERFACE},                           // no QzDll
        {BrokenDir("entryfails"), E_OUTOFMEMORY},                        // the entry's own result
        {BrokenDir("initfails"), static_cast<HRESULT>(0x80070005u)},     // Init's own result
        {BrokenDir("noinit"), E_FAIL},                                   // entry fills no Init
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        IUnknown* untouched = reinterpret_cast<IUnknown*>(0x1234);
        m_framework = untouched;
        EXPECT_EQ(LoadList(c.list), c.expected);
        EXPECT_EQ(m_framework, untouched);
        m_framework = nullptr;
        EXPECT_FALSE(CoreIsLoaded());
    }
}

// A core that initialises but has no framework object is uninitialised before it is unloaded,
// and the search goes on.
TEST_F(LoaderTest, ObjectFailsThenTheCoreIsUninitialisedAndUnloaded)
{
    std::u16string list = W(BrokenDir("objectfails"));
    std::u16string config = W(m_empty);
    IUnknown* untouched = reinterpret_cast<IUnknown*>(0x1234);
    m_framework = untouched;
    EXPECT_EQ(FWLoadFrameWorkFromPathList(0, list.c_str(), config.c_str(), &m_framework, "", 0), E_NOINTERFACE);
    EXPECT_EQ(m_framework, untouched);
    m_framework = nullptr;
    EXPECT_TRUE(std::filesystem::exists(m_empty + "/uninit")) << "UnInit was not called";
    std::string broken = BrokenDir("objectfails") + "/libKorvane32.so";
    void* handle = dlopen(broken.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(handle, nullptr) << "the refused core stayed mapped";
    if (handle) dlclose(handle);
    EXPECT_FALSE(CoreIsLoaded());

    std::filesystem::remove(m_empty + "/uninit");
    list = W(BrokenDir("objectfails") + ";" + ProgramDir());
    EXPECT_EQ(FWLoadFrameWorkFromPathList(0, list.c_str(), config.c_str(), &m_framework, "", 0), S_OK);
    EXPECT_NE(m_framework, nullptr);
    EXPECT_TRUE(std::filesystem::exists(m_empty + "/uninit"));
}

// The core's path is as long as the platform allows, no fixed buffer shorter: a folder of 300
// characters (from the search list) and one whose core path is PATH_MAX - 1 characters long
// (given directly: the search list itself holds at most 2048) both load.
TEST_F(LoaderTest, LongFoldersUpToThePlatformLimitLoad)
{
    const std::string core = "/libKorvane32.so";
    for (size_t length : {size_t{300}, static_cast<size_t>(PATH_MAX) - 1 - core.size()}) {
        SCOPED_TRACE(length);
        // Names of at most 250 characters, the last one filling up to the length.
        std::string folder = m_empty;
        while (length - folder.size() > 250) folder += "/" + std::string(199, 'd');
        folder += "/" + std::string(length - folder.size() - 1, 'e');
        ASSERT_EQ(folder.size(), length);
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        ASSERT_FALSE(error) << error.message();
        std::filesystem::create_symlink(ProgramDir() + "libKorvane32.so", folder + core, error);
        ASSERT_FALSE(error) << error.message();
        m_framework = nullptr;
        if (length == 300) {
            EXPECT_EQ(LoadList(folder), S_OK);
        } else {
            std::u16string directory = W(folder);
            EXPECT_EQ(FWLoadFrameWork(0, u"/nowhere;", directory.c_str(), nullptr, &m_framework, "", 0), S_OK);
        }
        EXPECT_NE(m_framework, nullptr);
        if (m_framework) m_framework->Release();
        m_framework = nullptr;
        EXPECT_EQ(FWUnInitFrameWork(), S_OK);
        EXPECT_FALSE(CoreIsLoaded());
    }
}

TEST_F(LoaderTest, BrokenCoreIsUnloadedAndTheSearchGoesOn)
{
    std::string list = BrokenDir("noentry") + ";" + ProgramDir();
    ASSERT_EQ(LoadList(list), S_OK);
    EXPECT_NE(m_framework, nullptr);
    std::string broken = BrokenDir("noentry") + "/libKorvane32.so";
    void* handle = dlopen(broken.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(handle, nullptr) << "the refused core stayed mapped";
    if (handle) dlclose(handle);
}

TEST_F(LoaderTest, SecondLoadReturnsZeroWithoutTouchingTheOutPointer)
{
    ASSERT_EQ(LoadList(ProgramDir()), S_OK);
    IUnknown* second = reinterpret_cast<IUnknown*>(0x5678);
    std::u16string bin = W(ProgramDir());
    EXPECT_EQ(FWLoadFrameWorkFromPathList(0, bin.c_str(), nullptr, &second, "", 0), S_OK);
    EXPECT_EQ(second, reinterpret_cast<IUnknown*>(0x5678));
    EXPECT_EQ(FWInitFrameWorkFromPath(0, nullptr, nullptr, &second, "", 0), S_OK);
    EXPECT_EQ(second, reinterpret_cast<IUnknown*>(0x5678));
}

TEST_F(LoaderTest, NullArgumentsAndRepeatedUnInit)
{
    EXPECT_EQ(FWLoadFrameWorkFromPathList(0, nullptr, nullptr, &m_framework, "", 0), E_INVALIDARG);
    EXPECT_EQ(FWLoadFrameWork(0, nullptr, u"/tmp", nullptr, &m_framework, "", 0), E_INVALIDARG);
    EXPECT_EQ(FWLoadFrameWork(0, u"/tmp;", nullptr, nullptr, &m_framework, "", 0), E_INVALIDARG);
    EXPECT_EQ(FWUnInitFrameWork(), S_OK);
    EXPECT_EQ(FWUnInitFrameWork(), S_OK);
    // A new load after an unload works.
    ASSERT_EQ(LoadList(ProgramDir()), S_OK);
    EXPECT_TRUE(CoreIsLoaded());
}

} // namespace
