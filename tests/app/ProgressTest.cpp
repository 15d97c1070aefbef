#include "app/model/AppModel.h"
#include "app/model/ProgressMailbox.h"
#include "core/Limits.h"
#include "tests/support/Builders.h"
#include "tests/support/app/AppModelTestAccess.h"
#include "tests/support/app/ModelHarness.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <unistd.h>

namespace Keyloom {
namespace {

using namespace std::chrono_literals;
using Test::ModelHarness;
using Test::settleUntil;
using Test::step;

PlaybackProgress report(std::int64_t index, const char* message = "Go to", bool paused = false)
{
    return {index, 1, message, paused};
}

TEST(ProgressMailbox, LatestStepReportReplacesAPendingOneAndOthersKeepTheirOrder)
{
    int wakes = 0;
    ProgressMailbox mailbox([&] { ++wakes; });
    mailbox.post(report(-1, "Starting in 0 seconds…"));
    mailbox.post(report(0));
    mailbox.post(report(1));
    mailbox.post(report(2, "Breakpoint · resume to continue", true));
    mailbox.post(report(3));
    mailbox.post(report(4, "Label"));
    EXPECT_EQ(wakes, 1) << "one delivery waits, however many reports arrive";

    const std::vector<PlaybackProgress> taken = mailbox.take();
    ASSERT_EQ(taken.size(), 4u);
    EXPECT_EQ(taken[0].index, -1);
    EXPECT_EQ(taken[1].index, 1);
    EXPECT_EQ(taken[2].index, 2);
    EXPECT_TRUE(taken[2].paused);
    EXPECT_EQ(taken[3].index, 4);
    EXPECT_EQ(taken[3].message, "Label");

    EXPECT_TRUE(mailbox.take().empty());
    mailbox.post(report(5));
    EXPECT_EQ(wakes, 2) << "the first report after a take wakes the main thread again";
}

TEST(ProgressMailbox, FloodFromAnotherThreadNeverQueuesMoreThanOneDelivery)
{
    std::atomic<int> queued{0};
    std::atomic<int> most{0};
    ProgressMailbox mailbox([&] {
        const int now = ++queued;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
    });
    std::atomic<bool> done{false};
    std::jthread engine([&] {
        for (std::int64_t i = 0; i < 2'000'000; ++i) {
            mailbox.post(report(i % 3));
        }
        done = true;
    });
    std::int64_t last = -1;
    while (!done || queued > 0) {
        if (queued > 0) {
            --queued;
            for (const PlaybackProgress& progress : mailbox.take()) {
                last = progress.index;
            }
        }
    }
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(last, (2'000'000 - 1) % 3) << "the last report always arrives";
}

std::int64_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0;
    std::int64_t resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// Counts the queued calls delivered to the model: each processEvents call delivers only the posted events that
// were pending when it began, so the count per call is the number of deliveries that were waiting.
class DeliveryCounter : public QObject
{
public:
    int delivered = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MetaCall) {
            ++delivered;
        }
        return false;
    }
};

TEST(AppModelProgress, ZeroDelayGoToLoopLeavesTheMainThreadFree)
{
    ModelHarness h;
    AppModel& model = h.start(false);
    MacroStep label = step(StepKind::Label);
    label.target = "top";
    MacroStep set = step(StepKind::SetVariable);
    set.target = "x";
    set.value = "1";
    MacroStep jump = step(StepKind::GoTo);
    jump.target = "top";
    MacroDocument document = Keyloom::Test::document({label, set, jump});
    document.playback.startDelayMs = 0;
    AppModelTestAccess::setDocument(model, document);

    DeliveryCounter counter;
    // Every hand-back from another thread is posted to the application.
    QCoreApplication::instance()->installEventFilter(&counter);
    const std::int64_t before = residentBytes();
    std::int64_t peak = before;

    model.play({});
    ASSERT_TRUE(model.playing());
    const auto begun = std::chrono::steady_clock::now();
    int mostPending = 0;
    std::size_t updates = 0;
    QObject::connect(&model, &AppModel::statusChanged, [&] { ++updates; });
    while (std::chrono::steady_clock::now() - begun < 200ms) {
        std::this_thread::sleep_for(2ms);
        const int seen = counter.delivered;
        QCoreApplication::processEvents();
        mostPending = std::max(mostPending, counter.delivered - seen);
        peak = std::max(peak, residentBytes());
    }
    ASSERT_TRUE(model.playing()) << "the loop must still run when Stop comes";

    // Stop as the person does, through the event queue.
    const auto asked = std::chrono::steady_clock::now();
    QTimer::singleShot(0, &model, [&] { model.stop(AppModel::stoppedByUser); });
    ASSERT_TRUE(settleUntil([&] { return !model.playing(); }, 2000ms));
    const auto took = std::chrono::steady_clock::now() - asked;
    peak = std::max(peak, residentBytes());

    EXPECT_LE(mostPending, 2);
    EXPECT_GE(updates, 5u) << "the person still sees the run progress";
    EXPECT_LT(peak - before, 50 * 1024 * 1024);
    EXPECT_LT(took, 100ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(model.state(), "Stopped");
    EXPECT_EQ(model.status(), "Playback stopped. Held inputs released.");
}

TEST(AppModelProgress, ADeliveryDeferredAsTheIntervalEndsStillArrives)
{
    // Each reading of the clock moves it 6 ms, so two readings of one deferral straddle the 10 ms interval:
    // a wait computed from a second reading would be negative, no timer would take it, and no later report
    // would ever be shown.
    ModelHarness h;
    AppModel& model = h.start(false);
    auto readings = std::make_shared<std::atomic<std::int64_t>>(0);
    AppModelTestAccess::setProgressClock(model, [readings] { return std::chrono::milliseconds(*readings += 6); });
    std::atomic<int> refused{0};
    static std::atomic<int>* refusedTimers = nullptr;
    refusedTimers = &refused;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            if (text.contains(QStringLiteral("negative"))) {
                ++*refusedTimers;
            }
        });

    MacroStep label = step(StepKind::Label);
    label.target = "top";
    MacroStep jump = step(StepKind::GoTo);
    jump.target = "top";
    MacroDocument document = Keyloom::Test::document({label, jump});
    document.playback.startDelayMs = 0;
    AppModelTestAccess::setDocument(model, document);
    DeliveryCounter counter;
    // Every hand-back from another thread is posted to the application.
    QCoreApplication::instance()->installEventFilter(&counter);
    model.play({});
    ASSERT_TRUE(model.playing());
    const auto begun = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - begun < 500ms && counter.delivered < 20) {
        std::this_thread::sleep_for(1ms);
        QCoreApplication::processEvents();
    }
    model.stop(AppModel::stoppedByUser);
    ASSERT_TRUE(settleUntil([&] { return !model.playing(); }, 2000ms));
    qInstallMessageHandler(previous);

    EXPECT_EQ(refused.load(), 0) << "a timer was asked for a negative wait";
    EXPECT_GE(counter.delivered, 20) << "the run's reports kept reaching the main thread";
}

} // namespace
} // namespace Keyloom
