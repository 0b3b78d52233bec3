// The file manager stand-in. A file server is a real folder per server and room under a root
// folder; every file manager logged in to the same room folder of this process shares one table
// of item ids, so that ids stay the same across renames and are the same for every client. Each
// file manager reports on its own thread, after the call has returned: the login result and the
// items already there, then every change any file manager of that folder makes.
#include "CommonUtil/ExitProof.h"
#include "ComponentEntryHelper.h"
#include "FileManager.h"
#include "FileManagerTestControl.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using filemanager::FileItem;
using filemanager::IFileListNotify;
using filemanager::IFileManager;
using filemanager::IRemoteFileConvert;

namespace {

// Counts FileManagerObject instances from the start of their constructor to the last line of their
// destructor. TheState hands it to its keeper and QzDll puts it in the module table, so it has to
// stay raised as long as a manager can still touch the shared state.
std::atomic<int> g_liveObjects{0};

// Null gives an empty string. A surrogate without its partner is not rejected but written as a
// three-byte sequence.
std::string Utf8(const char16_t* text)
{
    std::string out;
    if (!text) return out;
    for (const char16_t* p = text; *p; ++p) {
        uint32_t c = *p;
        // Reading p[1] stays inside the string: at worst it is the terminating zero, which is no
        // low surrogate.
        if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            // For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // 0x1F600 is cut into groups of 3, 6, 6 and 6 bits and comes out as F0 9F 98 80.
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The inverse of Utf8. The lead byte alone decides the length; continuation bytes are not checked,
// and a sequence cut off by the end of the text yields whatever bits were there. The index moves
// on by at least one per round, so malformed text ends the loop too.
std::u16string Utf16(const std::string& text)
{
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        uint32_t cp = c;
        size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        // Keeps the payload bits of the lead byte: masks 0x1F, 0x0F and 0x07 for one, two and
        // three extra bytes. E2 82 AC starts with 2, becomes 0x82 and then 0x20AC.
        if (extra) cp = c & (0x3F >> extra);
        for (size_t k = 1; k <= extra && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
        i += extra + 1;
        if (cp >= 0x10000) {
            // 0x1F600 less 0x10000 is 0xF600: the upper ten bits 0x3D give D83D, the lower ten
            // 0x200 give DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

// A name of one folder entry: no separators, no control characters, not "." or "..".
bool SafeName(const std::string& name)
{
    // The limit counts UTF-8 bytes, not characters, so a name in a non-Latin script reaches it
    // with fewer than 255 characters.
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20; });
}

// The id depends on the relative path alone, so a scan in a later run finds the same id for the
// same path. ReName keeps the id while the path changes, so the id of a listed item has to be
// looked up in the folder's table and not computed again from its present path.
GUID IdOf(const std::string& relative)
{
    // Two FNV-1a passes with different seeds: stable ids for what is already on disk.
    auto fnv = [&](uint64_t seed) {
        uint64_t h = seed;
        for (char c : relative) h = (h ^ static_cast<uint8_t>(c)) * 0x100000001B3ull;
        return h;
    };
    uint64_t a = fnv(0xCBF29CE484222325ull), b = fnv(0x84222325CBF29CE4ull);
    GUID id{};
    std::memcpy(&id, &a, 8);
    std::memcpy(reinterpret_cast<uint8_t*>(&id) + 8, &b, 8);
    return id;
}

class FileManagerObject;

// One room folder of a server: its item table and the file managers logged in there.
struct RoomFolder {
    // Set by Login on each accepted call, before anything is read or written below it.
    fs::path path;
    // Sorted by id, so finding an item by its path means walking the whole table, as ItemOf and
    // Report do.
    std::map<GUID, std::string> items;  // id -> path relative to the folder
    // Report puts a manager in once it has built the list of existing items, and LeaveFolder takes
    // it out. Being in here is what makes Broadcast reach it.
    std::set<FileManagerObject*> managers;
};

// Shared by all managers and the test control. The state lock may be held while a manager's queue
// lock is taken, as Broadcast does, so code holding a queue lock must not ask for the state lock.
// The state lock and a manager's self lock are not held together.
struct State {
    std::mutex lock;
    // Empty until SetRoot or the first use, which fills in DefaultRoot.
    std::string root;
    // Keyed by FolderName, which is also the folder's path below the root.
    std::map<std::string, RoomFolder> folders;
    // Indexed directly by the Failure values of the test control, so a Failure of 5 or more needs
    // a longer array.
    bool fail[5] = {false, false, false, false, false};
    bool holdLogin = false;
    // Falls only near the end of the destructor, whereas `all` loses the manager at its start; a
    // manager waiting to be destroyed still counts here.
    int live = 0;
    std::set<FileManagerObject*> all;  // the managers not being destroyed
    std::condition_variable controlDone;  // a test control call let go of a manager
};

// Built on the first call; C++ lets only one thread construct a local static while others wait for
// it.
State& TheState()
{
    static commonutil::ExitProof<State> state(commonutil::KeptWhile{&componententry::InUse<g_liveObjects>});
    return *state;
}

// The user id in the name gives each user of the machine a root of their own, which the owner
// check in PrepareRoot relies on.
std::string DefaultRoot() { return (fs::temp_directory_path() / ("vyn-fileserver-" + std::to_string(getuid()))).string(); }

// The root lies in a folder everyone may write to: it is made owner-only, and one that another
// user made first, or a link put in its place, is refused rather than used.
bool PrepareRoot(const std::string& root)
{
    std::error_code ec;
    const fs::path parent = fs::path(root).parent_path();
    // An error here is not looked at, because mkdir then fails on the missing parent and reports
    // it.
    if (!parent.empty()) fs::create_directories(parent, ec);
    // mkdir sets the owner-only mode as it creates the folder, with no moment at which it is open.
    // EEXIST is no failure yet: the checks below decide whether the existing entry may be used.
    if (mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "filemanager: can not make the root %s (%s)\n", root.c_str(), std::strerror(errno));
        return false;
    }
    struct stat st{};
    // lstat looks at the entry itself. With stat, a link to a folder would pass as a folder.
    if (lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "filemanager: the root %s is refused: a link or not a folder\n", root.c_str());
        return false;
    }
    if (st.st_uid != geteuid()) {
        std::fprintf(stderr, "filemanager: the root %s is refused: it belongs to user %u\n", root.c_str(),
                     static_cast<unsigned>(st.st_uid));
        return false;
    }
    // A root of our own left open by an earlier run is closed to others.
    if ((st.st_mode & 077) != 0 && chmod(root.c_str(), 0700) != 0) {
        std::fprintf(stderr, "filemanager: can not close the root %s to others (%s)\n", root.c_str(),
                     std::strerror(errno));
        return false;
    }
    return true;
}

// Characters outside letters, digits, '.' and '-' become '_', so a separator in the address can
// not lead out of the root. "files:80" with app 7 and room 42 gives "files_80_7/room_42".
// Addresses that differ only in replaced characters share a folder.
std::string FolderName(const std::string& address, uint16_t appId, int32_t roomId)
{
    std::string safe;
    for (char c : address) safe += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : '_';
    if (safe.empty() || safe == "." || safe == "..") safe = "_";
    return safe + "_" + std::to_string(appId) + "/room_" + std::to_string(roomId);
}

FileItem MakeItem(const GUID& id, const GUID& parent, const std::string& name, uint64_t size, bool dir)
{
    FileItem item{};
    item.id = id;
    item.parentId = parent;
    std::u16string wide = Utf16(name);
    // Longer names are cut to leave one unit free; the zeroed item supplies the terminator there.
    size_t n = std::min(wide.size(), filemanager::kFileNameChars - 1);
    std::copy_n(wide.begin(), n, item.name);
    item.size = size;
    item.isDir = dir ? 1 : 0;
    return item;
}

// Under the state lock: the item of a folder's table as it is on disk now.
bool ItemOf(RoomFolder& folder, const GUID& id, FileItem* out)
{
    // An unknown id returns false and leaves `out` as it was.
    auto it = folder.items.find(id);
    if (it == folder.items.end()) return false;
    fs::path full = folder.path / it->second;
    std::error_code ec;
    bool dir = fs::is_directory(full, ec);
    uint64_t size = dir ? 0 : static_cast<uint64_t>(fs::file_size(full, ec));
    // A file that can not be measured is still reported, with size 0, instead of the error value
    // file_size returns.
    if (ec) size = 0;
    // For "a/b" the parent is the entry whose path is "a". An item at the top has an empty parent
    // path and keeps the all-zero parent id, which AddDir in turn accepts as the top.
    fs::path parentRel = fs::path(it->second).parent_path();
    GUID parent{};
    for (const auto& entry : folder.items)
        if (!parentRel.empty() && entry.second == parentRel.string()) parent = entry.first;
    *out = MakeItem(id, parent, fs::path(it->second).filename().string(), size, dir);
    return true;
}

// Client calls come in on the caller's threads, while callbacks run as jobs on the manager's own
// thread. A change goes from Change through Broadcast into the queue of each manager in the
// folder, and Run takes it from there with no lock held, so a callback may call back into the
// manager.
class FileManagerObject : public componententry::NonAggregatedObject<IFileManager, IRemoteFileConvert> {
public:
    FileManagerObject()
    {
        ++g_liveObjects;
        std::lock_guard<std::mutex> guard(TheState().lock);
        ++TheState().live;
        TheState().all.insert(this);
        // Started in the constructor body, when the queue, its lock and its conditions are already
        // built, since Run uses them at once.
        m_thread = std::thread([this] { Run(); });
    }
    ~FileManagerObject() override
    {
        {
            // A test control call may be using this manager (its user released it meanwhile, as a
            // test's teardown after a failure does): it finishes with it first, and no later one
            // finds it.
            std::unique_lock<std::mutex> guard(TheState().lock);
            TheState().all.erase(this);
            TheState().controlDone.wait(guard, [this] { return m_controlUses == 0; });
        }
        // Logout comes before the stop flag because a late login result still has to run on the
        // thread, and Run leaves without looking at the queue once it is told to stop.
        Logout();
        {
            std::lock_guard<std::mutex> guard(m_queueLock);
            m_stop = true;
        }
        m_wake.notify_all();
        // Joined without the queue lock, which Run needs in order to wake and see the flag. The
        // last release must come from another thread, since a thread can not join itself.
        m_thread.join();
        if (m_converted) m_converted->Release();
        {
            std::lock_guard<std::mutex> guard(TheState().lock);
            --TheState().live;
        }
        // Last of all, after the final use of the shared state that this count keeps in place.
        --g_liveObjects;
    }
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        // IUnknown is answered with the IFileManager side whichever interface was asked, as COM
        // requires one identity pointer per object.
        if (iid == IID_IUnknown || iid == IID_IFileManager)
            *object = static_cast<IFileManager*>(this);
        else if (iid == IID_IRemoteFileConvert)
            *object = static_cast<IRemoteFileConvert*>(this);
        else
            return E_NOINTERFACE;
        // The pointer handed out carries its own reference, which the caller releases.
        NonDelegatingAddRef();
        return S_OK;
    }

    // ---- IFileManager ----
    HRESULT Init(void* sessionManager, threadpump::IMsgPumpFactory* pumps, threadpump::IMsgPump* pump,
                 const char16_t* tempFolder, const char16_t*) override
    {
        // The session manager and pumps are only checked for presence; nothing here keeps or uses
        // them.
        if (!sessionManager || !pumps || !pump || !tempFolder || !*tempFolder) return E_INVALIDARG;
        std::error_code ec;
        fs::create_directories(Utf8(tempFolder), ec);
        if (ec) return E_FAIL;
        m_initialized = true;
        return S_OK;
    }
    // Returns 0 when the login is taken, and the outcome follows through OnLoginResult; after -1
    // no result comes. A refused login also returns 0 and is then reported with result 1.
    int32_t Login(uint16_t appId, const char* address, const char*, int32_t, int32_t roomId, int32_t, const char*,
                  const char16_t*, const char16_t*, const char16_t*, const char16_t*, IFileListNotify* notify) override
    {
        if (!m_initialized || !address || !*address || !notify) return -1;
        State& state = TheState();
        std::string key;
        bool duplicate;
        bool late;
        {
            // The switches are copied under the lock, so one login works with the values of one
            // moment.
            std::lock_guard<std::mutex> guard(state.lock);
            if (state.fail[IFileManagerTestControl::kFailLogin]) return -1;
            if (state.root.empty()) state.root = DefaultRoot();
            if (!PrepareRoot(state.root)) return -1;
            key = FolderName(address, appId, roomId);
            RoomFolder& folder = state.folders[key];
            folder.path = fs::path(state.root) / key;
            std::error_code ec;
            fs::create_directories(folder.path, ec);
            if (ec) return -1;
            duplicate = state.fail[IFileManagerTestControl::kDuplicateResult];
            late = state.fail[IFileManagerTestControl::kLateLoginResult];
        }
        // Only now is the old login given up: the failures above leave it in place. It has to come
        // before the self lock is taken, because LeaveFolder takes that lock itself and std::mutex
        // can not be locked twice by one thread.
        LeaveFolder();
        std::lock_guard<std::mutex> self(m_selfLock);
        m_notify = notify;
        // Set before the report is queued, since Report compares its own key with this one and
        // stays silent when the manager has moved to another room.
        m_folderKey = key;
        int32_t result = TheState().fail[IFileManagerTestControl::kRefuseLogin] ? 1 : 0;
        std::function<void()> report = [this, key, result, duplicate] { Report(key, result, duplicate); };
        if (late) {
            std::lock_guard<std::mutex> lock(m_queueLock);
            // Kept out of the queue so that it runs only when DeliverLate moves it there.
            m_late = std::move(report);
        } else {
            Queue(std::move(report), true);
        }
        return 0;
    }
    void Logout() override
    {
        // Must come before LeaveFolder, which clears the key and the notify pointer; after that
        // Report would return without telling the client anything.
        DeliverLate();
        LeaveFolder();
        // What was queued for the old login is dropped; a report running ends first.
        std::unique_lock<std::mutex> lock(m_queueLock);
        m_queue.clear();
        m_held.clear();
        m_late = nullptr;
        // Called from a callback, this runs on the manager's own thread, where the busy flag can
        // not fall until the callback returns, so waiting would never end.
        if (std::this_thread::get_id() != m_thread.get_id()) m_idle.wait(lock, [this] { return !m_busy; });
    }
    // A null or all-zero parent means the top of the room folder. The caller hears its own
    // OnAddDir too, once its login has been reported.
    int32_t AddDir(const GUID* parentId, const char16_t* name, uint32_t owner) override
    {
        std::string leaf = Utf8(name);
        if (!SafeName(leaf)) return -1;
        return Change([&](RoomFolder& folder, std::vector<std::function<void(IFileListNotify*)>>* events) {
            std::string parentRel;
            if (parentId && *parentId != GUID{}) {
                auto it = folder.items.find(*parentId);
                if (it == folder.items.end()) return -1;
                parentRel = it->second;
            }
            std::string rel = parentRel.empty() ? leaf : parentRel + "/" + leaf;
            std::error_code ec;
            // create_directory returns false without an error when the folder exists, so an
            // existing name is refused and gets no second entry.
            if (!fs::create_directory(folder.path / rel, ec) || ec) return -1;
            GUID id = IdOf(rel);
            folder.items[id] = rel;
            FileItem item{};
            ItemOf(folder, id, &item);
            // The owner travels only in this event; the table does not store it, so a later login
            // lists the folder with owner 0.
            item.ownerUserId = owner;
            // The item is captured by value because the job runs after this call has returned and
            // its locals are gone.
            events->push_back([item](IFileListNotify* n) { n->OnAddDir(&item); });
            return 0;
        });
    }
    int32_t DelDir(const GUID* id) override { return Delete(id, true); }
    int32_t DelFile(const GUID* id) override { return Delete(id, false); }
    int32_t ReName(const GUID* id, const char16_t* newName) override
    {
        if (!id || !newName) return -1;
        std::string leaf = Utf8(newName);
        if (!SafeName(leaf)) return -1;
        std::u16string wide(newName);
        // The id and name are copied, as the caller's pointers need not outlive the call while the
        // callback comes later.
        GUID target = *id;
        return Change([&](RoomFolder& folder, std::vector<std::function<void(IFileListNotify*)>>* events) {
            auto it = folder.items.find(target);
            if (it == folder.items.end()) return -1;
            // Once the id is found the call returns 0 and the outcome goes to the folder's
            // managers through OnRenameRep: 0 renamed, 3 name already there, 4 the file system
            // refused, 5 forced by the test control.
            int16_t result = 0;
            if (TheState().fail[IFileManagerTestControl::kFailRename]) {
                result = 5;
            } else {
                fs::path from = folder.path / it->second;
                fs::path rel = fs::path(it->second).parent_path() / leaf;
                std::error_code ec;
                // Checked first because a POSIX rename replaces an existing file silently. Giving
                // an item its present name therefore ends in 3 as well.
                if (fs::exists(folder.path / rel, ec)) {
                    result = 3;
                } else {
                    fs::rename(from, folder.path / rel, ec);
                    if (ec) result = 4;
                }
                if (result == 0) {
                    // Everything below a renamed folder moves with it.
                    std::string old = it->second;
                    // Ids stay and only paths change. Renaming "a" to "b" turns "a/x" into "b/x";
                    // "ab" is untouched because the comparison includes the slash. `old` is a
                    // copy, since the loop rewrites the entry it came from.
                    for (auto& entry : folder.items) {
                        if (entry.second == old)
                            entry.second = rel.string();
                        else if (entry.second.compare(0, old.size() + 1, old + "/") == 0)
                            entry.second = rel.string() + entry.second.substr(old.size());
                    }
                }
            }
            events->push_back([target, wide, result](IFileListNotify* n) { n->OnRenameRep(&target, wide.c_str(), result); });
            return 0;
        });
    }

    // ---- IRemoteFileConvert ----
    HRESULT Init(IFileManager* fileManager) override
    {
        if (!fileManager) return E_POINTER;
        // The new reference is taken before the old one is dropped, so passing the same object
        // again does not destroy it in between.
        fileManager->AddRef();
        if (m_converted) m_converted->Release();
        m_converted = fileManager;
        return S_OK;
    }

    // Test control: every manager of `key` is told `event`.
    static void Broadcast(const std::string& key, const std::function<void(IFileListNotify*)>& event)
    {
        // The caller holds the state lock, which keeps the set of managers still. Jobs are only
        // queued here, so no client code runs under that lock.
        for (FileManagerObject* manager : TheState().folders[key].managers) manager->Queue(WithNotify(manager, event), false);
    }
    void ReleaseHeld()
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        // Held results keep their order and go behind whatever is already queued.
        for (auto& job : m_held) m_queue.push_back(std::move(job));
        m_held.clear();
        m_wake.notify_all();
    }
    bool WaitIdle(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_queueLock);
        // The busy flag is needed because Run takes a job off the queue before running it. Held
        // and late login results do not count as work.
        return m_idle.wait_for(lock, timeout, [this] { return m_queue.empty() && !m_busy; });
    }
    bool LoggedIn()
    {
        std::lock_guard<std::mutex> self(m_selfLock);
        // True from the moment Login takes the call, before the result has been delivered.
        return !m_folderKey.empty();
    }

private:
    // The notify pointer is read when the job runs, not when it is queued, so an event still
    // waiting when the manager logs out is dropped. The self lock is released before the callback,
    // which may itself log in or out.
    static std::function<void()> WithNotify(FileManagerObject* manager, std::function<void(IFileListNotify*)> event)
    {
        return [manager, event = std::move(event)] {
            IFileListNotify* notify;
            {
                std::lock_guard<std::mutex> self(manager->m_selfLock);
                notify = manager->m_notify;
            }
            if (notify) event(notify);
        };
    }

    // Under the state lock: `change` edits the folder this manager is logged in to and lists
    // what every manager of it must hear. 0 when taken.
    template <typename Fn>
    int32_t Change(Fn&& change)
    {
        std::string key;
        {
            std::lock_guard<std::mutex> self(m_selfLock);
            // The key is copied and the self lock released before the state lock is taken, which
            // keeps the two from being held together.
            key = m_folderKey;
        }
        if (key.empty()) return -1;
        std::lock_guard<std::mutex> guard(TheState().lock);
        auto found = TheState().folders.find(key);
        if (found == TheState().folders.end()) return -1;
        std::vector<std::function<void(IFileListNotify*)>> events;
        int32_t result = change(found->second, &events);
        if (result != 0) return result;
        // Still under the state lock that covered the change, so managers of the folder receive
        // changes in the order they were made.
        for (auto& event : events) Broadcast(key, event);
        return 0;
    }

    int32_t Delete(const GUID* id, bool dir)
    {
        if (!id) return -1;
        GUID target = *id;
        return Change([&](RoomFolder& folder, std::vector<std::function<void(IFileListNotify*)>>* events) {
            FileItem item{};
            // The kind must match: DelDir on a file's id, or DelFile on a folder's, returns -1 and
            // removes nothing. The item is read before the removal so that the event still carries
            // its name and size.
            if (!ItemOf(folder, target, &item) || (item.isDir != 0) != dir) return -1;
            // A copy, because the loop below erases the entry it came from.
            std::string rel = folder.items[target];
            std::error_code ec;
            // Takes a folder with all its contents. A path already gone from disk is no error, so
            // its table entry is still cleared.
            fs::remove_all(folder.path / rel, ec);
            if (ec) return -1;
            // Entries below a deleted folder go as well, but only the folder itself is announced.
            for (auto it = folder.items.begin(); it != folder.items.end();) {
                if (it->second == rel || it->second.compare(0, rel.size() + 1, rel + "/") == 0)
                    it = folder.items.erase(it);
                else
                    ++it;
            }
            if (dir)
                events->push_back([item](IFileListNotify* n) { n->OnDelDir(&item); });
            else
                events->push_back([item](IFileListNotify* n) { n->OnDelFile(&item); });
            return 0;
        });
    }

    // On this manager's thread: the login result, then what the folder already holds (folders
    // before what they contain), and from then on this manager hears the folder's changes.
    void Report(const std::string& key, int32_t result, bool duplicate)
    {
        IFileListNotify* notify;
        {
            std::lock_guard<std::mutex> self(m_selfLock);
            // The manager has left this room since the job was made, so there is nobody to tell.
            if (m_folderKey != key) return;
            notify = m_notify;
        }
        notify->OnLoginResult(result, 1, 1, 1);
        // The second result contradicts the first: 0 is followed by 2, and 1 by 0. What happens
        // next goes by the first one.
        if (duplicate) notify->OnLoginResult(result == 0 ? 2 : 0, 1, 1, 1);
        if (result != 0) return;
        std::vector<FileItem> items;
        {
            std::lock_guard<std::mutex> guard(TheState().lock);
            RoomFolder& folder = TheState().folders[key];
            std::vector<std::string> found;
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(folder.path, ec); !ec && it != fs::recursive_directory_iterator();
                 it.increment(ec))
                found.push_back(fs::relative(it->path(), folder.path, ec).string());
            // A path sorts before any longer path it begins, so "a" comes before "a/b" and the
            // client knows a folder before its contents.
            std::sort(found.begin(), found.end());
            for (const std::string& rel : found) {
                bool known = false;
                // A path already in the table keeps its id, which matters after a rename; only new
                // paths get one from IdOf.
                for (const auto& entry : folder.items) known = known || entry.second == rel;
                if (!known) folder.items[IdOf(rel)] = rel;
            }
            // Walking the found paths rather than the table keeps the sorted order and leaves out
            // entries that are no longer on disk.
            for (const std::string& rel : found) {
                for (const auto& entry : folder.items) {
                    FileItem item{};
                    if (entry.second == rel && ItemOf(folder, entry.first, &item)) items.push_back(item);
                }
            }
            // Done under the same lock as the scan: a change is either in the list already or
            // queued to this manager afterwards. Queued events wait until this job ends, so they
            // arrive after the list.
            folder.managers.insert(this);
        }
        // Outside the state lock, because a callback may call AddDir or another change that takes
        // it.
        for (const FileItem& item : items) item.isDir ? notify->OnAddDir(&item) : notify->OnAddFile(&item);
    }

    // A result held back for the logout: made on this manager's thread while the old login is
    // still in place, and waited for.
    void DeliverLate()
    {
        std::unique_lock<std::mutex> lock(m_queueLock);
        if (!m_late) return;
        m_queue.push_back(std::move(m_late));
        // A moved-from std::function has no defined content, so it is emptied explicitly for the
        // check above to hold next time.
        m_late = nullptr;
        m_wake.notify_all();
        if (std::this_thread::get_id() != m_thread.get_id())
            m_idle.wait(lock, [this] { return m_queue.empty() && !m_busy; });
    }

    void LeaveFolder()
    {
        std::string key;
        {
            std::lock_guard<std::mutex> self(m_selfLock);
            // Takes the key and clears it in one step, so a repeated call finds it empty and does
            // nothing more.
            key.swap(m_folderKey);
            m_notify = nullptr;
        }
        if (key.empty()) return;
        std::lock_guard<std::mutex> guard(TheState().lock);
        // Erasing does nothing when the login was never reported or was refused, as Report had not
        // put the manager in.
        TheState().folders[key].managers.erase(this);
    }

    void Queue(std::function<void()> job, bool login)
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        // Only login results can be held back; folder events go straight to the queue.
        if (login && TheState().holdLogin)
            m_held.push_back(std::move(job));
        else
            m_queue.push_back(std::move(job));
        m_wake.notify_all();
    }

    void Run()
    {
        std::unique_lock<std::mutex> lock(m_queueLock);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            // Stopping wins over jobs still queued.
            if (m_stop) return;
            std::function<void()> job = std::move(m_queue.front());
            m_queue.pop_front();
            // Set before the lock is released, so a waiter can not see an empty queue and an idle
            // thread while the job is about to run.
            m_busy = true;
            lock.unlock();
            job();
            lock.lock();
            m_busy = false;
            // Wakes all waiters, as Logout, DeliverLate and WaitIdle share this condition but test
            // for different things.
            m_idle.notify_all();
        }
    }

    bool m_initialized = false;
    IFileManager* m_converted = nullptr;
    // Covers the notify pointer and the folder key, which change together at login and logout.
    std::mutex m_selfLock;
    // Not reference-counted here: the client keeps it alive while logged in.
    IFileListNotify* m_notify = nullptr;
    std::string m_folderKey;
    // Covers both queues, the late result and the busy and stop flags.
    std::mutex m_queueLock;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_queue;
    std::deque<std::function<void()>> m_held;
    std::function<void()> m_late;  // a login result kept for the next Logout
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;

public:
    int m_controlUses = 0;  // test control calls using this manager; under the state's lock
};

const ComponentClassEntry kClasses[] = {
    {u"FileManager", &CLSID_FileManager, 0, &componententry::CreateNonAggregated<FileManagerObject>},
};

class TestControl : public IFileManagerTestControl {
    // Calls `use` for each manager alive now until it returns false, each kept from its
    // destruction until then; true when every call returned true.
    static bool ForEachManager(const std::function<bool(FileManagerObject*)>& use)
    {
        std::vector<FileManagerObject*> managers;
        {
            std::lock_guard<std::mutex> guard(TheState().lock);
            for (FileManagerObject* manager : TheState().all) {
                // Raised while the manager is still listed in `all`; the destructor unlists itself
                // under the same lock and then waits for the count to reach 0.
                ++manager->m_controlUses;
                managers.push_back(manager);
            }
        }
        bool all = true;
        // Runs without the state lock, since `use` may wait for jobs such as Report that need it.
        // After the first false the rest are skipped, yet the counts of all are lowered below.
        for (FileManagerObject* manager : managers) all = all && use(manager);
        {
            std::lock_guard<std::mutex> guard(TheState().lock);
            for (FileManagerObject* manager : managers) --manager->m_controlUses;
        }
        TheState().controlDone.notify_all();
        return all;
    }

public:
    void SetRoot(const std::string& root) override
    {
        std::lock_guard<std::mutex> guard(TheState().lock);
        // Takes effect with the next login; folders already open keep their path until then.
        TheState().root = root;
    }
    std::string RoomFolder(const std::string& address, uint16_t appId, int32_t roomId) override
    {
        std::lock_guard<std::mutex> guard(TheState().lock);
        if (TheState().root.empty()) TheState().root = DefaultRoot();
        // Only works out the path. The folder itself is made by Login.
        return (fs::path(TheState().root) / FolderName(address, appId, roomId)).string();
    }
    bool PutFile(const std::string& roomFolder, const std::string& name, const std::string& content) override
    {
        if (!SafeName(name)) return false;
        std::lock_guard<std::mutex> guard(TheState().lock);
        for (auto& entry : TheState().folders) {
            ::RoomFolder& folder = entry.second;
            // The folder must have been logged in to before, as only Login enters it in the table;
            // otherwise the result is false.
            if (folder.path != fs::path(roomFolder)) continue;
            std::ofstream out(folder.path / name, std::ios::binary | std::ios::trunc);
            out << content;
            if (!out) return false;
            // Closed before ItemOf measures the file, since content still in the stream's buffer
            // would be missing from the size.
            out.close();
            GUID id = IdOf(name);
            folder.items[id] = name;
            FileItem item{};
            ItemOf(folder, id, &item);
            FileManagerObject::Broadcast(entry.first, [item](IFileListNotify* n) { n->OnAddFile(&item); });
            return true;
        }
        return false;
    }
    void Fail(Failure failure, bool on) override
    {
        std::lock_guard<std::mutex> guard(TheState().lock);
        TheState().fail[failure] = on;
    }
    void HoldLoginResults(bool hold) override
    {
        {
            std::lock_guard<std::mutex> guard(TheState().lock);
            TheState().holdLogin = hold;
        }
        // The switch is cleared first, so results queued from now on are not held again, and the
        // state lock is released because ForEachManager takes it.
        if (!hold) ForEachManager([](FileManagerObject* manager) {
            manager->ReleaseHeld();
            return true;
        });
    }
    int LiveManagers() override
    {
        std::lock_guard<std::mutex> guard(TheState().lock);
        return TheState().live;
    }
    int LoggedIn() override
    {
        int count = 0;
        ForEachManager([&](FileManagerObject* manager) {
            count += manager->LoggedIn() ? 1 : 0;
            return true;
        });
        return count;
    }
    bool WaitIdle(int timeoutMs) override
    {
        // The timeout applies to each manager in turn: three managers and 100 ms can take up to
        // 300 ms. The first one to time out ends the waiting with false.
        return ForEachManager(
            [&](FileManagerObject* manager) { return manager->WaitIdle(std::chrono::milliseconds(timeoutMs)); });
    }
    void Reset() override
    {
        std::lock_guard<std::mutex> guard(TheState().lock);
        std::fill(std::begin(TheState().fail), std::end(TheState().fail), false);
        TheState().holdLogin = false;
        TheState().root.clear();
        // Folders with managers in them stay, because those managers still receive events through
        // them. Files on disk are not touched.
        for (auto it = TheState().folders.begin(); it != TheState().folders.end();)
            it = it->second.managers.empty() ? TheState().folders.erase(it) : std::next(it);
    }
};

} // namespace

extern "C" __attribute__((visibility("default"))) IFileManagerTestControl* FileManagerTestControl()
{
    // One object for the whole process, owned here; callers must not delete it.
    static TestControl control;
    return &control;
}

extern "C" __attribute__((visibility("default"))) HRESULT QzDll(ComponentModuleTable* table)
{
    return componententry::FillModuleTable<kClasses, g_liveObjects>(table);
}
