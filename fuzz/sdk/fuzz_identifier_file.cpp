// The device identifier file as the SDK's start reads it: whatever the file holds, the start
// comes out with an identifier of the SDK's own form. A file whose first line is one is kept as
// it is; anything else is replaced by the new identifier the start uses.
#include "VynSdk.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

const std::string& Folder()
{
    static const std::string folder = [] {
        char pattern[] = "/tmp/vyn-fuzz-identifier-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        return std::string(pattern);
    }();
    return folder;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string file = Folder() + "/identifier";
    const std::string content(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out) std::abort();
    }
    const std::u16string wide = XV_SDK::VynSdk::LoadOrMakeIdentifier(std::u16string(Folder().begin(), Folder().end()));
    std::string id;
    for (char16_t c : wide) {
        if (c > 0x7F) std::abort();
        id.push_back(static_cast<char>(c));
    }
    if (!XV_SDK::VynSdk::IsIdentifier(id)) std::abort();

    // Only the head is read: the first line of the first 64 bytes, a carriage return dropped.
    std::string line = content.substr(0, std::min<size_t>(content.size(), 64));
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const bool kept = XV_SDK::VynSdk::IsIdentifier(line);
    if (kept && (id != line || ReadFile(file) != content)) std::abort();
    if (!kept && ReadFile(file) != id + "\n") std::abort();
    return 0;
}
