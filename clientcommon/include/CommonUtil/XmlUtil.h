// Value helpers for the small XML trees of server commands and configuration documents.
// Two value shapes: an empty child carrying its value in the attribute "val" (a val child), and a
// child whose text is the value (a text child). "Child" is always the first child element of that
// name. Text inside TinyXML is UTF-8; wide text is UTF-16. None of these log or throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "PlatformTypes.h"

class TiXmlElement;

// The integer of a text as the C library's atoi reads it (leading blanks, optional sign, digits,
// anything after them ignored), saturating at the 32-bit limits instead of overflowing; 0 for null,
// empty or non-numeric text. Every integer these helpers read goes through it.
int32_t XmlTextToInt(const char* text);

// Envelope attributes and parse of a received command.
bool XmlSetCmdId(TiXmlElement* element, uint16_t id);
// Stores the low 16 bits of "id"; returns the attribute text, or null (out untouched).
const char* XmlGetCmdId(const TiXmlElement* element, uint16_t* id);
bool XmlSetCmdVer(TiXmlElement* element, const char* version);
const char* XmlGetCmdVer(const TiXmlElement* element);
// Parses `length` bytes of text into the element (UTF-8, the element itself as root, no document).
// Of the numeric character references only those the printer writes ("&#x" + two hex digits of a
// byte 0x01..0x1F + ";") are decoded; any other "&#" reads as literal text. A leading
// declaration or comment fails; anything after the end tag is ignored. Returns the position in
// `text` just after the element, or null when the text is null or empty, does not parse, or the
// root is not named "cmd" (letter case counts).
const char* XmlParseCmd(TiXmlElement* element, const char* text, size_t length);

// val children.
bool XmlAddValChild(TiXmlElement* element, const char* name, const char* value);
bool XmlAddValChildInt(TiXmlElement* element, const char* name, int32_t value);
bool XmlAddValChildW(TiXmlElement* element, const char* name, const char16_t* value);
bool XmlAddValChildGuid(TiXmlElement* element, const char* name, const GUID& value);
bool XmlSetChildVal(TiXmlElement* element, const char* name, const char* value);
bool XmlSetChildValW(TiXmlElement* element, const char* name, const char16_t* value);
// With a buffer, copies the value into it first; null when it does not fit (length >= size).
const char* XmlGetChildVal(const TiXmlElement* element, const char* name, char* buffer = nullptr, size_t size = 0);
// Child with "val": stores its integer and returns the text. Child without "val": stores 0,
// returns null. No element, name or child: returns null, out untouched.
const char* XmlGetChildValInt(const TiXmlElement* element, const char* name, int32_t* value);
const char* XmlGetChildValGuid(const TiXmlElement* element, const char* name, GUID* value);
// Clear the out string first; values whose converted form needs 1024 units or more read as empty.
bool XmlGetChildValString(const TiXmlElement* element, const char* name, std::string& value);
bool XmlGetChildValWString(const TiXmlElement* element, const char* name, std::u16string& value);
bool XmlGetAttrString(const TiXmlElement* element, const char* attribute, std::string& value);
bool XmlGetAttrWString(const TiXmlElement* element, const char* attribute, std::u16string& value);
// True with the child's integer when it has "val"; otherwise the default and false.
bool XmlGetChildValIntOr(const TiXmlElement* element, const char* key, int32_t* value, int32_t defaultValue);
bool XmlGetChildValByteOr(const TiXmlElement* element, const char* key, uint8_t* value, uint8_t defaultValue);

// Text children.
void XmlAddTextChild(TiXmlElement* element, const char* name, const char* text);
void XmlAddTextChildInt(TiXmlElement* element, const char* name, int32_t value);
void XmlAddTextChildW(TiXmlElement* element, const char* name, const char16_t* text);
void XmlAddTextChildGuid(TiXmlElement* element, const char* name, const GUID& value);
// The child's text; "" when empty; null when the child or its first node is missing.
const char* XmlGetTextChild(const TiXmlElement* element, const char* name);
const char* XmlGetTextChildInt(const TiXmlElement* element, const char* name, int32_t* value);
const char* XmlGetTextChildGuid(const TiXmlElement* element, const char* name, GUID* value);
// Convert the text into the caller's buffer (size in bytes / in UTF-16 units); the text, or null
// when it is missing or its converted form with terminator needs the whole buffer or more.
const char* XmlGetTextChildA(const TiXmlElement* element, const char* name, char* buffer, size_t size);
const char* XmlGetTextChildW(const TiXmlElement* element, const char* name, char16_t* buffer, size_t size);

// Writes a node in the compact wire form of a command: no declaration, indentation or line
// breaks; "<a />" for an element without children; attributes in the order set, in double quotes
// (apostrophes when the value holds a double quote); < > " ' & as entities and bytes below 0x20
// as "&#x%02X;". Appends to `out`.
void XmlPrintCompact(const TiXmlElement* element, std::string& out);
