/*
 * Builds the comma-joined lists of one-screen codes and two-screen pairs that a new
 * RoomLayoutAbility starts with. Both lists derive from LayoutModeCodes, are worked out once on
 * first use, and are then copied into each object. The room fields begin equal to the client's
 * own, so they hold usable lists before a room's layout text is read.
 */
#include <algorithm>

#include "CommonUtil/ExitProof.h"
#include "config/RoomRecords.h"

namespace meetingcore {

const std::vector<std::string>& LayoutModeCodes()
{
    static const std::vector<std::string> codes = {
        "WVA", "WFA", "WFS", "W1", "W2", "WVT", "WDVUD", "W3", "WV1", "WV2", "WV3",
        "WV4", "WV6", "WC8", "WV9", "WC10", "WV12", "WS13", "WC14", "WV16", "WS17", "WS21",
        "WS25", "WV25", "WV36", "WV49", "WV64", "W501", "W502", "WC6", "WC12", "WDFS", "WDFA"};
    return codes;
}

const std::set<std::string>& DualScreenLayoutCodes()
{
    static const std::set<std::string> codes = {"W1", "WVT", "WDVUD", "W3", "W2"};
    return codes;
}

namespace {

std::string JoinCodes(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items) {
        text += item;
        text += ',';
    }
    // Drops the trailing comma; pop_back on an empty string would be undefined behaviour.
    if (!text.empty())
        text.pop_back();
    return text;
}

void Erase(std::vector<std::string>& list, const std::string& code)
{
    list.erase(std::remove(list.begin(), list.end(), code), list.end());
}

struct BuiltInLayouts {
    std::string own;
    std::string ownDual;
};

BuiltInLayouts MakeBuiltInLayouts()
{
    BuiltInLayouts result;
    std::vector<std::string> codes = LayoutModeCodes();
    // Removed before either list is built, so neither the one-screen list nor the pairs contain
    // W2.
    Erase(codes, "W2");
    result.own = JoinCodes(codes);

    std::vector<std::string> pairs = {"WVA_WFS", "WFA_WFS", "WFS_WVA", "WDFA_WFS", "WDFS_WVA"};
    // These five appear in pairs only in the fixed combinations above. They are erased after
    // result.own is joined, so the one-screen list keeps them.
    for (const char* code : {"WVA", "WFA", "WFS", "WDFS", "WDFA"})
        Erase(codes, code);

    const std::vector<std::string> single = {"WV1"};
    const std::set<std::string>& dual = DualScreenLayoutCodes();
    for (const std::string& first : codes) {
        // Only W1 and WV1 combine with every remaining code; any other first code gets WV1 alone,
        // for example WV4_WV1.
        const std::vector<std::string>& candidates = (first == "W1" || first == "WV1") ? codes : single;
        for (const std::string& candidate : candidates) {
            // A two-screen code cannot fill the second screen; the single-view code takes its place.
            const std::string& second = dual.count(candidate) ? single.front() : candidate;
            std::string pair = first + "_" + second;
            // The substitution makes repeats: W1 with W1, WVT, WDVUD, W3 or WV1 gives W1_WV1 each
            // time, and it is kept once.
            if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end())
                pairs.push_back(std::move(pair));
        }
    }
    result.ownDual = JoinCodes(pairs);
    return result;
}

const BuiltInLayouts& GetBuiltInLayouts()
{
    // Room answers may still be read while a process exits with the SDK up.
    static commonutil::ExitProof<BuiltInLayouts> layouts(MakeBuiltInLayouts());
    return *layouts;
}

} // namespace

RoomLayoutAbility::RoomLayoutAbility()
{
    const BuiltInLayouts& layouts = GetBuiltInLayouts();
    OwnLayouts = layouts.own;
    OwnDualLayouts = layouts.ownDual;
    RoomLayouts = OwnLayouts;
    RoomDualLayouts = OwnDualLayouts;
}

} // namespace meetingcore
