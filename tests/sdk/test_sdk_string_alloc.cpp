// The boundary's string and list code against an allocator of the test's own that can run dry:
// a failed allocation leaves the string or list as it was, and every block is freed once.
#include "SdkTypes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

using namespace XV_SDK;

namespace {
int g_allocationsLeft = -1; // -1: no limit
std::set<void*> g_live;
} // namespace

extern "C" void* XvSdkMalloc(size_t size)
{
    if (g_allocationsLeft == 0) return nullptr;
    if (g_allocationsLeft > 0) --g_allocationsLeft;
    void* block = std::malloc(size);
    g_live.insert(block);
    return block;
}

extern "C" void XvSdkFree(void* pointer)
{
    if (!pointer) return;
    // A block freed twice, or one that never came from here, fails the test.
    ASSERT_EQ(g_live.erase(pointer), 1u);
    std::free(pointer);
}

namespace {

std::u16string Text(const SdkString& s)
{
    return std::u16string(s.c_str(), static_cast<size_t>(s.length()));
}

class SdkAllocationTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        g_allocationsLeft = -1;
        EXPECT_TRUE(g_live.empty()) << g_live.size() << " blocks left";
    }
};

} // namespace

TEST_F(SdkAllocationTest, FailedStringAllocationsChangeNothing)
{
    SdkString a;
    ASSERT_TRUE(a.assign(u"0123456789012345678901234567890")); // 31 of 32
    SdkString copy(a);
    const char16_t* block = a.c_str();

    g_allocationsLeft = 0;
    EXPECT_FALSE(a.append(u"abc"));
    EXPECT_FALSE(a.reserve(100));
    EXPECT_FALSE(a.insert(0, u"x", 1));
    EXPECT_FALSE(a.assign(u"other"));             // shared: needs a block of its own
    EXPECT_EQ(a.removeFileNameChars(), 0);        // nothing to remove: no block needed
    EXPECT_EQ(a.c_str(), block);
    EXPECT_EQ(Text(a), u"0123456789012345678901234567890");
    EXPECT_EQ(a.header()->refCount, 2);

    SdkString shared;
    EXPECT_FALSE(shared.assign(u"abc"));
    EXPECT_EQ(shared.c_str(), SdkEmptyString().text);

    // Appending its own text when even the temporary copy cannot be made.
    EXPECT_FALSE(a.append(a.c_str()));
    EXPECT_EQ(Text(copy), u"0123456789012345678901234567890");

    // One block is enough for the copy of its own text but not for the new block.
    g_allocationsLeft = 1;
    EXPECT_FALSE(a.append(a.c_str()));
    EXPECT_EQ(Text(a), u"0123456789012345678901234567890");

    g_allocationsLeft = -1;
    ASSERT_TRUE(a.assign(u"x<y"));
    SdkString copy2(a);
    g_allocationsLeft = 0;
    EXPECT_EQ(a.removeFileNameChars(), 0); // shared: cannot be detached
    EXPECT_EQ(Text(a), u"x<y");
}

TEST_F(SdkAllocationTest, FailedListGrowthChangesNothing)
{
    SdkArray<AudioDeviceInfo> list{0, 0, nullptr};
    g_allocationsLeft = 0;
    EXPECT_EQ(list.appendZeroed(), nullptr);
    EXPECT_EQ(list.capacity, 0);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.data, nullptr);

    g_allocationsLeft = -1;
    for (int i = 0; i < 8; ++i) list.appendZeroed()->index = i;
    AudioDeviceInfo* data = list.data;
    g_allocationsLeft = 0;
    EXPECT_EQ(list.appendZeroed(), nullptr);
    EXPECT_EQ(list.capacity, 8);
    EXPECT_EQ(list.count, 8);
    EXPECT_EQ(list.data, data);
    EXPECT_EQ(list.data[7].index, 7);

    // A record that does not hold together is refused, not written.
    SdkArray<AudioDeviceInfo> broken{4, 6, data};
    EXPECT_EQ(broken.appendZeroed(), nullptr);
    SdkArray<AudioDeviceInfo> noData{0, 3, nullptr};
    EXPECT_EQ(noData.appendZeroed(), nullptr);

    g_allocationsLeft = -1;
    list.release();
}
