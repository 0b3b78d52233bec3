// The wire form checked from the other side: the test servers' own (independent) envelope and
// framing code reads what the codec sends, and the codec reads what the servers write.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CommonUtil/XmlUtil.h"
#include "FakeConnection.h"
#include "session/SessionDataCodec.h"

namespace {

std::string RunCommand(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

std::string Python(const std::string& script, const std::string& dir)
{
    const char* source = std::getenv("VYN_SOURCE_DIR");
    std::string path = dir + "/check.py";
    std::ofstream(path) << script;
    return RunCommand("PYTHONDONTWRITEBYTECODE=1 PYTHONPATH='" + std::string(source ? source : ".") +
               "/testservers' " VYN_PYTHON3 " '" + path + "' '" + dir + "' 2>&1");
}

// Values that stress the escaping: quotes, markup, control bytes, references typed as text.
const std::vector<std::string> kValues = {
    "plain", "say \"hi\"", "it's <b>&amp;</b>", "tab\there\x01\x1F", "&#x41;", "&#x4;", "&#x;", "&#x00;",
    "\xE4\xBC\x9A\xE8\xAE\xAE", std::string(300, 'z') + "&#x41;",
};

} // namespace

TEST(EnvelopeCrossCheck, ServersReadWhatTheCodecSendsAndBack)
{
    char pattern[] = "/tmp/vyn_envelope_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;

    RecordingConnection connection;
    meetingcore::SessionDataCodec codec;
    ASSERT_TRUE(codec.Init(&connection));
    for (size_t i = 0; i < kValues.size(); ++i) {
        TiXmlElement cmd("cmd");
        XmlSetCmdId(&cmd, 6612);
        XmlAddValChild(&cmd, "Value", kValues[i].c_str());
        ASSERT_EQ(codec.Send(&cmd, 1), 0);
        const auto& packet = connection.packets.back();
        std::ofstream(dir + "/sent" + std::to_string(i), std::ios::binary)
            .write(reinterpret_cast<const char*>(packet.data()), packet.size());
        std::ofstream(dir + "/value" + std::to_string(i), std::ios::binary) << kValues[i];
    }

    // The servers decode each packet and compare the value; then they write the same values
    // their way (their writer keeps a two-character reference as it stands) for the codec.
    const std::string report = Python(R"(
import sys, os
from vyntest import envelope, framing
d = sys.argv[1]
i = 0
while os.path.exists(os.path.join(d, "sent%d" % i)):
    body = open(os.path.join(d, "sent%d" % i), "rb").read()
    want = open(os.path.join(d, "value%d" % i), "rb").read().decode("utf-8")
    flag, text = framing.decode_body(body)
    got = envelope.parse_cmd(text).val("Value")
    print("ok" if got == want else "MISMATCH %d %r %r" % (i, got, want))
    reply = envelope.cmd(6612, fields=[("Value", want)])
    open(os.path.join(d, "reply%d" % i), "wb").write(framing.encode_body(reply.to_bytes()))
    i += 1
)", dir);
    std::string expected;
    for (size_t i = 0; i < kValues.size(); ++i) expected += "ok\n";
    EXPECT_EQ(report, expected);

    for (size_t i = 0; i < kValues.size(); ++i) {
        std::ifstream in(dir + "/reply" + std::to_string(i), std::ios::binary);
        std::vector<uint8_t> body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        TiXmlElement back("");
        ASSERT_TRUE(codec.DecodeToXml(body.data(), body.size(), &back)) << i;
        const char* value = XmlGetChildVal(&back, "Value");
        ASSERT_NE(value, nullptr);
        // The servers write a value typed as a two-character reference unchanged; it still
        // arrives as typed, since only the references for control bytes are decoded.
        EXPECT_EQ(std::string(value), kValues[i]) << i;
    }
    std::filesystem::remove_all(dir);
}
