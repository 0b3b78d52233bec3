// Singletons and object holders.
#include "CommonUtil/SingleObject.h"
#include "CommonUtil/ExitProof.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using commonutil::ObjContainer;
using commonutil::SingleObject;

namespace {

std::string g_events;

class Counted : public SingleObject<Counted> {
public:
    static inline int constructed = 0;
    Counted() { ++constructed; }
    ~Counted() override { g_events += "~"; }
    void OnObjectDestroy() override { g_events += "D"; }
};

TEST(SingleObjectTest, GetterCreatesOnceAndReleaseEndsItEarly)
{
    g_events.clear();
    Counted::constructed = 0;
    Counted* a = SingleObject<Counted>::Instance();
    EXPECT_EQ(Counted::Instance(), a);
    EXPECT_EQ(Counted::constructed, 1);

    Counted::Release();
    // OnObjectDestroy once, before the destructor.
    EXPECT_EQ(g_events, "D~");
    Counted::Release(); // nothing left: nothing happens
    EXPECT_EQ(g_events, "D~");

    Counted::Instance();
    EXPECT_EQ(Counted::constructed, 2);
    Counted::Release();
    EXPECT_EQ(g_events, "D~D~");
}

// Each reports on stderr when its release runs, for the exit order check.
template <char Name>
class Reporter : public SingleObject<Reporter<Name>> {
public:
    void OnObjectDestroy() override { std::fprintf(stderr, "destroy-%c\n", Name); }
    ~Reporter() override { std::fprintf(stderr, "delete-%c\n", Name); }
};

TEST(SingleObjectDeathTest, DestroyedInReverseOrderOfCreationAtExit)
{
    EXPECT_EXIT(
        {
            Reporter<'A'>::Instance();
            Reporter<'B'>::Instance();
            Reporter<'C'>::Instance();
            // Released early: its exit handler finds nothing to do.
            Reporter<'B'>::Release();
            std::fprintf(stderr, "exiting\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "destroy-B\ndelete-B\nexiting\ndestroy-C\ndelete-C\ndestroy-A\ndelete-A\n");
}

struct Room {
    int id;
};
struct Container {
    int id;
};

class Feature : public ObjContainer<Container>, public ObjContainer<Room> {
public:
    Feature(Container* c, Room* r) : ObjContainer<Container>(c), ObjContainer<Room>(r) {}
    int Sum() const { return ObjContainer<Container>::GetObj()->id + ObjContainer<Room>::GetObj()->id; }
};

TEST(ObjContainerTest, HoldsButDoesNotOwn)
{
    auto* container = new Container{1};
    Room room{2};
    {
        Feature f(container, &room);
        EXPECT_EQ(f.Sum(), 3);
    }
    // Still ours to delete (the holder left it alone; ASan would flag a double free).
    EXPECT_EQ(container->id, 1);
    delete container;
}

// What a library's threads share: its end is seen through `ended`.
struct Shared {
    Shared(int* ended, std::string text) : ended(ended), text(std::move(text)) {}
    ~Shared() { ++*ended; }
    int* ended;
    std::string text;
};

bool g_inUse = false;
bool InUse() { return g_inUse; }

// The exit handlers leave the object alone; one kept while in use goes when nothing can use it
// then (its library's unload), so that an unloaded library leaves nothing behind.
TEST(ExitProofTest, DestroysItsObjectOnlyWhenNothingCanUseIt)
{
    struct Row {
        const char* name;
        bool kept;  // built with KeptWhile
        bool inUse; // the library's answer when the holder ends
        int ended;
    };
    const std::vector<Row> rows{{"PlainIsNeverDestroyed", false, false, 0},
                                {"KeptWhileInUse", true, true, 0},
                                {"DestroyedOnceUnused", true, false, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int ended = 0;
        // A plain one holds no memory here, so leaving it undestroyed leaks nothing.
        alignas(commonutil::ExitProof<Shared>) unsigned char place[sizeof(commonutil::ExitProof<Shared>)];
        commonutil::ExitProof<Shared>* holder =
            row.kept ? new (place) commonutil::ExitProof<Shared>(commonutil::KeptWhile{&InUse}, &ended, "cameras")
                     : new (place) commonutil::ExitProof<Shared>(&ended, "");
        if (row.kept) {
            EXPECT_EQ((*holder)->text, "cameras"); // the arguments reach the object
        }
        g_inUse = row.inUse;
        holder->~ExitProof();
        EXPECT_EQ(ended, row.ended);
        if (row.kept && row.inUse) {
            // Still whole after its holder's end, as threads at a process's exit find it.
            EXPECT_EQ((*holder)->text, "cameras");
            g_inUse = false;
            (*holder)->~Shared();
        }
    }
}

} // namespace
