#include "app/model/AppModel.h"
#include "app/model/DesktopServices.h"
#include "desktop/x11/Connection.h"
#include "desktop/x11/KeyboardGrabs.h"
#include "tests/support/app/ModelHarness.h"
#include "tests/support/x11/FakeInput.h"

#include <QMouseEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>

namespace Keyloom {
namespace {

using namespace std::chrono_literals;
using Keyloom::Test::pumpEvents;
using Keyloom::Test::pumpUntil;
namespace MacKey = Keyloom::Test::MacKey;

// One of our popup menus: it holds the keyboard and pointer grab while open and, as a menu does, lets go
// and closes before it carries out the chosen item.
class PopupMenu : public QWindow
{
public:
    std::function<void()> chosen;

    PopupMenu()
    {
        setFlags(Qt::Popup);
        setGeometry(300, 300, 200, 120);
    }

protected:
    void exposeEvent(QExposeEvent*) override
    {
        if (isExposed()) {
            setKeyboardGrabEnabled(true);
            setMouseGrabEnabled(true);
        }
    }
    void mouseReleaseEvent(QMouseEvent*) override
    {
        setKeyboardGrabEnabled(false);
        setMouseGrabEnabled(false);
        hide();
        if (chosen) {
            chosen();
        }
    }
};

TEST(RecordOnTheDesktop, KeyboardRecordingStartedFromOurMenuIsNotSecureInputAndRecordsThePerson)
{
    Keyloom::Test::ensureQtApplication();
    Keyloom::Test::ModelHarness h;
    Services services = h.fakes.services();
    Services desktop = DesktopServices::create();
    services.recorder = desktop.recorder;
    services.desktop = desktop.desktop;
    services.clock = desktop.clock;
    h.model = std::make_unique<AppModel>(AppModelOptions{.dataDirectory = h.data(), .startServices = false}, services);
    AppModel& model = *h.model;
    AppSettings settings = model.settings();
    settings.keyboard = true;
    settings.hideWhileRunning = false;
    model.setSettings(settings);

    PopupMenu menu;
    menu.chosen = [&] { model.toggleRecord(); };
    menu.show();
    ASSERT_TRUE(pumpUntil([&] { return menu.isExposed(); }));
    X11::Connection probe;
    ASSERT_TRUE(pumpUntil([&] { return X11::probeKeyboardGrab(probe) == X11::KeyboardGrab::Grabbed; }, 2000ms))
        << "the menu holds the keyboard";

    Keyloom::Test::FakeInput person = Keyloom::Test::FakeInput::person();
    person.move(380, 360);
    person.click(1);
    ASSERT_TRUE(pumpUntil([&] { return model.recording() || model.state() == "Needs attention"; }, 5000ms));
    ASSERT_TRUE(model.recording()) << model.status();
    EXPECT_FALSE(model.error());

    // The person types elsewhere on the desktop.
    person.move(900, 700);
    person.tap(MacKey::aKey);
    person.tap(MacKey::bKey);
    pumpEvents(300ms);
    model.stop(AppModel::stoppedByUser);

    std::vector<std::int64_t> pressed;
    for (const MacroStep& step : model.document().steps) {
        if (step.kind == StepKind::KeyDown) {
            pressed.push_back(step.keyCode);
        }
    }
    EXPECT_EQ(pressed, (std::vector<std::int64_t>{MacKey::aKey, MacKey::bKey}));
    EXPECT_EQ(model.state(), "Stopped");
    EXPECT_TRUE(model.dirty());
}

// The record shortcut pressed while one of our menus is open: the menu still holds the keyboard when the
// recorder starts. A menu grab is no password prompt, so the keyboard recording starts.
TEST(RecordOnTheDesktop, KeyboardRecordingWhileOurMenuStillHoldsTheKeyboardIsNotSecureInput)
{
    Keyloom::Test::ensureQtApplication();
    Keyloom::Test::ModelHarness h;
    Services services = h.fakes.services();
    Services desktop = DesktopServices::create();
    services.recorder = desktop.recorder;
    services.desktop = desktop.desktop;
    services.clock = desktop.clock;
    h.model = std::make_unique<AppModel>(AppModelOptions{.dataDirectory = h.data(), .startServices = false}, services);
    AppModel& model = *h.model;
    AppSettings settings = model.settings();
    settings.keyboard = true;
    settings.hideWhileRunning = false;
    model.setSettings(settings);

    // Qt's menus are popups transient for the window they open from.
    QWindow window;
    window.setGeometry(100, 100, 400, 300);
    window.show();
    ASSERT_TRUE(pumpUntil([&] { return window.isExposed(); }));
    PopupMenu menu;
    menu.setTransientParent(&window);
    menu.show();
    ASSERT_TRUE(pumpUntil([&] { return menu.isExposed(); }));
    X11::Connection probe;
    ASSERT_TRUE(pumpUntil([&] { return X11::probeKeyboardGrab(probe) == X11::KeyboardGrab::Grabbed; }, 2000ms))
        << "the menu holds the keyboard";
    h.fakes.shell->popupOpen = true;

    model.toggleRecord();
    ASSERT_TRUE(pumpUntil([&] { return model.recording() || model.state() == "Needs attention"; }, 5000ms));
    ASSERT_TRUE(model.recording()) << model.status();

    menu.hide();
    h.fakes.shell->popupOpen = false;
    Keyloom::Test::FakeInput person = Keyloom::Test::FakeInput::person();
    person.move(900, 700);
    person.tap(MacKey::bKey);
    pumpEvents(300ms);
    model.stop(AppModel::stoppedByUser);
    std::vector<std::int64_t> pressed;
    for (const MacroStep& step : model.document().steps) {
        if (step.kind == StepKind::KeyDown) {
            pressed.push_back(step.keyCode);
        }
    }
    EXPECT_EQ(pressed, (std::vector<std::int64_t>{MacKey::bKey}));
}

} // namespace
} // namespace Keyloom
