// Feeds arbitrary text to the server-address answer readers and the log redaction.
#include "MeetingFront/ServerAddressUtil.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Gives the same text to two parsers, each filling a table of its own, and then to the redaction;
// no result is compared, so a run fails only by crashing.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    serveraddress::ServerAddressTable table;
    int code = 0;
    std::string message;
    serveraddress::ParseServerAddressResponse(text, code, message, table, {});
    // The keys come from the parsed table itself, so formatting is asked only about entries it
    // holds.
    for (const auto& entry : table) serveraddress::FormatServerAddresses(table, entry.first, "tcp", 1089);
    serveraddress::ServerAddressTable second;
    serveraddress::ParseServerAddressAnswer(text, nullptr, nullptr, second, false, "https://e.example;x");
    serveraddress::RedactServerAddressAnswer(text);
    return 0;
}
