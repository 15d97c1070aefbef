#include "app/ui/SettingsView.h"
#include "app/model/LoginItem.h"
#include "tests/ui/PageFixtures.h"
#include "tests/ui/ViewHarness.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>

namespace Keyloom {
namespace {

using namespace Keyloom::Test;

struct SettingsHarness : ModelHarness
{
    std::unique_ptr<SettingsView> view;

    SettingsView& open()
    {
        if (!model) {
            start();
        }
        view = std::make_unique<SettingsView>(*model);
        view->resize(800, 900);
        view->show();
        return *view;
    }
    AppSettings written() const { return AppSettings::decode(MacroStorage::readBounded(data() / "Settings.json")); }
    QLabel* countdown() const { return view->findChild<QLabel*>("countdown"); }
    QComboBox* picker(const QString& name) const
    {
        for (QComboBox* box : view->findChildren<QComboBox*>()) {
            if (box->accessibleName() == name) {
                return box;
            }
        }
        return nullptr;
    }
};

TEST(SettingsView, PermissionRowsFollowTheDesktop)
{
    struct Case
    {
        const char* name;
        bool input, accessibility, screen;
        int checkButtons;
    };
    const Case cases[] = {
        {"all available", true, true, true, 0},
        {"no screen", true, true, false, 1},
        {"none", false, false, false, 3},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        SettingsHarness harness;
        FakeDesktopInfo::Table table;
        table.inputMonitoring = row.input;
        table.accessibility = row.accessibility;
        table.screenRecording = row.screen;
        harness.fakes.desktop->set(table);
        SettingsView& view = harness.open();
        int missing = 0;
        for (QAbstractButton* button : view.findChildren<QAbstractButton*>()) {
            missing += button->accessibleName().startsWith("Check again") && button->isVisibleTo(&view);
        }
        EXPECT_EQ(missing, row.checkButtons);
        const int granted = static_cast<int>(view.findChildren<QLabel*>("checkmark.circle.fill").size());
        EXPECT_EQ(granted, 3 - row.checkButtons);
    }
}

TEST(SettingsView, ProbesAtMostOnceASecondAndFollowsSecureInput)
{
    SettingsHarness harness;
    SettingsView& view = harness.open();
    QWidget* notice = view.findChild<QWidget*>("secureInputNotice");
    EXPECT_FALSE(notice->isVisibleTo(&view));
    const int probes = view.probeCount();
    FakeDesktopInfo::Table table;
    table.secureInput = true;
    table.inputMonitoring = false;
    harness.fakes.desktop->set(table);
    // Ten ticks make one revision; within the same second a second revision probes nothing.
    for (int tick = 0; tick < 10; ++tick) {
        harness.model->tick();
    }
    EXPECT_EQ(view.probeCount(), probes);
    ASSERT_TRUE(waitUntil([&] {
        for (int tick = 0; tick < 10; ++tick) {
            harness.model->tick();
        }
        return view.probeCount() > probes;
    }));
    EXPECT_EQ(view.probeCount(), probes + 1);
    EXPECT_TRUE(notice->isVisibleTo(&view));
    EXPECT_EQ(notice->accessibleName(), "A password prompt or screen lock holds the keyboard. Keyboard recording and "
                                        "playback are unavailable.");
    table.secureInput = false;
    harness.fakes.desktop->set(table);
    view.probe();
    EXPECT_FALSE(notice->isVisibleTo(&view));
}

TEST(SettingsView, CountdownStepperStopsAtBothEndsAndShowsFileValues)
{
    struct Case
    {
        std::int64_t stored;
        int delta;
        std::int64_t after;
        bool downEnabled, upEnabled;
    };
    const Case cases[] = {
        {0, -1, 0, false, true},  {1, -1, 0, true, true},    {29, 1, 30, true, true},
        {30, 1, 30, true, false}, {45, -1, 30, true, false}, {-3, 1, 0, false, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.stored);
        SettingsHarness harness;
        harness.start();
        AppSettings settings = harness.model->settings();
        settings.recordCountdown = row.stored;
        harness.model->setSettings(settings);
        SettingsView& view = harness.open();
        EXPECT_EQ(harness.countdown()->text(), QString("Recording countdown: %1 seconds").arg(row.stored));
        QAbstractButton* down = buttons(view, "Decrement").front();
        QAbstractButton* up = buttons(view, "Increment").front();
        EXPECT_EQ(down->isEnabled(), row.downEnabled);
        EXPECT_EQ(up->isEnabled(), row.upEnabled);
        // An out-of-range value steps into the range from whichever side it is on.
        (row.delta < 0 ? down : up)->click();
        if (!(row.delta < 0 ? row.downEnabled : row.upEnabled)) {
            EXPECT_EQ(harness.model->settings().recordCountdown, row.stored);
            continue;
        }
        EXPECT_EQ(harness.model->settings().recordCountdown, row.after);
    }
}

TEST(SettingsView, LeavingThePageSavesAndBusyDisablesRecordingControls)
{
    SettingsHarness harness;
    SettingsView& view = harness.open();
    buttons(view, "Increment").front()->click();
    buttons(view, "Record keyboard input").front()->click();
    EXPECT_FALSE(std::filesystem::exists(harness.data() / "Settings.json"));
    view.hide();
    const AppSettings written = harness.written();
    EXPECT_EQ(written.recordCountdown, 1);
    EXPECT_TRUE(written.keyboard);

    view.show();
    AppModelTestAccess::setRecording(*harness.model, true);
    for (const char* name :
         {"Record keyboard input", "Record mouse movements", "Hide this app while recording or playing", "Increment",
          "Apply shortcuts and save settings"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(buttons(view, name).front()->isEnabled());
    }
    EXPECT_FALSE(harness.picker("Record  Ctrl+Alt+")->isEnabled());
    EXPECT_TRUE(buttons(view, "Open Keyloom at login").front()->isEnabled());
    EXPECT_TRUE(buttons(view, "Show local library and recovery folder").front()->isEnabled());
}

TEST(SettingsView, ConflictingLetterShowsTheAlertAndStillSaves)
{
    SettingsHarness harness;
    SettingsView& view = harness.open();
    QComboBox* play = harness.picker("Play / pause  Ctrl+Alt+");
    ASSERT_NE(play, nullptr);
    EXPECT_EQ(play->currentText(), "P");
    play->setCurrentIndex(play->findText("R"));
    emit play->activated(play->currentIndex());
    EXPECT_EQ(harness.model->settings().playShortcut.keyCode, 15u);
    // Only the key changes: the stored modifiers stay.
    EXPECT_EQ(harness.model->settings().playShortcut.modifiers, Hotkeys::defaultPlay.modifiers);
    harness.fakes.hotkeys->failWith(
        MacroError("Choose distinct global shortcuts. Ctrl+Alt+Super+Period is reserved for emergency stop."));
    buttons(view, "Apply shortcuts and save settings").front()->click();
    ASSERT_TRUE(harness.model->error().has_value());
    EXPECT_EQ(*harness.model->error(),
              "Choose distinct global shortcuts. Ctrl+Alt+Super+Period is reserved for emergency stop.");
    EXPECT_EQ(harness.written().playShortcut.keyCode, 15u);
}

TEST(SettingsView, DataFolderIsMadeAgainBeforeItOpens)
{
    SettingsHarness harness;
    SettingsView& view = harness.open();
    std::filesystem::remove_all(harness.data());
    buttons(view, "Show local library and recovery folder").front()->click();
    EXPECT_TRUE(std::filesystem::is_directory(harness.data()));
    ASSERT_EQ(harness.fakes.shell->openedFolders.size(), 1u);
    EXPECT_EQ(harness.fakes.shell->openedFolders[0], harness.data());
    const std::string status = harness.model->status();

    // With no program to open a folder, the status line says so and where the folder is.
    harness.fakes.shell->folderOpens = false;
    buttons(view, "Show local library and recovery folder").front()->click();
    EXPECT_EQ(harness.fakes.shell->openedFolders.size(), 2u);
    EXPECT_EQ(harness.model->status(), "No program is set up to open folders. The library and recovery folder is " +
                                           harness.data().string() + ".");
    EXPECT_NE(harness.model->status(), status);
}

// The login switch over the real autostart file.
TEST(SettingsView, LoginSwitchWritesTheAutostartFile)
{
    TempDir config;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    {
        SettingsHarness harness;
        harness.fakes.loginItem = std::make_shared<LoginItem>("/usr/bin/keyloom");
        SettingsView& view = harness.open();
        const auto file = config.path() / "autostart" / "org.keyloom.Keyloom.desktop";
        QAbstractButton* login = buttons(view, "Open Keyloom at login").front();
        EXPECT_FALSE(login->isChecked());
        login->click();
        processEvents();
        EXPECT_TRUE(std::filesystem::exists(file));
        EXPECT_TRUE(login->isChecked());
        login->click();
        EXPECT_FALSE(login->isChecked());
        processEvents();
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_FALSE(login->isChecked());
        // A file written by someone else shows at the next look.
        harness.fakes.loginItem->enable();
        view.probe();
        EXPECT_TRUE(login->isChecked());
    }
    if (old) {
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}

} // namespace
} // namespace Keyloom
