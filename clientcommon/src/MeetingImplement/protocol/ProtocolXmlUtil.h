// Small XML helpers shared by the meeting command readers and writers: group elements, val
// children of the integer widths these commands use, and wide-text conversions through the
// fixed-size buffers of the records.
#pragma once

#include <tinyxml.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <strings.h>

#include "CommonUtil/TextConvert.h"
#include "CommonUtil/XmlUtil.h"

namespace meetingcore {
namespace protocolxml {

inline const TiXmlElement* FirstChild(const TiXmlElement* e, const char* name)
{
    return e ? e->FirstChildElement(name) : nullptr;
}

// Appends a new empty child element and returns it.
inline TiXmlElement* AddGroup(TiXmlElement* parent, const char* name)
{
    return parent->LinkEndChild(new TiXmlElement(name))->ToElement();
}

// A val child with the low 32 bits of `value` (so unsigned 32-bit values keep their bits).
inline void AddInt(TiXmlElement* e, const char* key, int64_t value)
{
    XmlAddValChildInt(e, key, static_cast<int32_t>(value));
}

// The integer of the child's "val", or `fallback` when it has none.
inline int32_t IntOr(const TiXmlElement* e, const char* key, int32_t fallback)
{
    int32_t value = fallback;
    XmlGetChildValIntOr(e, key, &value, fallback);
    return value;
}

// The room records' reading of a key: the child's integer, `absent` when there is no such child,
// and 0 when the child is there without a value.
inline int32_t ChildInt(const TiXmlElement* e, const char* key, int32_t absent)
{
    int32_t value = absent;
    XmlGetChildValInt(e, key, &value);
    return value;
}

// The low 8 bits of ChildInt.
inline uint8_t ChildByte(const TiXmlElement* e, const char* key, uint8_t absent)
{
    return static_cast<uint8_t>(ChildInt(e, key, absent));
}

inline bool GetI32(const TiXmlElement* e, const char* key, int32_t* out, int32_t def)
{
    return XmlGetChildValIntOr(e, key, out, def);
}

inline bool GetU32(const TiXmlElement* e, const char* key, uint32_t* out, uint32_t def)
{
    int32_t v = 0;
    bool found = XmlGetChildValIntOr(e, key, &v, static_cast<int32_t>(def));
    *out = static_cast<uint32_t>(v);
    return found;
}

inline bool GetU8(const TiXmlElement* e, const char* key, uint8_t* out, uint8_t def)
{
    return XmlGetChildValByteOr(e, key, out, def);
}

// A text value that must be there and not be empty.
inline bool GetRequiredText(const TiXmlElement* e, const char* key, std::u16string& out)
{
    return XmlGetChildValWString(e, key, out) && !out.empty();
}

inline bool GetRequiredText(const TiXmlElement* e, const char* key, std::string& out)
{
    return XmlGetChildValString(e, key, out) && !out.empty();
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

inline bool SameTagNoCase(const TiXmlElement* e, const char* name)
{
    return e && e->Value() && strcasecmp(e->Value(), name) == 0;
}

// UTF-8 (or this platform's ANSI code page, which is UTF-8) to UTF-16 through a buffer of
// `units` characters: a text that does not fit with its terminator, or does not convert, gives
// an empty text and false.
inline bool ToWideFit(const char* text, size_t units, std::u16string& out)
{
    out.clear();
    if (!text) return false;
    std::u16string wide;
    if (!commonutil::Utf8ToUtf16(text, std::strlen(text), wide) || wide.size() + 1 > units) return false;
    out.swap(wide);
    return true;
}

// UTF-16 to UTF-8 through a buffer of `bytes` bytes; empty when it does not fit or convert.
inline std::string ToNarrowFit(const std::u16string& text, size_t bytes)
{
    std::string narrow;
    if (!commonutil::Utf16ToUtf8(text.data(), text.size(), narrow) || narrow.size() + 1 > bytes) return {};
    return narrow;
}

// A child's `val` text converted whole (no length limit); false when the child or its value is
// missing or the text is not valid UTF-8.
inline bool GetWholeWide(const TiXmlElement* e, const char* key, std::u16string& out)
{
    out.clear();
    const TiXmlElement* child = FirstChild(e, key);
    const char* text = child ? child->Attribute("val") : nullptr;
    if (!text) return false;
    return commonutil::Utf8ToUtf16(text, std::strlen(text), out);
}

} // namespace protocolxml
} // namespace meetingcore
