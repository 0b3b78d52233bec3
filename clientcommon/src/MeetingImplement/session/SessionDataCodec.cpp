/*
 * Carries command elements to and from the connection as framed packets. On the way out, Send
 * prints the element into the text buffer, Encode frames it in the compress buffer, and the
 * connection gets a pointer into that buffer. On the way in, DecodeToXml has Decode unframe the
 * packet into the decompress buffer and parses the text from there. Both directions hold the one
 * lock from start to finish, because the next call overwrites the same buffers. Init has to come
 * first: without its buffers and connection, Encode, Decode and Send refuse.
 */
#include "session/SessionDataCodec.h"

#include <tinyxml.h>
#include <zlib.h>

#include <cstring>

#include "CommonUtil/XmlUtil.h"
#include "XvpConnection.h"

namespace meetingcore {

namespace {
constexpr uint8_t kFlagPlain = 0;
constexpr uint8_t kFlagCompressed = 1;
} // namespace

SessionDataCodec::~SessionDataCodec()
{
    if (m_deflateReady) deflateEnd(&m_deflate);
    if (m_inflateReady) inflateEnd(&m_inflate);
}

bool SessionDataCodec::Deflate(const char* text, size_t length, uint8_t* out, size_t capacity, size_t* outLength)
{
    // Without a kept stream, because deflateInit failed, the one-shot call does the same job with
    // state of its own.
    if (!m_deflateReady) {
        uLongf produced = capacity;
        if (compress(out, &produced, reinterpret_cast<const Bytef*>(text), length) != Z_OK) return false;
        *outLength = produced;
        return true;
    }
    // The reset makes each packet a complete zlib stream of its own and restarts total_out at
    // zero, so total_out is this packet's length.
    if (deflateReset(&m_deflate) != Z_OK) return false;
    m_deflate.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text));
    m_deflate.avail_in = static_cast<uInt>(length);
    m_deflate.next_out = out;
    m_deflate.avail_out = static_cast<uInt>(capacity);
    // All input is given at once, so any result but Z_STREAM_END means the output did not fit;
    // Encode then falls back to plain framing.
    if (deflate(&m_deflate, Z_FINISH) != Z_STREAM_END) return false;
    *outLength = m_deflate.total_out;
    return true;
}

bool SessionDataCodec::Inflate(const uint8_t* data, size_t length, uint8_t* out, size_t capacity, size_t* outLength)
{
    if (!m_inflateReady) {
        uLongf produced = capacity;
        if (uncompress(out, &produced, data, length) != Z_OK) return false;
        *outLength = produced;
        return true;
    }
    if (inflateReset(&m_inflate) != Z_OK) return false;
    m_inflate.next_in = const_cast<Bytef*>(data);
    m_inflate.avail_in = static_cast<uInt>(length);
    m_inflate.next_out = out;
    m_inflate.avail_out = static_cast<uInt>(capacity);
    // Anything but a complete stream that fits (a truncated or corrupt stream, output past the
    // capacity, a preset dictionary) refuses the packet, as uncompress would.
    if (inflate(&m_inflate, Z_FINISH) != Z_STREAM_END) return false;
    *outLength = m_inflate.total_out;
    return true;
}

bool SessionDataCodec::Init(avcore::IXvpConnection* connection)
{
    if (!connection) return false;
    WBASELIB::WAutoLock lock(&m_lock);
    m_connection = connection;
    std::string().swap(m_text);
    m_text.reserve(kBufferSize);
    if (!m_compressBuffer) m_compressBuffer.reset(new uint8_t[kBufferSize]);
    if (!m_decompressBuffer) m_decompressBuffer.reset(new uint8_t[kBufferSize]);
    std::memset(m_compressBuffer.get(), 0, kBufferSize);
    std::memset(m_decompressBuffer.get(), 0, kBufferSize);
    // A repeated Init keeps a working stream and retries only one that failed before.
    if (!m_deflateReady) m_deflateReady = deflateInit(&m_deflate, Z_DEFAULT_COMPRESSION) == Z_OK;
    if (!m_inflateReady) m_inflateReady = inflateInit(&m_inflate) == Z_OK;
    m_compressEnabled = 1;
    return true;
}

bool SessionDataCodec::Encode(const char* text, size_t length, const uint8_t** data, size_t* dataLength)
{
    if (!text || !data || !dataLength || !m_compressBuffer) return false;
    // The longest text, 65535 bytes, fills the buffer exactly once the flag byte is added.
    if (length >= kBufferSize) return false;
    uint8_t* buffer = m_compressBuffer.get();
    // A text of 256 bytes still goes out plain; one of 257 is compressed.
    if (m_compressEnabled == 1 && length > kPlainLimit) {
        size_t compressedLength = 0;
        if (Deflate(text, length, buffer + 1, kBufferSize - 1, &compressedLength)) {
            buffer[0] = kFlagCompressed;
            *data = buffer;
            *dataLength = compressedLength + 1;
            return true;
        }
    }
    // Also reached when compression failed: the copy overwrites whatever partial output was left
    // behind the flag byte.
    std::memcpy(buffer + 1, text, length);
    buffer[0] = kFlagPlain;
    *data = buffer;
    *dataLength = length + 1;
    return true;
}

bool SessionDataCodec::Decode(const uint8_t* data, size_t length, const char** text, size_t* textLength)
{
    // A packet needs the flag and at least one body byte, so a flag on its own is refused.
    if (!data || length < 2 || !text || !textLength || !m_decompressBuffer) return false;
    uint8_t* buffer = m_decompressBuffer.get();
    size_t decoded = 0;
    if (data[0] == kFlagCompressed) {
        if (!Inflate(data + 1, length - 1, buffer, kBufferSize, &decoded)) return false;
    } else if (data[0] == kFlagPlain) {
        decoded = length - 1;
        // A text must leave room for its terminator (senders never exceed 65535 bytes).
        if (decoded >= kBufferSize) return false;
        std::memcpy(buffer, data + 1, decoded);
    } else {
        return false;
    }
    // Inflated output may fill all 65536 bytes, which would put the terminator one past the end.
    if (decoded >= kBufferSize) return false;
    buffer[decoded] = 0;
    *text = reinterpret_cast<const char*>(buffer);
    *textLength = decoded;
    return true;
}

HRESULT SessionDataCodec::Send(const TiXmlElement* element, uint32_t session)
{
    if (!element) return E_FAIL;
    WBASELIB::WAutoLock lock(&m_lock);
    if (!m_connection) return E_FAIL;
    m_text.clear();
    XmlPrintCompact(element, m_text);
    const uint8_t* data = nullptr;
    size_t length = 0;
    if (!Encode(m_text.data(), m_text.size(), &data, &length)) return E_FAIL;
    return m_connection->Send(static_cast<uint16_t>(session), data, static_cast<uint32_t>(length));
}

bool SessionDataCodec::DecodeToXml(const uint8_t* data, size_t length, TiXmlElement* element, size_t* textLength)
{
    if (!element) return false;
    WBASELIB::WAutoLock lock(&m_lock);
    const char* text = nullptr;
    size_t decoded = 0;
    if (!Decode(data, length, &text, &decoded)) return false;
    // Set before parsing, so the caller gets the length even when the text turns out not to be a
    // command.
    if (textLength) *textLength = decoded;
    return XmlParseCmd(element, text, decoded) != nullptr;
}

} // namespace meetingcore
