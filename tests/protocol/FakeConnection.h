// A connection component that records what the codec hands it, for tests, fuzzing and
// benchmarks. Only Send does anything; sessions are not modelled.
#pragma once

#include <cstdint>
#include <vector>

#include "XvpConnection.h"

// Stands in for the connection under the codec: Send notes the session, keeps the bytes as the
// record mode asks, counts the call and returns a result the test can choose. The other methods
// give fixed answers, and references are not counted, so the object's lifetime is its scope.
class RecordingConnection : public avcore::IXvpConnection {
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
    uint16_t CreateSession(const char*, int32_t, uint16_t, const WBASE_NOTIFY*) override { return 0; }
    HRESULT Send(uint16_t session, const void* data, uint32_t length) override
    {
        lastSession = session;
        const auto* bytes = static_cast<const uint8_t*>(data);
        // Copied, because the bytes belong to the caller and may change after the call. Send takes
        // no lock, so calls must not overlap.
        if (record == Record::All) packets.emplace_back(bytes, bytes + length);
        if (record == Record::Last) last.assign(bytes, bytes + length);
        ++sends;
        sentBytes += length;
        // Returned after recording, so a send scripted to fail still leaves its packet and counts.
        return result;
    }
    int32_t GetSessionAddress(uint16_t, avcore::XvpSessionAddress*) override { return E_NOTIMPL; }
    const avcore::SessionPacket* Receive(uint16_t) override { return nullptr; }
    void CloseSession(uint16_t) override {}

    enum class Record { All, Last, Nothing };
    Record record = Record::All;
    HRESULT result = 0;
    uint16_t lastSession = 0;
    size_t sends = 0;
    size_t sentBytes = 0;
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> last;
};
