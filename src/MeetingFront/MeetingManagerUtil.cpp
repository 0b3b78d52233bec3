/*
 * Sets up the meeting manager and passes its answers on to whichever listener is installed for
 * each kind of answer. Init needs a MeetingFrontDataContainer that already has its meeting
 * manager, and registers this object for the callbacks. Each On... callback goes through Forward,
 * which looks up the slot that the matching Set...Listener filled through Install. m_slotLock
 * guards the slots and is never held while a listener runs, so a listener may install another one.
 */
#include "MeetingFront/MeetingManagerUtil.h"

#include "CommonUtil/TextConvert.h"
#include "MeetingFront/MeetingFrontDataContainer.h"
#include "MeetingFront/ServerConfigDocument.h"
#include "app/AppComponent.h"

namespace {
constexpr int kLanguageChinese = 2052;
}

bool MeetingManagerUtil::Init()
{
    MeetingFrontDataContainer* front = MeetingFrontDataContainer::Instance();
    meetingmanager::IMeetingManager* manager = front->GetMeetingManager();
    m_manager = manager;
    if (!manager) return false;
    // The exchange lets a single caller do the setup, even if two arrive together; later calls
    // return true without initialising again until UnInit resets the flag.
    if (m_initialised.exchange(true)) return true;

    meetingcore::AppConfigParam param;
    // If the configuration cannot be copied, the device, product and version stay unset, yet the
    // manager is still initialised.
    if (front->CopyAppConfigParam(param)) {
        manager->SetDeviceId(commonutil::ToUtf8(param.AppDeviceID).c_str());
        manager->SetProductId(commonutil::ToUtf8(param.ProductID).c_str());
        manager->SetClientVersion(commonutil::ToUtf8(param.Version).c_str());
    }
    meetingcore::IAppComponent* component = front->GetAppComponent();
    const std::string document = serverconfig::BuildServerConfigDocument(front->GetAppConfig());
    manager->Initialize(component ? component->GetWebRequest() : nullptr, kLanguageChinese, document.c_str(), 0);
    manager->SetNotify(this);
    return true;
}

// Swapping the pointer for null makes a second call, or one without Init, do nothing. Callbacks
// are unregistered before the manager is shut down, the reverse of the order in Init.
void MeetingManagerUtil::UnInit()
{
    meetingmanager::IMeetingManager* manager = m_manager.exchange(nullptr);
    if (!manager || !m_initialised.exchange(false)) return;
    manager->RemoveNotify(this);
    manager->Uninitialize();
}

template <typename Answer>
void MeetingManagerUtil::Install(Listener<Answer>& slot, Listener<Answer> listener)
{
    // Declared outside the inner block so that it is destroyed after the guard. Were the old
    // listener destroyed under m_slotLock, a captured object whose destructor came back here would
    // deadlock. An empty listener clears the slot.
    Listener<Answer> previous;
    {
        std::lock_guard<std::mutex> guard(m_slotLock);
        previous.swap(slot);
        slot = std::move(listener);
    }
    // The old callable (and what it holds) ends outside the lock.
}

template <typename Answer>
void MeetingManagerUtil::Forward(const Listener<Answer>& slot, uint32_t handle, const Answer& answer)
{
    // Calls a copy, so the slot can be replaced meanwhile without destroying the callable in use.
    // A listener replaced after this copy still receives the answer, so what it captures must stay
    // valid until then.
    Listener<Answer> listener;
    {
        std::lock_guard<std::mutex> guard(m_slotLock);
        listener = slot;
    }
    { std::lock_guard<std::recursive_mutex> wait(m_issuing); }
    if (listener) listener(handle, answer);
}

void MeetingManagerUtil::SetAccessUserListener(Listener<bool> listener) { Install(m_accessUser, std::move(listener)); }
// This slot has the same type as the access-user one, so the compiler would not notice if the two
// were mixed up.
void MeetingManagerUtil::SetRefreshTokenListener(Listener<bool> listener)
{
    Install(m_refreshToken, std::move(listener));
}
void MeetingManagerUtil::SetQueryUserFunctionListener(Listener<meetingmanager::UserFunction> listener)
{
    Install(m_userFunction, std::move(listener));
}
void MeetingManagerUtil::SetQueryUserInfoListener(Listener<meetingmanager::UserInfo> listener)
{
    Install(m_userInfo, std::move(listener));
}
void MeetingManagerUtil::SetQueryMeetingRoomSimpleInfoListener(Listener<meetingmanager::RoomSimpleInfo> listener)
{
    Install(m_roomSimpleInfo, std::move(listener));
}
void MeetingManagerUtil::SetQueryPaasAuthInfoListener(Listener<meetingmanager::PaasAuthInfo> listener)
{
    Install(m_paasAuthInfo, std::move(listener));
}
void MeetingManagerUtil::SetQueryAllServerAddressListener(Listener<meetingmanager::AllServerAddressInfo> listener)
{
    Install(m_allServerAddress, std::move(listener));
}
void MeetingManagerUtil::SetQueryNetFeatureListener(Listener<meetingmanager::NetFeatureInfo> listener)
{
    Install(m_netFeature, std::move(listener));
}
void MeetingManagerUtil::SetQueryLocalFeatureListener(Listener<meetingmanager::LocalFeatureInfo> listener)
{
    Install(m_localFeature, std::move(listener));
}

// `ok` is a parameter of this call and Forward passes it by reference, so a listener that needs it
// later must keep a copy. The handle goes through unchanged.
void MeetingManagerUtil::OnAccessUser(uint32_t handle, bool ok) { Forward(m_accessUser, handle, ok); }
void MeetingManagerUtil::OnRefreshToken(uint32_t handle, bool ok) { Forward(m_refreshToken, handle, ok); }
void MeetingManagerUtil::OnQueryUserFunction(uint32_t handle, const meetingmanager::UserFunction& info)
{
    Forward(m_userFunction, handle, info);
}
void MeetingManagerUtil::OnQueryUserInfo(uint32_t handle, const meetingmanager::UserInfo& info)
{
    Forward(m_userInfo, handle, info);
}
void MeetingManagerUtil::OnQueryMeetingRoomSimpleInfo(uint32_t handle, const meetingmanager::RoomSimpleInfo& info)
{
    Forward(m_roomSimpleInfo, handle, info);
}
void MeetingManagerUtil::OnQueryPaasAuthInfo(uint32_t handle, const meetingmanager::PaasAuthInfo& info)
{
    Forward(m_paasAuthInfo, handle, info);
}
void MeetingManagerUtil::OnQueryAllServerAddress(uint32_t handle, const meetingmanager::AllServerAddressInfo& info)
{
    Forward(m_allServerAddress, handle, info);
}
void MeetingManagerUtil::OnQueryNetFeature(uint32_t handle, const meetingmanager::NetFeatureInfo& info)
{
    Forward(m_netFeature, handle, info);
}
// An answer that arrives while its slot is empty is dropped; nothing is kept for a listener
// installed later.
void MeetingManagerUtil::OnQueryLocalFeature(uint32_t handle, const meetingmanager::LocalFeatureInfo& info)
{
    Forward(m_localFeature, handle, info);
}
