/*
 * Writes command XML to the log with secret values replaced, and compares sorted string lists.
 * PrintXml first searches the element's tree with HasSecret and only on a hit copies and masks it,
 * so the caller's element keeps its real values.
 */
#include "protocol/MeetingImplementUtil.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/XmlUtil.h"

namespace meetingcore {

namespace {
bool EndsWith(const std::string& text, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

bool HasSecret(const TiXmlElement* element)
{
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
        if (IsSecretXmlKey(child->Value()) || HasSecret(child)) return true;
    return false;
}

void MaskSecrets(TiXmlElement* element)
{
    for (TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
        if (IsSecretXmlKey(child->Value())) {
            // The value can sit in the val attribute, in child nodes or in both, so each place is
            // masked separately. Clear drops nested elements too, and LinkEndChild takes ownership
            // of the new text node.
            if (child->Attribute("val")) child->SetAttribute("val", kSecretMask);
            if (child->FirstChild()) {
                child->Clear();
                child->LinkEndChild(new TiXmlText(kSecretMask));
            }
        } else {
            MaskSecrets(child);
        }
    }
}
} // namespace

bool IsSecretXmlKey(const char* name)
{
    if (!name) return false;
    const std::string key(name);
    // The first three names must match whole, the last two as endings: "OldPassword" counts, and
    // so does "Password" itself.
    return key == "Token" || key == "CheckCode" || key == "Secret" || EndsWith(key, "Password") ||
           EndsWith(key, "Pwd");
}

void PrintXml(bool enabled, const TiXmlElement* element, bool longText)
{
    if (!enabled || !element) return;
    std::string text;
    if (HasSecret(element)) {
        TiXmlElement masked(*element);
        MaskSecrets(&masked);
        XmlPrintCompact(&masked, text);
    } else {
        XmlPrintCompact(element, text);
    }
    if (text.empty()) return;
    if (longText) {
        LogLongText("PrintXml:", text.c_str());
    } else {
        QZLOG("PrintXml:%s.\n", text.c_str());
    }
}

size_t WStringSetDifference(const std::vector<std::u16string>& a, const std::vector<std::u16string>& b,
                            std::vector<std::u16string>& out)
{
    // `out` must be a different vector from `a` and `b`, as it is emptied before they are read.
    // Example: a = {x}, b = {x, x, y} gives {x, y} and returns 2.
    out.clear();
    // std::u16string compares by UTF-16 units, a prefix first: the order the inputs are sorted by.
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(out));
    return out.size();
}

} // namespace meetingcore
