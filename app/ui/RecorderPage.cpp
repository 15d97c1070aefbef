#include "app/ui/RecorderPage.h"

#include "app/ui/Commands.h"
#include "app/ui/StepTableModel.h"
#include "app/ui/Style.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedLayout>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace Keyloom {

namespace {

constexpr int rowHeight = 28;

QToolButton* iconButton(QAction* action)
{
    auto* button = new QToolButton;
    Commands::bind(button, action, Commands::Face::Icon);
    button->setAutoRaise(true);
    button->setIconSize(QSize(18, 18));
    return button;
}

QPushButton* transportButton(QAction* action, int minimumLabel)
{
    auto* button = new QPushButton;
    Commands::bind(button, action, Commands::Face::TextAndIcon);
    button->setIconSize(QSize(18, 18));
    button->setMinimumHeight(34);
    if (minimumLabel > 0) {
        button->setMinimumWidth(minimumLabel + 18 + 34);
    }
    return button;
}

QPushButton* textButton(QAction* action)
{
    auto* button = new QPushButton;
    Commands::bind(button, action, Commands::Face::Text);
    return button;
}

} // namespace

RecorderPage::RecorderPage(AppModel& model, QWidget* parent)
    : QWidget(parent), m_model(model), m_commands(Commands::of(model))
{
    setObjectName(QStringLiteral("recorderPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(16);

    m_recoveryBanner =
        buildBanner(QStringLiteral("recoveryBanner"), QStringLiteral("An unsaved macro is ready to recover."),
                    QStringLiteral("arrow.counterclockwise.circle"), Command::Recover);
    m_conversionBanner =
        buildBanner(QStringLiteral("conversionBanner"), QStringLiteral("Windows macro \u00B7 conversion required"),
                    QStringLiteral("arrow.triangle.2.circlepath"), Command::ReviewConversion);
    column->addWidget(m_recoveryBanner);
    column->addWidget(m_conversionBanner);
    column->addWidget(buildTransport());
    column->addWidget(buildTimelineHeader());
    column->addWidget(buildTable(), 1);
    column->addWidget(buildLog());

    connect(&m_model, &AppModel::busyChanged, this, &RecorderPage::refreshControls);
    for (auto signal : {&AppModel::stepsInserted, &AppModel::stepsRemoved}) {
        connect(&m_model, signal, this, &RecorderPage::refreshSteps);
    }
    connect(&m_model, &AppModel::documentReset, this, [this] {
        refreshSteps();
        refreshBanners();
        selectFromModel();
    });
    connect(&m_model, &AppModel::documentMetaChanged, this, &RecorderPage::refreshBanners);
    connect(&m_model, &AppModel::recoveryAvailableChanged, this, &RecorderPage::refreshBanners);
    connect(&m_model, &AppModel::selectionChanged, this, &RecorderPage::selectFromModel);
    connect(&m_model, &AppModel::logsChanged, this, &RecorderPage::refreshLog);
    // Coming back to the page shows the log collapsed again, as a page built afresh would.
    connect(&m_model, &AppModel::pageChanged, this, [this] {
        if (m_model.page() == WorkspacePage::Recorder) {
            m_logToggle->setChecked(false);
        }
    });

    refreshControls();
    refreshBanners();
    refreshSteps();
    refreshLog();
    selectFromModel();
}

QString RecorderPage::countText(std::size_t steps, const QLocale& locale)
{
    return locale.toString(static_cast<qulonglong>(steps)) + QStringLiteral(" actions");
}

QWidget* RecorderPage::buildBanner(const QString& objectName, const QString& text, const QString& icon, Command command)
{
    QColor fill = Style::warning(palette());
    fill.setAlphaF(0.10f);
    QWidget* banner = Style::roundedPanel(fill, 10);
    banner->setObjectName(objectName);
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(12, 12, 12, 12);
    auto* symbol = new QLabel;
    symbol->setPixmap(Style::symbol(icon, Style::warning(palette())).pixmap(18, 18));
    row->addWidget(symbol);
    QLabel* label = Style::label(text);
    label->setAccessibleName(text);
    row->addWidget(label);
    row->addStretch(1);
    QPushButton* button = textButton(m_commands.action(command));
    button->setObjectName(objectName + QStringLiteral("Button"));
    row->addWidget(button);
    return banner;
}

QWidget* RecorderPage::buildTransport()
{
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.05f);
    QWidget* bar = Style::roundedPanel(fill, 12);
    bar->setObjectName(QStringLiteral("transportBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(10);

    m_record = transportButton(m_commands.action(Command::Record), 78);
    m_record->setObjectName(QStringLiteral("record"));
    // A red that reads on light and dark buttons alike, for the word and the symbol.
    QPalette red = m_record->palette();
    red.setColor(QPalette::Active, QPalette::ButtonText, Style::destructive(red));
    red.setColor(QPalette::Inactive, QPalette::ButtonText, red.color(QPalette::Active, QPalette::ButtonText));
    m_record->setPalette(red);
    Style::setButtonSymbol(m_record, QString::fromLatin1(Commands::row(Command::Record).symbol));

    m_play = transportButton(m_commands.action(Command::PlayPause), 70);
    m_play->setObjectName(QStringLiteral("play"));
    Style::prominent(m_play);

    m_stop = transportButton(m_commands.action(Command::Stop), 0);
    m_stop->setObjectName(QStringLiteral("stop"));

    m_count = Style::secondaryLabel(QString(), Style::TextStyle::Caption, false);
    m_count->setObjectName(QStringLiteral("actionCount"));

    m_save = textButton(m_commands.action(Command::Save));
    m_save->setObjectName(QStringLiteral("save"));
    m_save->setMinimumHeight(34);

    row->addWidget(m_record);
    row->addWidget(m_play);
    row->addWidget(m_stop);
    row->addStretch(1);
    row->addWidget(m_count);
    row->addWidget(m_save);
    return bar;
}

QWidget* RecorderPage::buildTimelineHeader()
{
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(Style::label(QStringLiteral("Action timeline"), Style::TextStyle::Headline));
    row->addStretch(1);

    m_undo = iconButton(m_commands.action(Command::Undo));
    m_undo->setObjectName(QStringLiteral("undo"));
    m_redo = iconButton(m_commands.action(Command::Redo));
    m_redo->setObjectName(QStringLiteral("redo"));

    // A menu rather than a command: it is disabled while busy, its entries are not.
    m_options = new QToolButton;
    m_options->setIcon(Style::symbol(QStringLiteral("ellipsis.circle")));
    m_options->setToolTip(QStringLiteral("Timeline options"));
    m_options->setAccessibleName(QStringLiteral("Timeline options"));
    m_options->setAutoRaise(true);
    m_options->setIconSize(QSize(18, 18));
    m_options->setObjectName(QStringLiteral("timelineOptions"));
    m_options->setPopupMode(QToolButton::InstantPopup);
    m_options->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    m_options->setMinimumWidth(28);
    auto* options = new QMenu(m_options);
    for (Command command :
         {Command::TimelinePlaybackOptions, Command::UseCurrentDisplays, Command::TimelineExportPortable}) {
        options->addAction(m_commands.action(command));
    }
    m_options->setMenu(options);

    m_add = new QPushButton(Style::symbol(QStringLiteral("plus")), QStringLiteral("Add action"));
    m_add->setObjectName(QStringLiteral("addAction"));
    m_add->setAccessibleName(QStringLiteral("Add action"));
    m_addMenu = new QMenu(m_add);
    m_addMenu->setObjectName(QStringLiteral("addActionMenu"));
    for (StepKind kind : allStepKinds()) {
        m_addMenu->addAction(Style::kindSymbol(kind), Style::kindTitle(kind), this,
                             [this, kind] { m_model.add(kind); });
    }
    m_add->setMenu(m_addMenu);

    row->addWidget(m_undo);
    row->addWidget(m_redo);
    row->addWidget(m_options);
    row->addWidget(m_add);
    return header;
}

QWidget* RecorderPage::buildTable()
{
    auto* area = new QWidget;
    area->setObjectName(QStringLiteral("tableArea"));
    area->setMinimumHeight(200);
    m_timeline = new QStackedLayout(area);
    m_timeline->setStackingMode(QStackedLayout::StackAll);

    m_table = new QTableView;
    m_table->setObjectName(QStringLiteral("steps"));
    m_table->setAccessibleName(QStringLiteral("Action timeline"));
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setSortingEnabled(false);
    m_table->setShowGrid(false);
    m_table->setAlternatingRowColors(true);
    m_table->setWordWrap(false);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Rows are chosen with the arrow keys; Tab leaves the table, or a keyboard user would walk every cell of
    // every row before reaching the inspector.
    m_table->setTabKeyNavigation(false);
    m_table->setIconSize(QSize(16, 16));
    m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->verticalHeader()->setVisible(false);
    // Fixed, uniform rows: the view never measures a row's contents, so 250,000 rows cost no more than 20.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(rowHeight);
    // The model comes after the row height: set the other way round, the header resizes every row once.
    m_tableModel = new StepTableModel(m_model, m_table);
    m_table->setModel(m_tableModel);
    QHeaderView* columns = m_table->horizontalHeader();
    columns->setHighlightSections(false);
    columns->setSectionsClickable(false);
    columns->setMinimumSectionSize(75);
    columns->setSectionResizeMode(StepTableModel::ActionColumn, QHeaderView::Interactive);
    columns->setSectionResizeMode(StepTableModel::DetailsColumn, QHeaderView::Stretch);
    columns->setSectionResizeMode(StepTableModel::WaitColumn, QHeaderView::Fixed);
    columns->resizeSection(StepTableModel::ActionColumn, 170);
    columns->resizeSection(StepTableModel::WaitColumn, 75);
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, &RecorderPage::selectFromTable);
    connect(m_table, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) {
            m_commands.action(Command::EditStep)->trigger();
        }
    });
    // The delete command of the table itself, so it needs neither an active window nor a menu entry.
    m_table->installEventFilter(this);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_table, &QTableView::customContextMenuRequested, this, [this](const QPoint& position) {
        if (QMenu* menu = contextMenuAt(position)) {
            menu->popup(m_table->viewport()->mapToGlobal(position));
        }
    });

    m_timeline->addWidget(m_table);
    m_empty = buildEmptyPanel();
    m_timeline->addWidget(m_empty);
    return area;
}

bool RecorderPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_table && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) && key->modifiers() == Qt::NoModifier) {
            m_commands.action(Command::DeleteStep)->trigger();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QMenu* RecorderPage::contextMenuAt(const QPoint& position)
{
    if (!m_table->indexAt(position).isValid()) {
        return nullptr;
    }
    if (!m_contextMenu) {
        m_contextMenu = new QMenu(this);
        m_contextMenu->setObjectName(QStringLiteral("stepMenu"));
        // Every entry acts on the step selected when it is chosen, and does nothing without one.
        for (Command command : {Command::EditStep, Command::Duplicate, Command::MoveUp, Command::MoveDown}) {
            m_contextMenu->addAction(m_commands.action(command));
        }
        m_contextMenu->addSeparator();
        for (Command command : {Command::PlayFromHere, Command::PlayThisAction, Command::Breakpoint}) {
            m_contextMenu->addAction(m_commands.action(command));
        }
        m_contextMenu->addSeparator();
        m_contextMenu->addAction(m_commands.action(Command::DeleteStep));
    }
    return m_contextMenu;
}

QWidget* RecorderPage::buildEmptyPanel()
{
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("emptyPanel"));
    panel->setAutoFillBackground(true);
    QPalette fill = panel->palette();
    fill.setColor(QPalette::Window, fill.color(QPalette::Base));
    panel->setPalette(fill);
    auto* outer = new QVBoxLayout(panel);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch(1);
    auto* column = new QVBoxLayout;
    column->setSpacing(14);

    auto* symbol = new QLabel;
    symbol->setPixmap(
        Style::drawnSymbol(QStringLiteral("cursorarrow.motionlines.click"), Style::accent(panel->palette()))
            .pixmap(44, 44));
    symbol->setAlignment(Qt::AlignCenter);
    column->addWidget(symbol);

    QLabel* title = Style::label(QStringLiteral("Your next shortcut starts here"), Style::TextStyle::Headline);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.15);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);

    QLabel* help =
        Style::secondaryLabel(QStringLiteral("Press Record, perform your task, then Stop.\nYour mouse actions "
                                             "will appear here, ready to replay."),
                              Style::TextStyle::Body, false);
    help->setAlignment(Qt::AlignCenter);
    help->setWordWrap(true);
    column->addWidget(help);

    m_firstRecording = textButton(m_commands.action(Command::FirstRecording));
    m_firstRecording->setObjectName(QStringLiteral("firstRecording"));
    Style::prominent(m_firstRecording);
    m_firstRecording->setMinimumHeight(34);
    column->addWidget(m_firstRecording, 0, Qt::AlignHCenter);

    QPushButton* permissions = textButton(m_commands.action(Command::SetUpPermissions));
    permissions->setObjectName(QStringLiteral("setUpPermissions"));
    permissions->setFlat(true);
    permissions->setCursor(Qt::PointingHandCursor);
    Style::setTextColour(permissions, Style::accent(panel->palette()));
    QPalette link = permissions->palette();
    link.setColor(QPalette::ButtonText, Style::accent(panel->palette()));
    permissions->setPalette(link);
    column->addWidget(permissions, 0, Qt::AlignHCenter);

    outer->addLayout(column);
    outer->addStretch(1);
    return panel;
}

QWidget* RecorderPage::buildLog()
{
    m_log = new QWidget;
    m_log->setObjectName(QStringLiteral("activityLog"));
    auto* column = new QVBoxLayout(m_log);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_logToggle = new QToolButton;
    m_logToggle->setObjectName(QStringLiteral("activityToggle"));
    m_logToggle->setCheckable(true);
    m_logToggle->setAutoRaise(true);
    m_logToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_logToggle->setArrowType(Qt::RightArrow);
    m_logToggle->setFont(Style::font(Style::TextStyle::Caption));
    Style::setTextColour(m_logToggle, Style::secondaryText(palette()));
    QPalette toggle = m_logToggle->palette();
    toggle.setColor(QPalette::ButtonText, Style::secondaryText(palette()));
    m_logToggle->setPalette(toggle);
    column->addWidget(m_logToggle, 0, Qt::AlignLeft);

    m_logLines = new QPlainTextEdit;
    m_logLines->setObjectName(QStringLiteral("activityLines"));
    m_logLines->setAccessibleName(QStringLiteral("Activity"));
    m_logLines->setReadOnly(true);
    m_logLines->setFixedHeight(95);
    m_logLines->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_logLines->setFrameShape(QFrame::NoFrame);
    m_logLines->document()->setDocumentMargin(8);
    m_logLines->setVisible(false);
    column->addWidget(m_logLines);
    connect(m_logToggle, &QToolButton::toggled, this, [this](bool open) {
        m_logToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        // The fixed-width font is looked up the first time the lines show: most starts never open them, and
        // finding that font holds the window back.
        if (open && !m_logLines->property("keyloomFontSet").toBool()) {
            m_logLines->setFont(Style::monospacedCaption());
            m_logLines->setProperty("keyloomFontSet", true);
        }
        if (open) {
            writeLogLines();
        }
        m_logLines->setVisible(open);
    });
    return m_log;
}

void RecorderPage::refreshControls()
{
    // The shared commands follow the model on their own; the two menus here are disabled as a whole.
    m_options->setEnabled(m_model.canEdit());
    m_add->setEnabled(m_model.canEdit());
}

void RecorderPage::refreshBanners()
{
    m_recoveryBanner->setVisible(m_model.recoveryAvailable());
    m_conversionBanner->setVisible(m_model.document().needsConversion());
}

void RecorderPage::refreshSteps()
{
    const std::size_t steps = m_model.document().steps.size();
    m_count->setText(countText(steps, locale()));
    m_count->setAccessibleName(m_count->text());
    m_timeline->setCurrentWidget(steps == 0 ? m_empty : m_table);
    m_empty->setVisible(steps == 0);
    m_table->setVisible(true);
    refreshControls();
}

void RecorderPage::refreshLog()
{
    const std::vector<std::string>& logs = m_model.logs();
    m_log->setVisible(!logs.empty());
    m_logToggle->setText(QStringLiteral("Activity \u00B7 ") + QString::number(logs.size()) +
                         QStringLiteral(" entries"));
    m_logToggle->setAccessibleName(m_logToggle->text());
    // The lines are typeset only while the log is open, and at most once per turn of the event loop: one pass
    // of the schedule runner may log a line for each of thousands of overdue schedules, and typesetting the
    // hundred lines again for each held the main thread for seconds.
    if (m_logLines->isHidden() || m_logLinesPending) {
        return;
    }
    m_logLinesPending = true;
    QMetaObject::invokeMethod(this, &RecorderPage::writeLogLines, Qt::QueuedConnection);
}

void RecorderPage::writeLogLines()
{
    m_logLinesPending = false;
    const std::vector<std::string>& logs = m_model.logs();
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(logs.size()));
    for (const std::string& line : logs) {
        lines.append(QString::fromStdString(line));
    }
    m_logLines->setPlainText(lines.join(QLatin1Char('\n')));
}

void RecorderPage::selectFromModel()
{
    if (m_selecting) {
        return;
    }
    m_selecting = true;
    const std::optional<std::size_t> index = m_model.selectedIndex();
    QItemSelectionModel* selection = m_table->selectionModel();
    if (!index) {
        selection->clearSelection();
    } else {
        const QModelIndex cell = m_tableModel->index(static_cast<int>(*index), 0);
        selection->select(cell, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        selection->setCurrentIndex(cell, QItemSelectionModel::NoUpdate);
        m_table->scrollTo(cell);
    }
    m_selecting = false;
}

void RecorderPage::selectFromTable()
{
    if (m_selecting) {
        return;
    }
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    const StepList& steps = m_model.document().steps;
    std::optional<Uuid> chosen;
    std::optional<std::size_t> row;
    if (!rows.isEmpty() && rows.front().row() < static_cast<int>(steps.size())) {
        row = static_cast<std::size_t>(rows.front().row());
        chosen = steps[*row].id;
    }
    if (chosen != m_model.selection()) {
        m_selecting = true;
        m_model.setSelection(chosen, row);
        m_selecting = false;
    }
}

} // namespace Keyloom
