// Locked copy-in/copy-out of the records the configuration stores (AppConfig, MeetingConfig) keep,
// singly or in a table by key.
#pragma once

#include <map>
#include <utility>

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/WLock.h"

namespace meetingcore {
namespace configstore {

// Video channels a user has, each with its stored parameters.
constexpr int kVideoChannelCount = 64;

// A new copy of the record for the caller to free; false for a null `out`.
template <typename T>
bool CopyOut(WBASELIB::WLock& lock, const T& member, T** out)
{
    if (!out) return false;
    WBASELIB::WAutoLock guard(&lock);
    *out = new T(member);
    return true;
}

template <typename T>
T* Address(WBASELIB::WLock& lock, T& member)
{
    WBASELIB::WAutoLock guard(&lock);
    return &member;
}

// Stores a copy of `value`; a null one is logged as "<owner>::Set<what>" and ignored (false).
template <typename T>
bool Assign(const char* owner, WBASELIB::WLock& lock, T& member, const T* value, const char* what)
{
    if (!value) {
        QZLOG("%s::Set%s: null record ignored.\n", owner, what);
        return false;
    }
    WBASELIB::WAutoLock guard(&lock);
    if (&member != value) member = *value;
    return true;
}

// The stores' Free operations: the copy interface hands back what its Get...Copy made.
template <typename T>
void FreeRecord(T* p, bool array)
{
    if (!p) return;
    if (array)
        delete[] p;
    else
        delete p;
}

// The keyed forms take the key as the table's own key type.
template <typename K, typename T>
bool CopyKeyed(WBASELIB::WLock& lock, const std::map<K, T>& table, typename std::map<K, T>::key_type key, T** out)
{
    if (!out) return false;
    WBASELIB::WAutoLock guard(&lock);
    auto found = table.find(key);
    if (found == table.end()) return false;
    *out = new T(found->second);
    return true;
}

template <typename K, typename T>
T* AddressKeyed(WBASELIB::WLock& lock, std::map<K, T>& table, typename std::map<K, T>::key_type key)
{
    WBASELIB::WAutoLock guard(&lock);
    auto found = table.find(key);
    return found == table.end() ? nullptr : &found->second;
}

template <typename K, typename T>
bool AssignKeyed(const char* owner, WBASELIB::WLock& lock, std::map<K, T>& table,
                 typename std::map<K, T>::key_type key, const T* value, const char* what)
{
    if (!value) {
        QZLOG("%s::Set%s: null record ignored.\n", owner, what);
        return false;
    }
    WBASELIB::WAutoLock guard(&lock);
    T copy = *value; // the value may point into the table itself
    table[key] = std::move(copy);
    return true;
}

} // namespace configstore
} // namespace meetingcore
