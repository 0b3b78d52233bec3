// A shared screen's frames on their way to the media side, and the one check of a peer's file
// name: what is converted, what is dropped, and the exact I420 of a small frame.
#include "share/ScreenFrameConverter.h"
#include "share/SharedFileName.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using meetingcore::SanitizeSharedFileName;
using meetingcore::ScreenFrameConverter;

namespace {

// Two functions are checked here: the converter from packed 32-bit pixels to I420, and the
// clean-up of a file name sent by a peer. Converter tests go through ConvertInto, whose callback
// copies the delivered frame and counts calls in an Output, so a refusal shows as a false return
// with a count of zero. Both functions are driven mainly by tables of input and expected result.
struct Output {
    int calls = 0;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> i420;
};

bool ConvertInto(ScreenFrameConverter& converter, const std::vector<uint8_t>& argb, size_t bytes, int32_t w, int32_t h,
         int32_t stride, Output* out)
{
    return converter.Convert(argb.empty() ? nullptr : argb.data(), bytes, w, h, stride,
                             [out](const uint8_t* i420, size_t size, int32_t width, int32_t height) {
                                 ++out->calls;
                                 out->width = width;
                                 out->height = height;
                                 // The copy lets the test read the planes after the callback has
                                 // returned, without relying on how long the converter keeps its
                                 // buffer.
                                 out->i420.assign(i420, i420 + size);
                             });
}

TEST(ScreenFrame, SizesAreCheckedAgainstTheBytes)
{
    struct Row {
        const char* what;
        int32_t width, height, stride;
        // Separates a size fault from the others: -112 on 100 x 50 with stride 512 still leaves 49
        // * 512 + 400 bytes, all the pixels, while -1 on an unpadded frame cuts into the last one.
        int64_t bytesDelta;  // against stride * height
        bool converted;
        int32_t outWidth, outHeight;
    };
    const Row rows[] = {
        {"even", 640, 480, 640 * 4, 0, true, 640, 480},
        {"odd sizes lose a column and a row", 641, 361, 641 * 4, 0, true, 640, 360},
        {"padded rows", 100, 50, 512, 0, true, 100, 50},
        {"last row without its padding", 100, 50, 512, -(512 - 400), true, 100, 50},
        {"exactly full HD", 1920, 1080, 1920 * 4, 0, true, 1920, 1080},
        {"above full HD is scaled", 2560, 1440, 2560 * 4, 0, true, 1920, 1080},
        {"wider only is scaled too", 3840, 1000, 3840 * 4, 0, true, 1920, 1080},
        {"short buffer", 640, 480, 640 * 4, -1, false, 0, 0},
        {"stride below the row", 640, 480, 640 * 4 - 4, 0, false, 0, 0},
        {"negative stride", 640, 480, -640 * 4, 640 * 4 * 480 * 2, false, 0, 0},
        {"zero width", 0, 480, 0, 0, false, 0, 0},
        {"zero height", 640, 0, 640 * 4, 0, false, 0, 0},
        {"one pixel wide has no even width", 1, 480, 4, 0, false, 0, 0},
        {"absurd height", 4, 1 << 20, 16, 0, false, 0, 0},
    };
    // One converter serves all rows, so a size change or a refused frame must not spoil the next
    // conversion.
    ScreenFrameConverter converter;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A negative stride counts as 0 here, and the row's delta then supplies 2,457,600 bytes,
        // so a lack of bytes cannot be the cause of that refusal. The sum is taken in 64 bits
        // before it is clamped to zero.
        int64_t full = static_cast<int64_t>(row.stride > 0 ? row.stride : 0) * row.height + row.bytesDelta;
        std::vector<uint8_t> argb(static_cast<size_t>(full > 0 ? full : 0), 0x80);
        Output out;
        EXPECT_EQ(ConvertInto(converter, argb, argb.size(), row.width, row.height, row.stride, &out), row.converted);
        EXPECT_EQ(out.calls, row.converted ? 1 : 0);
        if (!row.converted) continue;
        EXPECT_EQ(out.width, row.outWidth);
        EXPECT_EQ(out.height, row.outHeight);
        // A full Y plane plus quarter-size U and V: 640 x 480 gives 460,800 bytes.
        EXPECT_EQ(out.i420.size(), static_cast<size_t>(row.outWidth) * row.outHeight * 3 / 2);
    }
    Output none;
    // The claimed 1 MiB far exceeds the 256 * 64 bytes needed, leaving the null pointer as the
    // reason to refuse.
    EXPECT_FALSE(converter.Convert(nullptr, 1 << 20, 64, 64, 256, [&](const uint8_t*, size_t, int32_t, int32_t) {
        ++none.calls;
    }));
    EXPECT_EQ(none.calls, 0);
}

TEST(ScreenFrame, SmallFrameGivesItsGoldenI420)
{
    // 4 x 2, memory order B, G, R, A: white, white, black, red / white, white, black, red.
    const uint8_t white[4] = {255, 255, 255, 255}, black[4] = {0, 0, 0, 255}, red[4] = {0, 0, 255, 255};
    std::vector<uint8_t> argb;
    for (int row = 0; row < 2; ++row)
        for (const uint8_t* px : {white, white, black, red}) argb.insert(argb.end(), px, px + 4);
    ScreenFrameConverter converter;
    Output out;
    ASSERT_TRUE(ConvertInto(converter, argb, argb.size(), 4, 2, 16, &out));
    // Each chroma sample averages a 2 x 2 block. The right block mixes black and red, so U is (128
    // + 90) / 2 = 109 and V is (128 + 240) / 2 = 184.
    const std::vector<uint8_t> golden = {235, 235, 16, 82, 235, 235, 16, 82,  // Y
                                         128, 109,                            // U
                                         128, 184};                           // V
    EXPECT_EQ(out.i420, golden);
}

TEST(SharedFileName, PeerNamesBecomeOneSafeComponent)
{
    const std::u16string longName(400, u'a');
    const struct {
        std::u16string in, out;
    } rows[] = {
        {u"report.pdf", u"report.pdf"},
        {u"../../etc/passwd", u"passwd"},
        {u"..\\..\\windows\\win.ini", u"win.ini"},
        {u"C:evil.txt", u"Cevil.txt"},
        {u"dir/", u""},
        {u"..", u""},
        {u".", u""},
        {u"  .  ", u""},
        {u"name\r\n\t\x1b.txt", u"name.txt"},
        {u"trailing dots...", u"trailing dots"},
        {u"\u6587\u4ef6.doc", u"\u6587\u4ef6.doc"},
        {u"", u""},
        {longName, longName.substr(0, meetingcore::kSharedFileNameMaxChars)},
    };
    // Both slash kinds cut the path, but a colon is merely dropped. Names with nothing left become
    // empty, which callers must expect.
    for (const auto& row : rows) EXPECT_EQ(SanitizeSharedFileName(row.in), row.out);
    // A surrogate pair cut by the bound is not left half.
    std::u16string pairs;
    // Each emoji takes two UTF-16 units, making 400 in total.
    for (int i = 0; i < 200; ++i) pairs += u"\U0001F600";
    std::u16string safe = SanitizeSharedFileName(pairs);
    // Must stop the test here, since back() on an empty string is undefined.
    ASSERT_FALSE(safe.empty());
    EXPECT_LE(safe.size(), meetingcore::kSharedFileNameMaxChars);
    // A high surrogate in last place would have lost its low half.
    EXPECT_FALSE(safe.back() >= 0xD800 && safe.back() <= 0xDBFF);
}

} // namespace
