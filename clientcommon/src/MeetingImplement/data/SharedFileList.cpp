/*
 * Keeps file items in the order they were added, at most one per id, behind a single mutex. Add,
 * Remove, Rename and Move each search from the front by id and do their search and change under
 * one hold of the lock, so a reader never meets a half-written entry. Copy hands the whole list
 * out by value, which lets a reader walk it without the lock while the list goes on changing.
 */
#include "data/SharedFileList.h"

#include <algorithm>

namespace meetingcore {

bool SharedFileList::Add(const filemanager::FileItem& item)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // A second item with a known id is turned away and the held entry stays as it is. A new name
    // or folder for a listed file therefore has to come through Rename or Move.
    for (const filemanager::FileItem& entry : m_items)
        if (entry.id == item.id) return false;
    m_items.push_back(item);
    return true;
}

int SharedFileList::Remove(const GUID& id)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // remove_if on a list does not portably report how many entries went, so the count is the size
    // before less the size after: 5 entries before and 4 after give 1, and an unknown id gives 0.
    size_t before = m_items.size();
    m_items.remove_if([&id](const filemanager::FileItem& entry) { return entry.id == id; });
    return static_cast<int>(before - m_items.size());
}

bool SharedFileList::Rename(const GUID& id, const char16_t* name)
{
    // A null name is refused before the lock is taken and leaves the entry unchanged. An empty
    // name is accepted and clears the field.
    if (!name) return false;
    std::lock_guard<std::mutex> guard(m_lock);
    for (filemanager::FileItem& entry : m_items) {
        if (entry.id != id) continue;
        size_t n = 0;
        // Stops one short of the field's size so that a terminator always fits: in a field of 4
        // characters, "abcdef" would be kept as "abc" and a zero.
        while (n + 1 < filemanager::kFileNameChars && name[n]) {
            entry.name[n] = name[n];
            ++n;
        }
        // Zeroes the whole rest of the field, not just one terminator, so nothing of a longer old
        // name stays behind: "log" over "report" leaves no "ort" after it.
        std::fill(entry.name + n, entry.name + filemanager::kFileNameChars, u'\0');
        return true;
    }
    return false;
}

bool SharedFileList::Move(const GUID& id, const GUID& parentId)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (filemanager::FileItem& entry : m_items) {
        if (entry.id != id) continue;
        // Only the parent id changes; the entry keeps its place in the list.
        entry.parentId = parentId;
        return true;
    }
    return false;
}

std::list<filemanager::FileItem> SharedFileList::Copy() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The returned copy is made before the guard is destroyed, so the lock covers the whole
    // copying.
    return m_items;
}

void SharedFileList::Clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_items.clear();
}

} // namespace meetingcore
