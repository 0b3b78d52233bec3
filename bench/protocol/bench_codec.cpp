// Framing and command text against the bare libraries, measured in the same run:
//   decode: SessionDataCodec::DecodeToXml vs zlib uncompress + a bare TinyXML element parse;
//   encode: SessionDataCodec::Send vs TinyXML's stream printer + zlib compress.
// Goal: the codec within 1.3 times the bare libraries.
#include <benchmark/benchmark.h>
#include <tinyxml.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "CommonUtil/XmlUtil.h"
#include "session/SessionDataCodec.h"
#include "FakeConnection.h"

namespace {

// A user-list notification of 12 participants: a typical command above the plain limit.
TiXmlElement TypicalCommand()
{
    TiXmlElement cmd("cmd");
    XmlSetCmdId(&cmd, 6602);
    for (int i = 0; i < 12; ++i) {
        auto* user = new TiXmlElement("User");
        // LinkEndChild keeps this very pointer rather than a clone and takes ownership, so user
        // can still be filled below and must not be deleted here.
        cmd.LinkEndChild(user);
        XmlAddValChildInt(user, "UserID", 100000 + i);
        // The last letter follows i, from A for 0 to L for 11, so the names differ. The two
        // leading characters are outside ASCII and take three bytes each in UTF-8, which makes the
        // text longer than its character count.
        XmlAddValChildW(user, "NickName", (u"\u4F1A\u8BAE user " + std::u16string(1, char16_t(u'A' + i))).c_str());
        XmlAddValChildInt(user, "UserRight", 4);
        XmlAddValChildInt(user, "UserState", 0x31);
        XmlAddValChildInt(user, "TermType", 1);
        XmlAddValChild(user, "NodeID", "A1-B2-C3");
        auto* audio = new TiXmlElement("Audio");
        user->LinkEndChild(audio);
        XmlAddValChildInt(audio, "ChannelID", i * 2);
        XmlAddValChildInt(audio, "State", 1);
        auto* video = new TiXmlElement("Video");
        user->LinkEndChild(video);
        XmlAddValChildInt(video, "MediaID", 1);
        XmlAddValChildW(video, "Name", u"HD Camera");
        XmlAddValChildInt(video, "State", 2);
    }
    // If the return is a copy, TinyXML clones the whole tree, so the caller owns its children
    // either way.
    return cmd;
}

std::string TypicalText()
{
    std::string text;
    TiXmlElement cmd = TypicalCommand();
    XmlPrintCompact(&cmd, text);
    return text;
}

std::vector<uint8_t> CompressedPacket(const std::string& text)
{
    // The worst-case size for this input, so compress cannot run out of room; compress then
    // overwrites length with the size it really produced.
    uLongf length = compressBound(text.size());
    std::vector<uint8_t> packet(length + 1);
    // The lead byte stands before the zlib data, which is why BM_DecodeBare starts reading at
    // offset 1.
    packet[0] = 1;
    compress(packet.data() + 1, &length, reinterpret_cast<const Bytef*>(text.data()), text.size());
    // Cuts the unused tail: if compress wrote 300 bytes, the packet keeps 301, the lead byte
    // included.
    packet.resize(length + 1);
    return packet;
}

void BM_DecodeCodec(benchmark::State& state)
{
    // Declared before the codec, which is given its address, so it is destroyed after the codec.
    RecordingConnection connection;
    connection.record = RecordingConnection::Record::Nothing;
    meetingcore::SessionDataCodec codec;
    codec.Init(&connection);
    const std::vector<uint8_t> packet = CompressedPacket(TypicalText());
    for (auto _ : state) {
        // A new element for each pass, so children parsed in one pass do not pile up in the next.
        TiXmlElement cmd("");
        bool ok = codec.DecodeToXml(packet.data(), packet.size(), &cmd);
        benchmark::DoNotOptimize(ok);
    }
    // Throughput is counted in compressed bytes, lead byte included, here and in BM_DecodeBare, so
    // the two rates compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(packet.size()));
    state.counters["text_bytes"] = double(TypicalText().size());
    state.counters["packet_bytes"] = double(packet.size());
}

void BM_DecodeBare(benchmark::State& state)
{
    const std::vector<uint8_t> packet = CompressedPacket(TypicalText());
    std::vector<char> buffer(65536);
    for (auto _ : state) {
        // Reset in each pass because uncompress replaces it with the size of the text. One byte is
        // held back for the terminator that Parse needs.
        uLongf length = buffer.size() - 1;
        uncompress(reinterpret_cast<Bytef*>(buffer.data()), &length, packet.data() + 1, packet.size() - 1);
        buffer[length] = 0;
        TiXmlElement cmd("");
        const char* end = cmd.Parse(buffer.data(), nullptr, TIXML_ENCODING_UTF8);
        benchmark::DoNotOptimize(end);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(packet.size()));
}

void BM_EncodeCodec(benchmark::State& state)
{
    RecordingConnection connection;
    connection.record = RecordingConnection::Record::Nothing;
    meetingcore::SessionDataCodec codec;
    codec.Init(&connection);
    const TiXmlElement cmd = TypicalCommand();
    for (auto _ : state) {
        HRESULT result = codec.Send(&cmd, 1);
        benchmark::DoNotOptimize(result);
    }
    // The connection's count is already a total over the passes, so it is not multiplied by the
    // iterations.
    state.SetBytesProcessed(int64_t(connection.sentBytes));
}

void BM_EncodeBare(benchmark::State& state)
{
    const TiXmlElement cmd = TypicalCommand();
    std::vector<uint8_t> buffer(65536);
    size_t bytes = 0;
    for (auto _ : state) {
        // A printer appends to its own buffer, so reusing one would compress a longer text in each
        // pass.
        TiXmlPrinter printer;
        printer.SetStreamPrinting();
        cmd.Accept(&printer);
        // Output starts at offset 1, as in a packet, so one byte less is available; length must be
        // set again because compress overwrites it.
        uLongf length = buffer.size() - 1;
        compress(buffer.data() + 1, &length, reinterpret_cast<const Bytef*>(printer.CStr()), printer.Size());
        benchmark::DoNotOptimize(buffer.data());
        bytes += length + 1;
    }
    state.SetBytesProcessed(int64_t(bytes));
}

} // namespace

BENCHMARK(BM_DecodeCodec);
BENCHMARK(BM_DecodeBare);
BENCHMARK(BM_EncodeCodec);
BENCHMARK(BM_EncodeBare);

// The two halves of encoding on their own: the command printer beside TinyXML's stream printer,
// and zlib compress alone.
namespace {
void BM_PrintOurs(benchmark::State& state)
{
    const TiXmlElement cmd = TypicalCommand();
    std::string text;
    // Reserved once, and clear() keeps the capacity, so text that fits in 65536 bytes is printed
    // without timing any allocation.
    text.reserve(65536);
    for (auto _ : state) {
        text.clear();
        XmlPrintCompact(&cmd, text);
        benchmark::DoNotOptimize(text.data());
    }
}
void BM_PrintStock(benchmark::State& state)
{
    const TiXmlElement cmd = TypicalCommand();
    for (auto _ : state) {
        // Unlike the reused string in BM_PrintOurs, the growth of this printer's buffer is part of
        // the measured time.
        TiXmlPrinter printer;
        printer.SetStreamPrinting();
        cmd.Accept(&printer);
        benchmark::DoNotOptimize(printer.CStr());
    }
}
void BM_CompressOnly(benchmark::State& state)
{
    // Printed once before the loop, so only compress is timed.
    const std::string text = TypicalText();
    std::vector<uint8_t> buffer(65536);
    for (auto _ : state) {
        uLongf length = buffer.size() - 1;
        compress(buffer.data() + 1, &length, reinterpret_cast<const Bytef*>(text.data()), text.size());
        benchmark::DoNotOptimize(buffer.data());
    }
}
} // namespace
BENCHMARK(BM_PrintOurs);
BENCHMARK(BM_PrintStock);
BENCHMARK(BM_CompressOnly);
