// The meeting's shared-file list: copies of the file manager's items. The file manager changes it
// from its own threads while the SDK reads it, so every access takes the list's lock.
#pragma once

#include "FileManager.h"

#include <list>
#include <mutex>

namespace meetingcore {

class SharedFileList {
public:
    // Appends a copy unless an entry with the same id is there; true when appended.
    bool Add(const filemanager::FileItem& item);
    // Removes every entry with that id; the number removed.
    int Remove(const GUID& id);
    // The first entry with that id gets the new name (within the field) or folder; false when none.
    bool Rename(const GUID& id, const char16_t* name);
    bool Move(const GUID& id, const GUID& parentId);
    std::list<filemanager::FileItem> Copy() const;
    void Clear();

private:
    mutable std::mutex m_lock;
    std::list<filemanager::FileItem> m_items;
};

} // namespace meetingcore
