#include "app/ui/InspectorView.h"

#include "app/ui/Commands.h"
#include "app/ui/Style.h"
#include "desktop/Hotkeys.h"

#include <QAction>
#include <QClipboard>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace Keyloom {

namespace {

QFrame* line()
{
    auto* frame = new QFrame;
    frame->setFrameShape(QFrame::HLine);
    frame->setFrameShadow(QFrame::Plain);
    // A quiet rule in either palette: the text colour faded towards the background.
    QPalette quiet = frame->palette();
    quiet.setColor(QPalette::WindowText, Style::tertiaryText(quiet));
    frame->setPalette(quiet);
    return frame;
}

QLabel* styled(const QString& text, Style::TextStyle style, bool secondary = false)
{
    return secondary ? Style::secondaryLabel(text, style) : Style::label(text, style, true);
}

bool nameChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.';
}

// Line breaking treats "${date}" as "$" then "{date}", and a name may hold a hyphen: a word joiner between each
// two characters of a variable reference keeps it on one line. It has no width and draws nothing.
QString keepReferencesWhole(const QString& text)
{
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        qsizetype end = -1;
        if (text[i] == u'$' && i + 1 < text.size() && text[i + 1] == u'{') {
            qsizetype j = i + 2;
            while (j < text.size() && nameChar(text[j])) {
                ++j;
            }
            if (j > i + 2 && j < text.size() && text[j] == u'}') {
                end = j;
            }
        }
        if (end < 0) {
            out.append(text[i++]);
            continue;
        }
        for (; i < end; ++i) {
            out.append(text[i]);
            out.append(QChar(0x2060));
        }
        out.append(text[i++]);
    }
    return out;
}

} // namespace

InspectorView::InspectorView(AppModel& model, Perform perform, QWidget* parent)
    : QScrollArea(parent), m_model(model), m_perform(perform ? std::move(perform) : [](std::function<void()> command) {
          if (command) {
              command();
          }
      })
{
    setObjectName(QStringLiteral("inspector"));
    setAccessibleName(QStringLiteral("Action details"));
    // A scroll area takes the keyboard focus by default, and Tab would stop on it as if it were a control.
    setFocusPolicy(Qt::NoFocus);
    verticalScrollBar()->setAccessibleName(QStringLiteral("Action details"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("inspectorContent"));
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(16);

    QLabel* heading = styled(QStringLiteral("ACTION DETAILS"), Style::TextStyle::Caption2, true);
    QFont headingFont = heading->font();
    headingFont.setWeight(QFont::DemiBold);
    headingFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    heading->setFont(headingFont);
    column->addWidget(heading);

    m_empty = new QWidget;
    m_empty->setObjectName(QStringLiteral("inspectorEmpty"));
    auto* empty = new QVBoxLayout(m_empty);
    empty->setContentsMargins(0, 20, 0, 0);
    empty->setSpacing(10);
    auto* emptySymbol = new QLabel;
    emptySymbol->setPixmap(
        Style::symbol(QStringLiteral("slider.horizontal.3"), Style::tertiaryText(palette())).pixmap(34, 34));
    empty->addWidget(emptySymbol);
    empty->addWidget(styled(QStringLiteral("Make every step count"), Style::TextStyle::Headline));
    empty->addWidget(styled(QStringLiteral("Select an action to inspect its timing and details."),
                            Style::TextStyle::Subheadline, true));
    column->addWidget(m_empty);

    m_details = new QWidget;
    m_details->setObjectName(QStringLiteral("inspectorDetails"));
    auto* details = new QVBoxLayout(m_details);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(12);
    auto* kindRow = new QHBoxLayout;
    kindRow->setSpacing(8);
    m_kindIcon = new QLabel;
    kindRow->addWidget(m_kindIcon);
    m_kind = styled(QString(), Style::TextStyle::Headline);
    QFont kindFont = m_kind->font();
    kindFont.setPointSizeF(kindFont.pointSizeF() * 1.15);
    kindFont.setWeight(QFont::DemiBold);
    m_kind->setFont(kindFont);
    Style::setTextColour(m_kind, Style::accent(palette()));
    kindRow->addWidget(m_kind, 1);
    details->addLayout(kindRow);
    m_summary = styled(QString(), Style::TextStyle::Subheadline);
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    details->addWidget(m_summary);
    // What the person copies from the summary reads as written, by Ctrl+C or by selecting (X11's middle-click
    // buffer): the joiners that keep a reference on one line would make a pasted "${date}" name no variable.
    QClipboard* clipboard = QGuiApplication::clipboard();
    const auto readAsWritten = [label = m_summary, clipboard](QClipboard::Mode mode) {
        const QString copied = clipboard->text(mode);
        if (label->hasSelectedText() && copied == label->selectedText() && copied.contains(QChar(0x2060))) {
            clipboard->setText(QString(copied).remove(QChar(0x2060)), mode);
        }
    };
    connect(clipboard, &QClipboard::dataChanged, m_summary, [readAsWritten] { readAsWritten(QClipboard::Clipboard); });
    if (clipboard->supportsSelection()) {
        connect(clipboard, &QClipboard::selectionChanged, m_summary,
                [readAsWritten] { readAsWritten(QClipboard::Selection); });
    }
    m_note = styled(QString(), Style::TextStyle::Subheadline, true);
    details->addWidget(m_note);
    details->addWidget(line());

    auto* facts = new QGridLayout;
    facts->setHorizontalSpacing(12);
    facts->addWidget(styled(QStringLiteral("Before action"), Style::TextStyle::Caption, true), 0, 0);
    m_delay = styled(QString(), Style::TextStyle::Caption);
    facts->addWidget(m_delay, 0, 1, Qt::AlignRight);
    facts->addWidget(styled(QStringLiteral("Coordinates"), Style::TextStyle::Caption, true), 1, 0);
    m_coordinates = styled(QString(), Style::TextStyle::Caption);
    facts->addWidget(m_coordinates, 1, 1, Qt::AlignRight);
    details->addLayout(facts);

    QPushButton* edit = commandButton(Command::EditStep);
    Style::prominent(edit);
    details->addWidget(edit);

    auto* moves = new QHBoxLayout;
    for (Command command : {Command::MoveUp, Command::MoveDown}) {
        auto* button = new QToolButton;
        QAction* action = Commands::of(m_model).action(command);
        Commands::bind(button, action, Commands::Face::Icon, m_perform);
        button->setObjectName(action->text());
        moves->addWidget(button);
    }
    moves->addWidget(commandButton(Command::Duplicate), 1);
    details->addLayout(moves);
    details->addWidget(line());

    for (QPushButton* plain : {commandButton(Command::PlayFromHere), commandButton(Command::PlayThisAction)}) {
        plain->setFlat(true);
        details->addWidget(plain, 0, Qt::AlignLeft);
    }
    m_breakpoint = commandButton(Command::Breakpoint);
    m_breakpoint->setObjectName(QStringLiteral("breakpoint"));
    m_breakpoint->setFlat(true);
    details->addWidget(m_breakpoint, 0, Qt::AlignLeft);
    QPushButton* remove = commandButton(Command::DeleteStep);
    remove->setFlat(true);
    // Red only while enabled: disabled, it greys like the other commands.
    QPalette destructive = remove->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        destructive.setColor(group, QPalette::ButtonText, Style::destructive(destructive));
    }
    remove->setPalette(destructive);
    details->addWidget(remove, 0, Qt::AlignLeft);
    column->addWidget(m_details);

    column->addSpacing(12);
    column->addStretch(1);
    column->addWidget(line());
    m_options = styled(QString(), Style::TextStyle::Caption, true);
    m_options->setObjectName(QStringLiteral("optionsSummary"));
    column->addWidget(m_options);
    QLabel* emergency =
        styled(QStringLiteral("Emergency stop: %1.").arg(QString::fromStdString(Hotkeys::emergencyStopText())),
               Style::TextStyle::Caption);
    Style::setTextColour(emergency, Style::accent(palette()));
    column->addWidget(emergency);

    for (auto signal : {&AppModel::selectionChanged, &AppModel::documentReset, &AppModel::documentMetaChanged,
                        &AppModel::busyChanged}) {
        connect(&m_model, signal, this, &InspectorView::refresh);
    }
    for (auto signal : {&AppModel::stepsInserted, &AppModel::stepsRemoved, &AppModel::stepsMoved}) {
        connect(&m_model, signal, this, &InspectorView::refresh);
    }
    connect(&m_model, &AppModel::stepChanged, this, &InspectorView::refresh);
    refresh();
    // After the refresh: the scroll area measures its content, and the parts the refresh hid cost nothing then.
    setWidget(m_content);
}

QPushButton* InspectorView::commandButton(Command command)
{
    auto* button = new QPushButton;
    // Each command looks at the selection when it runs, which for the compact sheet is after it closed.
    Commands::bind(button, Commands::of(m_model).action(command), Commands::Face::Text, m_perform);
    return button;
}

QPushButton* InspectorView::button(const QString& text) const
{
    for (QPushButton* candidate : m_content->findChildren<QPushButton*>()) {
        if (candidate->text() == text) {
            return candidate;
        }
    }
    return nullptr;
}

QString InspectorView::optionsSummary(const PlaybackOptions& options, const QLocale& locale)
{
    QString text = locale.toString(options.speed, 'g', QLocale::FloatingPointShortest);
    text += QStringLiteral("\u00D7 speed \u00B7 ");
    if (options.repetitions == 0) {
        text += QStringLiteral("Continuous");
    } else {
        text += QString::number(options.repetitions) + QStringLiteral(" run(s)");
    }
    return text;
}

void InspectorView::refresh()
{
    m_content->setEnabled(!m_model.busy());
    m_options->setText(optionsSummary(m_model.document().playback, locale()));
    const std::optional<std::size_t> index = m_model.selectedIndex();
    m_empty->setVisible(!index);
    m_details->setVisible(index.has_value());
    if (!index) {
        return;
    }
    const MacroStep& step = m_model.document().steps[*index];
    m_kindIcon->setPixmap(Style::kindSymbol(step.kind).pixmap(20, 20));
    m_kind->setText(Style::kindTitle(step.kind));
    const std::string summary = step.summary();
    m_summary->setText(summary.empty() ? QStringLiteral("Control-flow marker")
                                       : keepReferencesWhole(QString::fromStdString(summary)));
    m_note->setText(keepReferencesWhole(QString::fromStdString(step.note)));
    m_note->setVisible(!step.note.empty());
    m_delay->setText(QString::number(step.delayMs) + QStringLiteral(" ms"));
    m_coordinates->setText(step.coordinates == CoordinateMode::Window ? QStringLiteral("Window")
                                                                      : QStringLiteral("Screen"));
}

} // namespace Keyloom
