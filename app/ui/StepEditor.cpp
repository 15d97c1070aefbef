#include "app/ui/StepEditor.h"

#include "app/ui/NumberField.h"
#include "app/ui/Style.h"
#include "core/Limits.h"
#include "desktop/ScreenImages.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QFutureWatcher>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <array>
#include <exception>

namespace Keyloom {

namespace {

QLabel* caption(const QString& text)
{
    QLabel* label = Style::secondaryLabel(text, Style::TextStyle::Caption, false);
    label->setWordWrap(true);
    return label;
}

QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return QString::fromStdString(AppModel::describe(caught));
    } catch (...) {
        return QStringLiteral("The capture failed.");
    }
}

constexpr std::array<const char*, 5> comparisons{"Equals", "Not equals", "Contains", "Greater than", "Less than"};
constexpr std::array<const char*, 5> buttonNames{"Left", "Right", "Middle", "X1", "X2"};

} // namespace

StepEditorDesktop StepEditorDesktop::production(AppModel& model)
{
    StepEditorDesktop desktop;
    AppModel* owner = &model;
    desktop.pointer = [owner] { return owner->pointer(); };
    desktop.capture = model.capturePort();
    desktop.save = [](const PixelBuffer& image, const std::filesystem::path& file) { ScreenImages::save(image, file); };
    desktop.openPath = [owner](bool folders) { return owner->chooseItem(folders); };
    desktop.savePng = [owner](const std::string& title, const std::string& name) {
        return owner->choosePng(title, name);
    };
    return desktop;
}

StepEditor::StepEditor(AppModel& model, MacroStep step, StepEditorDesktop desktop, QWidget* parent)
    : QDialog(parent), m_model(model), m_step(std::move(step)), m_desktop(std::move(desktop))
{
    setObjectName(QStringLiteral("stepEditor"));
    setWindowTitle(QStringLiteral("Edit action"));
    setFixedSize(570, 690);
    build();
    load();
    arrange();
}

QGroupBox* StepEditor::section(const QString& title, std::function<QString(const MacroStep&)> heading)
{
    auto* box = new QGroupBox(title);
    box->setObjectName(title);
    auto* form = new QFormLayout(box);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignLeft);
    m_sections.push_back({box, std::move(heading)});
    return box;
}

void StepEditor::addRow(QGroupBox* box, const QString& label, QWidget* field, StepFields needs,
                        std::function<bool(const MacroStep&)> also)
{
    auto* form = static_cast<QFormLayout*>(box->layout());
    QLabel* text = nullptr;
    if (!label.isEmpty()) {
        text = Style::label(label);
        text->setBuddy(field);
        form->addRow(text, field);
    } else {
        form->addRow(field);
    }
    if (auto* number = qobject_cast<NumberField*>(field)) {
        number->edit()->setAccessibleName(label);
    }
    if (field->accessibleName().isEmpty()) {
        auto* button = qobject_cast<QAbstractButton*>(field);
        field->setAccessibleName(label.isEmpty() && button ? button->text() : label);
    }
    m_rows.push_back({box, text, field, label.isEmpty() ? field->accessibleName() : label, needs, std::move(also)});
}

NumberField* StepEditor::intField(std::int64_t MacroStep::*member)
{
    auto* field = new NumberField(NumberField::Type::Int64);
    field->onInt = [this, member](std::int64_t value) { m_step.*member = value; };
    m_loaders.push_back([this, field, member] { field->setInt(m_step.*member); });
    return field;
}

NumberField* StepEditor::doubleField(double MacroStep::*member)
{
    auto* field = new NumberField(NumberField::Type::Double);
    field->onDouble = [this, member](double value) { m_step.*member = value; };
    m_loaders.push_back([this, field, member] { field->setDouble(m_step.*member); });
    return field;
}

QLineEdit* StepEditor::textField(std::string MacroStep::*member)
{
    auto* field = new QLineEdit;
    connect(field, &QLineEdit::textEdited, this, [this, field, member](const QString& text) {
        m_step.*member = text.toStdString();
        // Other fields bound to the same value (the target) follow at once.
        for (QLineEdit* other : findChildren<QLineEdit*>()) {
            if (other != field && other->property("member").toString() == field->property("member").toString()) {
                other->setText(text);
            }
        }
    });
    field->setProperty("member", QString::number(reinterpret_cast<quintptr>(&(m_step.*member))));
    m_loaders.push_back([this, field, member] { field->setText(QString::fromStdString(m_step.*member)); });
    return field;
}

QCheckBox* StepEditor::toggle(const QString& text, bool MacroStep::*member)
{
    auto* box = new QCheckBox(text);
    box->setAccessibleName(text);
    connect(box, &QCheckBox::toggled, this, [this, member](bool on) { m_step.*member = on; });
    m_loaders.push_back([this, box, member] { box->setChecked(m_step.*member); });
    return box;
}

void StepEditor::build()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(22, 22, 22, 22);
    header->setSpacing(10);
    m_headerIcon = new QLabel;
    header->addWidget(m_headerIcon);
    m_headerTitle = Style::label(QString(), Style::TextStyle::Title2);
    m_headerTitle->setObjectName(QStringLiteral("editorTitle"));
    header->addWidget(m_headerTitle, 1);
    header->addWidget(Style::secondaryLabel(QStringLiteral("ACTION EDITOR"), Style::TextStyle::Caption2, false));
    column->addLayout(header);
    auto* topLine = new QFrame;
    topLine->setFrameShape(QFrame::HLine);
    column->addWidget(topLine);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* form = new QWidget;
    auto* sections = new QVBoxLayout(form);
    sections->setContentsMargins(18, 14, 18, 14);
    sections->setSpacing(12);
    scroll->setWidget(form);
    column->addWidget(scroll, 1);

    // Action.
    QGroupBox* action = section(QStringLiteral("Action"));
    m_kind = new QComboBox;
    for (StepKind kind : allStepKinds()) {
        m_kind->addItem(Style::kindSymbol(kind), Style::kindTitle(kind));
    }
    connect(m_kind, &QComboBox::activated, this, [this](int index) {
        m_step.kind = allStepKinds()[static_cast<std::size_t>(index)];
        arrange();
    });
    m_loaders.push_back([this] { m_kind->setCurrentIndex(static_cast<int>(m_step.kind)); });
    addRow(action, QStringLiteral("Type"), m_kind);
    addRow(action, QStringLiteral("Delay before action (ms)"), intField(&MacroStep::delayMs));
    m_enabled = toggle(QStringLiteral("Enabled"), &MacroStep::enabled);
    addRow(action, QString(), m_enabled);
    addRow(action, QString(), toggle(QStringLiteral("Pause at breakpoint"), &MacroStep::breakpoint));

    // Position.
    QGroupBox* position = section(QStringLiteral("Position in screen pixels"));
    addRow(position, QStringLiteral("X"), doubleField(&MacroStep::x), StepField::Position);
    addRow(position, QStringLiteral("Y"), doubleField(&MacroStep::y), StepField::Position);
    auto* relative = new QComboBox;
    relative->addItems({QStringLiteral("Screen"), QStringLiteral("Window")});
    connect(relative, &QComboBox::activated, this, [this](int index) {
        m_step.coordinates = index == 1 ? CoordinateMode::Window : CoordinateMode::Screen;
        arrange();
    });
    m_loaders.push_back(
        [this, relative] { relative->setCurrentIndex(m_step.coordinates == CoordinateMode::Window ? 1 : 0); });
    addRow(position, QStringLiteral("Relative to"), relative, StepField::Coordinates);
    addRow(position, QStringLiteral("Application ID | window title"), textField(&MacroStep::target),
           StepField::Position, [](const MacroStep& step) { return step.coordinates == CoordinateMode::Window; });
    auto* pointer = new QPushButton(QStringLiteral("Use current pointer position"));
    connect(pointer, &QPushButton::clicked, this, &StepEditor::useCurrentPointer);
    addRow(position, QString(), pointer, StepField::Position);
    addRow(position, QStringLiteral("Width"), intField(&MacroStep::width), StepField::Size);
    addRow(position, QStringLiteral("Height"), intField(&MacroStep::height), StepField::Size);
    auto* button = new QComboBox;
    for (const char* name : buttonNames) {
        button->addItem(QString::fromLatin1(name));
    }
    connect(button, &QComboBox::activated, this,
            [this](int index) { m_step.button = allMouseButtons[static_cast<std::size_t>(index)]; });
    m_loaders.push_back([this, button] { button->setCurrentIndex(static_cast<int>(m_step.button)); });
    addRow(position, QStringLiteral("Button"), button, StepField::Button);
    NumberField* clicks = intField(&MacroStep::clickCount);
    clicks->setStepRange(Limits::minClickCount, Limits::maxClickCount);
    m_clickCount = Style::label(QString());
    auto previousClicks = clicks->onInt;
    clicks->onInt = [this, previousClicks](std::int64_t value) {
        previousClicks(value);
        m_clickCount->setText(QStringLiteral("Click count: ") + QString::number(value));
    };
    m_loaders.push_back(
        [this] { m_clickCount->setText(QStringLiteral("Click count: ") + QString::number(m_step.clickCount)); });
    auto* clickRow = static_cast<QFormLayout*>(position->layout());
    clickRow->addRow(m_clickCount, clicks);
    m_rows.push_back({position, m_clickCount, clicks, QStringLiteral("Click count: "), StepField::Button, {}});
    const StepFields scrolled = StepField::Wheel;
    addRow(position, QStringLiteral("Vertical scroll"), doubleField(&MacroStep::wheelY), scrolled);
    addRow(position, QStringLiteral("Horizontal scroll"), doubleField(&MacroStep::wheelX), scrolled);
    addRow(position, QString(), toggle(QStringLiteral("Distances are pixels"), &MacroStep::continuousScroll), scrolled);
    QLabel* scrollCaption = caption(QStringLiteral(
        "Positive vertical values scroll up; positive horizontal values scroll left. Otherwise distances are lines."));
    scrollCaption->setAccessibleName(scrollCaption->text());
    addRow(position, QString(), scrollCaption, scrolled);

    // Physical key.
    QGroupBox* key = section(QStringLiteral("Physical key"));
    addRow(key, QStringLiteral("Key code (0\u2013%1)").arg(Limits::maxKeyCode), intField(&MacroStep::keyCode),
           StepField::Key);
    auto* flags = new NumberField(NumberField::Type::UInt64);
    flags->onUInt = [this](std::uint64_t value) { m_step.flags = value; };
    m_loaders.push_back([this, flags] { flags->setUInt(m_step.flags); });
    addRow(key, QStringLiteral("Event flags"), flags, StepField::Key);
    addRow(key, QString(), toggle(QStringLiteral("Key repeat"), &MacroStep::keyRepeat), StepField::Key);
    addRow(key, QString(),
           caption(QStringLiteral("Examples: Return 36, Tab 48, Space 49, Escape 53, Super 55, Shift 56, Alt 58, Ctrl "
                                  "59. Use Type text for layout-independent Unicode.")),
           StepField::Key);

    // Target window.
    QGroupBox* window = section(QStringLiteral("Target window"));
    addRow(window, QStringLiteral("Application ID or title"), textField(&MacroStep::target), StepField::Window);
    addRow(window, QString(),
           caption(QStringLiteral("Match an application ID (org.gnome.TextEditor), part of a title, or application "
                                  "ID|title. The first matching window is used.")),
           StepField::Window);

    // Output or target file.
    QGroupBox* file = section(QStringLiteral("Target"), [](const MacroStep& step) {
        return step.kind == StepKind::Screenshot ? QStringLiteral("Output") : QStringLiteral("Target");
    });
    QLineEdit* path = textField(&MacroStep::target);
    addRow(file, QStringLiteral("File path"), path, StepField::Path);
    m_pathLabel = m_rows.back().label ? static_cast<QLabel*>(m_rows.back().label) : nullptr;
    m_choose = new QPushButton(QStringLiteral("Choose file\u2026"));
    connect(m_choose, &QPushButton::clicked, this, &StepEditor::choosePath);
    addRow(file, QString(), m_choose, StepField::Path);
    // The capture button comes before the CSV caption, which no kind shows together with it: a form whose
    // last row is hidden below a shown wrapped caption can lose the caption's height when the two swap
    // (Find image, then For each CSV row).
    m_capture = new QPushButton(QStringLiteral("Capture template from this region\u2026"));
    m_capture->setAccessibleName(QStringLiteral("Capture template"));
    connect(m_capture, &QPushButton::clicked, this, &StepEditor::captureTemplate);
    addRow(file, QString(), m_capture, StepField::Template);
    addRow(file, QString(),
           caption(QStringLiteral("UTF-8 CSV with a header row. Use ${row.header} and ${loop.index} inside the loop.")),
           StepField::Rows);

    // Text.
    QGroupBox* text = section(QStringLiteral("Text"));
    auto* body = new QPlainTextEdit;
    body->setAccessibleName(QStringLiteral("Text"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    body->setFont(mono);
    body->setMinimumHeight(90);
    connect(body, &QPlainTextEdit::textChanged, this,
            [this, body] { m_step.text = body->toPlainText().toStdString(); });
    m_loaders.push_back([this, body] { body->setPlainText(QString::fromStdString(m_step.text)); });
    addRow(text, QString(), body, StepField::Text);
    addRow(text, QString(), caption(QStringLiteral("Variables such as ${name} are expanded during playback.")),
           StepField::Text);

    // Label or variable.
    QGroupBox* names = section(QStringLiteral("Variable"), [](const MacroStep& step) {
        const bool labelled = step.kind == StepKind::Label || step.kind == StepKind::GoTo;
        return labelled ? QStringLiteral("Label") : QStringLiteral("Variable");
    });
    addRow(names, QStringLiteral("Name"), textField(&MacroStep::target), StepField::Name);
    addRow(names, QStringLiteral("Value"), textField(&MacroStep::value), StepField::Value);
    auto* comparison = new QComboBox;
    for (const char* name : comparisons) {
        comparison->addItem(QString::fromLatin1(name));
    }
    connect(comparison, &QComboBox::activated, this,
            [this, comparison](int) { m_step.comparison = comparison->currentText().toStdString(); });
    // A comparison from a file that names none of the five shows as it is and is kept unless changed.
    m_loaders.push_back([this, comparison] { comparison->setCurrentText(QString::fromStdString(m_step.comparison)); });
    comparison->setEditable(false);
    addRow(names, QStringLiteral("Comparison"), comparison, StepField::Comparison);

    // Loop.
    QGroupBox* loop = section(QStringLiteral("Loop"));
    addRow(loop, QStringLiteral("Repetitions"), intField(&MacroStep::count), StepField::Count);

    // Wait until matched.
    QGroupBox* wait = section(QStringLiteral("Wait until matched"));
    addRow(wait, QStringLiteral("Timeout (ms)"), intField(&MacroStep::timeoutMs), StepField::Timeout);
    NumberField* tolerance = intField(&MacroStep::tolerance);
    tolerance->setStepRange(0, Limits::maxTolerance);
    m_tolerance = Style::label(QString());
    auto previousTolerance = tolerance->onInt;
    tolerance->onInt = [this, previousTolerance](std::int64_t value) {
        previousTolerance(value);
        m_tolerance->setText(QStringLiteral("Color tolerance: ") + QString::number(value));
    };
    m_loaders.push_back(
        [this] { m_tolerance->setText(QStringLiteral("Color tolerance: ") + QString::number(m_step.tolerance)); });
    static_cast<QFormLayout*>(wait->layout())->addRow(m_tolerance, tolerance);
    m_rows.push_back({wait, m_tolerance, tolerance, QStringLiteral("Color tolerance: "), StepField::Tolerance, {}});
    addRow(wait, QStringLiteral("Color #RRGGBB"), textField(&MacroStep::value), StepField::Colour);
    m_sample = new QPushButton(QStringLiteral("Sample pixel at these coordinates"));
    connect(m_sample, &QPushButton::clicked, this, &StepEditor::samplePixel);
    addRow(wait, QString(), m_sample, StepField::Colour);
    addRow(wait, QString(), toggle(QStringLiteral("Click the center of the match"), &MacroStep::clickFoundImage),
           StepField::Template);
    QLabel* templates =
        caption(QStringLiteral("Templates are matched pixel for pixel. Search stays within the specified region."));
    templates->setAccessibleName(templates->text());
    addRow(wait, QString(), templates, StepField::Template);

    // Notes.
    QGroupBox* notes = section(QStringLiteral("Notes"));
    auto* note = new QPlainTextEdit;
    note->setAccessibleName(QStringLiteral("What does this step do?"));
    note->setPlaceholderText(QStringLiteral("What does this step do?"));
    const int lineHeight = note->fontMetrics().lineSpacing();
    note->setMinimumHeight(lineHeight * 2 + 12);
    note->setMaximumHeight(lineHeight * 5 + 12);
    connect(note, &QPlainTextEdit::textChanged, this,
            [this, note] { m_step.note = note->toPlainText().toStdString(); });
    m_loaders.push_back([this, note] { note->setPlainText(QString::fromStdString(m_step.note)); });
    addRow(notes, QString(), note);

    for (const Section& part : m_sections) {
        sections->addWidget(part.box);
    }
    sections->addStretch(1);

    // The error line ends the form but stays out of its scrolling: a message shows where it is seen at once,
    // above the buttons, however far down the form would reach.
    m_errorLine = Style::label(QString());
    m_errorLine->setObjectName(QStringLiteral("editorError"));
    m_errorLine->setWordWrap(true);
    m_errorLine->setContentsMargins(18, 8, 18, 8);
    Style::setTextColour(m_errorLine, Style::destructive(m_errorLine->palette()));
    m_errorLine->setVisible(false);
    column->addWidget(m_errorLine);

    auto* bottomLine = new QFrame;
    bottomLine->setFrameShape(QFrame::HLine);
    column->addWidget(bottomLine);
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(18, 18, 18, 18);
    footer->addWidget(Style::secondaryLabel(QStringLiteral("Changes join the macro\u2019s undo history."),
                                            Style::TextStyle::Caption, false));
    footer->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"));
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_apply = new QPushButton(QStringLiteral("Apply"));
    m_apply->setDefault(true);
    Style::prominent(m_apply);
    connect(m_apply, &QPushButton::clicked, this, &StepEditor::apply);
    footer->addWidget(m_cancel);
    footer->addWidget(m_apply);
    column->addLayout(footer);
}

void StepEditor::load()
{
    for (const auto& loader : m_loaders) {
        loader();
    }
}

void StepEditor::arrange()
{
    m_headerIcon->setPixmap(Style::kindSymbol(m_step.kind).pixmap(24, 24));
    m_headerTitle->setText(Style::kindTitle(m_step.kind));
    m_enabled->setEnabled(!structural(m_step.kind));
    for (const Section& part : m_sections) {
        part.box->setVisible(sectionShown(part));
        if (part.title) {
            part.box->setTitle(part.title(m_step));
        }
    }
    for (const Row& row : m_rows) {
        const bool shown = rowShown(row);
        if (row.label) {
            row.label->setVisible(shown);
        }
        row.field->setVisible(shown);
    }
    if (m_pathLabel) {
        m_pathLabel->setText(m_step.kind == StepKind::Launch ? QStringLiteral("File, application or HTTP/HTTPS URL")
                                                             : QStringLiteral("File path"));
        // The names were given at building; they follow the words the kind shows.
        if (QWidget* field = m_pathLabel->buddy()) {
            field->setAccessibleName(m_pathLabel->text());
        }
    }
    m_choose->setText(m_step.kind == StepKind::Screenshot ? QStringLiteral("Choose output\u2026")
                                                          : QStringLiteral("Choose file\u2026"));
    m_choose->setAccessibleName(m_choose->text());
    m_capture->setText(m_capturing ? QStringLiteral("Capturing\u2026")
                                   : QStringLiteral("Capture template from this region\u2026"));
    m_capture->setEnabled(!m_capturing);
    m_sample->setEnabled(!m_capturing);
}

bool StepEditor::usedBy(const Row& row, StepKind kind)
{
    return row.needs.empty() || fields(kind).intersects(row.needs);
}

bool StepEditor::sectionShown(const Section& part) const
{
    return std::any_of(m_rows.begin(), m_rows.end(),
                       [&](const Row& row) { return row.box == part.box && usedBy(row, m_step.kind); });
}

bool StepEditor::rowShown(const Row& row) const
{
    return usedBy(row, m_step.kind) && (!row.also || row.also(m_step));
}

QStringList StepEditor::visibleSections() const
{
    QStringList titles;
    for (const Section& part : m_sections) {
        if (sectionShown(part)) {
            titles.append(part.box->title());
        }
    }
    return titles;
}

bool StepEditor::rowVisible(const QString& label) const
{
    for (const Row& row : m_rows) {
        if (row.name == label) {
            const auto part = std::find_if(m_sections.begin(), m_sections.end(),
                                           [&row](const Section& candidate) { return candidate.box == row.box; });
            return part != m_sections.end() && sectionShown(*part) && rowShown(row);
        }
    }
    return false;
}

QWidget* StepEditor::control(const QString& label) const
{
    for (const Row& row : m_rows) {
        if (row.name == label) {
            return row.field;
        }
    }
    return nullptr;
}

void StepEditor::setError(const QString& text)
{
    m_error = text;
    m_errorLine->setText(text);
    m_errorLine->setVisible(true);
}

void StepEditor::useCurrentPointer()
{
    const std::optional<Point> where = m_desktop.pointer ? m_desktop.pointer() : std::nullopt;
    const Point point = where.value_or(Point{});
    m_step.x = point.x;
    m_step.y = point.y;
    m_step.coordinates = CoordinateMode::Screen;
    load();
    arrange();
}

void StepEditor::choosePath()
{
    std::optional<std::filesystem::path> chosen;
    if (m_step.kind == StepKind::Screenshot) {
        chosen = m_desktop.savePng ? m_desktop.savePng("Save Screenshot", "Screenshot.png") : std::nullopt;
    } else {
        chosen = m_desktop.openPath ? m_desktop.openPath(m_step.kind == StepKind::Launch) : std::nullopt;
    }
    if (!chosen) {
        return;
    }
    m_step.target = chosen->string();
    load();
}

void StepEditor::captureTemplate()
{
    if (m_capturing || !m_desktop.savePng || !m_desktop.capture) {
        return;
    }
    const std::optional<std::filesystem::path> file = m_desktop.savePng("Save Template Image", "Template.png");
    if (!file) {
        return;
    }
    m_capturing = true;
    arrange();
    const Rect region{m_step.x, m_step.y, static_cast<double>(m_step.width), static_cast<double>(m_step.height)};
    auto capture = m_desktop.capture;
    auto save = m_desktop.save;
    auto* watcher = new QFutureWatcher<std::exception_ptr>(this);
    QPointer<StepEditor> self(this);
    connect(watcher, &QFutureWatcher<std::exception_ptr>::finished, this, [this, watcher, file] {
        const std::exception_ptr failure = watcher->result();
        watcher->deleteLater();
        if (failure) {
            setError(describe(failure));
        } else {
            m_step.target = file->string();
            load();
        }
        m_capturing = false;
        arrange();
    });
    // The capture and the file write run off the main thread; a sheet closed meanwhile still gets its file
    // written, but the path reaches no step.
    watcher->setFuture(QtConcurrent::run([capture, save, region, file]() -> std::exception_ptr {
        try {
            const PixelBuffer image = capture(region);
            if (save) {
                save(image, *file);
            }
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    }));
}

void StepEditor::samplePixel()
{
    if (m_capturing || !m_desktop.capture) {
        return;
    }
    if (m_step.coordinates == CoordinateMode::Window) {
        setError(QStringLiteral("Switch to Screen coordinates to sample a pixel, then set your relative target."));
        return;
    }
    m_capturing = true;
    arrange();
    const Rect region{m_step.x, m_step.y, 1.0, 1.0};
    auto capture = m_desktop.capture;
    using Result = std::pair<std::string, std::exception_ptr>;
    auto* watcher = new QFutureWatcher<Result>(this);
    connect(watcher, &QFutureWatcher<Result>::finished, this, [this, watcher] {
        const Result result = watcher->result();
        watcher->deleteLater();
        if (result.second) {
            setError(describe(result.second));
        } else {
            m_step.value = result.first;
            load();
        }
        m_capturing = false;
        arrange();
    });
    watcher->setFuture(QtConcurrent::run([capture, region]() -> Result {
        try {
            return {capture(region).color(0, 0), nullptr};
        } catch (...) {
            return {std::string(), std::current_exception()};
        }
    }));
}

void StepEditor::apply()
{
    // The model closes the sheet by clearing `editing`; a refusal (busy) keeps it open with the edit in it.
    m_model.saveEdit(m_step);
}

} // namespace Keyloom
