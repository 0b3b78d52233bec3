/*
 * Keeps a login step's one listener and carries its outcome there: BeginExcute attaches the
 * listener, NotifyResult reports through it and BeginCancel takes it away. Each step also
 * remembers how many login ends had been counted when it was made, and does not begin once that
 * count has changed.
 */
#include "MeetingFront/WFBase.h"

#include "CommonUtil/QzCLogUtil.h"
#include "MeetingFront/LoginImpl.h"

#include <string>

namespace {

uint64_t LoginEnds()
{
    LoginImpl* login = LoginImpl::Existing();
    return login ? login->EndsSoFar() : 0;
}

} // namespace

WFBase::WFBase() : m_ends(LoginEnds()) {}

void WFBase::SetListener(commonutil::IWorkFlowCompletedNotify* listener)
{
    WBASELIB::WAutoLock guard(&m_lock);
    m_listener = listener;
}

void WFBase::NotifyResult(bool ok, int32_t code)
{
    WBASELIB::WAutoLock guard(&m_lock);
    // With the lock held, a detach from another thread waits for a running report, so none is
    // still under way when the detach returns.
    if (m_listener) m_listener->OnWorkFlowCompleted(ok, code, 0);
}

bool WFBase::BeginExcute(const char* name, commonutil::IWorkFlowCompletedNotify* listener)
{
    QZLOG("%s()\n", (std::string(name) + "::OnWorkFlowExcute").c_str());
    if (!listener) return false;
    // Begun late (its engine's thread came after the logout): it would act on the shared start-up
    // for the next login.
    if (LoginEnds() != m_ends) {
        QZLOG("%s: its login has ended, the step does not begin.\n", name);
        return false;
    }
    SetListener(listener);
    return true;
}

void WFBase::BeginCancel(const char* name)
{
    QZLOG("%s()\n", (std::string(name) + "::OnWorkFlowCancel").c_str());
    SetListener(nullptr);
}

bool WFBase::ExcuteNotBuilt(const char* name, commonutil::IWorkFlowCompletedNotify* listener)
{
    if (!BeginExcute(name, listener)) return false;
    QZLOG("%s: this step is not available in this build.\n", name);
    NotifyResult(false, 0);
    // The failure has already gone to the listener; true only says that the step was begun.
    return true;
}
