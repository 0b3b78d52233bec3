// The file manager reports on its own threads, several at once: the shared-file list and the
// login result must come out of that as if the reports had been one after another.
#include "data/SharedFileList.h"
#include "share/FileShareComponent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using meetingcore::FileShareComponent;
using meetingcore::SharedFileList;

// Runs `body(i)` on `count` threads released together.
template <typename Fn>
void Together(int count, Fn body)
{
    std::mutex lock;
    std::condition_variable go;
    bool released = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> wait(lock);
                // The predicate also lets through a thread that gets here only after the notify,
                // which would otherwise wait forever.
                go.wait(wait, [&] { return released; });
            }
            // The lock is already released here, so the bodies overlap instead of running one by
            // one.
            body(i);
        });
    {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
    }
    go.notify_all();
    // The threads use this call's locals by reference, so they must end before it returns.
    for (std::thread& thread : threads) thread.join();
}

class CountingListener : public meetingcore::IFileShareComponentNotify {
public:
    void OnLoginResult(int result) override
    {
        ++results;
        last = result;
    }
    void OnAddFile(const filemanager::FileItem*) override {}
    void OnDelFile(const filemanager::FileItem*) override {}
    void OnAddDir(const filemanager::FileItem*) override {}
    void OnDelDir(const filemanager::FileItem*) override {}
    void OnRenameRep(const GUID*, const char16_t*, short) override {}
    void OnMoveFileRep(const GUID*, const GUID*, short) override {}
    // Atomic because the racing threads may report at the same moment.
    std::atomic<int> results{0};
    std::atomic<int> last{-1};
};

TEST(FileReports, RacingLoginResultsGiveOneResult)
{
    FileShareComponent component;
    CountingListener listener;
    component.AddNotify(&listener);
    // One thread reports 0 and seven report 2. Any of them may come first, so the checks compare
    // the component with what the listener heard, not with a fixed value.
    Together(8, [&](int i) { component.OnLoginResult(i == 0 ? 0 : 2, 1, 1, 1); });
    EXPECT_EQ(listener.results.load(), 1);
    EXPECT_EQ(component.GetLoginResult(), listener.last.load());
    // The listener is destroyed before the component, which must not keep a pointer to it.
    component.ClearNotify();
}

TEST(FileReports, RacingReportsKeepTheSharedListWhole)
{
    SharedFileList list;
    std::vector<filemanager::FileItem> items(64);
    for (size_t i = 0; i < items.size(); ++i) {
        items[i] = filemanager::FileItem{};
        // Index plus one keeps every id distinct and nonzero.
        items[i].id.Data1 = static_cast<uint32_t>(i + 1);
        items[i].name[0] = u'a';
    }
    // Every item added twice from different threads, renamed, and half of them removed.
    Together(8, [&](int t) {
        // Even threads start at item 0 and odd ones at item 1, so adds of one id overlap. A
        // repeated add must neither duplicate the entry nor undo a rename.
        for (size_t i = static_cast<size_t>(t) % 2; i < items.size(); i += 1) list.Add(items[i]);
        // Each thread renames its own eighth, after adding those items itself.
        for (size_t i = static_cast<size_t>(t); i < items.size(); i += 8) list.Rename(items[i].id, u"renamed");
    });
    // Starts once all adds have ended, so none can bring a removed item back. Threads 0 to 3
    // remove the indexes whose remainder by 8 is 0 to 3.
    Together(4, [&](int t) {
        for (size_t i = static_cast<size_t>(t); i < items.size(); i += 8) list.Remove(items[i].id);
    });
    std::list<filemanager::FileItem> copy = list.Copy();
    EXPECT_EQ(copy.size(), items.size() / 2);
    for (const filemanager::FileItem& item : copy) {
        EXPECT_EQ(std::u16string(item.name), u"renamed");
        // Data1 - 1 is the index again: 12 leaves 4 and stays, 8 leaves 0 and is gone.
        EXPECT_GE((item.id.Data1 - 1) % 8, 4u);
    }
}

} // namespace
