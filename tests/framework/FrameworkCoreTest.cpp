/*
 * Tests a loaded framework core from the outside, through its own interfaces and the test control
 * object. One fixture loads a real component next to a missing one and covers component creation,
 * the configuration centre and the log centre. The other lists broken and repeated libraries and
 * follows how they are loaded, shared and unloaded. Most checks count references or preset an
 * output, so that a call which fails to clear it, or wrongly writes it, is noticed. Interfaces
 * obtained here carry a reference that the test must give back before the framework goes down.
 */
#include "FrameworkFixture.h"

#include "ConfigCenter.h"
#include "LogCenter.h"
#include "MsgPump.h"

#include <cstdarg>
#include <dlfcn.h>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

using namespace vyntest;

namespace {

// Gives the local calendar date, since the expected log path is built from it and compared with
// the folder the core chose. The text is 10 characters plus the terminator, so 16 bytes are
// enough.
std::string Today()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof(text), "%Y-%m-%d", &local);
    return text;
}

// Loads one component that exists and one that does not, so each test also runs with a list that
// could be satisfied only in part.
class CoreTest : public LoadedFramework {
protected:
    void SetUp() override { Load("libThreadPump.so;libNoSuchComponent.so;"); }

    // The result comes back through void*, so T must be the interface that iid names; the compiler
    // cannot check the pair. EXPECT_EQ does not stop the test on failure, which is why callers
    // assert that the pointer is not null. The caller owns the reference and must release it.
    template <typename T>
    T* Query(const GUID& iid)
    {
        void* object = nullptr;
        HRESULT hr = m_framework->QueryInterface(iid, &object);
        EXPECT_EQ(hr, S_OK);
        return static_cast<T*>(object);
    }
};

TEST_F(CoreTest, LoadsTheListedComponentsThatExistAndLogsTheRest)
{
    // Compares the whole list, so the missing library must not appear in it even though loading as
    // a whole succeeded.
    EXPECT_EQ(m_control->GetLoadedComponents(), std::vector<std::string>{"libThreadPump.so"});
    std::string path = m_control->GetLogFilePath("Korvane32");
    EXPECT_EQ(path, m_configDir + "/" + Today() + "/Korvane32.log");
    std::string log = ReadFile(path);
    // The missing library has to leave a trace in the log, and the library that loaded has to be
    // listed there with the name and id of its class.
    EXPECT_NE(log.find("libNoSuchComponent.so not found"), std::string::npos) << log;
    EXPECT_NE(log.find("MsgPumpFactory {32EB6143-FE08-6593-BA1F-05BAEE9DB18A}"), std::string::npos) << log;
}

TEST_F(CoreTest, AnswersQueryInterfaceForItsServices)
{
    const GUID served[] = {IID_IUnknown, IID_IComponentFactory, IID_IFrameWork, IID_IConfigCenter, IID_ILogManager,
                           IID_IWNetwork};
    for (const GUID& iid : served) {
        void* object = nullptr;
        EXPECT_EQ(m_framework->QueryInterface(iid, &object), S_OK);
        ASSERT_NE(object, nullptr);
        // Whichever interface was asked for, the pointer is used only as IUnknown here, to return
        // the reference the query added.
        static_cast<IUnknown*>(object)->Release();
    }
    // An id no service and no loaded class answers.
    const GUID unknown = {0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
    // Preset to a non-null value, so that finding null afterwards proves the failed query cleared
    // it.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(m_framework->QueryInterface(unknown, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
}

TEST_F(CoreTest, CreatesComponentsByClassIdAndInjectsFailures)
{
    void* object = nullptr;
    ASSERT_EQ(m_factory->CreateComponent(threadpump::CLSID_MsgPumpFactory, threadpump::IID_IMsgPumpFactory, nullptr,
                                         &object),
              S_OK);
    auto* factory = static_cast<threadpump::IMsgPumpFactory*>(object);
    ASSERT_NE(factory, nullptr);
    threadpump::IMsgPump* pump = nullptr;
    EXPECT_TRUE(factory->CreateMsgPump(threadpump::MSGPUMP_KIND_THREAD, &pump));
    EXPECT_NE(pump, nullptr);
    // Takes the address of the pointer, because destroying the pump also resets the caller's
    // variable to null.
    factory->DestroyMsgPump(&pump);
    EXPECT_EQ(pump, nullptr);
    // 7 is not a kind the factory supports; it reports that by returning false.
    EXPECT_FALSE(factory->CreateMsgPump(7, &pump));
    factory->Release();

    // An interface the class does not offer, a class nobody registers.
    object = reinterpret_cast<void*>(1);
    EXPECT_EQ(m_factory->CreateComponent(threadpump::CLSID_MsgPumpFactory, IID_IConfigCenter, nullptr, &object),
              E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    const GUID unknown = {0x87654321, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
    // Only the sign is checked: a failing HRESULT is negative, and the exact code for an unknown
    // class is left open.
    EXPECT_LT(m_factory->CreateComponent(unknown, IID_IUnknown, nullptr, &object), 0);
    EXPECT_EQ(object, nullptr);

    // Two chosen failures, then creation works again.
    m_control->FailCreation(threadpump::CLSID_MsgPumpFactory, E_OUTOFMEMORY, 2);
    // The count of 2 is used up by these two calls, so the creation after the loop succeeds
    // without ClearFailures.
    for (int i = 0; i < 2; ++i) {
        object = reinterpret_cast<void*>(1);
        EXPECT_EQ(m_factory->CreateComponent(threadpump::CLSID_MsgPumpFactory, threadpump::IID_IMsgPumpFactory,
                                             nullptr, &object),
                  E_OUTOFMEMORY);
        EXPECT_EQ(object, nullptr);
    }
    ASSERT_EQ(m_factory->CreateComponent(threadpump::CLSID_MsgPumpFactory, threadpump::IID_IMsgPumpFactory, nullptr,
                                         &object),
              S_OK);
    static_cast<IUnknown*>(object)->Release();
    // Every time, until cleared.
    m_control->FailCreation(threadpump::CLSID_MsgPumpFactory, E_FAIL, -1);
    // A count of -1 is not used up by calls; three failures in a row show it, and only
    // ClearFailures ends them.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m_factory->CreateComponent(threadpump::CLSID_MsgPumpFactory, threadpump::IID_IMsgPumpFactory,
                                             nullptr, &object),
                  E_FAIL);
    m_control->ClearFailures();
    ASSERT_EQ(m_factory->CreateComponent(threadpump::CLSID_MsgPumpFactory, threadpump::IID_IMsgPumpFactory, nullptr,
                                         &object),
              S_OK);
    static_cast<IUnknown*>(object)->Release();
}

// A test's stand-in for a component: offers one interface, counts its references.
class InProcessObject : public IUnknown {
public:
    explicit InProcessObject(const IID& iid) : m_iid(iid) {}
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        // Both the offered interface and IUnknown lead to the same object; any other id clears the
        // output and leaves the count alone.
        if (iid != m_iid && iid != IID_IUnknown) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = this;
        AddRef();
        return S_OK;
    }
    uint32_t AddRef() override { return ++refs; }
    // Does not delete at zero, because the tests keep these objects on the stack and read the
    // count after the last release.
    uint32_t Release() override { return --refs; }
    // Starts at 0 rather than 1: the test's own variable is not counted, so the number is exactly
    // the references others hold.
    uint32_t refs = 0;

private:
    IID m_iid;
};

TEST_F(CoreTest, PutsAnInProcessObjectInPlaceOfAClass)
{
    const GUID unlisted = {0x12345678, 0x9, 0xA, {1, 2, 3, 4, 5, 6, 7, 8}};
    const GUID offered = {0x12345678, 0x9, 0xB, {1, 2, 3, 4, 5, 6, 7, 8}};
    InProcessObject fake(offered);
    InProcessObject replacement(offered);
    void* object = nullptr;

    // A class no library registers, and one a library does: both hand out the object.
    m_control->SetInProcessObject(unlisted, &fake);
    m_control->SetInProcessObject(threadpump::CLSID_MsgPumpFactory, &fake);
    // One reference for each class the object is registered under, although it is the same object
    // both times.
    EXPECT_EQ(fake.refs, 2u);
    ASSERT_EQ(m_factory->CreateComponent(unlisted, offered, nullptr, &object), S_OK);
    EXPECT_EQ(object, &fake);
    ASSERT_EQ(m_factory->CreateComponent(threadpump::CLSID_MsgPumpFactory, offered, nullptr, &object), S_OK);
    EXPECT_EQ(object, &fake);
    // Two from the registrations and two from the creations. The two releases below give back the
    // created ones and bring the count to 2 again.
    EXPECT_EQ(fake.refs, 4u);
    fake.Release();
    fake.Release();
    // An interface the object does not offer.
    object = reinterpret_cast<void*>(1);
    EXPECT_EQ(m_factory->CreateComponent(unlisted, IID_IConfigCenter, nullptr, &object), E_NOINTERFACE);
    // The failed creation must not add a reference either; the zero count at the end of the test
    // would show one left behind.
    EXPECT_EQ(object, nullptr);
    // A chosen failure still comes first.
    m_control->FailCreation(unlisted, E_OUTOFMEMORY, 1);
    // The injected failure wins over the registered object. It was set for one call, so the next
    // creation of this class is served again.
    EXPECT_EQ(m_factory->CreateComponent(unlisted, offered, nullptr, &object), E_OUTOFMEMORY);

    // Another object replaces the first, null restores the libraries' creation.
    m_control->SetInProcessObject(unlisted, &replacement);
    ASSERT_EQ(m_factory->CreateComponent(unlisted, offered, nullptr, &object), S_OK);
    EXPECT_EQ(object, &replacement);
    replacement.Release();
    m_control->SetInProcessObject(unlisted, nullptr);
    m_control->SetInProcessObject(threadpump::CLSID_MsgPumpFactory, nullptr);
    // Replacing fake under the first class dropped one reference and the null for the second class
    // dropped the other. The replacement gained one when set and one when created, and lost both
    // through Release and the null.
    EXPECT_EQ(fake.refs, 0u);
    EXPECT_EQ(replacement.refs, 0u);
    EXPECT_LT(m_factory->CreateComponent(unlisted, offered, nullptr, &object), 0);
    ASSERT_EQ(m_factory->CreateComponent(threadpump::CLSID_MsgPumpFactory, threadpump::IID_IMsgPumpFactory, nullptr,
                                         &object),
              S_OK);
    EXPECT_NE(object, &fake);
    static_cast<IUnknown*>(object)->Release();
}

// Client properties as the SDK's configuration channel would answer them.
class Properties : public IGetClientProperty {
public:
    // Returns 0 for an unknown name and leaves the buffer and length as they were. For a known one
    // it returns 1; length brings in the buffer size and takes out the value's length without a
    // terminator.
    int GetPropertyValue(const char* name, char* buffer, int* length) override
    {
        auto found = values.find(name);
        if (found == values.end()) return 0;
        std::strncpy(buffer, found->second.c_str(), *length);
        *length = static_cast<int>(found->second.size());
        return 1;
    }
    std::map<std::string, std::string> values;
};

TEST_F(CoreTest, ConfigurationCentreStoresAndEvaluatesRules)
{
    IConfigCenter* center = Query<IConfigCenter>(IID_IConfigCenter);
    ASSERT_NE(center, nullptr);
    Properties properties;
    properties.values["microphone"] = "Mic B";
    properties.values["os"] = "Linux";

    const ConfigCondition micA[] = {{"microphone", "Mic A"}};
    const ConfigCondition micB[] = {{"microphone", "Mic B"}, {"os", "Linux"}};
    // Two rules under one key, told apart by their conditions; the order of these calls matters,
    // as the first rule that applies is used.
    EXPECT_EQ(center->LocalSet("xvp.login.enable", micA, 1, "5"), S_OK);
    EXPECT_EQ(center->LocalSet("xvp.login.enable", micB, 2, "7"), S_OK);
    EXPECT_EQ(center->LocalSet("cascade.enable", nullptr, 0, "TRUE"), S_OK);
    EXPECT_EQ(center->LocalSet("howlingcheck.enable", nullptr, 0, "1.500000"), S_OK);
    EXPECT_EQ(center->Set("avcore.video.svc2.onoff", "false"), S_OK);
    EXPECT_EQ(center->LocalSet("avcore.video.svc2.onoff", nullptr, 0, "1"), S_OK);
    EXPECT_LT(center->LocalSet(nullptr, nullptr, 0, "1"), 0);
    // A count of 2 with no condition array is refused rather than read.
    EXPECT_LT(center->LocalSet("k", nullptr, 2, "1"), 0);

    struct Case {
        const char* key;
        HRESULT result;
        int value;  // after a preset of -9
    };
    auto check = [&](const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.key);
            // The preset shows that a failing GetInt leaves the caller's default in place instead
            // of writing 0.
            int value = -9;
            EXPECT_EQ(center->GetInt(c.key, &value), c.result);
            EXPECT_EQ(value, c.value);
        }
    };
    // Without a provider only rules without conditions apply.
    check({{"xvp.login.enable", E_FAIL, -9},
           {"cascade.enable", S_OK, 1},
           {"howlingcheck.enable", E_FAIL, -9},       // not a whole number: the default stays
           {"avcore.video.svc2.onoff", S_OK, 0},      // the network rule wins over the local one
           {"xvp.ss2.enable", E_FAIL, -9}});
    // The centre asks this object at each lookup, so the changes to its values below take effect
    // without setting the provider again.
    ASSERT_EQ(center->SetPropertyProvider(&properties), S_OK);
    check({{"xvp.login.enable", S_OK, 7}});           // every condition of the second rule holds
    properties.values["microphone"] = "Mic A";
    check({{"xvp.login.enable", S_OK, 5}});           // the first applying rule, in order
    properties.values["os"] = "Other";
    properties.values["microphone"] = "Mic B";
    // The first rule needs Mic A and the second needs Linux as well as Mic B, so neither applies
    // and the default stays.
    check({{"xvp.login.enable", E_FAIL, -9}});

    char text[8];
    EXPECT_EQ(center->GetNetString("avcore.video.svc2.onoff", text, sizeof(text)), S_OK);
    EXPECT_STREQ(text, "false");
    // "false" needs 6 bytes with its terminator. With 5 the call fails instead of returning a
    // shortened text.
    EXPECT_EQ(center->GetNetString("avcore.video.svc2.onoff", text, 5), E_FAIL);  // no room for the terminator
    EXPECT_EQ(center->GetLocalString("cascade.enable", text, sizeof(text)), S_OK);
    EXPECT_STREQ(text, "TRUE");

    // Compares the complete text, so the order of local rules and of conditions within a rule is
    // part of the check. The network rule and the local rule of the same key are both kept, though
    // only one wins a lookup.
    EXPECT_EQ(m_control->GetRulesJson(),
              "{\"net\":{\"avcore.video.svc2.onoff\":\"false\"},\"local\":["
              "{\"key\":\"xvp.login.enable\",\"value\":\"5\",\"conditions\":{\"microphone\":\"Mic A\"}},"
              "{\"key\":\"xvp.login.enable\",\"value\":\"7\",\"conditions\":{\"microphone\":\"Mic B\",\"os\":\"Linux\"}},"
              "{\"key\":\"cascade.enable\",\"value\":\"TRUE\",\"conditions\":{}},"
              "{\"key\":\"howlingcheck.enable\",\"value\":\"1.500000\",\"conditions\":{}},"
              "{\"key\":\"avcore.video.svc2.onoff\",\"value\":\"1\",\"conditions\":{}}]}");

    EXPECT_EQ(center->ClearNet(), S_OK);
    check({{"avcore.video.svc2.onoff", S_OK, 1}});    // the local rule shows once the network rule is gone
    EXPECT_EQ(center->ClearLocal(), S_OK);
    check({{"avcore.video.svc2.onoff", E_FAIL, -9}, {"cascade.enable", E_FAIL, -9}});
    // The provider is a local variable of this test, so the centre must let go of it before the
    // test returns.
    EXPECT_EQ(center->SetPropertyProvider(nullptr), S_OK);
    center->Release();
}

// A provider that answers under a lock of its own, which is also held around calls into the
// centre, as the SDK's configuration channel does.
class LockingProperties : public Properties {
public:
    int GetPropertyValue(const char* name, char* buffer, int* length) override
    {
        // The lock is not recursive, so a thread that already holds it must not cause the centre
        // to ask this provider.
        std::lock_guard<std::mutex> guard(lock);
        return Properties::GetPropertyValue(name, buffer, length);
    }
    std::mutex lock;
};

// The centre asks the provider without holding its own lock, so the two locks are never taken
// in both orders (ThreadSanitizer reports such an inversion).
TEST_F(CoreTest, ConfigurationCentreAsksTheProviderOutsideItsLock)
{
    IConfigCenter* center = Query<IConfigCenter>(IID_IConfigCenter);
    ASSERT_NE(center, nullptr);
    LockingProperties properties;
    properties.values["os"] = "Linux";
    const ConfigCondition onLinux[] = {{"os", "Linux"}};
    ASSERT_EQ(center->LocalSet("locked.rule", onLinux, 1, "3"), S_OK);
    ASSERT_EQ(center->SetPropertyProvider(&properties), S_OK);
    // This lookup has to evaluate the condition, so it goes from the centre into the provider's
    // lock. Joining before the next thread starts means the two cannot block each other; a wrong
    // order is seen from the recorded lock order, not from a hang.
    std::thread([&] {
        int value = 0;
        EXPECT_EQ(center->GetInt("locked.rule", &value), S_OK);
        EXPECT_EQ(value, 3);
        char text[8] = {};
        EXPECT_EQ(center->GetLocalString("locked.rule", text, sizeof(text)), S_OK);
        EXPECT_STREQ(text, "3");
    }).join();
    // The opposite direction: the provider's lock is held first and the centre is entered under
    // it. Set does not need to ask the provider, which would wait for this same lock.
    std::thread([&] {
        std::lock_guard<std::mutex> guard(properties.lock);
        EXPECT_EQ(center->Set("locked.other", "1"), S_OK);
    }).join();
    EXPECT_EQ(center->SetPropertyProvider(nullptr), S_OK);
    EXPECT_EQ(center->ClearLocal(), S_OK);
    EXPECT_EQ(center->ClearNet(), S_OK);
    center->Release();
}

// Starts a record and prints into it. Returns null when the centre refuses the module or level;
// otherwise the caller owns the record and deletes it to finish it.
ILogRecord* Begin(ILogCenter* center, uint32_t module, int level, const char* format, ...)
{
    // A full path is passed on purpose, so the tests can see that only the file name is kept.
    ILogRecord* record = center->BeginRecord(module, level, "/some/dir/Source.cpp", 42);
    if (!record) return nullptr;
    va_list args;
    va_start(args, format);
    record->Print(format, args);
    va_end(args);
    return record;
}

TEST_F(CoreTest, LogCentreHonoursModuleLevelsAndWritesDatedFiles)
{
    ILogManager* manager = Query<ILogManager>(IID_ILogManager);
    ASSERT_NE(manager, nullptr);
    ILogCenter* center = manager->GetLogCenter();
    ASSERT_NE(center, nullptr);
    // The third argument is the module's starting level, which GetLogLevel returns as 2 further
    // down.
    uint32_t first = manager->OpenModule("ModA", 1, 2, 0);
    uint32_t second = manager->OpenModule("ModB", 1, 2, 0);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_NE(first, second);
    EXPECT_EQ(manager->OpenModule("ModA", 1, 2, 0), first);  // reopening gives the same module
    // An empty name and a level of 9 are both refused, with 0 in place of a module number.
    EXPECT_EQ(manager->OpenModule("", 1, 2, 0), 0u);
    EXPECT_EQ(manager->OpenModule("Bad", 1, 9, 0), 0u);
    EXPECT_GT(center->GetLogLevel(999), 5);                    // unknown: nothing of it is written
    EXPECT_EQ(center->BeginRecord(999, 5, "x", 1), nullptr);

    // Capturing is switched on before the first record, so the list taken later holds what this
    // test wrote.
    m_control->SetCapture(true);
    EXPECT_TRUE(m_control->SetModuleLevel("ModB", 3));
    EXPECT_FALSE(m_control->SetModuleLevel("NoSuch", 3));
    EXPECT_EQ(center->GetLogLevel(first), 2);
    EXPECT_EQ(center->GetLogLevel(second), 3);
    delete Begin(center, first, 2, "a %d\n", 1);
    // Null is the expected result, so there is no record to delete. ModA accepts the same level,
    // which shows that levels are kept per module.
    EXPECT_EQ(Begin(center, second, 2, "b %d\n", 2), nullptr);  // below ModB's level
    delete Begin(center, second, 3, "b %d\n", 3);
    // The general level replaces the 2 that ModA was opened with, and its record of level 2 is
    // then dropped.
    center->SetLogLevel(4);
    EXPECT_EQ(center->GetLogLevel(first), 4);
    EXPECT_EQ(Begin(center, first, 2, "dropped\n"), nullptr);
    center->SetLogLevel(0);                                       // refused
    EXPECT_EQ(center->GetLogLevel(first), 4);

    std::vector<KorvaneLogLine> lines = m_control->TakeCapturedLines();
    // Four records were tried with Begin and two were refused: level 2 for ModB at 3, and level 2
    // for ModA at 4.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].module, "ModA");
    EXPECT_EQ(lines[0].text, "a 1\n");
    EXPECT_EQ(lines[0].sourceFile, "Source.cpp");
    EXPECT_EQ(lines[0].line, 42);
    EXPECT_EQ(lines[1].module, "ModB");
    EXPECT_EQ(lines[1].level, 3);
    EXPECT_EQ(lines[1].text, "b 3\n");

    // This path is put together by hand while ModB's is asked from the control, so both the layout
    // and the lookup are covered.
    std::string fileA = ReadFile(m_configDir + "/" + Today() + "/ModA.log");
    EXPECT_NE(fileA.find("Source.cpp:42 a 1\n"), std::string::npos) << fileA;
    std::string fileB = ReadFile(m_control->GetLogFilePath("ModB"));
    EXPECT_NE(fileB.find("Source.cpp:42 b 3\n"), std::string::npos) << fileB;
    // A refused record must be missing from the file as well as from the captured lines.
    EXPECT_EQ(fileB.find("b 2"), std::string::npos);
    manager->Release();
}

} // namespace

namespace {

// {5A1E0C3B-2D4F-4E6A-8B9C-0D1E2F3A4B5C}, the class of libFwTestComponent.so.
constexpr GUID kTestClassId = {0x5A1E0C3B, 0x2D4F, 0x4E6A, {0x8B, 0x9C, 0x0D, 0x1E, 0x2F, 0x3A, 0x4B, 0x5C}};

// Calls a function of the test component by name and returns its result, or -1 if the library is
// not loaded or has no such function. RTLD_NOLOAD keeps the question from loading the library. A
// successful dlopen still adds a reference to it, so dlclose must follow or the library would stay
// mapped and spoil the unload check.
int TestComponentCall(const char* name)
{
    void* library = dlopen("libFwTestComponent.so", RTLD_NOW | RTLD_NOLOAD);
    if (!library) return -1;
    auto function = reinterpret_cast<int (*)()>(dlsym(library, name));
    int value = function ? function() : -1;
    dlclose(library);
    return value;
}

// The list mixes two usable libraries with one lacking an entry and one whose entry fails, and
// names the test component twice. A broken one stands first, so the rest load only if the search
// continues past it.
class ComponentLoadingTest : public LoadedFramework {
protected:
    void SetUp() override
    {
        Load("libFwNoEntryComponent.so;libFwTestComponent.so;libFwRefusingComponent.so;libThreadPump.so;"
             "libFwTestComponent.so");
    }
};

TEST_F(ComponentLoadingTest, UsesEachLibraryThroughItsEntryAndSkipsTheBrokenOnes)
{
    // Five entries leave two: the broken ones are skipped and the repeated name is not loaded
    // again. The order of the list is kept.
    EXPECT_EQ(m_control->GetLoadedComponents(),
              (std::vector<std::string>{"libFwTestComponent.so", "libThreadPump.so"}));
    std::string log = ReadFile(m_control->GetLogFilePath("Korvane32"));
    // The two libraries fail for different reasons, and the log must tell them apart; for a
    // refused entry it includes the result in hexadecimal.
    EXPECT_NE(log.find("libFwNoEntryComponent.so has no QzDll, skipped"), std::string::npos) << log;
    EXPECT_NE(log.find("libFwRefusingComponent.so refused its entry, hr = 80004005, skipped"), std::string::npos)
        << log;
    // A library without its entry is not left mapped.
    void* noEntry = dlopen((ProgramDir() + "libFwNoEntryComponent.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    // Null means the library is not mapped. Should the check fail, the handle just gained is
    // closed again so the test does not hold the library itself.
    EXPECT_EQ(noEntry, nullptr);
    if (noEntry) dlclose(noEntry);
}

TEST_F(ComponentLoadingTest, QueryInterfaceByClassIdHandsOutOneSharedObject)
{
    // The failure comes before the first successful query, to show that a failed creation is not
    // remembered as the shared object.
    m_control->FailCreation(kTestClassId, E_OUTOFMEMORY, 1);
    void* first = nullptr;
    EXPECT_EQ(m_framework->QueryInterface(kTestClassId, &first), E_OUTOFMEMORY);
    EXPECT_EQ(first, nullptr);
    // The injected failure must leave no half-made object behind.
    EXPECT_EQ(TestComponentCall("FwTestComponentLive"), 0);

    ASSERT_EQ(m_framework->QueryInterface(kTestClassId, &first), S_OK);
    void* second = nullptr;
    ASSERT_EQ(m_framework->QueryInterface(kTestClassId, &second), S_OK);
    EXPECT_EQ(first, second);
    // Two successful queries, one live object: the second query returned the first one's object
    // with another reference.
    EXPECT_EQ(TestComponentCall("FwTestComponentLive"), 1);
    EXPECT_EQ(TestComponentCall("FwTestComponentSawFactory"), 1);  // created with the framework object

    // CreateComponent makes a new object each time.
    void* own = nullptr;
    ASSERT_EQ(m_factory->CreateComponent(kTestClassId, kTestClassId, nullptr, &own), S_OK);
    EXPECT_NE(own, first);
    // The shared object and the separately created one.
    EXPECT_EQ(TestComponentCall("FwTestComponentLive"), 2);
    static_cast<IUnknown*>(own)->Release();
    static_cast<IUnknown*>(first)->Release();
    static_cast<IUnknown*>(second)->Release();
    // The framework's own reference keeps the shared object until it is uninitialised.
    EXPECT_EQ(TestComponentCall("FwTestComponentLive"), 1);
    // The test's reference goes before the framework is shut down, and the pointer is cleared so
    // that it is not used or released again.
    m_framework->Release();
    m_framework = nullptr;
    m_control = nullptr;  // gone with the core
    FWUnInitFrameWork();
    // Here -1 means the library is no longer mapped, so the shutdown released the shared object's
    // library too, not just the core.
    EXPECT_EQ(TestComponentCall("FwTestComponentLive"), -1) << "the component stayed loaded";
}

} // namespace
