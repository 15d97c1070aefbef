// Pictures of the Recorder page, the step editor and the two sheets in a light and a dark palette, kept under
// the build folder for a person to look at; each is checked for its size and for not being blank.

#include "app/ui/InspectorView.h"
#include "app/ui/PlaybackSheets.h"
#include "app/ui/StepEditor.h"
#include "tests/support/Builders.h"
#include "tests/ui/PageFixtures.h"
#include "tests/ui/ViewHarness.h"

#include <QApplication>
#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include <set>

namespace Keyloom {
namespace {

using Test::darkPalette;
using Test::ViewHarness;

void keep(QWidget& widget, const QString& name)
{
    const QImage shot = widget.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    std::set<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 7) {
        for (int x = 0; x < shot.width(); x += 7) {
            colours.insert(shot.pixel(x, y));
        }
    }
    EXPECT_GT(colours.size(), 4u) << name.toStdString();
    EXPECT_TRUE(shot.save(QStringLiteral(KEYLOOM_BINARY_DIR "/screenshots/") + name + QStringLiteral(".png")));
}

TEST(RecorderScreenshots, PageEditorsAndSheetsInBothPalettes)
{
    QDir().mkpath(QStringLiteral(KEYLOOM_BINARY_DIR "/screenshots"));
    const QPalette original = QApplication::palette();
    const std::pair<const char*, QPalette> palettes[] = {{"light", original}, {"dark", darkPalette()}};
    for (const auto& [name, palette] : palettes) {
        SCOPED_TRACE(name);
        const QString suffix = QStringLiteral("-") + QString::fromLatin1(name);
        QApplication::setPalette(palette);
        ViewHarness harness;
        WorkspaceView& view = harness.open(false);
        keep(view, QStringLiteral("recorder-empty") + suffix);

        std::vector<MacroStep> steps;
        for (StepKind kind : {StepKind::MouseMove, StepKind::MouseDown, StepKind::MouseUp, StepKind::KeyDown,
                              StepKind::TypeText, StepKind::WaitWindow, StepKind::Loop, StepKind::Comment}) {
            MacroStep made = Keyloom::Test::step(kind);
            made.x = 420;
            made.y = 310;
            made.delayMs = kind == StepKind::MouseDown ? 1500 : 0;
            made.text = kind == StepKind::TypeText ? "Hello, world" : "";
            made.target = kind == StepKind::WaitWindow ? "org.gnome.TextEditor" : "";
            steps.push_back(made);
        }
        steps[2].enabled = false;
        steps[3].breakpoint = true;
        AppModelTestAccess::append(*harness.model, steps);
        harness.model->log("Recording started.");
        harness.model->log("Recording finished: 8 actions.");
        harness.model->setSelection(harness.model->document().steps[1].id);
        Keyloom::Test::processEvents();
        keep(view, QStringLiteral("recorder-steps") + suffix);

        for (StepKind kind :
             {StepKind::MouseDown, StepKind::KeyDown, StepKind::WaitPixel, StepKind::WaitImage, StepKind::IfVariable}) {
            MacroStep made = Keyloom::Test::step(kind);
            StepEditor editor(*harness.model, made, {});
            keep(editor, QStringLiteral("editor-") +
                             QString::fromLatin1(rawValue(kind).data(), static_cast<qsizetype>(rawValue(kind).size())) +
                             suffix);
        }
        PlaybackOptionsSheet options(*harness.model);
        keep(options, QStringLiteral("options") + suffix);
        ConversionSheet conversion(*harness.model);
        conversion.adjustSize();
        keep(conversion, QStringLiteral("conversion") + suffix);
    }
    QApplication::setPalette(original);
}

} // namespace
} // namespace Keyloom
