// Arbitrary packets into the decode-and-parse path of a server session. Whatever parses is read
// with every value helper, printed, re-parsed (the printed form must settle) and sent back
// through the codec, whose packet must decode again.
#include <tinyxml.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "CommonUtil/TextConvert.h"
#include "CommonUtil/XmlUtil.h"
#include "session/SessionDataCodec.h"
#include "FakeConnection.h"

namespace {

void ReadEverything(const TiXmlElement* element, int depth)
{
    uint16_t id = 0;
    XmlGetCmdId(element, &id);
    XmlGetCmdVer(element);
    std::string narrow;
    std::u16string wide;
    XmlGetAttrString(element, "val", narrow);
    XmlGetAttrWString(element, "val", wide);
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
        const char* name = child->Value();
        int32_t number = 0;
        uint8_t byte = 0;
        GUID guid{};
        char buffer[64];
        char16_t wideBuffer[64];
        XmlGetChildVal(element, name, buffer, sizeof(buffer));
        XmlGetChildValInt(element, name, &number);
        XmlGetChildValIntOr(element, name, &number, -1);
        XmlGetChildValByteOr(element, name, &byte, 255);
        XmlGetChildValGuid(element, name, &guid);
        XmlGetChildValString(element, name, narrow);
        XmlGetChildValWString(element, name, wide);
        XmlGetTextChild(element, name);
        XmlGetTextChildInt(element, name, &number);
        XmlGetTextChildGuid(element, name, &guid);
        XmlGetTextChildA(element, name, buffer, sizeof(buffer));
        XmlGetTextChildW(element, name, wideBuffer, 64);
        if (depth < 8) ReadEverything(child, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static RecordingConnection connection;
    connection.record = RecordingConnection::Record::Last;
    static meetingcore::SessionDataCodec codec;
    static bool ready = codec.Init(&connection);
    if (!ready) std::abort();

    TiXmlElement cmd("");
    if (!codec.DecodeToXml(data, size, &cmd)) return 0;
    ReadEverything(&cmd, 0);

    // The parser reads a malformed UTF-8 sequence by its lead byte (it may swallow a closing
    // quote), so the round trips below are checked for well-formed text only. It also condenses
    // white space in text, also a blank that arrived as a reference, so the printed form is
    // expected to settle from the second generation on.
    std::string printed;
    XmlPrintCompact(&cmd, printed);
    std::u16string wide;
    if (!commonutil::Utf8ToUtf16(printed.data(), printed.size(), wide)) return 0;
    TiXmlElement again("");
    if (!XmlParseCmd(&again, printed.data(), printed.size())) std::abort();
    std::string second;
    XmlPrintCompact(&again, second);
    TiXmlElement third("");
    if (!XmlParseCmd(&third, second.data(), second.size())) std::abort();
    std::string reprinted;
    XmlPrintCompact(&third, reprinted);
    if (reprinted != second) std::abort();

    if (codec.Send(&cmd, 1) == 0) {
        TiXmlElement back("");
        std::vector<uint8_t> packet = connection.last;
        if (!codec.DecodeToXml(packet.data(), packet.size(), &back)) std::abort();
    }
    return 0;
}
