// The SDK's process-wide application object: the client configuration store, the component
// loader and the meeting applications.
#pragma once

#include "app/AppComponent.h"
#include "config/AppConfig.h"
#include "CommonUtil/SingleObject.h"
#include "MsgPump.h"

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace meetingcore {

class IMeetingApplication;
class MeetingApplication;

class IQzApplication {
public:
    virtual IAppConfig* GetAppConfig() = 0;
    virtual IAppComponent* GetAppComponent() = 0;
    virtual bool CreateMeeting(threadpump::IMsgPump* pump, IMeetingApplication* parent,
                               IMeetingApplication** out) = 0;
    virtual bool GetMeeting(uint32_t roomId, IMeetingApplication** out) = 0;
    virtual void DestoryMeeting(IMeetingApplication* meeting) = 0;
};

class QzApplication : public IQzApplication, public commonutil::SingleObject<QzApplication> {
public:
    ~QzApplication() override;

    // Loads the embedded client document, sets the paths, creates the log directory and loads the
    // framework. The callbacks run before and after the paths are derived; either may be empty.
    bool PreInit(const char16_t* programDirectory, std::function<void()> beforePaths,
                 std::function<void()> afterPaths);
    bool Init();
    // Destroys every meeting and ends the deferred-release thread.
    void UnInit();
    // Releases the component loader (and with it the framework).
    void OnObjectDestroy() override;

    IAppConfig* GetAppConfig() override { return &m_appConfig; }
    IAppComponent* GetAppComponent() override { return &m_appComponent; }
    AppComponent* GetAppComponentImpl() { return &m_appComponent; }
    bool CreateMeeting(threadpump::IMsgPump* pump, IMeetingApplication* parent, IMeetingApplication** out) override;
    bool GetMeeting(uint32_t roomId, IMeetingApplication** out) override;
    void DestoryMeeting(IMeetingApplication* meeting) override;
    void ForEachMeeting(std::function<void(MeetingApplication*)> callback);

private:
    friend class commonutil::SingleObject<QzApplication>;
    QzApplication();

    AppConfig m_appConfig;
    AppComponent m_appComponent;
    // Meetings are made and destroyed on the host's threads while device changes walk the list on
    // a meeting's pump thread: the walk holds the lock, so a meeting leaves the list before it goes.
    std::recursive_mutex m_meetingsLock;
    std::list<std::unique_ptr<MeetingApplication>> m_meetings;
};

} // namespace meetingcore
