// Meeting records turned into the boundary's records, and the SDK-side list and string helpers
// that log what the host cannot be told (no operation returns an allocation failure).
#pragma once

#include "SdkTypes.h"

#include <cstddef>

namespace meetingcore {
struct RoomUserInfo;
struct ApplyAVRightInfo;
}

namespace XV_SDK {

// Copies `text` into a fixed field of `capacity` units (terminator included): cut after
// capacity - 1 units, never between the two halves of a surrogate pair.
void CopyToField(char16_t* field, size_t capacity, const char16_t* text);

template <size_t N>
void CopyToField(char16_t (&field)[N], const char16_t* text)
{
    CopyToField(field, N, text);
}

// Fills `target` from `source`: the fields of UserInfo, the channels in ascending id (at most
// six; later slots get valid 0). Nothing is written when either is null.
void ConvertRoomUserInfo(const meetingcore::RoomUserInfo* source, UserInfo* target);

// The answer to another user's request to open audio or video: addressed back to the asker (the
// request's source and destination swapped), the audio channel's low byte, type and result.
void BuildApplyAnswer(const AvApplyInfo& request, meetingcore::ApplyAVRightInfo& answer);

// A string's text made from `text`; on a failed allocation the string stays as it was, logged.
bool AssignSdkString(SdkString& target, const char16_t* text);

void LogSdkArrayGrowthFailed(int32_t capacity, int32_t count, size_t elementSize);

// Grows a list by one zero-filled element; null (list unchanged, logged) when no block was left.
template <typename T>
T* AppendSdkArrayElement(SdkArray<T>& list)
{
    T* element = list.appendZeroed();
    if (!element) LogSdkArrayGrowthFailed(list.capacity, list.count, sizeof(T));
    return element;
}

} // namespace XV_SDK
