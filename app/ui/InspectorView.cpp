#include "app/ui/InspectorView.h"

#include "app/ui/RecorderStyle.h"
#include "app/ui/Style.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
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
    QLabel* label = RecorderStyle::text(text, static_cast<int>(style), secondary);
    label->setWordWrap(true);
    return label;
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
        RecorderStyle::symbol(QStringLiteral("slider.horizontal.3"), Style::tertiaryText(palette())).pixmap(34, 34));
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
    Style::setTextColour(m_kind, Style::brand());
    kindRow->addWidget(m_kind, 1);
    details->addLayout(kindRow);
    m_summary = styled(QString(), Style::TextStyle::Subheadline);
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    details->addWidget(m_summary);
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

    QPushButton* edit =
        commandButton(QStringLiteral("Edit action\u2026"), [&model = m_model] { model.editSelected(); });
    RecorderStyle::prominent(edit);
    details->addWidget(edit);

    auto* moves = new QHBoxLayout;
    for (const auto& [symbol, help, offset] :
         {std::tuple{QStringLiteral("arrow.up"), QStringLiteral("Move up"), -1},
          std::tuple{QStringLiteral("arrow.down"), QStringLiteral("Move down"), +1}}) {
        auto* button = new QToolButton;
        button->setIcon(RecorderStyle::symbol(symbol));
        button->setToolTip(help);
        button->setAccessibleName(help);
        button->setObjectName(help);
        const int by = offset;
        connect(button, &QToolButton::clicked, this,
                [this, by] { m_perform([&model = m_model, by] { model.move(by); }); });
        moves->addWidget(button);
    }
    moves->addWidget(commandButton(QStringLiteral("Duplicate"), [&model = m_model] { model.duplicate(); }), 1);
    details->addLayout(moves);
    details->addWidget(line());

    auto playFrom = [&model = m_model](bool single) {
        if (const std::optional<std::size_t> index = model.selectedIndex()) {
            model.play(static_cast<std::int64_t>(*index), single);
        }
    };
    for (QPushButton* plain : {commandButton(QStringLiteral("Play from here"), [playFrom] { playFrom(false); }),
                               commandButton(QStringLiteral("Play this action"), [playFrom] { playFrom(true); })}) {
        plain->setFlat(true);
        details->addWidget(plain, 0, Qt::AlignLeft);
    }
    m_breakpoint = commandButton(QStringLiteral("Add breakpoint"), [&model = m_model] { model.breakpoint(); });
    m_breakpoint->setObjectName(QStringLiteral("breakpoint"));
    m_breakpoint->setFlat(true);
    details->addWidget(m_breakpoint, 0, Qt::AlignLeft);
    QPushButton* remove = commandButton(QStringLiteral("Delete action"), [&model = m_model] { model.deleteStep(); });
    remove->setFlat(true);
    // Red only while enabled: disabled, it greys like the other commands.
    QPalette destructive = remove->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        destructive.setColor(group, QPalette::ButtonText, RecorderStyle::destructive(destructive));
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
    QLabel* emergency = styled(QStringLiteral("Emergency stop: Ctrl+Alt+Super+Period."), Style::TextStyle::Caption);
    Style::setTextColour(emergency, Style::brand());
    column->addWidget(emergency);
    setWidget(m_content);

    for (auto signal : {&AppModel::selectionChanged, &AppModel::documentReset, &AppModel::documentMetaChanged,
                        &AppModel::busyChanged}) {
        connect(&m_model, signal, this, &InspectorView::refresh);
    }
    for (auto signal : {&AppModel::stepsInserted, &AppModel::stepsRemoved, &AppModel::stepsMoved}) {
        connect(&m_model, signal, this, &InspectorView::refresh);
    }
    connect(&m_model, &AppModel::stepChanged, this, &InspectorView::refresh);
    refresh();
}

QPushButton* InspectorView::commandButton(const QString& text, std::function<void()> command)
{
    auto* button = new QPushButton(text);
    button->setAccessibleName(text);
    connect(button, &QPushButton::clicked, this, [this, command = std::move(command)] {
        // Each command looks at the selection when it runs, which for the compact sheet is after it closed and
        // this view is gone: what runs then reaches only the model.
        m_perform([&model = m_model, command] {
            if (model.selectedIndex()) {
                command();
            }
        });
    });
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
    m_kindIcon->setPixmap(RecorderStyle::kindIcon(step.kind).pixmap(20, 20));
    m_kind->setText(RecorderStyle::kindTitle(step.kind));
    const std::string summary = step.summary();
    m_summary->setText(summary.empty() ? QStringLiteral("Control-flow marker") : QString::fromStdString(summary));
    m_note->setText(QString::fromStdString(step.note));
    m_note->setVisible(!step.note.empty());
    m_delay->setText(QString::number(step.delayMs) + QStringLiteral(" ms"));
    m_coordinates->setText(step.coordinates == CoordinateMode::Window ? QStringLiteral("Window")
                                                                      : QStringLiteral("Screen"));
    m_breakpoint->setText(step.breakpoint ? QStringLiteral("Remove breakpoint") : QStringLiteral("Add breakpoint"));
    m_breakpoint->setAccessibleName(m_breakpoint->text());
}

} // namespace Keyloom
