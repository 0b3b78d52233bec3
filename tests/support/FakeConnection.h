// Connection components for tests, fuzzing and benchmarks that need no sessions: a base that
// does nothing (and says so), and one that records what the codec hands it.
#pragma once

#include <cstdint>
#include <vector>

#include "XvpConnection.h"

// Every call refused or empty: Send fails, sessions are never made. Not reference counted.
class NullConnection : public avcore::IXvpConnection {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    HRESULT Reserved4() override { return E_NOTIMPL; }
    void Shutdown() override {}
    HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT Reserved7() override { return E_NOTIMPL; }
    HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT StartMediaTransport() override { return E_NOTIMPL; }
    HRESULT LoginMediaTransport() override { return E_NOTIMPL; }
    HRESULT SetMediaServer(const avcore::XvpMediaServer*) override { return E_NOTIMPL; }
    HRESULT GetMediaSession(avcore::XvpMediaSession*) override { return E_FAIL; }
    HRESULT SubscribeMedia(uint32_t, uint8_t, uint8_t, int32_t) override { return E_FAIL; }
    uint16_t CreateSession(const char*, int32_t, uint16_t, const WBASE_NOTIFY*) override { return 0; }
    HRESULT Send(uint16_t, const void*, uint32_t) override { return E_FAIL; }
    int32_t GetSessionAddress(uint16_t, avcore::XvpSessionAddress*) override { return E_NOTIMPL; }
    const avcore::SessionPacket* Receive(uint16_t) override { return nullptr; }
    void CloseSession(uint16_t) override {}
};

// Records every packet sent (or the last, or none) and answers Send with `result`.
class RecordingConnection : public NullConnection {
public:
    HRESULT Send(uint16_t session, const void* data, uint32_t length) override
    {
        lastSession = session;
        const auto* bytes = static_cast<const uint8_t*>(data);
        if (record == Record::All) packets.emplace_back(bytes, bytes + length);
        if (record == Record::Last) last.assign(bytes, bytes + length);
        ++sends;
        sentBytes += length;
        return result;
    }

    enum class Record { All, Last, Nothing };
    Record record = Record::All;
    HRESULT result = 0;
    uint16_t lastSession = 0;
    size_t sends = 0;
    size_t sentBytes = 0;
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> last;
};
