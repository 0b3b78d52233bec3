/*
 * Gathers translation records by user id, derives from them a list of distinct languages, and
 * keeps a table of users whose audio is open. WriteTranslateInfo merges each batch of records and
 * passes both ends of each record to AddLanguage, while the batch's end mark decides whether the
 * data counts as complete. UpdateAudioUser turns a user's audio state into an added or removed
 * table entry and notes at that moment whether a translation record is held for the user. The
 * records should thus be in before the audio states if that mark is to reflect them. Release
 * empties everything, after which a new series of batches can start.
 */
#include "data/TranslateEngine.h"

#include "CommonUtil/QzCLogUtil.h"

namespace meetingcore {

// Inside a destructor the virtual call runs this class's own Release, even if a derived object is
// being destroyed.
TranslateEngine::~TranslateEngine()
{
    Release();
}

// Empties all containers and the completeness mark under one hold of the lock. The container
// pointers handed out earlier still point at the now empty containers, but a record pointer from
// GetTranslateInfo is dead after this.
void TranslateEngine::Release()
{
    QZLOG_ENTRY("meetingcore::TranslateEngine::Release");
    WBASELIB::WAutoLock lock(&m_lock);
    m_infos.clear();
    m_audioUsers.clear();
    m_languageCodes.clear();
    m_languages.clear();
    m_complete = false;
}

bool TranslateEngine::IsTranslateInfoComplete()
{
    // Read without the lock; the flag is atomic for this reason.
    return m_complete;
}

bool TranslateEngine::WriteTranslateInfo(const TranslateInfoMap& infos, bool end)
{
    WBASELIB::WAutoLock lock(&m_lock);
    // emplace keeps a record that is already there: if user 7 is held and comes again in a later
    // batch, the first record stays.
    for (const auto& entry : infos) m_infos.emplace(entry.first, entry.second);
    // The latest batch decides, so a batch with end false after a complete one makes the data
    // incomplete again.
    m_complete = end;
    // Walks all held records, not just the new ones. Repeats cost only a lookup, since AddLanguage
    // skips known codes: one user from "zh" to "en" and another from "en" to "zh" make four calls
    // but two list entries.
    for (const auto& entry : m_infos) {
        AddLanguage({entry.second.SrcCode, entry.second.SrcDesc});
        AddLanguage({entry.second.DstCode, entry.second.DstDesc});
    }
    return true;
}

// Expects the caller to hold the lock, as WriteTranslateInfo does, and takes none itself.
void TranslateEngine::AddLanguage(const LanguageEntry& language)
{
    // The map serves as the set of codes seen, and the insertion result tells whether this one is
    // new. The first description met for a code is the one kept, in the map and in the list alike.
    // The list gives a fixed order of first insertion, which the unordered map would not.
    if (m_languageCodes.emplace(language.Code, language.Desc).second) m_languages.push_back(language);
}

const TranslateInfoMap* TranslateEngine::GetTranslateInfoMap()
{
    return &m_infos;
}

const std::list<LanguageEntry>* TranslateEngine::GetLanguageList()
{
    return &m_languages;
}

bool TranslateEngine::HasTranslateInfo(uint32_t userId)
{
    WBASELIB::WAutoLock lock(&m_lock);
    return m_infos.count(userId) != 0;
}

// Returns a pointer into the map, or null for an unknown user. Later batches leave it valid,
// because an unordered_map does not move its elements when it grows; Release ends its life. No
// lock is taken, so the call belongs on the thread that the lock's comment in the header names.
const TranslateInfo* TranslateEngine::GetTranslateInfo(uint32_t userId)
{
    auto it = m_infos.find(userId);
    return it == m_infos.end() ? nullptr : &it->second;
}

const AudioUserMap* TranslateEngine::GetAudioUserMap()
{
    WBASELIB::WAutoLock lock(&m_lock);
    return &m_audioUsers;
}

void TranslateEngine::UpdateAudioUser(const RoomUserInfo& user)
{
    // State 2 adds the user and state 0 removes them; with another state the table stays as it is.
    if (user.Audio.State == 2) {
        AudioUserEntry entry;
        entry.UserID = user.UserID;
        // HasTranslateInfo and AddAudioUser each take the lock for themselves, so this method
        // calls them without holding it.
        entry.HasTranslate = HasTranslateInfo(user.UserID) ? 1 : 0;
        entry.AudioID = user.Audio.ID;
        entry.Flag = 1;
        AddAudioUser(entry);
    } else if (user.Audio.State == 0) {
        RemoveAudioUser(user.UserID);
    }
}

// Looks at the marks stored in the audio table, not at the translation records, so a record that
// arrives after its user was added does not change the answer.
bool TranslateEngine::HasTranslatedAudioUser()
{
    WBASELIB::WAutoLock lock(&m_lock);
    for (const auto& entry : m_audioUsers)
        if (entry.second.HasTranslate) return true;
    return false;
}

void TranslateEngine::AddAudioUser(const AudioUserEntry& entry)
{
    WBASELIB::WAutoLock lock(&m_lock);
    // A user already in the table keeps the old entry. A repeated state 2 thus does not reset a
    // flag set through SetAudioUserFlag, nor refresh the translation mark; for that the user has
    // to be removed and added again.
    m_audioUsers.emplace(entry.UserID, entry);
}

void TranslateEngine::RemoveAudioUser(uint32_t userId)
{
    WBASELIB::WAutoLock lock(&m_lock);
    m_audioUsers.erase(userId);
}

void TranslateEngine::SetAudioUserFlag(uint32_t userId, uint8_t flag)
{
    WBASELIB::WAutoLock lock(&m_lock);
    // find rather than operator[], so that a flag for a user who is not in the table is ignored
    // and does not create an entry.
    auto it = m_audioUsers.find(userId);
    if (it != m_audioUsers.end()) it->second.Flag = flag;
}

} // namespace meetingcore
