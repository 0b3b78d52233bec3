// Brings up the front meeting application's components: the device features once per process on
// a feature thread, then the components, the enabled devices and the feature rules; afterwards
// calls the step callback (component-initialisation step) and the front callback (front frame).
// Callbacks run under a recursive mutex, so once a step has cleared its callback no late call
// reaches it, and a callback may set the step callback again.
#pragma once

#include "CommonUtil/SingleObject.h"

#include <functional>
#include <mutex>
#include <thread>

class FeatureConfigUtil : public commonutil::SingleObject<FeatureConfigUtil> {
public:
    using Callback = std::function<void()>;

    void SetFrontCallback(Callback callback);
    // An empty callable clears it.
    void SetStepCallback(Callback callback);

    // The first time on the feature thread (a finished earlier thread is joined first), later
    // directly on the caller's thread. False when the thread cannot be started.
    bool InitAppComponent();
    void InitMeetingApp();
    // Reloads the feature rules, then enables the devices; whether the reload succeeded.
    bool ReloadNetFeature();

    // Waits for the feature thread when it was started.
    void Join();

    void OnObjectDestroy() override { Join(); }

private:
    friend class commonutil::SingleObject<FeatureConfigUtil>;
    FeatureConfigUtil() = default;

    void FeatureThread();

    std::recursive_mutex m_lock;
    Callback m_stepCallback;
    Callback m_frontCallback;
    std::mutex m_threadLock;
    std::thread m_thread;
};
