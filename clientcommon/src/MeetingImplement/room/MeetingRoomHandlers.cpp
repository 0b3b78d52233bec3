// The room's own handlers of what the meeting server announces: users, their states and
// channels, the room's switches and properties, and the layout. All run on the meeting pump.
#include "room/MeetingRoom.h"

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/TextConvert.h"
#include "av/AVShareComponent.h"
#include "av/VideoChannelUtil.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"
#include "data/MeetingUserManager.h"
#include "data/RolePermissionEngine.h"
#include "protocol/CommandPayloads.h"
#include "room/MeetingAppShare.h"
#include "room/MeetingAudioShare.h"
#include "room/MeetingMediaShare.h"
#include "room/MeetingRecorder.h"
#include "room/MeetingVideoShare.h"
#include "room/RoomFeatureUtil.h"
#include "protocol/MeetingVideoPollingProtocol.h"
#include "protocol/RoomStateRecords.h"

#include <vector>

namespace meetingcore {

namespace {

// Channel ID handed to OnRoomUserChannelChanged when no stored video channel was matched, as with
// an audio-only change.
constexpr uint32_t kNoChannel = 0xFFFFFFFFu;

// The collected map is thrown away; only whether some channel is in state 2 matters.
bool HasActiveVideo(RoomUserInfo& user)
{
    VideoChannelMap active;
    return !VideoChannelUtil(true, user).GetVideoChannelsInState2(active).empty();
}

// Decides whether StoreUsers queues a user for AnnounceActiveUser. A media share counts in every
// non-zero state, so a paused one (1) qualifies, while the other fields must be exactly 2:
// VNCState 1 alone does not make a user active.
bool IsActive(RoomUserInfo& user)
{
    return user.DataState == 2 || user.Audio.State == 2 || HasActiveVideo(user) || user.VNCState == 2 ||
           user.MediaShareState != 0 || user.PrivateTalk.State == 2;
}

// The local user's channels come from its own devices. The server lists the local user before it
// has handled the AV info sent with the start, so a listed record must not take them away: the
// list's channel states hold, the channels it does not carry yet are kept.
void KeepOwnChannels(const RoomUserInfo& own, bool audioRight, bool videoRight, RoomUserInfo& listed)
{
    // The right is checked again because StoreUsers has just cleared Valid on a user without it;
    // copying the own channel back would undo that. A listed channel that is already valid is left
    // as the server sent it.
    if (audioRight && !listed.Audio.Valid && own.Audio.Valid) listed.Audio = own.Audio;
    // Without the video right StoreUsers has emptied the listed map, and it must stay empty.
    if (!videoRight) return;
    // Example: the own record has channels 1 and 2, the list carries only 1 with State 2. Channel
    // 1 ends with the own description and State 2, channel 2 is added exactly as the own record
    // has it.
    for (const auto& [id, channel] : own.Video) {
        auto found = listed.Video.find(id);
        if (found == listed.Video.end()) {
            listed.Video.emplace(id, channel);
        } else {
            // The listed state is saved first, since the assignment below overwrites the whole
            // channel.
            const uint8_t state = found->second.State;
            found->second = channel;
            found->second.State = state;
        }
    }
    // A negative device ID means the list names no default device, so the own choice stays.
    if (listed.DefVideoDevID < 0) listed.DefVideoDevID = own.DefVideoDevID;
}

} // namespace

VncBlock GetVncBlock(const RoomUserInfo& user)
{
    return VncBlock{user.VNCState, user.VNCAudioID};
}

MediaShareBlock GetMediaShareBlock(const RoomUserInfo& user)
{
    return MediaShareBlock{user.MediaShareState, user.LocalShareFlag, user.AudioShareID, user.VideoShareID};
}

// ---- users ----

void MeetingRoom::StoreUsers(const std::list<RoomUserInfo>& users, std::list<RoomUserInfo>& active)
{
    // Stores each user under the rights in force now, so OnRoomUserList sets the permissions
    // before it calls this. Both the stored record and the entry in `active` are the adjusted
    // copy, not the record as received.
    MeetingDataContainer* container = GetObj();
    MeetingUserManager* store = container->GetUserManager();
    RolePermissionEngine* rights = container->GetRolePermissionEngine();
    const uint32_t local = store->GetLocalUserID();
    for (const RoomUserInfo& received : users) {
        RoomUserInfo user = received;
        // With no permission engine both rights count as granted.
        const bool audioRight = !rights || rights->HasUserPermission(kPermissionAudioCanBeBroadcasted, &user);
        const bool videoRight = !rights || rights->HasUserPermission(kPermissionVideoCanBeBroadcasted, &user);
        // A missing audio right only clears Valid and leaves Audio.State alone. A missing video
        // right drops the channels themselves, so the user cannot count as active through video.
        if (!audioRight) user.Audio.Valid = 0;
        if (!videoRight) user.Video.clear();
        RoomUserInfo* own = nullptr;
        // The own record has to be read before UpdateUser below writes the listed one. GetUserCopy
        // hands out a copy that must go back through FreeUserCopy.
        if (user.UserID != 0 && user.UserID == local && store->GetUserCopy(local, &own) && own) {
            KeepOwnChannels(*own, audioRight, videoRight, user);
            store->FreeUserCopy(own);
        }
        // ID 0 never counts as known, so such a record goes down the add branches. A terminal
        // record that carries the local user's ID but is not in the store yet is not added at all.
        const bool known = store->FindUser(user.UserID) != nullptr && user.UserID != 0;
        if (known)
            store->UpdateUser(user.UserID, user);
        else if (!IsTerminalType(user.TerminalType))
            store->AddUser(user);
        else if (user.UserID != local)
            store->AddTerminalUser(user);
        if (IsActive(user)) active.push_back(user);
    }
}

// The order matters: permissions first, because StoreUsers strips channels by them; then the
// users, stored before OnUserEnter so that a listener can look them up; activity last, when users
// and terminals are both in the store. Terminals are stored without an OnUserEnter of their own.
void MeetingRoom::OnRoomUserList(std::list<RoomUserInfo>& users, std::list<RoomUserInfo>& terminals,
                                 const UserPermissionMap& permissions)
{
    MeetingDataContainer* container = GetObj();
    QZLOG("OnUserEnter:(%d)(%d)(%d).\n", static_cast<int>(users.size()), static_cast<int>(terminals.size()),
          static_cast<int>(container->GetUserManager()->GetUserCount()));
    if (RolePermissionEngine* rights = container->GetRolePermissionEngine()) rights->SetUserPermissions(permissions);
    std::list<RoomUserInfo> active;
    StoreUsers(users, active);
    // Listeners get the list as received, with the channels StoreUsers may have removed from its
    // own copies.
    NotifyAll([&users](IMeetingStateNotify* listener) { listener->OnUserEnter(&users); });
    StoreUsers(terminals, active);
    for (const RoomUserInfo& user : active) AnnounceActiveUser(user);
}

// Replays the present activity of a user who was already busy when listed, as if each state had
// just changed. The mask bits are those of OnRoomUserState. For each kind of activity the
// listeners are told first, then the feature object if it exists.
void MeetingRoom::AnnounceActiveUser(const RoomUserInfo& user)
{
    auto announce = [this, &user](uint32_t mask) {
        NotifyAll([mask, &user](IMeetingStateNotify* listener) { listener->OnRoomUserStateChanged(mask, &user); });
    };
    if (user.DataState == 2) announce(0x1);
    if (user.DataSharerState == 2) announce(0x2000);
    if (user.PrivateTalk.State == 2) announce(0x20);
    if (user.Audio.State == 2) {
        announce(0x40);
        if (m_audioShare) m_audioShare->OnUserAudioStateChanged(user, 2);
    }
    // The channel search works on a copy because the queued record is const here.
    RoomUserInfo copy = user;
    VideoChannelMap video;
    if (!VideoChannelUtil(true, copy).GetVideoChannelsInState2(video).empty()) {
        announce(0x80);
        if (m_videoShare) m_videoShare->OnUserVideoStateChanged(user.UserID, video);
    }
    if (user.VNCState == 2) {
        announce(0x2);
        if (m_appShare) m_appShare->OnUserVncStateChanged(user.UserID, GetVncBlock(user));
    }
    if (user.MediaShareState != 0) {
        MediaShareBlock block = GetMediaShareBlock(user);
        if (block.MediaShareState != 2 && m_mediaShare) {
            // A paused share is first seen started, so the media feature sets it up before pausing.
            MediaShareBlock started = block;
            started.MediaShareState = 2;
            m_mediaShare->OnUserMediaShareState(user.UserID, started);
        }
        // Listeners hear of the share once, with its real state. For a share in state 1 the
        // feature object gets 2 above, then 1 after the listeners.
        announce(0x8);
        if (m_mediaShare) m_mediaShare->OnUserMediaShareState(user.UserID, block);
    }
}

// Adds or updates the listed users without checking channel rights or announcing activity.
// Terminals are not stored, yet the listeners receive the whole list, terminals included.
void MeetingRoom::OnOfflineUserList(const std::list<RoomUserInfo>& users)
{
    MeetingUserManager* store = GetObj()->GetUserManager();
    for (const RoomUserInfo& user : users) {
        if (IsTerminalType(user.TerminalType)) continue;
        if (user.UserID != 0 && store->FindUser(user.UserID))
            store->UpdateUser(user.UserID, user);
        else
            store->AddUser(user);
    }
    NotifyAll([&users](IMeetingStateNotify* listener) { listener->OnUserEnter(&users); });
}

// Closes what the user had open on a private copy, tells the features and listeners, then moves
// the user from the store to the departed users. Until TakeUser the store still holds the old
// record, so a listener called earlier finds the user there with the old states.
void MeetingRoom::OnUserLeave(uint32_t userId)
{
    MeetingUserManager* store = GetObj()->GetUserManager();
    QZLOG("OnUserLeave:%u; (%d).\n", userId, static_cast<int>(store->GetUserCount()));
    RoomUserInfo* found = nullptr;
    // The local user never leaves through this message.
    if (userId != 0 && userId != store->GetLocalUserID() && store->GetUserCopy(userId, &found) && found) {
        // Copied by value so that the store's copy can be given back at once and the states below
        // can be edited freely.
        RoomUserInfo copy = *found;
        store->FreeUserCopy(found);
        // These two states get no notification of their own; listeners see them cleared in the
        // records sent below.
        copy.DataState = 0;
        copy.PrivateTalk.State = 0;
        if (copy.Audio.State != 0) {
            copy.Audio.State = 0;
            if (m_audioShare) m_audioShare->OnUserAudioStateChanged(copy, 0);
            NotifyAll([&copy](IMeetingStateNotify* listener) { listener->OnRoomUserStateChanged(0x40, &copy); });
        }
        VideoChannelMap video;
        // Channels in state 2 are closed; a channel in another state stays in the copy as it is.
        if (!VideoChannelUtil(true, copy).GetVideoChannelsInState2(video).empty()) {
            for (auto& [id, channel] : video) {
                channel.State = 0;
                // The state is cleared in both places: `video` goes to the video feature, `copy`
                // to the listeners and the departed users.
                copy.Video[id].State = 0;
            }
            if (m_videoShare) m_videoShare->OnUserVideoStateChanged(userId, video);
            NotifyAll([&copy](IMeetingStateNotify* listener) { listener->OnRoomUserStateChanged(0x80, &copy); });
        }
        // The end of a screen or media share is told to its feature object only; listeners find it
        // in the final record. The state is cleared first because the block is built from the
        // copy.
        if (copy.VNCState != 0) {
            copy.VNCState = 0;
            copy.VNCAudioID = 0;
            if (m_appShare) m_appShare->OnUserVncStateChanged(userId, GetVncBlock(copy));
        }
        if (copy.MediaShareState != 0) {
            copy.MediaShareState = 0;
            if (m_mediaShare) m_mediaShare->OnUserMediaShareState(userId, GetMediaShareBlock(copy));
        }
        // `taken` only receives the removed record. The departed user is filed from `copy`, which
        // has the closed states.
        RoomUserInfo taken;
        store->TakeUser(userId, taken);
        store->AddDepartedUser(copy);
        // Mask 0 names no particular field: the listeners get the record as it was left after
        // closing.
        NotifyAll([&copy](IMeetingStateNotify* listener) { listener->OnRoomUserStateChanged(0, &copy); });
    }
    // Reached for the local user, for ID 0 and for a user the store does not hold as well, so
    // listeners must cope with an ID they cannot look up.
    NotifyAll([userId](IMeetingStateNotify* listener) { listener->OnUserLeave(userId); });
    if (m_audioShare) m_audioShare->RemoveUser(userId);
    if (m_videoShare) m_videoShare->RemoveUser(userId);
}

// Applies a user's device list in three phases: stop the sound of a replaced microphone, change
// the stored record in one ModifyUser step, then tell the features and listeners from copies.
// Operation 1 adds a channel, 2 changes it and 3 removes it.
void MeetingRoom::OnUserAVInfo(uint32_t userId, bool audioGiven, const AudioChannel& audio, bool videoGiven,
                               const VideoChannelMap& video, int32_t defVideoDevId)
{
    MeetingDataContainer* container = GetObj();
    MeetingUserManager* store = container->GetUserManager();
    RolePermissionEngine* rights = container->GetRolePermissionEngine();
    // The pointer is only tested for null; the changes go through ModifyUser below.
    RoomUserInfo* known = userId != 0 ? store->FindUser(userId) : nullptr;
    if (!known) {
        QZLOG("MeetingRoom::OnUserAVInfo unknown user %u.\n", userId);
        return;
    }
    const bool multiVideo = MultiVideoRoom(container);
    // A broadcast user whose microphone is added anew or removed is no longer heard through the
    // old one. The component writes the stopped record back to the store itself, so the stop
    // comes before the channel changes below, outside the store's lock.
    bool stopBroad = false;
    if (audioGiven && (audio.Operation == 1 || audio.Operation == 3)) {
        RoomUserInfo before;
        // The local user's own microphone is left out, as is one that is not in state 2: neither
        // has received sound to stop.
        if (CopyRoomUser(store, userId, &before) && before.UserID != store->GetLocalUserID() &&
            before.Audio.State == 2 && (!rights || rights->HasUserPermission(kPermissionAudioCanBeBroadcasted, &before))) {
            stopBroad = true;
            // The stop names the old channel, before.Audio.ID, since the message may already carry
            // the ID of the new one.
            if (AVShareComponent* av = container->GetAVShareComponent())
                av->RecvAudio(userId, &before, 0, before.Audio.ID, true);
        }
    }
    bool audioAllowed = false, videoAllowed = false;
    RoomUserInfo copy;
    // The removed channels as they were, told to the video feature once the store is unlocked:
    // its listeners may read the store from any thread.
    RoomUserInfo removed;
    std::vector<uint8_t> removedIds;
    store->ModifyUser(userId, [&](RoomUserInfo& user) {
        if (audioGiven && (!rights || rights->HasUserPermission(kPermissionAudioCanBeBroadcasted, &user))) {
            audioAllowed = true;
            // Copied field by field so that Audio.State survives: the list describes the device,
            // not whether it is open.
            auto copyChannel = [&] {
                user.Audio.Name = audio.Name;
                user.Audio.Operation = audio.Operation;
                user.Audio.ID = audio.ID;
                user.Audio.Valid = 1;
            };
            if (audio.Operation == 1 || audio.Operation == 2)
                copyChannel();
            else if (audio.Operation == 3)
                user.Audio.Valid = 0;
        }
        // A negative value means no default device was given. The default is taken even when the
        // user lacks the video right.
        if (defVideoDevId >= 0) user.DefVideoDevID = defVideoDevId;
        if (videoGiven && (!rights || rights->HasUserPermission(kPermissionVideoCanBeBroadcasted, &user))) {
            videoAllowed = true;
            // A channel list says which devices there are, never whether one is open: a stored
            // channel keeps its state, as the audio channel does (an echo of the list may come
            // after the state the user's open set).
            auto overwrite = [&user](uint32_t id, const VideoChannel& channel) -> VideoChannel& {
                // The stored state must be read before user.Video[id] below, which creates a
                // missing channel. Example: channel 2 is stored with State 2 and listed with State
                // 0; it takes the listed description and keeps State 2. A channel not stored yet
                // takes the listed state.
                auto stored = user.Video.find(id);
                const uint8_t state = stored != user.Video.end() ? stored->second.State : channel.State;
                VideoChannel& kept = user.Video[id];
                kept = channel;
                kept.State = state;
                return kept;
            };
            for (const auto& [id, channel] : video) {
                switch (channel.Operation) {
                case 1:
                    // In a room without multiple video, a user who has one channel gets no other
                    // by an add. Example: channels 1 and 2 are both added to an empty map; 1 is
                    // stored, then the size is 1 and 2 is skipped.
                    if (!multiVideo && user.Video.size() == 1) break;
                    overwrite(id, channel).Flag = 0;
                    break;
                case 2:
                    // A change is applied only to a stored channel, and only in a message that
                    // names no default device; otherwise the message's channel description is
                    // ignored.
                    if (defVideoDevId < 0 && user.Video.count(id)) overwrite(id, channel);
                    break;
                case 3:
                    if (user.Video.count(id)) {
                        // Saved before the erase, because StopVideoDeviceChannel below is given
                        // the channel through `removed`.
                        removed.Video[id] = user.Video[id];
                        removedIds.push_back(static_cast<uint8_t>(id));
                        user.Video.erase(id);
                    }
                    break;
                default:
                    break;
                }
            }
        }
        // Taken after the last change and still inside the step, so both notifications below carry
        // the same finished record.
        copy = user;
    });
    removed.UserID = userId;
    for (uint8_t id : removedIds)
        if (m_videoShare) m_videoShare->StopVideoDeviceChannel(removed, id);
    // For a removed microphone (3) the component's stop above is enough; one added anew (1) also
    // ends the old broadcast in the audio feature.
    if (stopBroad && audio.Operation == 1 && m_audioShare) m_audioShare->StopBroadUserAudio(userId);
    // 0x800 and 0x1000 announce changed device lists; changed channel states go out as 0x40 and
    // 0x80.
    if (audioAllowed)
        NotifyAll([&copy](IMeetingStateNotify* listener) { listener->OnRoomUserStateChanged(0x800, &copy); });
    if (videoAllowed)
        NotifyAll([&copy](IMeetingStateNotify* listener) { listener->OnRoomUserStateChanged(0x1000, &copy); });
}

// Merges the fields named by the mask into the stored user in one step, then works from the
// snapshot `record`, so listeners and features see one consistent state.
void MeetingRoom::OnRoomUserState(uint32_t mask, const RoomUserInfo& incoming)
{
    MeetingUserManager* store = GetObj()->GetUserManager();
    uint32_t channelId = kNoChannel;
    VideoChannelMap changed;
    RoomUserInfo record;
    const bool known = incoming.UserID != 0 && store->ModifyUser(incoming.UserID, [&](RoomUserInfo& user) {
        if (mask & 0x1) {
            user.DataState = incoming.DataState;
            user.SrcUserID = incoming.SrcUserID;
        }
        if (mask & 0x2000) user.DataSharerState = incoming.DataSharerState;
        // Must come before the 0x4 step, which overrides the audio ID. Example: mask 0x6 with
        // VNCAudioID 7 stores 7 here and then 253.
        if (mask & 0x2) {
            user.VNCState = incoming.VNCState;
            user.VNCAudioID = incoming.VNCAudioID;
        }
        // Sound of a share always plays through the share's own channel.
        if (mask & 0x4) user.VNCAudioID = incoming.VNCAudioID != 0 ? 253 : 0;
        if (mask & 0x8) {
            // The old state is read before it is overwritten, since LocalShareFlag marks a resumed
            // share: 1 to 2 gives 1, while a fresh start (0 to 2) or a repeated 2 gives 0.
            const uint8_t old = user.MediaShareState;
            user.MediaShareState = incoming.MediaShareState;
            user.AudioShareID = incoming.AudioShareID;
            user.VideoShareID = incoming.VideoShareID;
            user.LocalShareFlag = (incoming.MediaShareState == 2 && old == 1) ? 1 : 0;
        }
        if (mask & 0x10) user.AudioOutMute = incoming.AudioOutMute;
        if (mask & 0x20) user.PrivateTalk = incoming.PrivateTalk;
        if (mask & 0x40) {
            user.SrcUserID = incoming.SrcUserID;
            user.Audio.State = incoming.Audio.State;
        }
        if (mask & 0x80) {
            user.SrcUserID = incoming.SrcUserID;
            for (const auto& [id, channel] : incoming.Video) {
                // Matched by the channel's own ID, not the key of the incoming map. Unknown
                // channels are skipped, so a state message never adds a device, and only State is
                // taken from it.
                auto stored = user.Video.find(channel.ID);
                if (stored == user.Video.end()) continue;
                stored->second.State = channel.State;
                // With several matches the last one stays in channelId; `changed` collects them
                // all for the video feature.
                channelId = channel.ID;
                changed[stored->first] = stored->second;
                (void)id;
            }
        }
        if (mask & 0x100) {
            user.ManagerState = incoming.ManagerState;
            user.SrcUserID = incoming.SrcUserID;
        }
        if (mask & 0x200) user.GroupState = incoming.GroupState;
        if (mask & 0x400) {
            user.Contact = incoming.Contact;
            user.SeatList = incoming.SeatList;
        }
        if (mask & 0x8000) user.RecordState = incoming.RecordState;
        if (mask & 0x10000) user.SpeakerState = incoming.SpeakerState;
        record = user;
    });
    // A user not in the store is added whole, whatever the mask says. `changed` then stays empty
    // and channelId stays kNoChannel, even if the message lists video channels.
    if (!known) {
        store->AddUser(incoming);
        record = incoming;
    } else if ((mask & 0x10) && record.UserID == store->GetLocalUserID()) {
        // The host's "mute your speaker" reaches the sound card, not only the store.
        if (AVShareComponent* av = GetObj()->GetAVShareComponent()) av->SetPlaySoftMute(record.AudioOutMute != 0);
    }
    // With mask 0 the record may have been added, but nobody is told.
    if (mask == 0) return;
    NotifyAll([mask, &record](IMeetingStateNotify* listener) { listener->OnRoomUserStateChanged(mask, &record); });
    if (mask & (0x40 | 0x80))
        NotifyAll([mask, &record, channelId](IMeetingStateNotify* listener) {
            listener->OnRoomUserChannelChanged(mask, &record, channelId);
        });
    // With 0x2 the audio ID already travels inside the block, so the separate sound call is made
    // only when 0x4 comes without it.
    if (mask & 0x2) {
        if (m_appShare) m_appShare->OnUserVncStateChanged(record.UserID, GetVncBlock(record));
        // Any state other than 2 means the share is not running, and the record option goes back
        // to 0.
        if (record.VNCState != 2 && m_recorder) m_recorder->SetRecordOption(0);
    } else if (mask & 0x4) {
        if (m_appShare) m_appShare->RecvVncAudio(record.UserID, record.VNCAudioID, record.VNCAudioID != 0);
    }
    if ((mask & 0x8) && m_mediaShare) m_mediaShare->OnUserMediaShareState(record.UserID, GetMediaShareBlock(record));
    if ((mask & 0x80) && m_videoShare) m_videoShare->OnUserVideoStateChanged(record.UserID, changed);
    if ((mask & 0x40) && m_audioShare) m_audioShare->OnUserAudioStateChanged(record, record.Audio.State);
}

// ---- room ----

void MeetingRoom::ChangeRoomInfo(uint32_t srcUserId, uint32_t mask, const std::function<void(RoomInfo&)>& change)
{
    // Without a configuration nothing is stored and no listener is called. Otherwise listeners get
    // the merged snapshot that ModifyRoomInfo returned, not just the changed fields.
    MeetingConfig* config = GetObj()->GetMeetingConfigImpl();
    if (!config) return;
    const RoomInfo room = config->ModifyRoomInfo(change);
    NotifyAll([&](IMeetingStateNotify* listener) { listener->OnRoomInfoChanged(srcUserId, mask, &room); });
}

void MeetingRoom::OnRoomInfoState(uint32_t srcUserId, uint32_t mask, const RoomInfo& in)
{
    // The type-3 flag is the client's own and is never taken from the server.
    ChangeRoomInfo(srcUserId, mask, [&](RoomInfo& room) {
        // Taken from every message, whatever the mask.
        room.Error = in.Error;
        if (mask & 0x1) room.Lock = in.Lock;
        if (mask & 0x2) room.Mode = in.Mode;
        if (mask & 0x4) room.EnableChatMsgCheck = in.EnableChatMsgCheck;
        if (mask & 0x8) room.EnableSendFile = in.EnableSendFile;
        if (mask & 0x10) room.EnableKeepVideo = in.EnableKeepVideo;
        // Bits 0x80 and 0x2000 belong to OnRoomProperty and 0x200 to OnMultiSharer; they copy
        // nothing here.
        if (mask & 0x40) room.H323VideoMode = in.H323VideoMode;
        if (mask & 0x400) room.EnableAssistUser = in.EnableAssistUser;
        // The recording fields change together, and the recording user is the sender of the
        // message, not a field of `in`.
        if (mask & 0x800) {
            room.ServerRecordStatus = in.ServerRecordStatus;
            room.ServerRecordType = in.ServerRecordType;
            room.RecordStartTime = in.RecordStartTime;
            room.ServerRecordUserID = static_cast<int32_t>(srcUserId);
        }
        if (mask & 0x1000) room.EnableForceOperateUserAV = in.EnableForceOperateUserAV;
    });
}

void MeetingRoom::OnRoomLayout(const MeetingLayoutInfo& layout)
{
    // A layout without screens is dropped, so it cannot replace the stored one.
    if (layout.Screens.empty()) return;
    QZLOG("MeetingRoom SetLayout\n");
    GetObj()->GetMeetingConfig()->SetMeetingLayoutInfo(&layout);
    NotifyAll([&layout](IMeetingStateNotify* listener) { listener->OnRoomLayout(&layout); });
}

void MeetingRoom::OnWebLayout(MeetingLayoutInfo& layout, int32_t extensionScreen, int32_t followLayout)
{
    if (layout.Screens.empty()) return;
    QZLOG("WEB SetLayout.\n");
    // Two or more screens imply the extension screen even when the relay says 0: 0 with two
    // screens becomes 1, 0 with one screen stays 0.
    if (extensionScreen == 0 && layout.Screens.size() >= 2) extensionScreen = 1;
    const bool extension = extensionScreen != 0;
    NotifyAll([extension](IMeetingStateNotify* listener) { listener->OnExtensionScreenOnOff(extension); });
    NotifyAll([&layout](IMeetingStateNotify* listener) { listener->OnWebLayout(&layout); });
    // Stored after the listeners have run, the reverse of OnRoomLayout: a listener that reads the
    // configuration during OnWebLayout still finds the previous layout.
    GetObj()->GetMeetingConfig()->SetMeetingLayoutInfo(&layout);
    const bool follow = followLayout != 0;
    NotifyAll([follow](IMeetingStateNotify* listener) { listener->OnFollowLayoutOnOff(follow); });
}

void MeetingRoom::OnOperateRights(int32_t result, const OperateRightsData& data)
{
    QZLOG("OnOperateRights:%d;op:%d,ri:%d,u:%d.rightsindex:%u\n", result, data.Operation, data.RightType,
          static_cast<int>(data.UserID), static_cast<unsigned>(data.RightIndex));
    // Right type 1 has a single holder, updated before the listeners run so that
    // GetOperateRightHolder already gives them the new one.
    if (data.RightType == 1) {
        const bool taken = result == 0 && data.Operation == 1;
        if (taken)
            m_operateRightHolder = data.UserID;
        else if (data.Operation == 0 && m_operateRightHolder == data.UserID)
            m_operateRightHolder = 0;
        // If the local user is the holder, any operation other than 2, 3 or 4 that did not take
        // the right ends the holding. Example: local user 5 holds it and operation 1 comes back
        // with result 1; the holder becomes 0.
        if (data.Operation != 2 && data.Operation != 3 && data.Operation != 4 && m_operateRightHolder == LocalUserID() &&
            !taken)
            m_operateRightHolder = 0;
    }
    NotifyAll([result, &data](IMeetingStateNotify* listener) { listener->OnOperateRights(result, &data); });
    if (data.RightType == 2 && m_videoShare) m_videoShare->OnOperateBroadcastVideoPollingData(result, data);
}

void MeetingRoom::OnRoomProperty(const std::map<uint32_t, std::shared_ptr<SessionMsg>>& items)
{
    for (const auto& [index, item] : items) {
        switch (index) {
        case RPI_INVITE_CODE:
            DispatchRoomProperty<RPI_INVITE_CODE>(item, [this](std::map<std::u16string, std::u16string>& codes) {
                QZLOG("OnGetMeetingInviteCode :%d.\n", static_cast<int>(codes.size()));
                // An empty answer leaves the stored codes alone. The source is 0 because no user
                // made this change.
                if (!codes.empty()) ChangeRoomInfo(0, 0x80, [&](RoomInfo& room) { room.InviteCode = codes; });
            });
            break;
        case RPI_VIDEO_POLLING:
            // The video feature gets the item undecoded, unlike the two properties handled here.
            if (m_videoShare) m_videoShare->OnVideoPollingListData(item);
            break;
        case RPI_WEB_CTRL_URL:
            DispatchRoomProperty<RPI_WEB_CTRL_URL>(item, [this](std::string& url) {
                QZLOG("OnRoomWebCtrl :%s.\n", url.c_str());
                if (!url.empty()) ChangeRoomInfo(0, 0x2000, [&](RoomInfo& room) { room.WebCtrlUrl = url; });
            });
            break;
        default:
            break;
        }
    }
}

void MeetingRoom::OnMultiSharer(int32_t result, bool enable, bool force, uint32_t srcUserId)
{
    QZLOG("OnMultiSharer result:%d, enable:%d, user:%u.\n", result, enable ? 1 : 0, srcUserId);
    // Listeners hear of failures too. The stored switch changes only on result 0, and its
    // OnRoomInfoChanged therefore follows OnMultiSharer.
    NotifyAll([&](IMeetingStateNotify* listener) { listener->OnMultiSharer(result, enable, force, srcUserId); });
    if (result == 0)
        ChangeRoomInfo(srcUserId, 0x200, [enable](RoomInfo& room) { room.EnableMultiDataSharer = enable ? 1 : 0; });
}

void MeetingRoom::OnReceiveLanguage(uint32_t srcUserId, uint32_t userId, const std::u16string& language)
{
    QZLOG("OnReceiveLanguage(), src_user_id=%d, user_id=%d, language=%s.\n", static_cast<int>(srcUserId),
          static_cast<int>(userId), commonutil::ToUtf8(language).c_str());
    MeetingUserManager* store = GetObj()->GetUserManager();
    // The order of the tests matters: the language is stored even without an audio feature, and
    // the received audio is updated only when the store knew the user.
    if (userId != 0 && store->ModifyUser(userId, [&](RoomUserInfo& user) { user.Language = language; }) &&
        m_audioShare)
        m_audioShare->OnUpdateReceiveAudio();
}

void MeetingRoom::OnApplyAVRight(bool answer, uint32_t mask, const ApplyAVRightInfo& info)
{
    MeetingUserManager* store = GetObj()->GetUserManager();
    // The test for 0 keeps a request without a target from matching a local ID that is itself
    // still 0.
    if (info.DstUserID == 0 || info.DstUserID != store->GetLocalUserID() || !store->FindUser(info.DstUserID)) return;
    if (answer)
        NotifyAll([mask, &info](IMeetingStateNotify* listener) { listener->OnAnswerApplyAVRight(mask, &info); });
    else
        NotifyAll([mask, &info](IMeetingStateNotify* listener) { listener->OnApplyAVRight(mask, &info); });
}

void MeetingRoom::OnLayoutAbilityRenegotiate(const std::string& code)
{
    if (code.empty()) return;
    QZLOG("OnLayoutAbilityRenegotiate\n");
    IMeetingConfig* config = GetObj()->GetMeetingConfig();
    RoomLayoutAbility* ability = nullptr;
    // The ability is edited on a copy, so the layout code not named by this message is kept when
    // the copy is set back.
    if (!config->GetRoomLayoutAbilityCopy(&ability) || !ability) return;
    // An underscore marks a dual-screen code: "1_2" would replace RoomDualLayouts, "4" would
    // replace RoomLayouts.
    if (code.find('_') != std::string::npos)
        ability->RoomDualLayouts = code;
    else
        ability->RoomLayouts = code;
    config->SetRoomLayoutAbility(ability);
    // Freed only after SetRoomLayoutAbility has read it. The notification carries no data, so it
    // comes last, when listeners can read the new ability from the configuration.
    config->FreeRoomLayoutAbility(ability, false);
    NotifyAll([](IMeetingStateNotify* listener) { listener->OnLayoutAbilityRenegotiate(); });
}

} // namespace meetingcore
