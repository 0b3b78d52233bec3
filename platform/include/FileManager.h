// The file manager component: a meeting's shared files and folders on its file server, and the
// remote file converter that works on them.
#pragma once

#include "MsgPump.h"
#include "PlatformTypes.h"

#include <cstddef>
#include <cstdint>

// {B54ADC65-1B1A-4E08-9A17-18689E6F15AD}: one class, both interfaces.
constexpr GUID CLSID_FileManager = {0xB54ADC65, 0x1B1A, 0x4E08, {0x9A, 0x17, 0x18, 0x68, 0x9E, 0x6F, 0x15, 0xAD}};
// {4057514F-9AB9-4ED8-B593-DFC870987697}
constexpr GUID IID_IFileManager = {0x4057514F, 0x9AB9, 0x4ED8, {0xB5, 0x93, 0xDF, 0xC8, 0x70, 0x98, 0x76, 0x97}};
// {235FF232-D305-4B77-9704-570BE74D2364}
constexpr GUID IID_IRemoteFileConvert = {0x235FF232, 0xD305, 0x4B77, {0x97, 0x04, 0x57, 0x0B, 0xE7, 0x4D, 0x23, 0x64}};

namespace filemanager {

constexpr size_t kFileNameChars = 260;

// One file or folder of the server, 3,672 bytes, handed out by pointer.
struct FileItem {
    GUID id;
    GUID parentId;  // all zero at the top
    char16_t name[kFileNameChars];
    uint64_t size;
    int32_t isDir;
    uint32_t ownerUserId;
    uint8_t reserved[3672 - 32 - 2 * kFileNameChars - 16];
};
static_assert(sizeof(FileItem) == 3672, "FileItem layout");

// Implemented by the file manager's user; called on the file manager's threads. Each returns 0.
class IFileListNotify {
public:
    virtual int32_t OnAddFile(const FileItem* item) = 0;
    virtual int32_t OnDelFile(const FileItem* item) = 0;
    virtual int32_t OnAddDir(const FileItem* item) = 0;
    virtual int32_t OnDelDir(const FileItem* item) = 0;
    virtual int32_t OnRenameRep(const GUID* id, const char16_t* newName, int16_t result) = 0;
    virtual int32_t OnMoveFileRep(const GUID* id, const GUID* newParentId, int16_t result) = 0;
    virtual int32_t OnLoginResult(int32_t result, int32_t userId, uint8_t userRight, int32_t saveInServer) = 0;

protected:
    virtual ~IFileListNotify() = default;
};

// Operations in slot order after IUnknown. The list operations return 0 when the request was
// taken; the outcome comes through IFileListNotify.
class IFileManager : public IUnknown {
public:
    virtual HRESULT Init(void* sessionManager, threadpump::IMsgPumpFactory* pumps, threadpump::IMsgPump* pump,
                         const char16_t* tempFolder, const char16_t* downloadFolder) = 0;
    virtual int32_t Login(uint16_t appId, const char* address, const char* roomNodeId, int32_t terminalType,
                          int32_t roomId, int32_t accountType, const char* nodeId, const char16_t* userName,
                          const char16_t* token, const char16_t* roomPassword, const char16_t* token2,
                          IFileListNotify* notify) = 0;
    virtual void Logout() = 0;
    virtual int32_t AddDir(const GUID* parentId, const char16_t* name, uint32_t ownerUserId) = 0;
    virtual int32_t DelDir(const GUID* id) = 0;
    virtual int32_t DelFile(const GUID* id) = 0;
    virtual int32_t ReName(const GUID* id, const char16_t* newName) = 0;

protected:
    virtual ~IFileManager() = default;
};

class IRemoteFileConvert : public IUnknown {
public:
    virtual HRESULT Init(IFileManager* fileManager) = 0;

protected:
    virtual ~IRemoteFileConvert() = default;
};

} // namespace filemanager
