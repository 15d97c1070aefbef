#include "app/ui/AppDelegate.h"
#include "core/Storage.h"
#include "tests/support/app/AppModelTestAccess.h"
#include "tests/ui/ViewHarness.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace Keyloom {
namespace {

using Keyloom::Test::waitUntil;

struct QuitHarness : Keyloom::Test::ModelHarness
{
    int terminations = 0;
    AppDelegate delegate{[this] { ++terminations; }};
};

TEST(QuitSequence, EndsAfterStoppingWaitingAndFlushing)
{
    enum class Run { Idle, IdleChanged, Recording, Playing, Exporting };
    struct Case
    {
        const char* name;
        Run run;
    };
    for (const Case row :
         {Case{"idle", Run::Idle}, Case{"idle with changes", Run::IdleChanged}, Case{"recording", Run::Recording},
          Case{"playing", Run::Playing}, Case{"exporting", Run::Exporting}}) {
        SCOPED_TRACE(row.name);
        QuitHarness harness;
        AppModel& model = harness.start();
        harness.delegate.setModel(&model);
        const std::filesystem::path settings = harness.data() / "Settings.json";
        std::filesystem::remove(settings);

        switch (row.run) {
        case Run::Idle:
            break;
        case Run::IdleChanged:
            AppModelTestAccess::setDirty(model, true);
            break;
        case Run::Recording:
            harness.fakes.recorder->setReleases({Keyloom::Test::step(StepKind::KeyUp)});
            AppModelTestAccess::setRecording(model, true);
            break;
        case Run::Playing:
            AppModelTestAccess::setPlaying(model, true);
            break;
        case Run::Exporting:
            AppModelTestAccess::setWorking(model, true);
            break;
        }

        harness.delegate.requestQuit();
        // A quit is never immediate for a model that owns the session: the flush runs on a later turn.
        EXPECT_EQ(harness.terminations, 0);
        if (row.run == Run::Playing || row.run == Run::Exporting) {
            // The stop cannot end a run or an export itself: the quit waits, polling, until the model is idle.
            ASSERT_TRUE(waitUntil([&] { return harness.delegate.polls() >= 3; }));
            EXPECT_EQ(harness.terminations, 0);
            EXPECT_FALSE(std::filesystem::exists(settings));
            if (row.run == Run::Playing) {
                EXPECT_EQ(model.state(), "Stopping");
                AppModelTestAccess::setPlaying(model, false);
            } else {
                AppModelTestAccess::setWorking(model, false);
            }
        }
        ASSERT_TRUE(waitUntil([&] { return harness.terminations == 1; }));
        EXPECT_TRUE(std::filesystem::exists(settings));
        EXPECT_EQ(harness.fakes.recorder->shutdowns(), 1);
        if (row.run == Run::Recording) {
            EXPECT_EQ(model.status(), AppModel::stoppedByUser);
            EXPECT_EQ(model.document().steps.size(), 1u);
        }
        // Unsaved work, recorded steps included, is in Recovery.klom when the program ends; a clean one leaves none.
        const std::filesystem::path recovery = harness.data() / "Recovery.klom";
        const bool unsaved = row.run == Run::IdleChanged || row.run == Run::Recording;
        ASSERT_EQ(std::filesystem::exists(recovery), unsaved);
        if (unsaved) {
            const MacroDocument recovered = MacroStorage::decode(MacroStorage::readBounded(recovery), false);
            EXPECT_EQ(recovered.steps.size(), row.run == Run::Recording ? 1u : 0u);
        }
        // Asking again while (or after) quitting changes nothing.
        harness.delegate.requestQuit();
        QApplication::processEvents();
        EXPECT_EQ(harness.terminations, 1);
    }
}

TEST(QuitSequence, EndsAtOnceWithoutAModelOrWithoutTheLock)
{
    {
        SCOPED_TRACE("window never shown");
        QuitHarness harness;
        harness.start();
        std::filesystem::remove(harness.data() / "Settings.json");
        harness.delegate.requestQuit();
        EXPECT_EQ(harness.terminations, 1);
        EXPECT_FALSE(std::filesystem::exists(harness.data() / "Settings.json"));
    }
    {
        SCOPED_TRACE("second copy without the lock");
        QuitHarness first;
        first.start();
        QuitHarness second;
        AppModel& inert = second.start(true, first.data());
        ASSERT_FALSE(inert.ownsSession());
        std::filesystem::remove(first.data() / "Settings.json");
        second.delegate.setModel(&inert);
        second.delegate.requestQuit();
        EXPECT_EQ(second.terminations, 1);
        EXPECT_EQ(second.fakes.recorder->shutdowns(), 0);
        EXPECT_FALSE(std::filesystem::exists(first.data() / "Settings.json"));
    }
}

} // namespace
} // namespace Keyloom
