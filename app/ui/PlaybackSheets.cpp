#include "app/ui/PlaybackSheets.h"

#include "app/ui/NumberField.h"
#include "app/ui/Style.h"
#include "core/Limits.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace Keyloom {

namespace {

QPushButton* plainButton(const QString& text)
{
    auto* button = new QPushButton(text);
    button->setAccessibleName(text);
    // No keyboard shortcut: Return in a field must not apply or cancel the sheet.
    button->setAutoDefault(false);
    return button;
}

QLabel* body(const QString& text, bool secondary = false)
{
    return secondary ? Style::secondaryLabel(text, Style::TextStyle::Body)
                     : Style::label(text, Style::TextStyle::Body, true);
}

QLabel* sheetTitle(const QString& text)
{
    QLabel* label = Style::label(text, Style::TextStyle::Title2);
    QFont font = Style::font(Style::TextStyle::Title);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

} // namespace

PlaybackOptionsSheet::PlaybackOptionsSheet(AppModel& model, QWidget* parent)
    : QDialog(parent), m_model(model), m_options(model.document().playback)
{
    setObjectName(QStringLiteral("playbackOptions"));
    setWindowTitle(QStringLiteral("Playback options"));
    setFixedSize(510, 410);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* title = sheetTitle(QStringLiteral("Playback options"));
    title->setContentsMargins(22, 22, 22, 0);
    column->addWidget(title);

    auto* group = new QGroupBox;
    auto* form = new QFormLayout(group);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_speed = new NumberField(NumberField::Type::Double);
    m_speed->onDouble = [this](double value) { m_options.speed = value; };
    m_repetitions = new NumberField(NumberField::Type::Int64);
    m_repetitions->onInt = [this](std::int64_t value) { m_options.repetitions = value; };
    m_countdown = new NumberField(NumberField::Type::Int64);
    m_countdown->onInt = [this](std::int64_t value) { m_options.startDelayMs = value; };
    m_between = new NumberField(NumberField::Type::Int64);
    m_between->onInt = [this](std::int64_t value) { m_options.betweenLoopsMs = value; };
    const QString speed = QStringLiteral("Speed (%1\u2013%2\u00D7)").arg(Limits::minSpeed).arg(Limits::maxSpeed);
    const std::pair<QString, NumberField*> numbers[] = {{speed, m_speed},
                                                        {QStringLiteral("Repetitions (0 = continuous)"), m_repetitions},
                                                        {QStringLiteral("Countdown (ms)"), m_countdown},
                                                        {QStringLiteral("Between repetitions (ms)"), m_between}};
    for (const auto& [label, field] : numbers) {
        field->setAccessibleName(label);
        field->edit()->setAccessibleName(label);
        form->addRow(Style::label(label), field);
    }
    m_skipMoves = new QCheckBox(QStringLiteral("Skip mouse movement"));
    connect(m_skipMoves, &QCheckBox::toggled, this, [this](bool on) { m_options.skipMouseMoves = on; });
    m_skipMouse = new QCheckBox(QStringLiteral("Skip all mouse input"));
    connect(m_skipMouse, &QCheckBox::toggled, this, [this](bool on) { m_options.skipMouse = on; });
    m_skipKeyboard = new QCheckBox(QStringLiteral("Skip keyboard and text input"));
    connect(m_skipKeyboard, &QCheckBox::toggled, this, [this](bool on) { m_options.skipKeyboard = on; });
    for (QCheckBox* box : {m_skipMoves, m_skipMouse, m_skipKeyboard}) {
        box->setAccessibleName(box->text());
        form->addRow(box);
    }
    QLabel* note = Style::secondaryLabel(QStringLiteral("Emergency stop and input cleanup apply at every speed."),
                                         Style::TextStyle::Caption, false);
    form->addRow(note);
    auto* groupMargins = new QVBoxLayout;
    groupMargins->setContentsMargins(22, 0, 22, 0);
    groupMargins->addWidget(group);
    column->addLayout(groupMargins, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(20, 20, 20, 20);
    m_restore = plainButton(QStringLiteral("Restore defaults"));
    connect(m_restore, &QPushButton::clicked, this, &PlaybackOptionsSheet::restoreDefaults);
    m_cancel = plainButton(QStringLiteral("Cancel"));
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_apply = plainButton(QStringLiteral("Apply"));
    Style::prominent(m_apply);
    connect(m_apply, &QPushButton::clicked, this, &PlaybackOptionsSheet::apply);
    buttons->addWidget(m_restore);
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_apply);
    column->addLayout(buttons);
    load();
}

void PlaybackOptionsSheet::load()
{
    m_speed->setDouble(m_options.speed);
    m_repetitions->setInt(m_options.repetitions);
    m_countdown->setInt(m_options.startDelayMs);
    m_between->setInt(m_options.betweenLoopsMs);
    m_skipMoves->setChecked(m_options.skipMouseMoves);
    m_skipMouse->setChecked(m_options.skipMouse);
    m_skipKeyboard->setChecked(m_options.skipKeyboard);
}

void PlaybackOptionsSheet::restoreDefaults()
{
    m_options = PlaybackOptions();
    load();
}

void PlaybackOptionsSheet::apply()
{
    m_model.setPlaybackOptions(m_options);
    accept();
}

ConversionSheet::ConversionSheet(AppModel& model, QWidget* parent) : QDialog(parent), m_model(model)
{
    setObjectName(QStringLiteral("conversion"));
    setWindowTitle(QStringLiteral("Review Windows conversion"));
    setFixedWidth(530);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(26, 26, 26, 26);
    column->setSpacing(18);
    column->setSizeConstraint(QLayout::SetFixedSize);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    auto* symbol = new QLabel;
    symbol->setPixmap(
        Style::symbol(QStringLiteral("arrow.triangle.2.circlepath"), Style::accent(palette())).pixmap(24, 24));
    heading->addWidget(symbol);
    heading->addWidget(sheetTitle(QStringLiteral("Review Windows conversion")), 1);
    column->addLayout(heading);
    for (const char* text :
         {"The original file stays unchanged until you save. Choose Save As to keep both versions.",
          "Coordinates will be interpreted as screen pixels, with the origin at the primary display\u2019s top-left. "
          "They are not automatically scaled or repositioned.",
          "Common Windows physical keys will be mapped to Linux keys. Control stays Control; the Windows key becomes "
          "Super. Unmapped keys block conversion. Windows paths must be replaced in the editor. Review every window "
          "title and keyboard shortcut."}) {
        QLabel* label = body(QString::fromUtf8(text));
        label->setFixedWidth(530 - 52);
        column->addWidget(label);
    }
    QLabel* note = body(QStringLiteral("Converted files use format version 2 and cannot be opened by the current "
                                       "Windows app."),
                        true);
    note->setFixedWidth(530 - 52);
    column->addWidget(note);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = plainButton(QStringLiteral("Cancel"));
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_convert = plainButton(QStringLiteral("Convert for this computer"));
    Style::prominent(m_convert);
    // The model closes the sheet on success; a refusal or failure keeps it open.
    connect(m_convert, &QPushButton::clicked, this, [this] { m_model.convert(); });
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_convert);
    column->addLayout(buttons);
}

} // namespace Keyloom
