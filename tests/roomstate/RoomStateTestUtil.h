// Parse a command text into a `cmd` element and print one back in the wire form.
#pragma once

#include <tinyxml.h>

#include <memory>
#include <string>

#include "CommonUtil/XmlUtil.h"

namespace roomstatetest {

inline std::unique_ptr<TiXmlElement> ParseCmd(const std::string& text)
{
    auto element = std::make_unique<TiXmlElement>("cmd");
    if (!XmlParseCmd(element.get(), text.c_str(), text.size())) return nullptr;
    return element;
}

inline std::unique_ptr<TiXmlElement> Cmd(const std::string& body)
{
    return ParseCmd("<cmd id=\"1\">" + body + "</cmd>");
}

inline std::string Text(const TiXmlElement* element)
{
    std::string out;
    XmlPrintCompact(element, out);
    return out;
}

} // namespace roomstatetest

// EXPECT_TRUE for expressions whose template arguments hold commas.
#define EXPECT_DISPATCH(...) EXPECT_TRUE((__VA_ARGS__))
