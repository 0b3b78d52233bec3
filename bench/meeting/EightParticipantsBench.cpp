// A meeting of eight vyn_host participants of the local servers on this machine, each publishing
// its synthetic camera and microphone and viewing every other's camera on a private Xvfb. The
// time is from the last participant's entry until every participant has received pictures from
// every other; then they stay kHold and leave, and each one's closing lines give, per pair, the
// pictures shown of the sender's frames in that span and the looks at which the sender's voice
// was heard. Printed as two matrices (receiver rows, sender columns), with the minimum per pair
// as counters.
#include "ClientLoginServers.h"
#include "HostProcess.h"
#include "XvfbServer.h"
// Xlib's macro would rename HostProcess::Status below.
#undef Status

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kParticipants = 8;
constexpr auto kMeshLimit = std::chrono::seconds(120);  // for every pair's first pictures
constexpr auto kHold = std::chrono::seconds(20);        // the span the figures are taken over
constexpr const char* kStayMs = "900000";                // leaves when asked, well before this

// What one participant's closing line says of one sender.
struct PairFigures {
    int pictures = 0;
    int firstFrame = -1;
    int lastFrame = -1;
    int level = 0;
    int heardLooks = 0;
    bool seen = false;
};

// "received <when> from user N: camera D (its strip), frames A..B (P pictures of WxH); voice level
// L (heard at H looks)", or "...: no camera pictures; voice level ...".
std::map<int, PairFigures> ReadReceived(const std::string& text, const std::string& when)
{
    std::map<int, PairFigures> out;
    std::istringstream in(text);
    const std::string prefix = "received " + when + " from user ";
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        const int user = std::atoi(line.c_str() + prefix.size());
        PairFigures figures;
        figures.seen = true;
        int device = -1;
        const size_t camera = line.find(": camera ");
        if (camera != std::string::npos)
            std::sscanf(line.c_str() + camera, ": camera %d (its strip), frames %d..%d (%d pictures", &device,
                        &figures.firstFrame, &figures.lastFrame, &figures.pictures);
        const size_t voice = line.find("; voice level ");
        if (voice != std::string::npos)
            std::sscanf(line.c_str() + voice, "; voice level %d (heard at %d looks)", &figures.level,
                        &figures.heardLooks);
        out[user] = figures;
    }
    return out;
}

// Every other participant's camera has shown at least one picture here.
bool SeesEveryone(const sdktest::HostProcess& host, int self, const std::vector<int>& users)
{
    const std::map<int, PairFigures> received = ReadReceived(host.Text(), "so far");
    for (int user : users) {
        if (user == self) continue;
        auto it = received.find(user);
        if (it == received.end() || it->second.pictures == 0) return false;
    }
    return true;
}

void PrintMatrix(const char* title, const std::vector<int>& users,
                 const std::vector<std::map<int, PairFigures>>& received,
                 std::string (*cell)(const PairFigures&))
{
    std::printf("%s\n%10s", title, "from ->");
    for (int user : users) std::printf(" %8d", user);
    std::printf("\n");
    for (size_t r = 0; r < users.size(); ++r) {
        std::printf("%10d", users[r]);
        for (int user : users) {
            if (user == users[r]) {
                std::printf(" %8s", "-");
                continue;
            }
            auto it = received[r].find(user);
            std::printf(" %8s", it == received[r].end() ? "none" : cell(it->second).c_str());
        }
        std::printf("\n");
    }
}

// Pictures shown of the frames the sender made between the first and the last one shown.
double ShownShare(const PairFigures& f)
{
    const int made = f.lastFrame - f.firstFrame + 1;
    return made > 0 ? double(f.pictures) / made : 0.0;
}

std::string ShownCell(const PairFigures& f)
{
    return f.pictures > 0 ? std::to_string(f.pictures) + "/" + std::to_string(int(ShownShare(f) * 100 + 0.5)) + "%"
                          : "0";
}

std::string HeardCell(const PairFigures& f)
{
    return std::to_string(f.heardLooks) + "@" + std::to_string(f.level);
}

void BM_EightParticipants(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<std::string> names;
        for (int i = 1; i <= kParticipants; ++i) names.push_back("member-" + std::to_string(i));
        vyntest::ClientLoginServers servers(names);
        if (!servers.Ok()) {
            state.SkipWithError("the local servers did not start");
            return;
        }
        std::vector<std::unique_ptr<sdktest::HostProcess>> hosts;
        std::vector<int> users;
        std::string failed;
        for (const std::string& name : names) {
            hosts.push_back(std::make_unique<sdktest::HostProcess>(
                std::vector<std::string>{"--server", "127.0.0.1:" + std::to_string(servers.EntrancePort()), "--room",
                                         std::to_string(vyntest::ClientLoginServers::kRoomId), "--name", name,
                                         "--client-id", vyntest::ClientLoginServers::kClientId, "--camera", "--mic",
                                         "--stay-ms", kStayMs},
                std::map<std::string, std::string>{
                    {"VYN_WEBREQUEST_CA_BUNDLE", servers.CaFile()},
                    {"VYN_CLIENT_SECRET", vyntest::ClientLoginServers::kClientSecret},
                    {"VYN_ROOM_PASSWORD", vyntest::ClientLoginServers::kRoomPassword}}));
            if (!hosts.back()->WaitForPrefix("me ")) {
                const std::string& text = hosts.back()->Text();
                failed = name + " did not enter the room: " + text.substr(text.size() > 400 ? text.size() - 400 : 0);
                break;
            }
            users.push_back(hosts.back()->NumberAfter("me"));
        }
        const auto entered = Clock::now();
        // Every host's output is read in turn, so that none waits on a full pipe.
        auto readAll = [&](Clock::time_point until, const std::function<bool()>& done) {
            while (Clock::now() < until && !done())
                for (auto& host : hosts) host->ReadUntil([] { return false; }, std::chrono::milliseconds(20));
            return done();
        };
        auto meshed = [&] {
            for (size_t i = 0; i < hosts.size(); ++i)
                if (!SeesEveryone(*hosts[i], users[i], users)) return false;
            return true;
        };
        if (failed.empty() && !readAll(entered + kMeshLimit, meshed))
            failed = "not every participant saw every other camera within the limit";
        const double mesh = std::chrono::duration<double>(Clock::now() - entered).count();
        if (failed.empty()) readAll(Clock::now() + kHold, [] { return false; });
        std::vector<std::map<int, PairFigures>> received;
        int cleanExits = 0;
        for (auto& host : hosts) {
            if (host->Leave() && host->Status() == 0) ++cleanExits;
            received.push_back(ReadReceived(host->Text(), "in all"));
        }
        state.SetIterationTime(mesh);
        if (!failed.empty()) {
            state.SkipWithError(failed.c_str());
            return;
        }
        PrintMatrix("pictures shown / share of the sender's frames, per pair:", users, received, ShownCell);
        PrintMatrix("voice heard at so many looks (of one per 200 ms) @ last level, per pair:", users, received,
                    HeardCell);
        int pairsWithPictures = 0, pairsHeard = 0, minPictures = -1, minHeard = -1;
        double minShare = 1.0;
        for (size_t r = 0; r < users.size(); ++r) {
            for (int user : users) {
                if (user == users[r]) continue;
                auto it = received[r].find(user);
                const PairFigures f = it == received[r].end() ? PairFigures{} : it->second;
                if (f.pictures > 0) ++pairsWithPictures;
                if (f.heardLooks > 0) ++pairsHeard;
                minPictures = minPictures < 0 ? f.pictures : std::min(minPictures, f.pictures);
                minHeard = minHeard < 0 ? f.heardLooks : std::min(minHeard, f.heardLooks);
                minShare = std::min(minShare, ShownShare(f));
            }
        }
        state.counters["pairs"] = kParticipants * (kParticipants - 1);
        state.counters["pairs_with_pictures"] = pairsWithPictures;
        state.counters["pairs_heard"] = pairsHeard;
        state.counters["min_pictures"] = minPictures;
        state.counters["min_shown_share"] = minShare;
        state.counters["min_heard_looks"] = minHeard;
        state.counters["clean_exits"] = cleanExits;
    }
}

BENCHMARK(BM_EightParticipants)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    char self[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) return 1;
    const std::string binDir = std::string(self, static_cast<size_t>(length)).substr(0, std::string(self).rfind('/'));
    // vyn_host is found through it.
    setenv("VYN_BIN_DIR", binDir.c_str(), 1);
    // The hosts' work folders go to a folder of the run.
    char home[] = "/tmp/vyn-bench-meeting-XXXXXX";
    if (!mkdtemp(home)) return 1;
    setenv("TMPDIR", home, 1);
    // The hosts' camera views: seven each, side by side, on a screen of the run's own.
    vyntest::XvfbServer xvfb("3440x400x24");
    if (xvfb.display().empty()) {
        std::fprintf(stderr, "Xvfb could not be started\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return 0;
}
