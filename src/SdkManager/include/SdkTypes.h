// The types that cross between the SDK library and its host: the shared UTF-16 string, the list
// returned by value, the plain records and the remote-control outcome. Both sides compile this
// one header, so layouts and the string's reference counting are the same on each side. Every
// block either side hands over comes from XvSdkMalloc and goes back through XvSdkFree.
#pragma once

#include "XvSdkAllocator.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace XV_SDK {

// Header in front of the characters of every string block. The block is capacity * 2 + 14
// bytes: the header, `capacity` characters and a terminating zero.
struct SdkStringHeader {
    int32_t capacity; // characters the block can hold, terminator not counted
    int32_t length;   // characters in use
    int32_t refCount; // strings pointing at the block; changed atomically on both sides
};
static_assert(sizeof(SdkStringHeader) == 12, "string header layout");

// Capacity 0 marks a shared empty string: one per binary (hidden), never freed by anyone.
struct SdkEmptyStringBlock {
    SdkStringHeader header;
    char16_t text[2];
};
// A function's static rather than an inline variable: the header stays C++14.
__attribute__((visibility("hidden"))) inline SdkEmptyStringBlock& SdkEmptyString() noexcept
{
    static SdkEmptyStringBlock block = {{0, 0, 0}, {0, 0}};
    return block;
}

// Growth of a string block: by half unless that overflows, at least `needed`, at least 32.
inline int32_t SdkStringGrowCapacity(int32_t capacity, int32_t needed)
{
    int32_t grown = capacity <= INT32_MAX - capacity / 2 ? capacity + capacity / 2 : capacity;
    if (grown < needed) grown = needed;
    return grown < 32 ? 32 : grown;
}

// Growth of a list by one element: by half unless that overflows, at least count + 1, at least 8.
// 0 when the list cannot hold one more element.
inline int32_t SdkArrayGrowCapacity(int32_t capacity, int32_t count)
{
    if (count < 0 || count == INT32_MAX) return 0;
    int32_t grown = capacity <= INT32_MAX - capacity / 2 ? capacity + capacity / 2 : capacity;
    if (grown < count + 1) grown = count + 1;
    return grown < 8 ? 8 : grown;
}

// Reference-counted UTF-16 string, one pointer to its first character. Copies share the block;
// any change first detaches a shared block (copy on write). Operations that allocate return
// false when the SDK heap has no block, and then leave the string as it was.
class SdkString {
public:
    SdkString() noexcept : m_text(SdkEmptyString().text) { AddRef(Header()); }
    SdkString(const SdkString& other) noexcept : m_text(other.m_text) { AddRef(Header()); }
    SdkString& operator=(const SdkString& other) noexcept
    {
        if (m_text != other.m_text) {
            AddRef(other.Header());
            Release();
            m_text = other.m_text;
        }
        return *this;
    }
    ~SdkString() { Release(); }

    const char16_t* c_str() const { return m_text; }
    int32_t length() const { return Header()->length; }
    int32_t capacity() const { return Header()->capacity; }
    bool empty() const { return length() == 0; }
    // The block's header, for a side that checks its counts.
    const SdkStringHeader* header() const { return Header(); }

    // Makes the block exclusive and able to hold n characters.
    bool reserve(int32_t n)
    {
        SdkStringHeader* old = Header();
        if (n <= old->capacity && LoadCount(old) == 1) return true;
        return Reallocate(SdkStringGrowCapacity(old->capacity, n), true);
    }

    // Inserts `count` characters of `text` at `position` (clamped to the length).
    bool insert(int32_t position, const char16_t* text, int32_t count)
    {
        if (!text || count <= 0) return true;
        const int32_t oldLength = length();
        if (count > INT32_MAX - oldLength) return false;
        if (position < 0) position = 0;
        if (position > oldLength) position = oldLength;
        char16_t* copied = nullptr;
        const char16_t* source = SafeSource(text, count, &copied);
        if (!source) return false;
        if (!reserve(oldLength + count)) {
            XvSdkFree(copied);
            return false;
        }
        std::memmove(m_text + position + count, m_text + position,
                     static_cast<size_t>(oldLength - position + 1) * 2);
        std::memcpy(m_text + position, source, static_cast<size_t>(count) * 2);
        Header()->length = oldLength + count;
        XvSdkFree(copied);
        return true;
    }

    // The text becomes `text` up to its terminator; null gives the empty text.
    bool assign(const char16_t* text)
    {
        const int32_t count = Count(text);
        if (count < 0) return false;
        SdkStringHeader* own = Header();
        const bool exclusive = LoadCount(own) == 1;
        if (exclusive && own->capacity > 0 && count <= own->capacity) {
            if (count > 0) std::memmove(m_text, text, static_cast<size_t>(count) * 2);
            m_text[count] = 0;
            own->length = count;
            return true;
        }
        if (count == 0) {
            *this = SdkString();
            return true;
        }
        char16_t* copied = nullptr;
        const char16_t* source = SafeSource(text, count, &copied);
        if (!source) return false;
        // A shared block's text is not kept: its new block is sized as for an empty string.
        if (!Reallocate(SdkStringGrowCapacity(exclusive ? own->capacity : 0, count), false)) {
            XvSdkFree(copied);
            return false;
        }
        std::memcpy(m_text, source, static_cast<size_t>(count) * 2);
        m_text[count] = 0;
        Header()->length = count;
        XvSdkFree(copied);
        return true;
    }

    // Appends `text` up to its terminator.
    bool append(const char16_t* text)
    {
        const int32_t count = Count(text);
        if (count < 0) return false;
        return insert(length(), text, count);
    }

    // Removes every character that a file name cannot hold (" * / : < > ? \ |), keeping the
    // order of the rest; the number removed (0 when the block could not be made exclusive).
    int32_t removeFileNameChars()
    {
        int32_t removed = 0;
        for (int32_t i = 0; i < length(); ++i) removed += IsFileNameChar(m_text[i]) ? 1 : 0;
        if (removed == 0 || !reserve(length())) return 0;
        int32_t out = 0;
        for (int32_t i = 0; i < length(); ++i) {
            if (!IsFileNameChar(m_text[i])) m_text[out++] = m_text[i];
        }
        m_text[out] = 0;
        Header()->length = out;
        return removed;
    }

private:
    SdkStringHeader* Header() const
    {
        return reinterpret_cast<SdkStringHeader*>(reinterpret_cast<char*>(m_text) - sizeof(SdkStringHeader));
    }
    static void AddRef(SdkStringHeader* header) { __atomic_add_fetch(&header->refCount, 1, __ATOMIC_RELAXED); }
    static int32_t LoadCount(SdkStringHeader* header) { return __atomic_load_n(&header->refCount, __ATOMIC_ACQUIRE); }
    static bool IsFileNameChar(char16_t c)
    {
        return c == u'"' || c == u'*' || c == u'/' || c == u':' || c == u'<' || c == u'>' || c == u'?' ||
               c == u'\\' || c == u'|';
    }
    // `text`, or a copy of it in *copied when it lies in this string's own block, which a change
    // can free or shift; null when the copy could not be made.
    const char16_t* SafeSource(const char16_t* text, int32_t count, char16_t** copied) const
    {
        *copied = nullptr;
        const auto at = reinterpret_cast<uintptr_t>(text);
        const auto begin = reinterpret_cast<uintptr_t>(m_text);
        if (at < begin || at > begin + static_cast<uintptr_t>(capacity()) * 2) return text;
        *copied = static_cast<char16_t*>(XvSdkMalloc(static_cast<size_t>(count) * 2));
        if (*copied) std::memcpy(*copied, text, static_cast<size_t>(count) * 2);
        return *copied;
    }
    // Characters before the terminator; -1 for a text longer than a string can hold.
    static int32_t Count(const char16_t* text)
    {
        if (!text) return 0;
        size_t n = 0;
        while (text[n]) {
            if (++n > static_cast<size_t>(INT32_MAX)) return -1;
        }
        return static_cast<int32_t>(n);
    }

    // Lowers the count; frees the block when it was the last user, unless it is a shared empty
    // string of either side (capacity 0).
    void Release() noexcept
    {
        SdkStringHeader* header = Header();
        const bool shared = header->capacity == 0;
        if (__atomic_sub_fetch(&header->refCount, 1, __ATOMIC_ACQ_REL) <= 0 && !shared) XvSdkFree(header);
    }

    // Moves to a new exclusive block of `capacity` characters, copying the text when asked.
    bool Reallocate(int32_t capacity, bool copyText)
    {
        const size_t bytes = static_cast<size_t>(capacity) * 2 + 14;
        auto* fresh = static_cast<SdkStringHeader*>(XvSdkMalloc(bytes));
        if (!fresh) return false;
        auto* text = reinterpret_cast<char16_t*>(fresh + 1);
        const int32_t keep = copyText ? length() : 0;
        fresh->capacity = capacity;
        fresh->length = keep;
        fresh->refCount = 1;
        std::memcpy(text, m_text, static_cast<size_t>(keep) * 2);
        text[keep] = 0;
        Release();
        m_text = text;
        return true;
    }

    char16_t* m_text;
};
static_assert(sizeof(SdkString) == sizeof(void*), "a string is one pointer");

// A list returned by value. The host owns `data` and frees it with XvSdkFree.
template <typename T>
struct SdkArray {
    int32_t capacity; // elements allocated
    int32_t count;    // elements in use
    T* data;          // null when nothing was allocated

    // Grows by one zero-filled element and returns it; null (list unchanged) when no block was
    // available or the list is full.
    T* appendZeroed()
    {
        if (count < 0 || capacity < 0 || count > capacity || (!data && count > 0)) return nullptr;
        if (count == capacity || !data) {
            const int32_t grown = SdkArrayGrowCapacity(capacity, count);
            if (grown == 0) return nullptr;
            T* fresh = static_cast<T*>(XvSdkMalloc(static_cast<size_t>(grown) * sizeof(T)));
            if (!fresh) return nullptr;
            if (count > 0) std::memcpy(static_cast<void*>(fresh), data, static_cast<size_t>(count) * sizeof(T));
            XvSdkFree(data);
            data = fresh;
            capacity = grown;
        }
        T* element = data + count;
        std::memset(static_cast<void*>(element), 0, sizeof(T));
        ++count;
        return element;
    }

    // What a host does when done with a list: frees the elements and zeroes the record.
    void release()
    {
        count = 0;
        XvSdkFree(data);
        data = nullptr;
        capacity = 0;
    }
};

// Element of the speaker and microphone lists.
struct AudioDeviceInfo {
    int32_t index;      // position in the device list, as the select operations take it
    char16_t name[256];
};

// Element of the camera list and of the six channel slots of UserInfo.
struct VideoChannelInfo {
    uint8_t valid;       // 1 when a UserInfo slot holds a channel; 0 in camera-list entries
    uint8_t id;          // channel id, or local video device id in the camera list
    int32_t extraValue;  // the channel record's second word
    uint8_t state;       // 1 and 2 are the published states
    uint8_t extraState;  // the channel record's byte after State
    uint8_t flag;
    int32_t operation;
    char16_t name[256];
    char16_t text2[256];
    char16_t text3[256]; // the camera's path in the camera list
    uint8_t type;
};

// One meeting participant.
struct UserInfo {
    uint8_t userType;
    uint8_t userLevel;
    uint8_t userMark; // set for users whose userType is 1; they are not counted
    int32_t terminalType;
    int32_t userId;
    char16_t name[64];
    char16_t role[64];
    char16_t userIp[64];
    char16_t deptId[64];
    char16_t userNodeId[64];
    uint8_t dataState; // 2 = host
    uint8_t dataSharerState;
    uint8_t callRight;
    uint8_t audioOutMute;
    uint8_t groupState;
    uint8_t managerState; // 2 = manager
    uint8_t speakerState;
    uint8_t recordState;
    uint8_t mediaShareState;
    uint8_t mediaShareExtra;
    uint8_t audioShareId;
    uint8_t videoShareId;
    uint8_t vncState;
    uint8_t vncAudioId;
    uint8_t sex;
    char16_t displayName[64];
    char16_t tel[64];
    uint8_t audioId;
    uint8_t audioState;
    uint8_t audioPresent;
    int32_t audioValue;
    int32_t audioOperation;
    int32_t audioValue2;
    char16_t audioName[256];
    VideoChannelInfo videoChannels[6]; // ascending channel id; unused slots have valid 0
    int32_t userWord;
    int32_t defVideoDevId; // -1 when the server did not give it
};

// A chat message, valid only during onChatMessage; copy a string to keep it.
struct ChatMessage {
    SdkString text;
    SdkString srcLiveUserName;
    int32_t color;
    int32_t srcUserId;
    int32_t dstUserId;
};

// The size of a picture that IVideoEventHandler::onVideoFrameData hands on: raw I420,
// `width` x `height` (each at most 8192), planes packed: Y of width x height, then U and V of
// ((width + 1) / 2) x ((height + 1) / 2) each, so `length` = width * height + 2 * ((width + 1) / 2)
// * ((height + 1) / 2), which is width * height * 3 / 2 for even sizes. The media layer's frame
// header stands in the 8 bytes just before `data` (the SDK raises what follows it), and it holds
// the size; the SDK hands on only pictures whose length matches it.
struct VideoFrameSize {
    int32_t width;
    int32_t height;
};
static_assert(sizeof(VideoFrameSize) == 8, "the frame header is 8 bytes");

// The size of a frame observer's picture; {0, 0} for a null `data`.
inline VideoFrameSize videoFrameSizeOf(const void* data) noexcept
{
    VideoFrameSize size = {0, 0};
    if (data) std::memcpy(&size, static_cast<const unsigned char*>(data) - sizeof size, sizeof size);
    return size;
}

// A request to open a user's audio or video, handed back with `result` set to answer it.
struct AvApplyInfo {
    int32_t dstUserId;
    int32_t srcUserId;
    int32_t audioChannelId; // low byte
    int32_t videoChannelId; // low byte
    int32_t type;
    int32_t result;
};

// Room summary; the host owns both strings.
struct MeetingInfo {
    int32_t roomId;
    int32_t curUserCount;
    int32_t maxUserCount;
    int32_t roomUserId;
    SdkString name;
    SdkString extraText;
};

struct SdkInitParam {
    SdkString workDir; // must not be empty
    bool enableScreenVideoStream;
    bool autoOpenRemoteAudio;
};

struct ScreenShareParam {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
    int32_t mode;
};

// Words 1-3 and 5-8 of the local-recording configuration; word 4 is not used.
struct LocalRecordParam {
    int32_t words[8];
};

enum VncControlState : int {
    VNCCONTROL_GRANTED = 0,
    VNCCONTROL_REFUSED = 1,
    VNCCONTROL_RECOVER = 2,
    VNCCONTROL_RELEASED = 3,
};

// Natural layout of this platform.
static_assert(sizeof(AudioDeviceInfo) == 516, "AudioDeviceInfo layout");
static_assert(sizeof(VideoChannelInfo) == 1556, "VideoChannelInfo layout");
static_assert(offsetof(VideoChannelInfo, extraValue) == 4 && offsetof(VideoChannelInfo, operation) == 12 &&
                  offsetof(VideoChannelInfo, type) == 1552,
              "VideoChannelInfo fields");
static_assert(sizeof(UserInfo) == 10796, "UserInfo layout");
static_assert(offsetof(UserInfo, terminalType) == 4 && offsetof(UserInfo, dataState) == 652 &&
                  offsetof(UserInfo, displayName) == 668 && offsetof(UserInfo, audioValue) == 928 &&
                  offsetof(UserInfo, videoChannels) == 1452 && offsetof(UserInfo, userWord) == 10788,
              "UserInfo fields");
static_assert(sizeof(ChatMessage) == 32, "ChatMessage layout");
static_assert(sizeof(AvApplyInfo) == 24, "AvApplyInfo layout");
static_assert(sizeof(MeetingInfo) == 32, "MeetingInfo layout");
static_assert(sizeof(SdkInitParam) == 16, "SdkInitParam layout");
static_assert(sizeof(ScreenShareParam) == 20, "ScreenShareParam layout");
static_assert(sizeof(LocalRecordParam) == 32, "LocalRecordParam layout");
static_assert(sizeof(SdkArray<UserInfo>) == 16, "SdkArray layout");

} // namespace XV_SDK
