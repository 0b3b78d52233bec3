// The chat history's cost of one new line, 2,000 characters of words: into an empty history, into
// one of a few lines and into a full one (the 1,000-line cap, every line as long), beside
// appending the line to the bare model alone, and beside the same view with its rows sized to
// their contents by the view's header (which lays out every row again for each new line). An iteration adds the line and lets
// the event loop run once, so the view's layout, scroll and paint are counted. The history is
// shown in a chat column's size on Qt's offscreen platform unless QT_QPA_PLATFORM names another.
// Goal: a new line costs the same, within noise, whatever the history holds.
#include "CListMsgView.h"
#include "CListUserView.h"
#include "msgDataModel.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QWindow>

#include <cstdlib>
#include <memory>

namespace {

QString LongLine()
{
    QString text;
    for (int word = 0; text.size() < 2000; ++word)
        text += QString(1 + word % 11, QChar('a' + word % 26)) + QLatin1Char(' ');
    return text.left(2000);
}

// A shown history of `lines` long lines, laid out and painted.
struct History {
    explicit History(int lines, bool sizedToContents = false)
    {
        view.init(&users);
        if (sizedToContents) view.verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
        view.resize(280, 420);
        view.show();
        // Painted from the first line on: the window is on the screen before anything is timed.
        QElapsedTimer waited;
        waited.start();
        while (!(view.windowHandle() && view.windowHandle()->isExposed()) && waited.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        for (int i = 0; i < lines; ++i) Add();
        Settle();
    }
    // Until every row is measured and painted.
    static void Settle()
    {
        for (int turn = 0; turn < 200; ++turn) QApplication::processEvents();
    }
    void Add() { view.addMessage(5, QStringLiteral("王工程师"), text, QDateTime::currentDateTime()); }

    const QString text = LongLine();
    CListUserView users;
    CListMsgView view;
};

void BM_NewLineEmptyHistory(benchmark::State& state)
{
    std::unique_ptr<History> history;
    for (auto _ : state) {
        state.PauseTiming();
        history.reset();
        history = std::make_unique<History>(0);
        state.ResumeTiming();
        history->Add();
        QApplication::processEvents();
    }
}

// A history of `lines` lines to begin with, growing up to the cap.
void BM_NewLineHistoryOf(benchmark::State& state)
{
    History history(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        history.Add();
        QApplication::processEvents();
    }
}

void BM_NewLineFullHistory(benchmark::State& state)
{
    History history(msgDataModel::kMaxMessages);
    for (auto _ : state) {
        history.Add();
        QApplication::processEvents();
    }
    if (history.view.messageModel()->rowCount() != msgDataModel::kMaxMessages) state.SkipWithError("the history is not full");
}

void BM_NewLineBareModelFull(benchmark::State& state)
{
    msgDataModel model;
    const QString text = LongLine();
    for (int i = 0; i < msgDataModel::kMaxMessages; ++i) model.append({5, QStringLiteral("王工程师"), text, QDateTime::currentDateTime()});
    for (auto _ : state) model.append({5, QStringLiteral("王工程师"), text, QDateTime::currentDateTime()});
}

// Rows sized by the header to their contents: the cost grows with the history.
void BM_NewLineRowsSizedToContents(benchmark::State& state)
{
    History history(static_cast<int>(state.range(0)), true);
    for (auto _ : state) {
        history.Add();
        QApplication::processEvents();
    }
}

BENCHMARK(BM_NewLineEmptyHistory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NewLineHistoryOf)->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NewLineFullHistory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NewLineBareModelFull)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NewLineRowsSizedToContents)->Arg(100)->Arg(msgDataModel::kMaxMessages)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    // The bubbles' picture: the static library's resources are registered only when asked for.
    Q_INIT_RESOURCE(QtVynMeeting);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
