// Body framing of server packets: one flag byte (0 = plain text follows, 1 = zlib stream of the
// text follows), then the body. One codec per server session; its three buffers are allocated
// once and reused for every packet under the codec's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <zlib.h>

#include "CommonUtil/WLock.h"
#include "PlatformTypes.h"

class TiXmlElement;
namespace avcore {
class IXvpConnection;
}

namespace meetingcore {

class SessionDataCodec {
public:
    // Texts and decoded bodies are below this size.
    static constexpr size_t kBufferSize = 65536;
    // Texts longer than this go out compressed.
    static constexpr size_t kPlainLimit = 256;

    SessionDataCodec() = default;
    ~SessionDataCodec();
    SessionDataCodec(const SessionDataCodec&) = delete;
    SessionDataCodec& operator=(const SessionDataCodec&) = delete;

    // False for a null connection. Resets the text buffer, allocates the others once.
    bool Init(avcore::IXvpConnection* connection);

    // Frames `length` text bytes. The packet points into the codec; use it only under Lock().
    bool Encode(const char* text, size_t length, const uint8_t** data, size_t* dataLength);
    // Unframes a packet into a NUL-terminated text inside the codec; use it only under Lock().
    bool Decode(const uint8_t* data, size_t length, const char** text, size_t* textLength);

    // Serialises, frames and sends the element on the session; the connection's result, or
    // E_FAIL with nothing sent when the text cannot be framed.
    HRESULT Send(const TiXmlElement* element, uint32_t session);
    // Unframes and parses a received packet into the element; true only for a `cmd` element.
    // `textLength`, when given, receives the length of the unframed (inflated) text.
    bool DecodeToXml(const uint8_t* data, size_t length, TiXmlElement* element, size_t* textLength = nullptr);

    WBASELIB::WLock& Lock() { return m_lock; }

private:
    avcore::IXvpConnection* m_connection = nullptr;
    WBASELIB::WLock m_lock;
    std::string m_text;
    std::unique_ptr<uint8_t[]> m_compressBuffer;
    std::unique_ptr<uint8_t[]> m_decompressBuffer;
    int32_t m_compressEnabled = 0;
    // zlib streams kept across packets: the same bytes as compress/uncompress at the default
    // level, without allocating their state for every packet.
    z_stream m_deflate{};
    z_stream m_inflate{};
    bool m_deflateReady = false;
    bool m_inflateReady = false;

    bool Deflate(const char* text, size_t length, uint8_t* out, size_t capacity, size_t* outLength);
    bool Inflate(const uint8_t* data, size_t length, uint8_t* out, size_t capacity, size_t* outLength);
};

} // namespace meetingcore
