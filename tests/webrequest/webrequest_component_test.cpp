// The component library as the framework core sees it: loaded by file name, entered through
// QzDll, objects created by class id, its own log module, and log lines that keep secrets out.
#include "TestSupport.h"

#include "ComponentModule.h"
#include "FrameWork.h"
#include "LogCenter.h"
#include "WebRequest/IWebRequest.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <vector>

using namespace webrequest;

namespace {

class FakeLogCenter : public ILogCenter {
public:
    class Record : public ILogRecord {
    public:
        explicit Record(FakeLogCenter* center) : m_center(center) {}
        ~Record() override
        {
            std::lock_guard<std::mutex> guard(m_center->mutex);
            m_center->lines.push_back(m_text);
        }
        void PrintW(const char16_t*, va_list) override { m_text += "(wide)"; }
        void Print(const char* format, va_list args) override
        {
            char buffer[4096];
            vsnprintf(buffer, sizeof(buffer), format, args);
            m_text += buffer;
        }

    private:
        FakeLogCenter* m_center;
        std::string m_text;
    };

    int GetLogLevel(uint32_t module) override { return module == kModule ? 1 : 5; }
    ILogRecord* BeginRecord(uint32_t module, int, const char*, int) override
    {
        return module == kModule ? new Record(this) : nullptr;
    }
    void SetLogLevel(int) override {}

    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return lines;
    }
    bool Contains(const std::string& needle)
    {
        for (const std::string& line : Lines())
            if (line.find(needle) != std::string::npos) return true;
        return false;
    }

    static constexpr uint32_t kModule = 7;
    std::mutex mutex;
    std::vector<std::string> lines;
};

class FakeLogManager : public ILogManager {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    ILogCenter* GetLogCenter() override { return &center; }
    uint32_t OpenModule(const char* name, uint32_t options, int, uintptr_t) override
    {
        openedName = name ? name : "";
        openedOptions = options;
        return FakeLogCenter::kModule;
    }

    FakeLogCenter center;
    std::string openedName;
    uint32_t openedOptions = 0;
};

class FakeFramework : public IComponentFactory {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_ILogManager) {
            *object = static_cast<ILogManager*>(&logManager);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    HRESULT CreateComponent(REFCLSID, REFIID, IUnknown*, void**) override { return E_NOTIMPL; }

    FakeLogManager logManager;
};

// One framework for the process, as in the real system: the library keeps the log manager it
// obtained first.
FakeFramework& Framework()
{
    static FakeFramework framework;
    return framework;
}

class ComponentLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* bin = std::getenv("VYN_BIN_DIR");
        std::string path = std::string(bin ? bin : ".") + "/libQzClientNetwork.so";
        m_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_library, nullptr) << dlerror();
        m_qzDll = reinterpret_cast<ComponentQzDllFunc>(dlsym(m_library, "QzDll"));
        ASSERT_NE(m_qzDll, nullptr);
        ASSERT_NE(dlsym(m_library, "DllMain"), nullptr);
        m_table.size = sizeof(ComponentModuleTable);
        ASSERT_EQ(m_qzDll(&m_table), S_OK);
    }
    void TearDown() override
    {
        if (m_library) dlclose(m_library);
    }

    void* m_library = nullptr;
    ComponentQzDllFunc m_qzDll = nullptr;
    ComponentModuleTable m_table{};
};

} // namespace

TEST_F(ComponentLibrary, EntryFillsTheModuleTableOnlyForItsSize)
{
    EXPECT_EQ(m_qzDll(nullptr), E_POINTER);
    ComponentModuleTable wrong{};
    wrong.size = 32;
    EXPECT_EQ(m_qzDll(&wrong), E_FAIL);
    EXPECT_EQ(wrong.WDllGetClassObject, nullptr);
    EXPECT_NE(m_table.WDllGetVersion, nullptr);
    EXPECT_NE(m_table.WDllGetClassTable, nullptr);
    EXPECT_NE(m_table.WDllCanUnloadNow, nullptr);
    EXPECT_NE(m_table.WDllGetClassObject, nullptr);

    uint32_t version = 0, second = 0, third = 5;
    EXPECT_EQ(m_table.WDllGetVersion(&version, &second, &third), S_OK);
    EXPECT_EQ(version, 0x01000001u);
    EXPECT_EQ(second, 1u);
    EXPECT_EQ(third, 0u);

    const ComponentClassEntry* classes = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(m_table.WDllGetClassTable(&classes, &count), S_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(std::u16string(classes[0].name), u"WebRequest");
    EXPECT_TRUE(*classes[0].clsid == CLSID_WebRequest);
    EXPECT_EQ(classes[0].reserved, 0u);
}

TEST_F(ComponentLibrary, CreatesItsObjectByClassIdAndCountsLiveObjects)
{
    FakeFramework& framework = Framework();
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(m_table.WDllGetClassObject(CLSID_WebRequest, IID_IWebRequest, nullptr, &framework, nullptr), E_POINTER);
    EXPECT_EQ(m_table.WDllGetClassObject(IID_IWebRequest, IID_IWebRequest, nullptr, &framework, &object), E_FAIL);
    EXPECT_EQ(m_table.WDllGetClassObject(CLSID_WebRequest, IID_IWebRequest, nullptr, nullptr, &object), E_FAIL);
    EXPECT_EQ(m_table.WDllCanUnloadNow(), S_OK);

    ASSERT_EQ(m_table.WDllGetClassObject(CLSID_WebRequest, IID_IWebRequest, nullptr, &framework, &object), S_OK);
    auto* web = static_cast<IWebRequest*>(object);
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(framework.logManager.openedName, "WebRequest");
    EXPECT_EQ(framework.logManager.openedOptions, 1u);

    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(m_table.WDllGetClassObject(CLSID_WebRequest, CLSID_WebRequest, nullptr, &framework, &other),
              E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);

    EXPECT_EQ(web->AddRef(), 2u); // the object came with one reference
    EXPECT_EQ(web->Release(), 1u);
    EXPECT_EQ(m_table.WDllCanUnloadNow(), S_FALSE);
    EXPECT_TRUE(framework.logManager.center.Contains("WDllCanUnloadNow :1."));
    EXPECT_EQ(web->Release(), 0u);
    EXPECT_EQ(m_table.WDllCanUnloadNow(), S_OK);
}

TEST_F(ComponentLibrary, LogsRequestsWithoutSecrets)
{
    webtest::PyServer server;
    ASSERT_TRUE(server.Start("webserver.py", {}));
    FakeFramework& framework = Framework();
    void* object = nullptr;
    ASSERT_EQ(m_table.WDllGetClassObject(CLSID_WebRequest, IID_IWebRequest, nullptr, &framework, &object), S_OK);
    auto* web = static_cast<IWebRequest*>(object);
    ASSERT_EQ(web->Init(nullptr), S_OK);

    std::vector<char> block(2 * HEADER_LINE_SIZE, 0);
    std::strcpy(block.data(), "Authorization: Bearer SECRET-TOKEN");
    std::strcpy(block.data() + HEADER_LINE_SIZE, "X-Trace: visible-name");
    HeaderList headers;
    headers.count = 2;
    headers.headers = block.data();
    std::string url = "http://alice:SECRET-PW@127.0.0.1:" + std::to_string(server.Port()) + "/logged";
    RequestInfo request;
    request.method = REQUEST_POST;
    request.url = url.c_str();
    request.body = "password=SECRET-BODY";
    request.headers = &headers;
    Respond respond;
    ASSERT_EQ(web->SynRequest(&request, &respond), 0);
    // The server echoes every secret back; the answer is not logged either.
    ASSERT_NE(std::string(respond.body).find("SECRET-TOKEN"), std::string::npos);
    ProxyInfo proxy;
    proxy.host = "127.0.0.1";
    proxy.port = 3128;
    proxy.user = "bob";
    proxy.password = "SECRET-PROXY";
    EXPECT_EQ(web->SetProxy(&proxy), 0);
    web->UnInit();

    FakeLogCenter& log = framework.logManager.center;
    EXPECT_TRUE(log.Contains("libcurl version: "));
    EXPECT_TRUE(log.Contains("Begin ------>"));
    EXPECT_TRUE(log.Contains("Authorization: ******"));
    EXPECT_TRUE(log.Contains("X-Trace: ******"));
    EXPECT_TRUE(log.Contains("Post Param: 20 bytes"));
    EXPECT_FALSE(log.Contains("SECRET"));
    for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    web->Release();
}

TEST_F(ComponentLibrary, AFailedRequestLogsLibcurlsErrorText)
{
    // A port that was just free: nothing listens there.
    webtest::PyServer server;
    ASSERT_TRUE(server.Start("webserver.py", {}));
    const int port = server.Port();
    server.Stop();
    FakeFramework& framework = Framework();
    void* object = nullptr;
    ASSERT_EQ(m_table.WDllGetClassObject(CLSID_WebRequest, IID_IWebRequest, nullptr, &framework, &object), S_OK);
    auto* web = static_cast<IWebRequest*>(object);
    ASSERT_EQ(web->Init(nullptr), S_OK);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/closed";
    RequestInfo request;
    request.url = url.c_str();
    Respond respond;
    EXPECT_EQ(web->SynRequest(&request, &respond), 7);
    web->UnInit();
    web->Release();

    bool found = false;
    for (const std::string& line : framework.logManager.center.Lines())
        if (line.find("retCode:7 (") != std::string::npos) {
            found = true;
            EXPECT_NE(line.find("onnect"), std::string::npos) << line;
            EXPECT_NE(line.find(url), std::string::npos) << line;
        }
    EXPECT_TRUE(found);
}
