#include "app/model/AppModel.h"
#include "tests/support/app/AppModelTestAccess.h"
#include "tests/support/app/ModelHarness.h"

#include <gtest/gtest.h>

namespace Keyloom {
namespace {

using Test::ModelHarness;

TEST(AppModel, StartsReadyWithDefaults)
{
    ModelHarness h;
    AppModel& model = h.start();
    EXPECT_EQ(model.status(), "Ready when you are.");
    EXPECT_EQ(model.state(), "Ready");
    EXPECT_EQ(model.page(), WorkspacePage::Recorder);
    EXPECT_FALSE(model.busy());
    EXPECT_TRUE(model.ownsSession());
    EXPECT_EQ(model.settings(), AppSettings{});
    EXPECT_TRUE(model.document().displays.empty());
    EXPECT_TRUE(model.document().keyboardLayout.empty());
    EXPECT_TRUE(AppModelTestAccess::timerRunning(model));
}

} // namespace
} // namespace Keyloom
