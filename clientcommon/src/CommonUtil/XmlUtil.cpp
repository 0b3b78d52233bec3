/*
 * Builds, reads and prints XML commands on top of TinyXML. Received text enters through
 * XmlParseCmd, which rewrites character references, checks the first tag and the nesting depth,
 * and only then lets the parser fill the caller's element. Values are kept either in the "val"
 * attribute of a named child or as a child's text, each with its own setters and getters. Text
 * pointers returned by the value getters point into the tree, so they last only until that value
 * is changed or removed. PrintNode turns a tree back into text and escapes it in the form the
 * parsing side accepts.
 */
#include "CommonUtil/XmlUtil.h"

#include <tinyxml.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "CommonUtil/StringUtil.h"
#include "CommonUtil/TextConvert.h"

namespace {

// Fixed conversion buffers: a converted text whose length with terminator needs the whole buffer
// or more is not converted.
constexpr size_t kValueBufferUnits = 1024;
constexpr size_t kGuidBufferUnits = 64;
constexpr size_t kTextChildBufferBytes = 1024;

// Received texts deeper than this are refused before the (recursive) parser sees them: a body of
// 64 KiB could otherwise nest some 20000 elements and run the parsing thread out of stack.
// Real commands nest a handful of levels.
constexpr int kMaxParseDepth = 512;

// The converters take the buffer size as an int; a larger size is limited, since a plain cast
// could turn it negative.
int BufferSize(size_t size)
{
    return size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

// The GUID of a text: UTF-16 through a 64-unit buffer (at most 62 characters), then the
// braced form.
const char* GuidFromText(const char* text, GUID* out)
{
    if (!text) return nullptr;
    char16_t wide[kGuidBufferUnits];
    if (commonutil::Utf8ToWide(text, wide, static_cast<int>(kGuidBufferUnits)) == 0) return nullptr;
    GUID g;
    if (!commonutil::WStringToGuid(wide, g)) return nullptr;
    // Written only after both conversions succeeded, so a failure leaves the caller's value as it
    // was. The text itself is returned as the sign of success.
    if (out) *out = g;
    return text;
}

// UTF-8 -> ANSI / UTF-16 through the fixed buffers of the value getters.
bool Utf8ToAnsiBuffered(const char* text, std::string& out)
{
    out.clear();
    if (!text) return false;
    char buffer[kValueBufferUnits];
    if (commonutil::Utf8ToAnsi(text, buffer, static_cast<int>(kValueBufferUnits)) > 0) out = buffer;
    // An empty result counts as not found, so val="" gives false just like a missing attribute.
    return !out.empty();
}

bool Utf8ToWideBuffered(const char* text, std::u16string& out)
{
    out.clear();
    if (!text) return false;
    char16_t buffer[kValueBufferUnits];
    if (commonutil::Utf8ToWide(text, buffer, static_cast<int>(kValueBufferUnits)) > 0) out = buffer;
    return !out.empty();
}

// UTF-16 -> UTF-8 through a buffer of `size` bytes; false when it does not convert or fit.
bool WideToUtf8(const char16_t* text, size_t size, std::string& out)
{
    std::vector<char> buffer(size);
    if (commonutil::WideToUtf8(text, buffer.data(), BufferSize(size)) == 0) return false;
    out = buffer.data();
    return true;
}

const TiXmlElement* Child(const TiXmlElement* element, const char* name)
{
    // Accepting null here lets the getters pass their arguments on unchecked and test only the
    // result.
    if (!element || !name) return nullptr;
    return element->FirstChildElement(name);
}

TiXmlElement* Child(TiXmlElement* element, const char* name)
{
    if (!element || !name) return nullptr;
    return element->FirstChildElement(name);
}

TiXmlElement* AppendChild(TiXmlElement* element, const char* name)
{
    auto* child = new TiXmlElement(name);
    // The parent owns the child from here on and deletes it, so the returned pointer is only for
    // filling it in.
    element->LinkEndChild(child);
    return child;
}

void AppendTextChild(TiXmlElement* element, const char* name, const char* text)
{
    TiXmlElement* child = AppendChild(element, name);
    child->LinkEndChild(new TiXmlText(text));
}

// ---- reading rule of a received command text ----

bool IsNameStart(unsigned char c)
{
    // Bytes from 127 up count as name characters, which lets names begin with a multi-byte UTF-8
    // character.
    return c >= 127 || std::isalpha(c) || c == '_';
}

// Skips from `i` to just after `terminator`, or to the end.
size_t SkipPast(const std::string& s, size_t i, const char* terminator)
{
    size_t at = s.find(terminator, i);
    // A missing terminator skips to the end of the text, which also ends the caller's scan.
    return at == std::string::npos ? s.size() : at + std::strlen(terminator);
}

// Skips a tag's inside up to and including '>', stepping over quoted values. Sets selfClosed
// when the tag ends in "/>".
size_t SkipTag(const std::string& s, size_t i, bool* selfClosed)
{
    *selfClosed = false;
    while (i < s.size()) {
        char c = s[i];
        if (c == '"' || c == '\'') {
            // A '>' inside quotes does not end the tag, as in <a t="x>y">. Without a closing quote
            // the rest of the text is taken as the value.
            size_t close = s.find(c, i + 1);
            i = close == std::string::npos ? s.size() : close + 1;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '>') {
            *selfClosed = true;
            return i + 2;
        } else if (c == '>') {
            return i + 1;
        } else {
            ++i;
        }
    }
    // Reached when the text ends inside the tag; selfClosed is then still false, so
    // DepthWithinLimit counts the tag as an open element.
    return i;
}

// The text must begin, after white space, with a start tag. Checked before parsing: the parser
// asserts (and aborts) on a text that ends right after its first '<'.
bool BeginsWithStartTag(const std::string& s)
{
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (std::isspace(c)) {
            ++i;
        } else if (c == 0xEF && s.compare(i, 3, "\xEF\xBB\xBF") == 0) {
            i += 3;  // byte order mark
        } else {
            break;
        }
    }
    // Two characters are needed, so a lone "<" is refused. "<?xml" and "<!--" are refused too,
    // because '?' and '!' cannot begin a name.
    return i + 1 < s.size() && s[i] == '<' && IsNameStart(static_cast<unsigned char>(s[i + 1]));
}

// Upper estimate of element nesting, following the parser's way of recognising nodes.
bool DepthWithinLimit(const std::string& s)
{
    int depth = 0;
    size_t i = 0;
    while (i < s.size()) {
        size_t lt = s.find('<', i);
        if (lt == std::string::npos) break;
        i = lt;
        if (s.compare(i, 2, "</") == 0) {
            --depth;
            i = SkipPast(s, i, ">");
        } else if (s.compare(i, 4, "<!--") == 0) {
            // Tags inside a comment, or in a CDATA section below, are text and must not count
            // towards the depth.
            i = SkipPast(s, i + 4, "-->");
        } else if (s.compare(i, 9, "<![CDATA[") == 0) {
            i = SkipPast(s, i + 9, "]]>");
        } else if (i + 1 < s.size() && IsNameStart(static_cast<unsigned char>(s[i + 1]))) {
            bool selfClosed = false;
            i = SkipTag(s, i + 1, &selfClosed);
            // Only elements left open add a level: <a><b/></a> goes to 1, stays there for b and
            // returns to 0. The 513th open level is refused.
            if (!selfClosed && ++depth > kMaxParseDepth) return false;
        } else {
            bool ignored = false;
            // Declarations and other markup hold no child elements, so they are stepped over
            // without changing the depth.
            i = SkipTag(s, i + 1, &ignored);
        }
    }
    return true;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The only character references the printer writes: "&#x" + two hex digits of a byte 0x01..0x1F
// + ";". Any other one, decoded by the parser, could put a NUL (cutting the text) or a character
// the sender never meant into a value.
bool IsWrittenCharacterReference(const char* text, size_t at, size_t end)
{
    // The reference is six characters long, from '&' at `at` to ';' at at + 5. The length test
    // comes first so that the other reads stay inside the text.
    if (at + 6 > end || text[at + 1] != '#' || text[at + 2] != 'x' || text[at + 5] != ';') return false;
    int high = HexDigit(text[at + 3]);
    int low = HexDigit(text[at + 4]);
    if (high < 0 || low < 0) return false;
    int value = high * 16 + low;
    // "&#x0A;" gives 0 * 16 + 10 = 10 and is accepted; "&#x41;" gives 65 and "&#x00;" gives 0, so
    // both stay literal text.
    return value >= 0x01 && value < 0x20;
}

// Copies the received bytes (up to the first NUL) into `out`, writing the '&' of every "&#" that
// does not begin a reference the printer writes as "&amp;", so it stays literal text. `inserted`
// gets the positions in `out` just after each added "amp;", to map parser positions back to the
// input.
void RewriteCharacterReferences(const char* text, size_t length, std::string& out, std::vector<size_t>& inserted)
{
    out.clear();
    inserted.clear();
    // The parser reads a zero-terminated string, so bytes behind the first NUL would not be seen
    // by it anyway.
    const void* nul = std::memchr(text, '\0', length);
    size_t end = nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : length;
    out.reserve(end + 16);
    size_t i = 0;
    while (i < end) {
        const void* amp = std::memchr(text + i, '&', end - i);
        if (!amp) {
            out.append(text + i, end - i);
            break;
        }
        size_t k = static_cast<size_t>(static_cast<const char*>(amp) - text);
        // The copied stretch includes the '&' itself, so "amp;" can simply be appended behind it.
        out.append(text + i, k + 1 - i);
        i = k + 1;
        if (k + 1 < end && text[k + 1] == '#' && !IsWrittenCharacterReference(text, k, end)) {
            out.append("amp;");
            // For "a&#65;" the output becomes "a&amp;#65;" and the position stored is 6. Positions
            // are stored in rising order, which XmlParseCmd relies on.
            inserted.push_back(out.size());
        }
    }
}

// ---- compact printer ----

void AppendEncoded(const char* text, size_t length, std::string& out)
{
    // Marks the first byte not yet copied, so a run of plain bytes is appended in one go when the
    // next special one turns up.
    size_t start = 0;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        const char* entity = nullptr;
        switch (c) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"': entity = "&quot;"; break;
        case '\'': entity = "&apos;"; break;
        default:
            // The continue belongs to the for loop and leaves the byte in the current run. Bytes
            // from 0x80 up pass this way too, so UTF-8 text is not altered.
            if (c >= 0x20) continue;
        }
        out.append(text + start, i - start);
        if (entity) {
            out.append(entity);
        } else {
            char buffer[8];
            // Must match what IsWrittenCharacterReference accepts, or a printed control character
            // would come back as literal text: a line feed is written as "&#x0A;". That is six
            // characters plus the terminator, which fits in the buffer.
            std::snprintf(buffer, sizeof(buffer), "&#x%02X;", c);
            out.append(buffer);
        }
        start = i + 1;
    }
    // Copies what follows the last special byte, or the whole text when there was none.
    out.append(text + start, length - start);
}

void AppendEncoded(const std::string& text, std::string& out)
{
    AppendEncoded(text.data(), text.size(), out);
}

void PrintNode(const TiXmlNode* node, std::string& out)
{
    switch (node->Type()) {
    case TiXmlNode::TINYXML_ELEMENT: {
        const TiXmlElement* element = node->ToElement();
        out += '<';
        out += element->ValueStr();
        for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next()) {
            out += ' ';
            AppendEncoded(a->NameTStr(), out);
            // Both kinds of quote are escaped inside the value, so either delimiter would be
            // valid. A value a"b is written as 'a&quot;b'.
            char quote = a->ValueStr().find('"') == std::string::npos ? '"' : '\'';
            out += '=';
            out += quote;
            AppendEncoded(a->ValueStr(), out);
            out += quote;
        }
        if (!element->FirstChild()) {
            out += " />";
            break;
        }
        out += '>';
        for (const TiXmlNode* child = element->FirstChild(); child; child = child->NextSibling()) {
            // Recurses once per nesting level. A tree from XmlParseCmd has passed the depth check,
            // but one built by hand has no such limit.
            PrintNode(child, out);
        }
        out += "</";
        out += element->ValueStr();
        out += '>';
        break;
    }
    case TiXmlNode::TINYXML_TEXT: {
        const TiXmlText* text = node->ToText();
        if (text->CDATA()) {
            out += "<![CDATA[";
            // CDATA content is written unescaped, because the parser does not decode entities
            // inside it.
            out += text->ValueStr();
            out += "]]>";
        } else {
            AppendEncoded(text->ValueStr(), out);
        }
        break;
    }
    case TiXmlNode::TINYXML_COMMENT:
        out += "<!--";
        out += node->ValueStr();
        out += "-->";
        break;
    case TiXmlNode::TINYXML_UNKNOWN:
        out += '<';
        out += node->ValueStr();
        out += '>';
        break;
    case TiXmlNode::TINYXML_DECLARATION: {
        const TiXmlDeclaration* d = node->ToDeclaration();
        out += "<?xml ";
        // Only the parts of the declaration that are set are printed; an empty one is left out
        // together with its name.
        if (*d->Version()) out.append("version=\"").append(d->Version()).append("\" ");
        if (*d->Encoding()) out.append("encoding=\"").append(d->Encoding()).append("\" ");
        if (*d->Standalone()) out.append("standalone=\"").append(d->Standalone()).append("\" ");
        out += "?>";
        break;
    }
    default:
        break;
    }
}

} // namespace

// ---- integers ----

int32_t XmlTextToInt(const char* text)
{
    if (!text) return 0;
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = (*text++ == '-');
    int64_t value = 0;
    // Reading stops at the first character that is not a digit, so "12ab" gives 12 and "ab" gives
    // 0.
    while (*text >= '0' && *text <= '9') {
        value = value * 10 + (*text++ - '0');
        // Held at 2147483648, one above INT32_MAX, so that the smallest negative number can still
        // be reached while a long row of digits cannot overflow. "-2147483648" is kept as it is,
        // and "2147483648" becomes 2147483647 below.
        if (value > static_cast<int64_t>(INT32_MAX) + 1) {
            value = static_cast<int64_t>(INT32_MAX) + 1;
        }
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    return static_cast<int32_t>(value);
}

// ---- envelope ----

bool XmlSetCmdId(TiXmlElement* element, uint16_t id)
{
    if (!element) return false;
    element->SetAttribute("id", static_cast<int>(id));
    return true;
}

const char* XmlGetCmdId(const TiXmlElement* element, uint16_t* id)
{
    if (!element) return nullptr;
    const char* text = element->Attribute("id");
    // A missing attribute returns null and leaves *id untouched.
    if (!text) return nullptr;
    // Keeps the low 16 bits instead of limiting the value: "65537" gives 1 and "-1" gives 65535.
    if (id) *id = static_cast<uint16_t>(static_cast<uint32_t>(XmlTextToInt(text)) & 0xFFFF);
    return text;
}

bool XmlSetCmdVer(TiXmlElement* element, const char* version)
{
    if (!element || !version) return false;
    element->SetAttribute("ver", version);
    return true;
}

const char* XmlGetCmdVer(const TiXmlElement* element)
{
    return element ? element->Attribute("ver") : nullptr;
}

const char* XmlParseCmd(TiXmlElement* element, const char* text, size_t length)
{
    if (!element || !text || length == 0) return nullptr;
    // Scratch space kept per thread, so a decoding thread allocates nothing once warmed up.
    thread_local std::string prepared;
    thread_local std::vector<size_t> inserted;
    RewriteCharacterReferences(text, length, prepared, inserted);

    // Clear removes only the children, so the attributes and the name left from an earlier use are
    // removed separately. A text refused by the checks below therefore leaves an empty element.
    element->Clear();
    while (const TiXmlAttribute* a = element->FirstAttribute()) element->RemoveAttribute(a->Name());
    element->SetValue("");
    if (!BeginsWithStartTag(prepared) || !DepthWithinLimit(prepared)) return nullptr;

    const char* end = element->Parse(prepared.c_str(), nullptr, TIXML_ENCODING_UTF8);
    // A well-formed element with another name is refused as well, but by then its content is
    // already in `element`.
    if (!end || element->ValueStr() != "cmd") return nullptr;
    size_t offset = static_cast<size_t>(end - prepared.c_str());
    size_t added = 0;
    // Maps the end position back to the caller's text by taking off the four bytes of each "amp;"
    // added before it. <cmd a="&#65;"/> has 16 bytes and becomes 20 with one insertion, so 20 - 4
    // points just behind the command. Later insertions belong to what follows the command and do
    // not count.
    for (size_t at : inserted) {
        if (at > offset) break;
        added += 4;
    }
    return text + (offset - added);
}

// ---- val children ----

bool XmlAddValChild(TiXmlElement* element, const char* name, const char* value)
{
    if (!element || !name || !value) return false;
    // Always appends, even when a child of that name exists. The getters read the first match, so
    // an existing value is changed with XmlSetChildVal instead.
    AppendChild(element, name)->SetAttribute("val", value);
    return true;
}

bool XmlAddValChildInt(TiXmlElement* element, const char* name, int32_t value)
{
    if (!element || !name) return false;
    AppendChild(element, name)->SetAttribute("val", static_cast<int>(value));
    return true;
}

bool XmlAddValChildW(TiXmlElement* element, const char* name, const char16_t* value)
{
    if (!element || !name || !value) return false;
    TiXmlElement* child = AppendChild(element, name);
    std::string utf8;
    // A UTF-16 unit takes at most three bytes in UTF-8, so four per unit plus two is enough for
    // any text and its terminator.
    if (!WideToUtf8(value, 4 * commonutil::WideLength(value) + 2, utf8)) return false;
    child->SetAttribute("val", utf8);
    return true;
}

bool XmlAddValChildGuid(TiXmlElement* element, const char* name, const GUID& value)
{
    if (!element || !name) return false;
    std::string text;
    commonutil::GuidToString(value, text);
    AppendChild(element, name)->SetAttribute("val", text);
    return true;
}

bool XmlSetChildVal(TiXmlElement* element, const char* name, const char* value)
{
    if (!value) return false;
    TiXmlElement* child = Child(element, name);
    if (!child) return false;
    child->SetAttribute("val", value);
    return true;
}

bool XmlSetChildValW(TiXmlElement* element, const char* name, const char16_t* value)
{
    if (!value) return false;
    TiXmlElement* child = Child(element, name);
    if (!child) return false;
    std::string utf8;
    // Converts before touching the attribute, so a failure keeps the old value.
    if (!WideToUtf8(value, 4 * commonutil::WideLength(value) + 2, utf8)) return false;
    child->SetAttribute("val", utf8);
    return true;
}

const char* XmlGetChildVal(const TiXmlElement* element, const char* name, char* buffer, size_t size)
{
    const TiXmlElement* child = Child(element, name);
    if (!child) return nullptr;
    const char* value = child->Attribute("val");
    if (!value) return nullptr;
    // The buffer is optional; with null the caller gets only the pointer into the tree.
    if (buffer) {
        size_t length = std::strlen(value);
        // The terminator needs room too, so a value of 8 bytes needs a size of 9. A value that
        // does not fit is refused and not cut short.
        if (length >= size) return nullptr;
        std::memcpy(buffer, value, length + 1);
    }
    return value;
}

const char* XmlGetChildValInt(const TiXmlElement* element, const char* name, int32_t* value)
{
    const TiXmlElement* child = Child(element, name);
    if (!child) return nullptr;
    const char* text = child->Attribute("val");
    // A child without "val" sets the value to 0 and returns null, while a missing child leaves the
    // value untouched.
    if (value) *value = text ? XmlTextToInt(text) : 0;
    return text;
}

const char* XmlGetChildValGuid(const TiXmlElement* element, const char* name, GUID* value)
{
    const TiXmlElement* child = Child(element, name);
    return child ? GuidFromText(child->Attribute("val"), value) : nullptr;
}

bool XmlGetChildValString(const TiXmlElement* element, const char* name, std::string& value)
{
    value.clear();
    const TiXmlElement* child = Child(element, name);
    // The value is already cleared, so a missing child gives false and an empty string, not the
    // caller's old content.
    return child && Utf8ToAnsiBuffered(child->Attribute("val"), value);
}

bool XmlGetChildValWString(const TiXmlElement* element, const char* name, std::u16string& value)
{
    value.clear();
    const TiXmlElement* child = Child(element, name);
    return child && Utf8ToWideBuffered(child->Attribute("val"), value);
}

bool XmlGetAttrString(const TiXmlElement* element, const char* attribute, std::string& value)
{
    value.clear();
    if (!element || !attribute) return false;
    return Utf8ToAnsiBuffered(element->Attribute(attribute), value);
}

bool XmlGetAttrWString(const TiXmlElement* element, const char* attribute, std::u16string& value)
{
    value.clear();
    if (!element || !attribute) return false;
    return Utf8ToWideBuffered(element->Attribute(attribute), value);
}

bool XmlGetChildValIntOr(const TiXmlElement* element, const char* key, int32_t* value, int32_t defaultValue)
{
    const TiXmlElement* child = Child(element, key);
    const char* text = child ? child->Attribute("val") : nullptr;
    // The default stands in only for a missing child or attribute. A text that is present but not
    // a number gives 0.
    if (value) *value = text ? XmlTextToInt(text) : defaultValue;
    return text != nullptr;
}

bool XmlGetChildValByteOr(const TiXmlElement* element, const char* key, uint8_t* value, uint8_t defaultValue)
{
    int32_t full = 0;
    bool found = XmlGetChildValIntOr(element, key, &full, defaultValue);
    // Keeps the low eight bits of the number or the default: 300 gives 44 and -1 gives 255.
    if (value) *value = static_cast<uint8_t>(static_cast<uint32_t>(full) & 0xFF);
    return found;
}

// ---- text children ----

void XmlAddTextChild(TiXmlElement* element, const char* name, const char* text)
{
    if (!element || !name || !text) return;
    AppendTextChild(element, name, text);
}

void XmlAddTextChildInt(TiXmlElement* element, const char* name, int32_t value)
{
    if (!element || !name) return;
    char text[16];
    // The longest number, -2147483648, needs 11 characters and a terminator, so 16 bytes are
    // enough.
    std::snprintf(text, sizeof(text), "%d", static_cast<int>(value));
    AppendTextChild(element, name, text);
}

void XmlAddTextChildW(TiXmlElement* element, const char* name, const char16_t* text)
{
    if (!element || !name || !text) return;
    std::string utf8;
    // Uses a fixed buffer, unlike the "val" setters, which size theirs by the text. The child is
    // created only after the conversion, so a text that does not fit adds nothing.
    if (!WideToUtf8(text, kTextChildBufferBytes, utf8)) return;
    AppendTextChild(element, name, utf8.c_str());
}

void XmlAddTextChildGuid(TiXmlElement* element, const char* name, const GUID& value)
{
    if (!element || !name) return;
    std::string text;
    commonutil::GuidToString(value, text);
    AppendTextChild(element, name, text.c_str());
}

const char* XmlGetTextChild(const TiXmlElement* element, const char* name)
{
    const TiXmlElement* child = Child(element, name);
    if (!child) return nullptr;
    const TiXmlNode* first = child->FirstChild();
    // Takes the first child node whatever its kind, so a child that begins with an element gives
    // that element's name. An empty child gives null.
    return first ? first->Value() : nullptr;
}

const char* XmlGetTextChildInt(const TiXmlElement* element, const char* name, int32_t* value)
{
    const char* text = XmlGetTextChild(element, name);
    // Without a text the value stays as it was, unlike XmlGetChildValInt, which writes 0 when the
    // attribute is missing.
    if (text && value) *value = XmlTextToInt(text);
    return text;
}

const char* XmlGetTextChildGuid(const TiXmlElement* element, const char* name, GUID* value)
{
    return GuidFromText(XmlGetTextChild(element, name), value);
}

const char* XmlGetTextChildA(const TiXmlElement* element, const char* name, char* buffer, size_t size)
{
    const char* text = XmlGetTextChild(element, name);
    if (!text || !buffer) return nullptr;
    // The converted text goes into the buffer, while the return value is the original UTF-8 text
    // in the tree. A null buffer is refused here, unlike in XmlGetChildVal.
    return commonutil::Utf8ToAnsi(text, buffer, BufferSize(size)) > 0 ? text : nullptr;
}

const char* XmlGetTextChildW(const TiXmlElement* element, const char* name, char16_t* buffer, size_t size)
{
    const char* text = XmlGetTextChild(element, name);
    if (!text || !buffer) return nullptr;
    return commonutil::Utf8ToWide(text, buffer, BufferSize(size)) > 0 ? text : nullptr;
}

void XmlPrintCompact(const TiXmlElement* element, std::string& out)
{
    // Appends to what `out` already holds, so a caller that wants only this element must clear it
    // first.
    if (element) PrintNode(element, out);
}
