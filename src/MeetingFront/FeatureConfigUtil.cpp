/*
 * Brings up device features on a background thread, then the application components, devices and
 * feature rules, and ends with two callbacks. InitAppComponent chooses the path by the
 * DEVICE_FEATURE_INITED flag: while it is unset a thread runs FeatureThread, which goes on to
 * InitMeetingApp; once set, InitMeetingApp runs on the caller's thread. m_lock guards the
 * callbacks and m_threadLock the thread handle.
 */
#include "MeetingFront/FeatureConfigUtil.h"

#include "CommonUtil/QzCLogUtil.h"
#include "MeetingFront/MeetingFrontDataContainer.h"
#include "app/AppComponent.h"
#include "app/MeetingApplication.h"

#include <system_error>

void FeatureConfigUtil::SetFrontCallback(Callback callback)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_frontCallback = std::move(callback);
}

void FeatureConfigUtil::SetStepCallback(Callback callback)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_stepCallback = std::move(callback);
}

bool FeatureConfigUtil::InitAppComponent()
{
    QZLOG("FeatureConfigUtil::InitAppComponent.\n");
    if (MeetingFrontDataContainer::Instance()->GetFlag(DEVICE_FEATURE_INITED)) {
        InitMeetingApp();
        return true;
    }
    std::thread previous;
    {
        // The handle is moved out here and joined after the lock is released, because a callback
        // on the feature thread may itself call InitAppComponent, which takes this lock.
        std::lock_guard<std::mutex> guard(m_threadLock);
        // Called again from its own callback: the running thread is the one to finish the work.
        if (m_thread.get_id() == std::this_thread::get_id()) return false;
        previous = std::move(m_thread);
    }
    // A finished (or finishing) earlier run is joined, never overwritten.
    if (previous.joinable()) previous.join();
    // The lock was free during the join, so the handle is checked again: assigning to a
    // std::thread that is still joinable ends the process.
    std::lock_guard<std::mutex> guard(m_threadLock);
    if (m_thread.joinable()) return true; // another caller started it meanwhile
    try {
        m_thread = std::thread(&FeatureConfigUtil::FeatureThread, this);
    } catch (const std::system_error& error) {
        QZLOG("FeatureConfigUtil::InitAppComponent: no feature thread (%s).\n", error.what());
        return false;
    }
    return true;
}

void FeatureConfigUtil::FeatureThread()
{
    MeetingFrontDataContainer* front = MeetingFrontDataContainer::Instance();
    if (meetingcore::IAppComponent* component = front->GetAppComponent()) {
        component->InitDeviceFeature();
        // Without a component the flag stays clear, so the next InitAppComponent starts a thread
        // again.
        front->SetFlag(DEVICE_FEATURE_INITED, 1);
    }
    InitMeetingApp();
}

void FeatureConfigUtil::InitMeetingApp()
{
    QZLOG("FeatureConfigUtil::InitMeetingApp.\n");
    MeetingFrontDataContainer* front = MeetingFrontDataContainer::Instance();
    meetingcore::IAppComponent* component = front->GetAppComponent();
    if (component) {
        if (meetingcore::IMeetingApplication* app = front->GetMeetingApplication()) app->InitComponents();
        meetingcore::EnableDeviceParam devices;
        if (front->CopyEnableDeviceParam(devices)) component->EnableDevice(&devices);
        component->ReloadFeature(true, true);
    }
    // Both callbacks run even when there was no component, the step callback first.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_stepCallback) m_stepCallback();
    if (m_frontCallback) m_frontCallback();
}

bool FeatureConfigUtil::ReloadNetFeature()
{
    QZLOG_ENTRY("FeatureConfigUtil::ReloadNetFeature");
    MeetingFrontDataContainer* front = MeetingFrontDataContainer::Instance();
    meetingcore::IAppComponent* component = front->GetAppComponent();
    if (!component) return false;
    const int reloaded = component->ReloadFeature(true, true);
    meetingcore::EnableDeviceParam devices;
    if (front->CopyEnableDeviceParam(devices)) component->EnableDevice(&devices);
    return reloaded != 0;
}

void FeatureConfigUtil::Join()
{
    std::thread running;
    {
        std::lock_guard<std::mutex> guard(m_threadLock);
        // A thread cannot join itself, so a call from one of its own callbacks returns at once.
        if (m_thread.get_id() == std::this_thread::get_id()) return;
        running = std::move(m_thread);
    }
    // Joined outside the lock: the thread's callbacks may still ask for a new run.
    if (running.joinable()) running.join();
}
