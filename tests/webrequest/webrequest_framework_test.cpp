// The web-request component reached the way the SDK reaches it: the framework core loads
// libQzClientNetwork.so from its component list and creates the object by class id.
#include "TestSupport.h"

#include "CommonUtil/FrameWorkLoader.h"
#include "FrameWork.h"
#include "WebRequest/IWebRequest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace webrequest;

TEST(WebRequestThroughFramework, CreateByClassIdInitRequestRelease)
{
    webtest::PyServer server;
    ASSERT_TRUE(server.Start("webserver.py", {}));
    char dir[] = "/tmp/vyn-webfw-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::u16string config;
    for (const char* p = dir; *p; ++p) config.push_back(char16_t(*p));

    IUnknown* framework = nullptr;
    ASSERT_GE(FWInitFrameWorkFromPath(0, nullptr, config.c_str(), &framework, "libQzClientNetwork.so;", 0), 0);
    ASSERT_NE(framework, nullptr);
    auto* factory = dynamic_cast<IComponentFactory*>(framework);
    ASSERT_NE(factory, nullptr);

    void* object = nullptr;
    // An interface the class does not offer: nothing is handed out.
    EXPECT_EQ(factory->CreateComponent(CLSID_WebRequest, CLSID_WebRequest, nullptr, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);

    ASSERT_GE(factory->CreateComponent(CLSID_WebRequest, IID_IWebRequest, nullptr, &object), 0);
    auto* web = static_cast<IWebRequest*>(object);
    ASSERT_NE(web, nullptr);
    // As the SDK's component loader does: Init with no default notify, 0 expected.
    ASSERT_EQ(web->Init(nullptr), S_OK);
    std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/through-framework";
    RequestInfo request;
    request.url = url.c_str();
    Respond respond;
    EXPECT_EQ(web->SynRequest(&request, &respond), 0);
    EXPECT_EQ(respond.status, 200);
    ASSERT_NE(respond.body, nullptr);
    EXPECT_NE(std::string(respond.body).find("/through-framework"), std::string::npos);
    EXPECT_EQ(web->UnInit(), S_OK);
    EXPECT_EQ(web->Release(), 0u);

    framework->Release();
    FWUnInitFrameWork();
    // The component wrote under its own log module, into the framework's configuration path.
    std::string check = std::string("grep -rl 'libcurl version' ") + dir + " >/dev/null";
    EXPECT_EQ(std::system(check.c_str()), 0);
    std::system((std::string("rm -rf ") + dir).c_str());
}
