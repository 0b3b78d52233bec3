// Binds the front meeting application's meeting manager: gives it the client's identity and the
// server configuration document, and forwards each answer to the one listener the waiting login
// step installed. Listeners are kept in a locked table; a listener is copied under the lock and
// called outside it, so a step may change its slot from inside its own answer.
#pragma once

#include "CommonUtil/SingleObject.h"
#include "MeetingManagers.h"

#include <atomic>
#include <functional>
#include <mutex>

class MeetingManagerUtil : public commonutil::SingleObject<MeetingManagerUtil>,
                           public meetingmanager::IMeetingManagerNotify {
public:
    template <typename Answer>
    using Listener = std::function<void(uint32_t handle, const Answer& answer)>;

    // False without a meeting manager in the front data container. The identity, the document
    // and the notify are handed over once; a later call only looks for the manager again.
    bool Init();
    // Takes the notify back from the manager, shuts the manager down and forgets it (the manager
    // itself belongs to the meeting application).
    void UnInit();

    meetingmanager::IMeetingManager* GetMeetingManager() const { return m_manager.load(); }

    // An empty listener clears the slot; answers to an empty slot are dropped.
    void SetAccessUserListener(Listener<bool> listener);
    void SetRefreshTokenListener(Listener<bool> listener);
    void SetQueryUserFunctionListener(Listener<meetingmanager::UserFunction> listener);
    void SetQueryUserInfoListener(Listener<meetingmanager::UserInfo> listener);
    void SetQueryMeetingRoomSimpleInfoListener(Listener<meetingmanager::RoomSimpleInfo> listener);
    void SetQueryPaasAuthInfoListener(Listener<meetingmanager::PaasAuthInfo> listener);
    void SetQueryAllServerAddressListener(Listener<meetingmanager::AllServerAddressInfo> listener);
    void SetQueryNetFeatureListener(Listener<meetingmanager::NetFeatureInfo> listener);
    void SetQueryLocalFeatureListener(Listener<meetingmanager::LocalFeatureInfo> listener);

    void OnAccessUser(uint32_t handle, bool ok) override;
    void OnRefreshToken(uint32_t handle, bool ok) override;
    void OnQueryUserFunction(uint32_t handle, const meetingmanager::UserFunction& info) override;
    void OnQueryUserInfo(uint32_t handle, const meetingmanager::UserInfo& info) override;
    void OnQueryMeetingRoomSimpleInfo(uint32_t handle, const meetingmanager::RoomSimpleInfo& info) override;
    void OnQueryPaasAuthInfo(uint32_t handle, const meetingmanager::PaasAuthInfo& info) override;
    void OnQueryAllServerAddress(uint32_t handle, const meetingmanager::AllServerAddressInfo& info) override;
    void OnQueryNetFeature(uint32_t handle, const meetingmanager::NetFeatureInfo& info) override;
    void OnQueryLocalFeature(uint32_t handle, const meetingmanager::LocalFeatureInfo& info) override;

    // Held by a step from its request until it has kept the request's handle: answers wait for
    // it, so an answer quicker than that store is not taken for someone else's and dropped.
    std::unique_lock<std::recursive_mutex> Issuing() { return std::unique_lock<std::recursive_mutex>(m_issuing); }

private:
    friend class commonutil::SingleObject<MeetingManagerUtil>;
    MeetingManagerUtil() = default;

    template <typename Answer>
    void Install(Listener<Answer>& slot, Listener<Answer> listener);
    template <typename Answer>
    void Forward(const Listener<Answer>& slot, uint32_t handle, const Answer& answer);

    std::mutex m_slotLock;
    std::recursive_mutex m_issuing;
    Listener<bool> m_accessUser;
    Listener<bool> m_refreshToken;
    Listener<meetingmanager::UserFunction> m_userFunction;
    Listener<meetingmanager::UserInfo> m_userInfo;
    Listener<meetingmanager::RoomSimpleInfo> m_roomSimpleInfo;
    Listener<meetingmanager::PaasAuthInfo> m_paasAuthInfo;
    Listener<meetingmanager::AllServerAddressInfo> m_allServerAddress;
    Listener<meetingmanager::NetFeatureInfo> m_netFeature;
    Listener<meetingmanager::LocalFeatureInfo> m_localFeature;

    std::atomic<meetingmanager::IMeetingManager*> m_manager{nullptr};
    std::atomic<bool> m_initialised{false};
};
