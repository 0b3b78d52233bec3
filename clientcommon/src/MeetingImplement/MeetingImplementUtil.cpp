#include "MeetingImplementUtil.h"

#include <algorithm>
#include <iterator>

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/XmlUtil.h"

namespace meetingcore {

void PrintXml(bool enabled, const TiXmlElement* element, bool longText)
{
    if (!enabled || !element) return;
    std::string text;
    XmlPrintCompact(element, text);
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
    out.clear();
    // std::u16string compares by UTF-16 units, a prefix first: the order the inputs are sorted by.
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(out));
    return out.size();
}

} // namespace meetingcore
