// The callback record that the SDK, the web-request component and the outside components hand
// to each other so that one side can report to the other on its own thread.
#pragma once

#include <cstdint>

// Callback of a mode-5 record: (message id, value 1, value 2, value 3, user data).
using WBaseNotifyCallback = int32_t (*)(uint32_t msgId, uintptr_t value1, uintptr_t value2, uintptr_t value3,
                                        void* userData);

// Modes of a record; the SDK fills only WBASE_NOTIFY_MODE_CALLBACK.
constexpr uint32_t WBASE_NOTIFY_MODE_WINDOW = 3;
constexpr uint32_t WBASE_NOTIFY_MODE_CALLBACK = 5;

struct WBASE_NOTIFY {
    uint32_t mode;
    WBaseNotifyCallback callback;
    uint32_t msgId;
    void* userData;
};

// Reports through a record: calls the callback of a mode-5 record with (message id, the three
// values, user data) and returns its result; 0 for a null record, another mode or no callback.
inline int32_t WBaseNotifyCall(const WBASE_NOTIFY* notify, uintptr_t value1, uintptr_t value2, uintptr_t value3)
{
    if (!notify || notify->mode != WBASE_NOTIFY_MODE_CALLBACK || !notify->callback) return 0;
    return notify->callback(notify->msgId, value1, value2, value3, notify->userData);
}
