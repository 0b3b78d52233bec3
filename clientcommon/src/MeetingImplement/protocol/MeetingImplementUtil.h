// Small services of the meeting core shared by the command writers and readers.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class TiXmlElement;

namespace meetingcore {

// Written in the log in the place of every secret and contact field.
constexpr const char* kSecretMask = "******";

// The command writers and readers print their commands when the SDK mode-flags word is 0, which
// it always is.
constexpr bool kPrintCommands = true;

// Logs the element in its compact text form ("PrintXml:%s.\n", or in numbered pieces through
// LogLongText when longText is set). Nothing when disabled, for a null element or an empty text.
// Secrets (IsSecretXmlKey) are written as kSecretMask.
void PrintXml(bool enabled, const TiXmlElement* element, bool longText);

// Fields whose values never reach the log: tokens, check codes, passwords.
bool IsSecretXmlKey(const char* name);

// Both inputs sorted ascending by UTF-16 units. `out` is cleared and receives, in order, every
// entry of `b` not matched by an entry of `a` (duplicates counted); returns its size.
size_t WStringSetDifference(const std::vector<std::u16string>& a, const std::vector<std::u16string>& b,
                            std::vector<std::u16string>& out);

} // namespace meetingcore
