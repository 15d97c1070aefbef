#include "app/model/AppModel.h"
#include "app/model/DesktopServices.h"
#include "tests/support/app/AppModelTestAccess.h"
#include "tests/support/app/ModelHarness.h"
#include "tests/support/x11/FakeInput.h"

#include <gtest/gtest.h>

namespace Keyloom {
namespace {

using namespace std::chrono_literals;
using Keyloom::Test::MacKey::escapeKey;

class EscapeOnTheDesktop : public testing::Test
{
protected:
    EscapeOnTheDesktop()
    {
        Keyloom::Test::ensureQtApplication();
        h.fakes.escape.reset();
        Services services = h.fakes.services();
        services.escapeMonitor = DesktopServices::escapeMonitor();
        h.model =
            std::make_unique<AppModel>(AppModelOptions{.dataDirectory = h.data(), .startServices = true}, services);
    }

    Keyloom::Test::ModelHarness h;
    Keyloom::Test::FakeInput person = Keyloom::Test::FakeInput::person();
    Keyloom::Test::FakeInput player{""};
};

TEST_F(EscapeOnTheDesktop, ThePersonsEscapeStopsABusyModelAndSynthesisedOnesAreIgnored)
{
    AppModel& model = *h.model;
    AppModelTestAccess::setRecording(model, true);

    // The program's own playback pressing Escape (XTest on the desktop under test) is not the person.
    player.tap(escapeKey);
    Keyloom::Test::pumpEvents(300ms);
    EXPECT_TRUE(model.recording());
    EXPECT_EQ(h.fakes.recorder->stops(), 0);

    person.tap(Keyloom::Test::MacKey::aKey);
    Keyloom::Test::pumpEvents(200ms);
    EXPECT_TRUE(model.recording()) << "only Escape stops";

    person.tap(escapeKey);
    EXPECT_TRUE(Keyloom::Test::pumpUntil([&] { return !model.recording(); }));
    EXPECT_EQ(model.status(), "Stopped by user.");
    EXPECT_EQ(model.state(), "Stopped");
}

TEST_F(EscapeOnTheDesktop, IdleModelLetsEscapePass)
{
    AppModel& model = *h.model;
    person.tap(escapeKey);
    Keyloom::Test::pumpEvents(300ms);
    EXPECT_EQ(model.state(), "Ready");
    EXPECT_EQ(model.status(), "Ready when you are.");
    EXPECT_EQ(h.fakes.recorder->stops(), 0);
}

} // namespace
} // namespace Keyloom
