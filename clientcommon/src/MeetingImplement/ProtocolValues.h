// Small value accessors shared by the rights, group-room and call command readers and writers:
// thin forms of the XML value helpers for the integer widths these commands use.
#pragma once

#include <tinyxml.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "CommonUtil/TextConvert.h"
#include "CommonUtil/XmlUtil.h"

namespace meetingcore {
namespace protocolvalues {

// atoi of an attribute text, clamped to 32 bits; 0 for null or no digits.
inline int32_t AttrToInt(const char* text)
{
    if (!text) return 0;
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = (*text++ == '-');
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > INT64_C(0x80000000)) value = INT64_C(0x80000000);
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    return static_cast<int32_t>(value);
}

inline bool GetU32(const TiXmlElement* e, const char* key, uint32_t* out, uint32_t def)
{
    int32_t v = 0;
    bool found = XmlGetChildValIntOr(e, key, &v, static_cast<int32_t>(def));
    *out = static_cast<uint32_t>(v);
    return found;
}

inline bool GetI32(const TiXmlElement* e, const char* key, int32_t* out, int32_t def)
{
    return XmlGetChildValIntOr(e, key, out, def);
}

inline bool GetU8(const TiXmlElement* e, const char* key, uint8_t* out, uint8_t def)
{
    return XmlGetChildValByteOr(e, key, out, def);
}

inline void AddU32(TiXmlElement* e, const char* key, uint32_t value)
{
    XmlAddValChildInt(e, key, static_cast<int32_t>(value));
}

inline TiXmlElement* AddGroup(TiXmlElement* parent, const char* name)
{
    return parent->LinkEndChild(new TiXmlElement(name))->ToElement();
}

// The element's tag as wide text; empty when it does not convert or needs `limit` units or more
// (the fixed buffer the name goes through, terminator included).
inline std::u16string TagName(const TiXmlElement* e, size_t limit)
{
    std::u16string name;
    const char* tag = e ? e->Value() : nullptr;
    if (!tag || !commonutil::Utf8ToUtf16(tag, std::strlen(tag), name) || name.size() >= limit) return {};
    return name;
}

} // namespace protocolvalues
} // namespace meetingcore
