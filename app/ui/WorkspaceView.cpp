#include "app/ui/WorkspaceView.h"

#include "app/ui/GuideView.h"
#include "app/ui/InspectorView.h"
#include "app/ui/LibraryView.h"
#include "app/ui/RecorderPage.h"
#include "app/ui/ScheduleView.h"
#include "app/ui/SettingsView.h"
#include "app/ui/Style.h"
#include "app/ui/WorkspaceWidgets.h"
#include "desktop/Hotkeys.h"

#include <QAction>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

namespace Keyloom {

namespace {

struct PageTexts
{
    WorkspacePage page;
    const char* symbol;
    const char* subtitle;
};

constexpr PageTexts pageTexts[] = {
    {WorkspacePage::Recorder, "record.circle", "Capture a routine. Fine-tune the details. Let it run."},
    {WorkspacePage::Library, "square.stack.3d.up", "Your routines live on this computer."},
    {WorkspacePage::Schedules, "calendar.badge.clock", "Make time for the work that matters."},
    {WorkspacePage::Settings, "gearshape", "Set up your workspace and stay in control."},
    {WorkspacePage::Guide, "book", "A dependable routine starts with a clear task."},
};

const PageTexts& textsOf(WorkspacePage page)
{
    return pageTexts[static_cast<int>(page)];
}

QString qt(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QFrame* separator(QFrame::Shape shape)
{
    auto* line = new QFrame;
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedSize(shape == QFrame::VLine ? QSize(1, QWIDGETSIZE_MAX) : QSize(QWIDGETSIZE_MAX, 1));
    line->setSizePolicy(shape == QFrame::VLine ? QSizePolicy::Fixed : QSizePolicy::Expanding,
                        shape == QFrame::VLine ? QSizePolicy::Expanding : QSizePolicy::Fixed);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Mid));
    line->setPalette(palette);
    return line;
}

// The window content: never smaller than the window's minimum, nor lower than its pages need. The floor alone
// would let the Recorder page's opened activity log, or its banners, fall over the step table at the smallest
// window; instead the window grows to hold them. The width is the floor's only: the pages' rows give way to it.
class WindowContent final : public QWidget
{
public:
    QSize minimumSizeHint() const override
    {
        return {WorkspaceView::minimumWidth,
                std::max(WorkspaceView::minimumHeight, QWidget::minimumSizeHint().height())};
    }
};

// A sidebar row: icon and title, padded, on a rounded accent-coloured plate when selected. Painted here rather
// than through a style sheet, which would cost the window a good part of its start-up time.
class SidebarRowDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return {option.rect.width(), option.fontMetrics.height() + 2 * 5 + 6};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF plate = QRectF(option.rect).adjusted(10, 1, -10, -1);
        const bool selected = option.state & QStyle::State_Selected;
        if (selected) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(Style::accentFill(option.palette));
            painter->drawRoundedRect(plate, 6, 6);
        } else if (option.state & QStyle::State_MouseOver) {
            QColor hover = option.palette.color(QPalette::WindowText);
            hover.setAlphaF(0.07f);
            painter->setPen(Qt::NoPen);
            painter->setBrush(hover);
            painter->drawRoundedRect(plate, 6, 6);
        }
        const int iconSize = 18;
        const QRect iconArea(static_cast<int>(plate.left()) + 8, option.rect.center().y() - iconSize / 2 + 1, iconSize,
                             iconSize);
        const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
        icon.paint(painter, iconArea, Qt::AlignCenter, selected ? QIcon::Selected : QIcon::Normal);
        painter->setPen(selected ? Style::onAccent(option.palette) : option.palette.color(QPalette::WindowText));
        painter->setFont(option.font);
        const QRect textArea(iconArea.right() + 8, option.rect.top(),
                             static_cast<int>(plate.right()) - iconArea.right() - 14, option.rect.height());
        painter->drawText(
            textArea, Qt::AlignVCenter | Qt::AlignLeft,
            option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textArea.width()));
        painter->restore();
    }
};

} // namespace

WorkspaceView::WorkspaceView(AppModel& model, std::shared_ptr<AppShell> shell, QWidget* parent)
    : QMainWindow(parent), m_model(model), m_shell(std::move(shell))
{
    setObjectName(QStringLiteral("workspace"));
    setWindowTitle(QStringLiteral("Keyloom"));
    setWindowIcon(Style::applicationIcon());

    // The accent colour tints selections, focus and default buttons of the whole window and its sheets.
    setPalette(Style::tinted(palette()));

    auto* content = new WindowContent;
    content->setObjectName(QStringLiteral("content"));
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(buildSidebar());
    row->addWidget(separator(QFrame::VLine));

    auto* main = new QWidget;
    main->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(main);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addWidget(separator(QFrame::HLine));
    column->addWidget(buildPages(), 1);
    column->addWidget(separator(QFrame::HLine));
    column->addWidget(buildStatusLine());
    row->addWidget(main, 1);
    setCentralWidget(content);
    content->installEventFilter(this);

    buildMenus();
    buildToolbar();
    resize(defaultWidth, defaultHeight);

    for (auto signal :
         {&AppModel::pageChanged, &AppModel::dirtyChanged, &AppModel::documentReset, &AppModel::documentMetaChanged,
          &AppModel::stateChanged, &AppModel::recordingChanged, &AppModel::pausedChanged}) {
        connect(&m_model, signal, this, &WorkspaceView::refreshHeader);
    }
    for (auto signal : {&AppModel::statusChanged, &AppModel::recordingChanged, &AppModel::playingChanged}) {
        connect(&m_model, signal, this, &WorkspaceView::refreshStatus);
    }
    connect(&m_model, &AppModel::pageChanged, this, &WorkspaceView::refreshPage);
    connect(&m_model, &AppModel::errorChanged, this, &WorkspaceView::refreshError);
    connect(&m_model, &AppModel::showOptionsChanged, this, [this] { refreshSheet(Sheet::Options); });
    connect(&m_model, &AppModel::showConversionChanged, this, [this] { refreshSheet(Sheet::Conversion); });
    connect(&m_model, &AppModel::editingChanged, this, [this] { refreshSheet(Sheet::StepEditor); });
    // A replaced document closes open sheets without committing them.
    connect(&m_model, &AppModel::documentReset, this, &WorkspaceView::closeSheets);

    // The side inspector comes last, so the keyboard reaches it after the page and the status line; it runs
    // each command at once.
    m_inspectorColumn->layout()->addWidget(new InspectorView(m_model, {}, m_inspectorColumn));

    refreshHeader();
    refreshStatus();
    refreshPage();
    refreshError();
}

WorkspaceView::~WorkspaceView() = default;

QWidget* WorkspaceView::buildSidebar()
{
    auto* sidebar = new QWidget;
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setFixedWidth(sidebarWidth);
    sidebar->setAutoFillBackground(true);
    QPalette bar = palette();
    const QColor window = bar.color(QPalette::Window);
    bar.setColor(QPalette::Window, window.lightness() > 128 ? window.darker(106) : window.lighter(125));
    sidebar->setPalette(bar);

    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* tile = new QWidget;
    auto* tileRow = new QHBoxLayout(tile);
    constexpr int padding = 16;
    constexpr int spacing = 10;
    constexpr int brandSquareSide = 40;
    tileRow->setSpacing(spacing);
    tileRow->addWidget(new BrandSquare);
    auto* names = new QVBoxLayout;
    names->setSpacing(3);
    names->addStretch();
    names->addWidget(label(QStringLiteral("Keyloom"), Style::TextStyle::Headline));
    // The motto stays on one line: where the desktop's caption font is a little wider than the tile has room
    // for, it takes what it needs of the trailing padding, and past that it ends in an ellipsis.
    auto* motto = new ElidedLabel;
    motto->setFont(Style::font(Style::TextStyle::Caption));
    motto->setFullText(QStringLiteral("A little less repetition."));
    Style::setTextColour(motto, Style::secondaryText(palette()));
    const int room = sidebarWidth - 2 * padding - spacing - brandSquareSide;
    const int wanted = motto->sizeHint().width();
    tileRow->setContentsMargins(padding, 24, std::max(4, padding - std::max(0, wanted - room)), 24);
    names->addWidget(motto);
    names->addStretch();
    tileRow->addLayout(names, 1);
    column->addWidget(tile);

    m_pageList = new QListWidget;
    m_pageList->setObjectName(QStringLiteral("pages"));
    m_pageList->setAccessibleName(QStringLiteral("Pages"));
    m_pageList->setFrameShape(QFrame::NoFrame);
    m_pageList->setMinimumHeight(190);
    m_pageList->setIconSize(QSize(18, 18));
    m_pageList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pageList->setItemDelegate(new SidebarRowDelegate(m_pageList));
    m_pageList->setAutoFillBackground(false);
    m_pageList->viewport()->setAutoFillBackground(false);
    m_pageList->setMouseTracking(true);
    for (const PageTexts& page : pageTexts) {
        auto* item = new QListWidgetItem(Style::symbol(QString::fromLatin1(page.symbol)), qt(title(page.page)));
        item->setData(Qt::UserRole, static_cast<int>(page.page));
        m_pageList->addItem(item);
    }
    // The selection, not the current row, sets the page: the accessibility tree's select action selects a row
    // without making it current.
    connect(m_pageList, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem*> chosen = m_pageList->selectedItems();
        const int row = chosen.isEmpty() ? -1 : m_pageList->row(chosen.front());
        if (row >= 0 && row < static_cast<int>(allWorkspacePages.size())) {
            m_model.setPage(allWorkspacePages[static_cast<std::size_t>(row)]);
        }
    });
    column->addWidget(m_pageList, 1);

    QLabel* footer = label(QStringLiteral("keyloom.org   \u00B7   1.0"), Style::TextStyle::Caption2);
    footer->setObjectName(QStringLiteral("footer"));
    Style::setTextColour(footer, Style::tertiaryText(palette()));
    footer->setContentsMargins(22, 0, 22, 16);
    column->addWidget(footer);
    return sidebar;
}

QWidget* WorkspaceView::buildHeader()
{
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("header"));
    header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(22, 22, 22, 22);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    m_eyebrow = label(QString(), Style::TextStyle::Eyebrow);
    m_eyebrow->setObjectName(QStringLiteral("eyebrow"));
    Style::setTextColour(m_eyebrow, Style::accent(palette()));
    m_title = new ElidedLabel;
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setFont(Style::font(Style::TextStyle::Title));
    m_subtitle = label(QString(), Style::TextStyle::Subheadline);
    m_subtitle->setObjectName(QStringLiteral("subtitle"));
    Style::setTextColour(m_subtitle, Style::secondaryText(palette()));
    texts->addWidget(m_eyebrow);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);

    m_capsule = new StateCapsule;
    m_capsule->setObjectName(QStringLiteral("state"));
    row->addWidget(m_capsule, 0, Qt::AlignVCenter);
    return header;
}

QWidget* WorkspaceView::buildStatusLine()
{
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("statusLine"));
    line->setMinimumHeight(46);
    line->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(22, 12, 22, 12);
    row->setSpacing(12);

    m_dot = new StatusDot;
    m_dot->setObjectName(QStringLiteral("statusDot"));
    row->addWidget(m_dot, 0, Qt::AlignVCenter);

    m_status = label(QString(), Style::TextStyle::Caption);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_status->setMaximumHeight(m_status->fontMetrics().lineSpacing() * 2 + 2);
    m_status->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(m_status, 1);
    row->addSpacing(4);

    QLabel* hint = label(QString::fromStdString(Hotkeys::emergencyStopText(true)) + QStringLiteral(" Emergency stop"),
                         Style::TextStyle::Caption2);
    hint->setObjectName(QStringLiteral("emergencyHint"));
    Style::setTextColour(hint, Style::secondaryText(palette()));
    row->addWidget(hint, 0, Qt::AlignVCenter);
    return line;
}

QWidget* WorkspaceView::buildPages()
{
    m_pages = new QStackedWidget;
    m_pages->setObjectName(QStringLiteral("pageArea"));
    for (const PageTexts& texts : pageTexts) {
        auto* page = new QWidget;
        page->setObjectName(qt(title(texts.page)));
        page->setAccessibleName(qt(title(texts.page)));
        if (texts.page == WorkspacePage::Recorder) {
            auto* row = new QHBoxLayout(page);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(0);
            row->addWidget(new RecorderPage(m_model), 1);
            m_inspectorColumn = new QWidget;
            m_inspectorColumn->setObjectName(QStringLiteral("inspectorColumn"));
            m_inspectorColumn->setFixedWidth(inspectorWidth);
            auto* column = new QHBoxLayout(m_inspectorColumn);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(0);
            column->addWidget(separator(QFrame::VLine));
            row->addWidget(m_inspectorColumn);
        } else {
            // Filled when first shown (ensurePage): the window comes up without building pages nobody sees yet.
            auto* fill = new QVBoxLayout(page);
            fill->setContentsMargins(0, 0, 0, 0);
        }
        m_pages->addWidget(page);
    }
    return m_pages;
}

void WorkspaceView::ensurePage(WorkspacePage page)
{
    QWidget* holder = m_pages->widget(static_cast<int>(page));
    if (page == WorkspacePage::Recorder || !holder || !holder->layout() || holder->layout()->count() > 0) {
        return;
    }
    holder->layout()->addWidget(buildPage(page));
}

QWidget* WorkspaceView::buildPage(WorkspacePage page)
{
    switch (page) {
    case WorkspacePage::Library:
        return new LibraryView(m_model);
    case WorkspacePage::Schedules:
        return new ScheduleView(m_model);
    case WorkspacePage::Settings:
        return new SettingsView(m_model);
    case WorkspacePage::Guide:
        return new GuideView;
    case WorkspacePage::Recorder:
        break;
    }
    return new QWidget;
}

void WorkspaceView::refreshHeader()
{
    const WorkspacePage page = m_model.page();
    const bool recorder = page == WorkspacePage::Recorder;
    m_eyebrow->setText(recorder ? QStringLiteral("YOUR WORKSPACE") : QStringLiteral("KEYLOOM"));
    QString heading = recorder ? QString::fromStdString(m_model.document().name) : qt(title(page));
    if (recorder && m_model.dirty()) {
        heading += QStringLiteral(" \u2022");
    }
    m_title->setFullText(heading);
    m_subtitle->setText(QString::fromLatin1(textsOf(page).subtitle));

    QString symbol = QStringLiteral("circle.fill");
    QColor colour = Style::accent(palette());
    if (m_model.recording()) {
        symbol = QStringLiteral("record.circle.fill");
        colour = Style::destructive(palette());
    } else if (m_model.paused()) {
        symbol = QStringLiteral("pause.circle");
    }
    m_capsule->setState(QString::fromStdString(m_model.state()), symbol, colour);
}

void WorkspaceView::refreshStatus()
{
    const QString text = QString::fromStdString(m_model.status());
    m_status->setText(text);
    m_status->setAccessibleName(text);
    m_status->setToolTip(Style::plainToolTip(text));
    if (m_model.recording()) {
        m_dot->setColour(Style::destructive(palette()));
    } else if (m_model.playing()) {
        m_dot->setColour(Style::accent(palette()));
    } else {
        m_dot->setColour(Style::secondaryText(palette()));
    }
}

void WorkspaceView::refreshPage()
{
    const int index = static_cast<int>(m_model.page());
    ensurePage(m_model.page());
    m_pages->setCurrentIndex(index);
    if (m_pageList->currentRow() != index) {
        m_pageList->setCurrentRow(index);
    }
    refreshHeader();
}

QString WorkspaceView::headerEyebrow() const
{
    return m_eyebrow->text();
}

QString WorkspaceView::headerTitle() const
{
    return m_title->fullText();
}

QString WorkspaceView::headerSubtitle() const
{
    return m_subtitle->text();
}

QString WorkspaceView::statusText() const
{
    return m_status->text();
}

bool WorkspaceView::inspectorColumnShown() const
{
    return m_inspector && m_availableWidth >= inspectorBreakpoint;
}

void WorkspaceView::applyInspectorRule()
{
    m_inspectorColumn->setVisible(inspectorColumnShown());
}

bool WorkspaceView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == centralWidget() && event->type() == QEvent::Resize) {
        m_availableWidth = static_cast<QResizeEvent*>(event)->size().width();
        applyInspectorRule();
    }
    return QMainWindow::eventFilter(watched, event);
}

void WorkspaceView::present()
{
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raise();
    activateWindow();
}

void WorkspaceView::bringForwardIfShown()
{
    // The window is not opened for this: a closed window shows the new page the next time it opens.
    if (isVisible()) {
        raise();
        activateWindow();
    }
}

void WorkspaceView::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (m_alert && !m_alert->isVisible()) {
        QTimer::singleShot(0, this, [this] {
            if (m_alert && !m_alert->isVisible() && isVisible()) {
                m_alert->open();
            }
        });
    }
}

void WorkspaceView::closeEvent(QCloseEvent* event)
{
    if (m_trayAvailable) {
        event->accept();
        return;
    }
    // Without a tray nothing else could bring a hidden window back.
    event->ignore();
    showMinimized();
}

} // namespace Keyloom
