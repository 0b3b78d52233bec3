/*
 * Asks the meeting manager for the address document at each configured entrance and uses the first
 * successful answer. m_requests, under m_requestLock, maps each request handle to its entrance and
 * answer state. OnQueryAllServerAddress picks the answer that decides the step, and
 * OnParseServerAddr stores the front and XVP addresses from it and reports the outcome. A failing
 * entrance is passed over while others are still unanswered.
 */
#include "MeetingFront/WFQueryAllServerAddress.h"

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/TextConvert.h"
#include "MeetingFront/MeetingFrontDataContainer.h"
#include "MeetingFront/MeetingManagerUtil.h"
#include "WebRequest/IWebRequest.h"
#include "app/AppComponent.h"
#include "app/MeetingApplication.h"
#include "startup/StartupMeeting.h"

#include <algorithm>

using namespace serveraddress;

namespace {

// Whether every entrance names a plain http configuration centre (the scheme in any case),
// which the meeting manager refuses to ask for the address document.
bool OnlyPlainHttp(const std::vector<std::u16string>& entrances)
{
    // The test for an empty list is needed because all_of is true for an empty range, which would
    // blame plain http when there was no entrance at all.
    return !entrances.empty() && std::all_of(entrances.begin(), entrances.end(), [](const std::u16string& entrance) {
        return StartsWithNoCase(commonutil::ToUtf8(entrance), "http://");
    });
}

} // namespace

bool WFQueryAllServerAddress::OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener)
{
    {
        WBASELIB::WAutoLock guard(&m_requestLock);
        // Handles of an earlier run are dropped first, so that their late answers no longer match.
        m_requests.clear();
    }
    if (!BeginExcute("WFQueryAllServerAddress", listener)) return false;
    // Bound weakly: an answer after this step is gone reaches nothing.
    MeetingManagerUtil::Instance()->SetQueryAllServerAddressListener(
        BindWeak<WFQueryAllServerAddress>(&WFQueryAllServerAddress::OnQueryAllServerAddress));

    const ServerInfo info = MeetingFrontDataContainer::Instance()->GetServerInfo();
    QZLOGW(u"WFQueryAllServerAddress::OnWorkFlowExcute address:%s, from_local:%d, only_update:%d.\n",
           info.entrance.text.c_str(), info.refresh_wanted, info.background_update);
    m_entrances.clear();
    std::vector<std::u16string> pieces;
    SplitWString(info.address_list.text, u";", pieces);
    // Keeps the order and drops empty and repeated pieces: "a;b;;a" gives a and b.
    for (const auto& piece : pieces)
        if (!piece.empty() && std::find(m_entrances.begin(), m_entrances.end(), piece) == m_entrances.end())
            m_entrances.push_back(piece);
    // False when not one entrance yielded a request, so no answer will come and the failure is
    // reported here.
    if (!QueryAllServerAddress()) {
        // Write the stage, so no older error is reported for this failure.
        LoginErrorInfo error;
        error.stage = LOGIN_STAGE_QUERY_ALL_SERVER;
        if (OnlyPlainHttp(m_entrances)) error.kind = kAddressDocumentNotHttps;
        MeetingFrontDataContainer::Instance()->SetLoginError(error);
        NotifyResult(false, 0);
        return false;
    }
    return true;
}

void WFQueryAllServerAddress::OnWorkFlowCancel()
{
    // The listener goes first: an answer already being handled can then finish without reaching
    // the engine. Clearing the callback and the handles stops later ones.
    BeginCancel("WFQueryAllServerAddress");
    MeetingManagerUtil::Instance()->SetQueryAllServerAddressListener({});
    WBASELIB::WAutoLock guard(&m_requestLock);
    m_requests.clear();
}

bool WFQueryAllServerAddress::QueryAllServerAddress()
{
    QZLOG_ENTRY("WFQueryAllServerAddress::QueryAllServerAddress");
    const bool isPublic = MeetingFrontDataContainer::Instance()->GetServerInfo().server_type == u"public";
    for (const auto& entrance : m_entrances) {
        const std::string address = commonutil::ToUtf8(entrance);
        meetingmanager::IMeetingManager* manager = MeetingManagerUtil::Instance()->GetMeetingManager();
        if (!manager) continue;
        // Held until the handle is in m_requests; an answer looked up before that would be unknown
        // and ignored.
        auto issuing = MeetingManagerUtil::Instance()->Issuing();
        const uint32_t handle = manager->QueryAllServerAddress(address.c_str(), isPublic);
        // An entrance that is refused is skipped, and the step goes on as long as another one is
        // accepted.
        if (handle == 0) continue;
        WBASELIB::WAutoLock guard(&m_requestLock);
        m_requests.emplace(handle, ServerAddressRequest{address, false, false});
    }
    WBASELIB::WAutoLock guard(&m_requestLock);
    return !m_requests.empty();
}

void WFQueryAllServerAddress::OnQueryAllServerAddress(uint32_t handle,
                                                      const meetingmanager::AllServerAddressInfo& answer)
{
    std::string address;
    bool allAnswered = true;
    {
        WBASELIB::WAutoLock guard(&m_requestLock);
        auto found = m_requests.find(handle);
        // The handle must be known, no answer may have succeeded yet, and at least one request
        // must be open. The lookup is tested first, so the use of found below is valid.
        const bool pending =
            found != m_requests.end() && !m_succeeded.load() &&
            std::any_of(m_requests.begin(), m_requests.end(), [](const auto& entry) { return !entry.second.answered; });
        if (!pending || found->second.answered) return;
        found->second.answered = true;
        found->second.succeeded = answer.code == 0;
        if (answer.code == 0) m_succeeded.exchange(true);
        address = found->second.address;
        // Of three requests, a first failure is only recorded, a second answer that succeeds is
        // parsed at once, and the third is ignored. If all three fail, the last one supplies the
        // reported code.
        allAnswered = std::all_of(m_requests.begin(), m_requests.end(),
                                  [](const auto& entry) { return entry.second.answered; });
    }
    // Called after the lock is released, with the address copied out, because parsing updates the
    // container and reports to the engine.
    if (answer.code == 0 || allAnswered) OnParseServerAddr(address, answer.code, answer.text);
}

bool WFQueryAllServerAddress::OnParseServerAddr(const std::string& source, int code, const std::string& text)
{
    QZLOG("%s Begin.", "WFQueryAllServerAddress::OnParseServerAddr");
    QZLOG("WFWithQueryAllServerAddress::OnParseServerAddr source:%s; code:%d.\n", source.c_str(), code);
    // The answer carries the error-report account; only its masked form is logged.
    LogLongText("WFWithQueryAllServerAddress::OnParseServerAddr respond:", RedactServerAddressAnswer(text).c_str());

    MeetingFrontDataContainer* container = MeetingFrontDataContainer::Instance();
    bool outcome = false;
    LoginErrorInfo error;
    error.stage = LOGIN_STAGE_QUERY_ALL_SERVER;
    if (code != 0) {
        error.kind = 1;
        error.code = code;
        container->SetLoginError(error);
    } else {
        const ServerInfo info = container->GetServerInfo();
        const bool background = info.background_update != 0;
        meetingmanager::IMeetingManager* manager = nullptr;
        webrequest::IWebRequest* web = nullptr;
        // A background update parses with both pointers null and, further down, leaves the
        // start-up object's server address alone.
        if (!background) {
            manager = MeetingManagerUtil::Instance()->GetMeetingManager();
            if (meetingcore::IAppComponent* component = container->GetAppComponent()) web = component->GetWebRequest();
        }
        const bool isPublic = info.server_type == u"public";
        ServerAddressTable table;
        const bool ok = ParseServerAddressAnswer(text, manager, web, table, isPublic, source);
        // If parsing fails, the stored front address is written back unchanged. The XVP text
        // starts empty, so an answer without such an entry clears the stored one.
        std::u16string front = info.front.text;
        const bool frontOk = ok && !FormatServerAddresses(table, "FRONT", "tcp", 1089, front).empty();
        std::u16string xvp;
        const std::string firstXvp = GetFirstServerAddress(table, "XVP_ACCESS");
        if (!firstXvp.empty()) {
            const size_t colon = firstXvp.find(':');
            // The scheme is the text before the first colon, and tcp when there is no colon. The
            // first entry's scheme is used for the whole XVP list.
            const std::string scheme = colon == std::string::npos ? "tcp" : firstXvp.substr(0, colon);
            FormatServerAddresses(table, "XVP_ACCESS", scheme, 0, xvp);
        }
        container->UpdateServerInfo([&](ServerInfo& server) {
            server.front.text = front;
            server.xvp_access.text = xvp;
            // The list shrinks to the entrance that answered, but only if its answer held usable
            // front addresses.
            if (frontOk) server.address_list.text = commonutil::ToUtf16(source);
        });
        if (frontOk) {
            if (!background) {
                meetingcore::IMeetingApplication* app = container->GetMeetingApplication();
                if (meetingcore::IStartupMeetingAction* startup = app ? app->GetStartupMeeting() : nullptr)
                    startup->SetStartupServerInfo(front);
            }
            outcome = true;
        } else {
            error.kind = 2;
            container->SetLoginError(error);
        }
    }
    // The listener gets code 0 in both cases; the details of a failure are in the login error
    // stored above.
    NotifyResult(outcome, 0);
    QZLOG("%s End.", "WFQueryAllServerAddress::OnParseServerAddr");
    // True even after a failed parse: the outcome travels only through NotifyResult.
    return true;
}
