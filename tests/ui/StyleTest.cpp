// The look as a person sees it: contrast measured on pictures of the window and its sheets, our own symbols under
// a desktop icon theme, and texts from files shown exactly as written.

#include "app/ui/Style.h"
#include "app/ui/InspectorView.h"
#include "app/ui/PlaybackSheets.h"
#include "app/ui/RecorderPage.h"
#include "app/ui/StepEditor.h"
#include "app/ui/StepTableModel.h"
#include "tests/support/Builders.h"
#include "tests/ui/PageFixtures.h"
#include "tests/ui/ViewHarness.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <tuple>
#include <vector>

namespace Keyloom {
namespace {

using namespace Keyloom::Test;

// What is drawn inside a control: its fill (the commonest colour), the strongest contrast any pixel makes with it,
// and how many clearly visible pixels are lighter and how many darker than the fill.
struct Reading
{
    QColor fill;
    double strongest = 1;
    int lighter = 0;
    int darker = 0;
};

// `visible`: the contrast with the fill from which a pixel counts as drawn.
Reading read(const QImage& picture, const QRect& area, double visible = 2.0)
{
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            ++counts[picture.pixel(x, y) | 0xff000000u];
        }
    }
    Reading reading;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            reading.fill = QColor(it.key());
        }
    }
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const QColor colour(it.key());
        const double ratio = Style::contrast(colour, reading.fill);
        reading.strongest = std::max(reading.strongest, ratio);
        if (ratio >= visible) {
            (colour.lightnessF() > reading.fill.lightnessF() ? reading.lighter : reading.darker) += it.value();
        }
    }
    return reading;
}

// The inside of `control` in a picture of `window`, clear of its border and rounded corners.
QRect inside(const QWidget& window, const QWidget& control)
{
    const QPoint origin = control.mapTo(&window, QPoint(0, 0));
    return QRect(origin, control.size()).adjusted(4, 4, -4, -4);
}

void expectReadable(QWidget& window, const QWidget& control, const std::string& name)
{
    SCOPED_TRACE(name);
    ASSERT_TRUE(control.isVisibleTo(&window));
    ASSERT_TRUE(control.isEnabled());
    const QImage picture = window.grab().toImage();
    const Reading reading = read(picture, inside(window, control));
    EXPECT_GE(reading.strongest, 4.5) << reading.fill.name().toStdString();
    // The text and the symbol share one colour: everything visible lies on one side of the fill.
    EXPECT_TRUE(reading.lighter == 0 || reading.darker == 0)
        << reading.lighter << " lighter and " << reading.darker << " darker pixels";
}

QPushButton* buttonNamed(const QWidget& root, const QString& text)
{
    for (QPushButton* button : root.findChildren<QPushButton*>()) {
        if (button->text() == text && button->isVisibleTo(&root)) {
            return button;
        }
    }
    return nullptr;
}

class PaletteTest : public testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        m_original = QApplication::palette();
        if (std::string(GetParam()) == "dark") {
            QApplication::setPalette(darkPalette());
        }
    }
    void TearDown() override { QApplication::setPalette(m_original); }

private:
    QPalette m_original;
};

std::vector<MacroStep> someSteps()
{
    return {Keyloom::Test::step(StepKind::MouseDown), Keyloom::Test::step(StepKind::Comment)};
}

TEST_P(PaletteTest, ProminentAndColouredButtonsReadAgainstTheirFill)
{
    {
        ViewHarness harness;
        WorkspaceView& view = harness.open(false);
        auto* page = view.findChild<RecorderPage*>();
        ASSERT_NE(page, nullptr);
        expectReadable(view, *page->firstRecordingButton(), "Make your first recording");

        // With nothing to play, Play looks like any disabled button: no accent fill, and its symbol fades with
        // its word.
        ASSERT_FALSE(page->playButton()->isEnabled());
        const Reading disabled = read(view.grab().toImage(), inside(view, *page->playButton()), 1.25);
        EXPECT_GT(Style::contrast(disabled.fill, Style::accentFill(view.palette())), 1.5);
        EXPECT_TRUE(disabled.lighter == 0 || disabled.darker == 0)
            << disabled.lighter << " lighter and " << disabled.darker << " darker pixels";
        EXPECT_GT(disabled.lighter + disabled.darker, 20);
        // The symbol takes the word's colour in either state, where fading the enabled colour would leave a
        // white symbol on a grey button.
        for (const auto& [mode, group] :
             {std::pair{QIcon::Normal, QPalette::Active}, std::pair{QIcon::Disabled, QPalette::Disabled}}) {
            QPushButton* play = page->playButton();
            const QImage symbol = play->icon().pixmap(QSize(18, 18), mode).toImage();
            QColor strongest;
            for (int y = 0; y < symbol.height(); ++y) {
                for (int x = 0; x < symbol.width(); ++x) {
                    const QColor pixel = symbol.pixelColor(x, y);
                    if (!strongest.isValid() || pixel.alphaF() > strongest.alphaF()) {
                        strongest = pixel;
                    }
                }
            }
            SCOPED_TRACE(static_cast<int>(mode));
            const QColor text = play->palette().color(group, QPalette::ButtonText);
            EXPECT_EQ(strongest.rgb() & 0xffffffu, text.rgb() & 0xffffffu)
                << strongest.name().toStdString() << " beside " << text.name().toStdString();
        }

        AppModelTestAccess::append(*harness.model, someSteps());
        harness.model->setSelection(harness.model->document().steps[0].id);
        processEvents();
        expectReadable(view, *page->playButton(), "Play");
        expectReadable(view, *page->recordButton(), "Record");
        QPushButton* edit = buttonNamed(view, QStringLiteral("Edit action\u2026"));
        ASSERT_NE(edit, nullptr);
        expectReadable(view, *edit, "Edit action");

        AppModel& model = *harness.model;
        const std::vector<std::tuple<std::function<std::unique_ptr<QWidget>()>, QString, std::string>> sheets{
            {[&] {
                 return std::make_unique<StepEditor>(model, Keyloom::Test::step(StepKind::MouseDown),
                                                     StepEditorDesktop{});
             },
             QStringLiteral("Apply"), "Apply"},
            {[&] { return std::make_unique<PlaybackOptionsSheet>(model); }, QStringLiteral("Apply"), "Apply options"},
            {[&] { return std::make_unique<ConversionSheet>(model); }, QStringLiteral("Convert for this computer"),
             "Convert for this computer"},
        };
        for (const auto& [make, text, name] : sheets) {
            SCOPED_TRACE(name);
            const std::unique_ptr<QWidget> sheet = make();
            sheet->show();
            processEvents();
            QPushButton* button = buttonNamed(*sheet, text);
            ASSERT_NE(button, nullptr);
            expectReadable(*sheet, *button, name);
        }
    }
}

TEST_P(PaletteTest, RoleColoursStandOutFromTheWindowAndBase)
{
    const QPalette palette = Style::tinted(QApplication::palette());
    const QColor window = palette.color(QPalette::Window);
    const QColor base = palette.color(QPalette::Base);
    const struct
    {
        const char* role;
        QColor colour;
        std::vector<QColor> behind;
    } cases[] = {
        {"accent", Style::accent(palette), {window, base}},
        {"secondary", Style::secondaryText(palette), {window, base}},
        {"tertiary", Style::tertiaryText(palette), {window, base}},
        {"destructive", Style::destructive(palette), {window, base}},
        {"warning", Style::warning(palette), {window, base}},
        {"success", Style::success(palette), {window, base}},
        {"on accent", Style::onAccent(palette), {Style::accentFill(palette)}},
        {"selected text", palette.color(QPalette::HighlightedText), {palette.color(QPalette::Highlight)}},
    };
    for (const auto& row : cases) {
        for (const QColor& background : row.behind) {
            SCOPED_TRACE(std::string(row.role) + " on " + background.name().toStdString());
            EXPECT_GE(Style::contrast(row.colour, background), 4.5) << row.colour.name().toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Palettes, PaletteTest, testing::Values("light", "dark"));

TEST(Style, ContrastFollowsTheDefinition)
{
    EXPECT_NEAR(Style::contrast(Qt::white, Qt::black), 21.0, 1e-9);
    EXPECT_NEAR(Style::contrast(Qt::white, Qt::white), 1.0, 1e-9);
    // The accent itself is a little short of 4.5:1 with white, which is why prominent fills are a deeper shade.
    EXPECT_NEAR(Style::contrast(Style::brand(), Qt::white), 4.07, 0.01);
    const QColor deeper = Style::readable(Style::brand(), {QColor(Qt::white)}, 4.5);
    EXPECT_GE(Style::contrast(deeper, Qt::white), 4.5);
    EXPECT_NEAR(deeper.hslHueF(), Style::brand().hslHueF(), 0.01);
}

// The Adwaita icon theme for the life of a scope (false when it is not installed).
class DesktopIconTheme
{
public:
    DesktopIconTheme() : m_name(QIcon::themeName()), m_paths(QIcon::themeSearchPaths())
    {
        // Without a platform theme Qt looks for themes only among its resources.
        QIcon::setThemeSearchPaths(m_paths + QStringList{QStringLiteral("/usr/share/icons")});
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    }
    ~DesktopIconTheme()
    {
        QIcon::setThemeName(m_name);
        QIcon::setThemeSearchPaths(m_paths);
    }
    static bool installed() { return QDir(QStringLiteral("/usr/share/icons/Adwaita")).exists(); }

private:
    QString m_name;
    QStringList m_paths;
};

// Under a desktop icon theme whose names near ours mean other things, every step kind, page and recorder
// control still shows our own drawing; only New, Open, Save, Undo and Redo may come from the theme.
TEST(Style, OwnSymbolsUnderADesktopIconTheme)
{
    if (!DesktopIconTheme::installed()) {
        GTEST_SKIP() << "the Adwaita icon theme is not installed";
    }
    const DesktopIconTheme theme;
    ASSERT_TRUE(QIcon::hasThemeIcon(QStringLiteral("document-open")));
    {
        ViewHarness harness;
        WorkspaceView& view = harness.open(false);
        std::vector<MacroStep> steps;
        for (StepKind kind : allStepKinds()) {
            steps.push_back(Keyloom::Test::step(kind));
        }
        AppModelTestAccess::append(*harness.model, steps);
        processEvents();
        auto expectOwn = [](const QIcon& icon, const std::string& what) {
            SCOPED_TRACE(what + " " + icon.name().toStdString());
            EXPECT_TRUE(Style::isOwnDrawing(icon));
        };

        auto* sidebar = view.findChild<QListWidget*>();
        ASSERT_NE(sidebar, nullptr);
        ASSERT_EQ(sidebar->count(), 5);
        for (int row = 0; row < sidebar->count(); ++row) {
            expectOwn(sidebar->item(row)->icon(), "page " + sidebar->item(row)->text().toStdString());
        }

        auto* page = view.findChild<RecorderPage*>();
        ASSERT_NE(page, nullptr);
        for (const auto& [name, button] :
             std::initializer_list<std::pair<const char*, QAbstractButton*>>{{"record", page->recordButton()},
                                                                             {"play", page->playButton()},
                                                                             {"stop", page->stopButton()},
                                                                             {"add", page->addButton()},
                                                                             {"options", page->optionsButton()}}) {
            expectOwn(button->icon(), name);
        }
        for (QAbstractButton* button :
             {static_cast<QAbstractButton*>(page->undoButton()), static_cast<QAbstractButton*>(page->redoButton())}) {
            SCOPED_TRACE(button->icon().name().toStdString());
            EXPECT_TRUE(Style::isOwnDrawing(button->icon()) ||
                        button->icon().name().startsWith(QLatin1String("edit-")));
        }
        for (QAction* action : page->addMenu()->actions()) {
            if (!action->isSeparator()) {
                expectOwn(action->icon(), "add " + action->text().toStdString());
            }
        }
        for (int row = 0; row < page->tableModel()->rowCount(); ++row) {
            const QModelIndex index = page->tableModel()->index(row, 0);
            expectOwn(index.data(Qt::DecorationRole).value<QIcon>(),
                      "row " + index.data(Qt::DisplayRole).toString().toStdString());
        }

        StepEditor editor(*harness.model, Keyloom::Test::step(StepKind::Comment), {});
        auto* kinds = editor.findChild<QComboBox*>();
        ASSERT_NE(kinds, nullptr);
        ASSERT_EQ(kinds->count(), static_cast<int>(stepKindCount));
        for (int row = 0; row < kinds->count(); ++row) {
            expectOwn(kinds->itemIcon(row), "editor kind " + kinds->itemText(row).toStdString());
        }

        for (const QString& name : Style::symbolNames()) {
            if (!Style::themedSymbolNames().contains(name)) {
                expectOwn(Style::symbol(name), "registry");
            }
        }
    }
}

// Pictures of every page and sheet under the desktop icon theme, light and dark, kept under the build folder for
// a person to look at.
TEST(Style, ScreenshotsUnderADesktopIconTheme)
{
    if (!DesktopIconTheme::installed()) {
        GTEST_SKIP() << "the Adwaita icon theme is not installed";
    }
    const DesktopIconTheme theme;
    const QString folder = QStringLiteral(KEYLOOM_BINARY_DIR "/screenshots/");
    QDir().mkpath(folder);
    const QPalette original = QApplication::palette();
    const std::pair<const char*, QPalette> palettes[] = {{"light", original}, {"dark", darkPalette()}};
    for (const auto& [paletteName, palette] : palettes) {
        SCOPED_TRACE(paletteName);
        QApplication::setPalette(palette);
        const QString suffix = QStringLiteral("-") + QString::fromLatin1(paletteName) + QStringLiteral(".png");
        auto keep = [&](QWidget& widget, const QString& name) {
            const QImage shot = widget.grab().toImage();
            ASSERT_FALSE(shot.isNull());
            EXPECT_TRUE(shot.save(folder + QStringLiteral("adwaita-") + name + suffix));
        };
        ViewHarness harness;
        WorkspaceView& view = harness.open(false);
        keep(view, QStringLiteral("recorder-empty"));
        std::vector<MacroStep> steps;
        for (StepKind kind : allStepKinds()) {
            steps.push_back(Keyloom::Test::step(kind));
        }
        steps[3].breakpoint = true;
        steps[4].enabled = false;
        AppModelTestAccess::append(*harness.model, steps);
        harness.model->setSelection(harness.model->document().steps[1].id);
        processEvents();
        keep(view, QStringLiteral("recorder-steps"));
        for (const auto& [name, page] :
             {std::pair{"library", WorkspacePage::Library}, std::pair{"schedules", WorkspacePage::Schedules},
              std::pair{"settings", WorkspacePage::Settings}, std::pair{"guide", WorkspacePage::Guide}}) {
            harness.model->setPage(page);
            waitUntil([] { return false; }, 100);
            keep(view, QString::fromLatin1(name));
        }
        // The compact inspector sheet's content at the sheet's width, and the alert.
        harness.model->setPage(WorkspacePage::Recorder);
        InspectorView inspector(*harness.model, {});
        inspector.resize(340, 560);
        inspector.show();
        processEvents();
        keep(inspector, QStringLiteral("inspector"));
        harness.model->fail(std::runtime_error("Could not open <i>Invoices</i>.klom."));
        ASSERT_NE(view.alert(), nullptr);
        processEvents();
        keep(*view.alert(), QStringLiteral("alert"));
        view.alert()->reject();
        for (StepKind kind : {StepKind::MouseDown, StepKind::WaitImage, StepKind::IfVariable, StepKind::Comment}) {
            StepEditor editor(*harness.model, Keyloom::Test::step(kind), {});
            keep(editor, QStringLiteral("editor-") +
                             QString::fromLatin1(rawValue(kind).data(), static_cast<qsizetype>(rawValue(kind).size())));
        }
        PlaybackOptionsSheet options(*harness.model);
        keep(options, QStringLiteral("options"));
        ConversionSheet conversion(*harness.model);
        conversion.adjustSize();
        keep(conversion, QStringLiteral("conversion"));
    }
    QApplication::setPalette(original);
}

// A note, a name or an error from a file is shown as written, never read as markup; only the Guide's own texts
// are rich text.
TEST(Style, TextsFromFilesShowAsWritten)
{
    const QString markup = QStringLiteral("<b>bold</b> &amp; <a href=\"x\">link</a>");
    ViewHarness harness;
    WorkspaceView& view = harness.open(false);
    MacroStep step = Keyloom::Test::step(StepKind::Comment);
    step.note = markup.toStdString();
    step.text = markup.toStdString();
    AppModelTestAccess::append(*harness.model, {step});
    harness.model->setSelection(harness.model->document().steps[0].id);
    for (WorkspacePage page : {WorkspacePage::Recorder, WorkspacePage::Library, WorkspacePage::Schedules,
                               WorkspacePage::Settings, WorkspacePage::Guide}) {
        harness.model->setPage(page);
        processEvents();
    }
    auto* inspector = view.findChild<InspectorView*>();
    ASSERT_NE(inspector, nullptr);
    EXPECT_EQ(inspector->noteLabel()->text(), markup);

    StepEditor editor(*harness.model, step, {});
    PlaybackOptionsSheet options(*harness.model);
    ConversionSheet conversion(*harness.model);
    for (const QWidget* root : std::initializer_list<const QWidget*>{&view, &editor, &options, &conversion}) {
        for (const QLabel* label : root->findChildren<QLabel*>()) {
            if (label->objectName() == QLatin1String("guideText") || label->text().isEmpty()) {
                continue;
            }
            SCOPED_TRACE(label->text().toStdString());
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    }

    // The step table's tooltip shows the summary, markup escaped.
    auto* page = view.findChild<RecorderPage*>();
    ASSERT_NE(page, nullptr);
    const QString tip = page->tableModel()->index(0, 1).data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains(markup.toHtmlEscaped())) << tip.toStdString();

    harness.model->fail(std::runtime_error("Could not open <i>Invoices</i>.klom."));
    ASSERT_NE(view.alert(), nullptr);
    EXPECT_EQ(view.alert()->textFormat(), Qt::PlainText);
    EXPECT_EQ(view.alert()->text(), QStringLiteral("Could not open <i>Invoices</i>.klom."));
    view.alert()->reject();
}

// A wrapped label keeps the sizes it was asked for; each change that moves its text must give the answers a
// plain label gives, asked the same widths before and after.
TEST(Style, WrappedLabelSizesFollowEveryChange)
{
    const QString words = QStringLiteral("Select an action to inspect its timing and details.");
    std::unique_ptr<QLabel> kept(Style::label(words, Style::TextStyle::Subheadline, true));
    QLabel plain;
    plain.setTextFormat(Qt::PlainText);
    plain.setText(words);
    plain.setFont(kept->font());
    plain.setWordWrap(true);

    const std::vector<std::pair<const char*, std::function<void(QLabel&)>>> changes{
        {"nothing", [](QLabel&) {}},
        {"text", [](QLabel& label) { label.setText(label.text() + QStringLiteral(" And a good deal more of it.")); }},
        {"font", [](QLabel& label) { label.setFont(Style::font(Style::TextStyle::Title)); }},
        {"margin", [](QLabel& label) { label.setMargin(9); }},
        {"indent", [](QLabel& label) { label.setIndent(30); }},
        {"contents margins", [](QLabel& label) { label.setContentsMargins(20, 4, 20, 4); }},
        {"frame",
         [](QLabel& label) {
             label.setFrameStyle(QFrame::Box | QFrame::Plain);
             label.setLineWidth(3);
         }},
        {"maximum width", [](QLabel& label) { label.setMaximumWidth(120); }},
        {"not wrapped", [](QLabel& label) { label.setWordWrap(false); }},
        {"wrapped again", [](QLabel& label) { label.setWordWrap(true); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        change(*kept);
        change(plain);
        EXPECT_EQ(kept->minimumSizeHint(), plain.minimumSizeHint());
        EXPECT_EQ(kept->sizeHint(), plain.sizeHint());
        for (int width : {40, 90, 160, 90, 300, 40, 1000}) {
            EXPECT_EQ(kept->heightForWidth(width), plain.heightForWidth(width)) << width;
        }
    }
}

} // namespace
} // namespace Keyloom
