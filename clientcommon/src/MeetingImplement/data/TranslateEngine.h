// The meeting's simultaneous-translation data (6641): each listed user's source and target
// language, the languages that occur, and the users whose audio is open.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

#include "CommonUtil/WLock.h"
#include "protocol/RoomStateRecords.h"
#include "protocol/UserRecords.h"

namespace meetingcore {

struct LanguageEntry {
    std::u16string Code;
    std::u16string Desc;
};

struct AudioUserEntry {
    uint32_t UserID = 0;
    uint8_t HasTranslate = 0; // whether the user had translation information when added
    uint8_t AudioID = 0;
    uint8_t Flag = 0;
};

using AudioUserMap = std::unordered_map<uint32_t, AudioUserEntry>;

class ITranslateEngine {
public:
    virtual ~ITranslateEngine() = default;
    virtual void Release() = 0;
    virtual bool IsTranslateInfoComplete() = 0;
    // Merges one 6641 message into what is held (never restarts).
    virtual bool WriteTranslateInfo(const TranslateInfoMap& infos, bool end) = 0;
    virtual const TranslateInfoMap* GetTranslateInfoMap() = 0;
    virtual const std::list<LanguageEntry>* GetLanguageList() = 0;
    virtual bool HasTranslateInfo(uint32_t userId) = 0;
    virtual const TranslateInfo* GetTranslateInfo(uint32_t userId) = 0;
    // The caller keeps concurrent changes of the map away while it reads through the pointer.
    virtual const AudioUserMap* GetAudioUserMap() = 0;
    virtual void UpdateAudioUser(const RoomUserInfo& user) = 0;
    virtual bool HasTranslatedAudioUser() = 0;
    virtual void AddAudioUser(const AudioUserEntry& entry) = 0;
    virtual void RemoveAudioUser(uint32_t userId) = 0;
    virtual void SetAudioUserFlag(uint32_t userId, uint8_t flag) = 0;
};

class TranslateEngine : public ITranslateEngine {
public:
    TranslateEngine() = default;
    ~TranslateEngine() override;

    void Release() override;
    bool IsTranslateInfoComplete() override;
    bool WriteTranslateInfo(const TranslateInfoMap& infos, bool end) override;
    const TranslateInfoMap* GetTranslateInfoMap() override;
    const std::list<LanguageEntry>* GetLanguageList() override;
    bool HasTranslateInfo(uint32_t userId) override;
    const TranslateInfo* GetTranslateInfo(uint32_t userId) override;
    const AudioUserMap* GetAudioUserMap() override;
    void UpdateAudioUser(const RoomUserInfo& user) override;
    bool HasTranslatedAudioUser() override;
    void AddAudioUser(const AudioUserEntry& entry) override;
    void RemoveAudioUser(uint32_t userId) override;
    void SetAudioUserFlag(uint32_t userId, uint8_t flag) override;

private:
    void AddLanguage(const LanguageEntry& language);

    // Guards the maps; the pointers handed out are read on the meeting's pump only.
    WBASELIB::WLock m_lock;
    TranslateInfoMap m_infos;
    std::list<LanguageEntry> m_languages;
    std::unordered_map<std::u16string, std::u16string> m_languageCodes;
    AudioUserMap m_audioUsers;
    std::atomic<bool> m_complete{false};
};

} // namespace meetingcore
