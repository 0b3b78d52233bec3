// The three outside managers the login side drives: the online manager, the meeting manager and
// the login manager. Only the operations the meeting application calls at start and shutdown are
// named here; the others keep their places as reserved slots until the login side names them.
// Operations are numbered as callers count them, QueryInterface being the first.
#pragma once

#include "PlatformTypes.h"

namespace webrequest {
class IWebRequest;
}

namespace onlinemanager {

// {4022BD11-A92F-4F6D-9031-EEB92E998806}
constexpr GUID CLSID_OnlineManager = {0x4022BD11, 0xA92F, 0x4F6D, {0x90, 0x31, 0xEE, 0xB9, 0x2E, 0x99, 0x88, 0x06}};
// {36E271A8-9587-4184-A36E-4816B33820AA}
constexpr GUID IID_IOnlineManager = {0x36E271A8, 0x9587, 0x4184, {0xA3, 0x6E, 0x48, 0x16, 0xB3, 0x38, 0x20, 0xAA}};

class IOnlineManager : public IUnknown {
public:
    // 4: initialisation with the web-request component; 0 on success.
    virtual HRESULT Init(webrequest::IWebRequest* webRequest) = 0;
    virtual HRESULT Reserved5() = 0;  // 5
    virtual HRESULT Reserved6() = 0;  // 6
    virtual HRESULT Reserved7() = 0;  // 7
    // 8: shutdown, before the last release.
    virtual void UnInit() = 0;
};

} // namespace onlinemanager

namespace meetingmanager {

// {B6F5A8BE-8E17-45D4-B0B6-10AE7C4F621B}
constexpr GUID CLSID_MeetingManager = {0xB6F5A8BE, 0x8E17, 0x45D4, {0xB0, 0xB6, 0x10, 0xAE, 0x7C, 0x4F, 0x62, 0x1B}};
// {CA781C74-474C-411A-B80F-89B615ED205C}
constexpr GUID IID_IMeetingManager = {0xCA781C74, 0x474C, 0x411A, {0xB8, 0x0F, 0x89, 0xB6, 0x15, 0xED, 0x20, 0x5C}};

class IMeetingManager : public IUnknown {
public:
    virtual HRESULT Reserved4() = 0;  // 4
    virtual HRESULT Reserved5() = 0;  // 5
    virtual HRESULT Reserved6() = 0;  // 6
    virtual HRESULT Reserved7() = 0;  // 7
    virtual HRESULT Reserved8() = 0;  // 8
    virtual HRESULT Reserved9() = 0;  // 9
    virtual HRESULT Reserved10() = 0;  // 10
    virtual HRESULT Reserved11() = 0;  // 11
    virtual HRESULT Reserved12() = 0;  // 12
    virtual HRESULT Reserved13() = 0;  // 13
    virtual HRESULT Reserved14() = 0;  // 14
    virtual HRESULT Reserved15() = 0;  // 15
    virtual HRESULT Reserved16() = 0;  // 16
    virtual HRESULT Reserved17() = 0;  // 17
    virtual HRESULT Reserved18() = 0;  // 18
    virtual HRESULT Reserved19() = 0;  // 19
    virtual HRESULT Reserved20() = 0;  // 20
    virtual HRESULT Reserved21() = 0;  // 21
    virtual HRESULT Reserved22() = 0;  // 22
    virtual HRESULT Reserved23() = 0;  // 23
    virtual HRESULT Reserved24() = 0;  // 24
    virtual HRESULT Reserved25() = 0;  // 25
    virtual HRESULT Reserved26() = 0;  // 26
    virtual HRESULT Reserved27() = 0;  // 27
    // 28: the second shutdown step (after 39).
    virtual void UnInit() = 0;
    virtual HRESULT Reserved29() = 0;  // 29
    virtual HRESULT Reserved30() = 0;  // 30
    virtual HRESULT Reserved31() = 0;  // 31
    virtual HRESULT Reserved32() = 0;  // 32
    virtual HRESULT Reserved33() = 0;  // 33
    virtual HRESULT Reserved34() = 0;  // 34
    virtual HRESULT Reserved35() = 0;  // 35
    virtual HRESULT Reserved36() = 0;  // 36
    virtual HRESULT Reserved37() = 0;  // 37
    virtual HRESULT Reserved38() = 0;  // 38
    // 39: the first shutdown step.
    virtual void Stop() = 0;
};

} // namespace meetingmanager

namespace loginmanager {

// {B1798E81-CA00-462C-A9EB-20A06CD3D414}
constexpr GUID CLSID_LoginManager = {0xB1798E81, 0xCA00, 0x462C, {0xA9, 0xEB, 0x20, 0xA0, 0x6C, 0xD3, 0xD4, 0x14}};
// {9A3398DD-3ED3-4290-9285-4E073A7998DB}
constexpr GUID IID_ILoginManager = {0x9A3398DD, 0x3ED3, 0x4290, {0x92, 0x85, 0x4E, 0x07, 0x3A, 0x79, 0x98, 0xDB}};

class ILoginManager : public IUnknown {
public:
    virtual HRESULT Reserved4() = 0;  // 4
    // 5: uninitialisation (after 10).
    virtual void UnInit() = 0;
    virtual HRESULT Reserved6() = 0;  // 6
    virtual HRESULT Reserved7() = 0;  // 7
    virtual HRESULT Reserved8() = 0;  // 8
    virtual HRESULT Reserved9() = 0;  // 9
    // 10: the first shutdown step.
    virtual void Stop() = 0;
};

} // namespace loginmanager
