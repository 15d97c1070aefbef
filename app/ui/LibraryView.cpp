#include "app/ui/LibraryView.h"

#include "app/model/ArchiveNames.h"
#include "app/ui/PageWidgets.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace Keyloom {

namespace fs = std::filesystem;
using Pages::qt;

namespace {

QPushButton* button(const QString& text, const QString& symbolName = {})
{
    auto* result = new QPushButton(text);
    result->setAccessibleName(text);
    if (!symbolName.isEmpty()) {
        result->setIcon(Style::symbol(symbolName, result->palette().color(QPalette::ButtonText)));
    }
    return result;
}

// The file's name without its folder and last extension: Invoices.klom shows as Invoices.
QString displayName(const std::string& path)
{
    return Pages::shown(fs::path(path).stem().string());
}

} // namespace

LibraryView::LibraryView(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("libraryView"));
    m_names = new ArchiveNames(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new Pages::ScrollPage(20, 24, 0);
    page->nameScrollBars(QStringLiteral("My macros"));
    outer->addWidget(page);
    QVBoxLayout* column = page->column();

    m_actions = new QWidget;
    auto* actions = new QHBoxLayout(m_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    QPushButton* create = button(QStringLiteral("New macro"), QStringLiteral("plus"));
    create->setDefault(true);
    Style::prominent(create);
    connect(create, &QPushButton::clicked, this, [this] { m_model.newMacro(); });
    QPushButton* open = button(QStringLiteral("Open a file…"), QStringLiteral("folder"));
    connect(open, &QPushButton::clicked, this, [this] { m_model.openDialog(); });
    QPushButton* exportFolder = button(QStringLiteral("Export portable folder…"));
    connect(exportFolder, &QPushButton::clicked, this, [this] { m_model.exportPortable(); });
    actions->addWidget(create);
    actions->addWidget(open);
    actions->addStretch(1);
    actions->addWidget(exportFolder);
    column->addWidget(m_actions);

    m_recovery = new QGroupBox(QStringLiteral("Unsaved recording"));
    auto* recoveryRow = new QHBoxLayout(m_recovery);
    recoveryRow->setContentsMargins(10, 10, 10, 10);
    recoveryRow->addWidget(
        Style::label(QStringLiteral("Recover your last unfinished macro."), Style::TextStyle::Body, true), 1);
    QPushButton* recover = button(QStringLiteral("Recover"));
    connect(recover, &QPushButton::clicked, this, [this] { m_model.recover(); });
    recoveryRow->addWidget(recover);
    column->addWidget(m_recovery);

    column->addWidget(Style::label(QStringLiteral("Recently opened"), Style::TextStyle::Headline));

    m_empty = new QWidget;
    m_empty->setObjectName(QStringLiteral("libraryEmpty"));
    auto* empty = new QVBoxLayout(m_empty);
    empty->setContentsMargins(0, 24, 0, 24);
    empty->setSpacing(8);
    QLabel* emptyIcon = Style::symbolLabel(QStringLiteral("square.stack.3d.up"), Style::secondaryText(palette()), 40);
    empty->addWidget(emptyIcon, 0, Qt::AlignHCenter);
    QLabel* emptyTitle =
        Style::label(QStringLiteral("Your library starts with a recording"), Style::TextStyle::Headline, true);
    emptyTitle->setAlignment(Qt::AlignHCenter);
    empty->addWidget(emptyTitle);
    QLabel* emptyText =
        Style::secondaryLabel(QStringLiteral("Save a macro and it will appear here."), Style::TextStyle::Body);
    emptyText->setAlignment(Qt::AlignHCenter);
    empty->addWidget(emptyText);
    column->addWidget(m_empty);

    m_recent = new QVBoxLayout;
    m_recent->setSpacing(8);
    column->addLayout(m_recent);

    m_archiveSection = new QWidget;
    auto* archiveSection = new QVBoxLayout(m_archiveSection);
    archiveSection->setContentsMargins(0, 0, 0, 0);
    archiveSection->setSpacing(8);
    archiveSection->addWidget(Style::label(QStringLiteral("Preserved unsaved macros"), Style::TextStyle::Headline));
    archiveSection->addWidget(
        Style::secondaryLabel(QStringLiteral("Starting or opening another macro preserves your unsaved work here."),
                              Style::TextStyle::Caption));
    m_archives = new QVBoxLayout;
    m_archives->setSpacing(0);
    archiveSection->addLayout(m_archives);
    column->addWidget(m_archiveSection);
    column->addStretch(1);

    for (auto signal : {&AppModel::settingsChanged, &AppModel::recoveryAvailableChanged, &AppModel::documentReset}) {
        connect(&m_model, signal, this, &LibraryView::requestRebuild);
    }
    connect(m_names, &ArchiveNames::namesChanged, this, &LibraryView::requestRebuild);
    connect(&m_model, &AppModel::busyChanged, this, &LibraryView::refreshBusy);
    rebuild();
}

void LibraryView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Files may have come and gone while the page was away (other pages never tell it).
    rebuild();
}

void LibraryView::requestRebuild()
{
    // A hidden page is rebuilt when it is shown again.
    if (isVisible()) {
        rebuild();
    }
}

void LibraryView::rebuild()
{
    ++m_rebuilds;
    const AppSettings& settings = m_model.settings();
    m_recovery->setVisible(m_model.recoveryAvailable());
    m_empty->setVisible(settings.recent.empty());

    // The rows stay while their entries do: a rebuild that finds the same files only refreshes the names.
    if (settings.recent != m_recentShown) {
        m_recentShown = settings.recent;
        Pages::clearLayout(m_recent);
        m_openButtons.clear();
        for (const std::string& path : settings.recent) {
            // Shown at once rather than on the layout's next pass, so that the page is complete when it returns.
            QWidget* row = recentRow(path);
            m_recent->addWidget(row);
            row->show();
        }
    }

    const std::vector<fs::path> archives = m_model.archives();
    m_names->retain(archives);
    std::map<fs::path, ArchiveRow> previous;
    for (ArchiveRow& row : m_archiveRows) {
        previous.emplace(row.file, row);
    }
    std::vector<ArchiveRow> rows;
    rows.reserve(archives.size());
    bool reordered = archives.size() != m_archiveRows.size();
    for (std::size_t index = 0; index < archives.size(); ++index) {
        const fs::path& file = archives[index];
        const QString name = m_names->nameOf(file);
        const auto found = previous.find(file);
        if (found == previous.end()) {
            rows.push_back(archiveRow(file, name));
            reordered = true;
            continue;
        }
        ArchiveRow row = found->second;
        previous.erase(found);
        if (row.name->text() != name) {
            row.name->setText(name);
            row.row->setAccessibleName(name);
        }
        reordered = reordered || m_archiveRows[index].file != file;
        rows.push_back(row);
    }
    for (auto& [file, row] : previous) {
        m_archives->removeWidget(row.row);
        row.row->hide();
        row.row->deleteLater();
    }
    if (reordered) {
        for (const ArchiveRow& row : rows) {
            m_archives->removeWidget(row.row);
        }
        for (const ArchiveRow& row : rows) {
            m_archives->addWidget(row.row);
            row.row->show();
        }
    }
    m_archiveRows = std::move(rows);
    m_archiveSection->setVisible(!archives.empty());
    refreshBusy();
}

void LibraryView::refreshBusy()
{
    const bool busy = m_model.busy();
    m_actions->setEnabled(!busy);
    for (QPushButton* open : m_openButtons) {
        open->setEnabled(!busy);
    }
}

QWidget* LibraryView::recentRow(const std::string& path)
{
    auto* row = new Pages::TintedRow;
    row->setObjectName(QStringLiteral("recentRow"));
    row->setAccessibleName(Pages::shown(path));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(16);
    const int iconSide = QFontMetrics(Style::font(Style::TextStyle::Title2)).height();
    layout->addWidget(Style::symbolLabel(QStringLiteral("doc.text"), Style::accent(palette()), iconSide), 0,
                      Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    QLabel* name = Style::label(displayName(path), Style::TextStyle::Headline, true);
    name->setObjectName(QStringLiteral("recentName"));
    texts->addWidget(name);
    texts->addWidget(new Pages::PathLabel(Pages::shown(path)));
    layout->addLayout(texts, 1);

    QPushButton* open = button(QStringLiteral("Open"));
    connect(open, &QPushButton::clicked, this, [this, path] { m_model.open(fs::path(path)); });
    layout->addWidget(open, 0, Qt::AlignVCenter);
    m_openButtons.push_back(open);

    auto* remove = new QToolButton;
    remove->setAutoRaise(true);
    remove->setIcon(Style::symbol(QStringLiteral("xmark"), palette().color(QPalette::WindowText)));
    remove->setToolTip(QStringLiteral("Remove from recent files"));
    remove->setAccessibleName(QStringLiteral("Remove from recent files"));
    connect(remove, &QToolButton::clicked, this, [this, path] { removeRecent(path); });
    layout->addWidget(remove, 0, Qt::AlignVCenter);
    return row;
}

LibraryView::ArchiveRow LibraryView::archiveRow(const fs::path& file, const QString& text)
{
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("archiveRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 10, 10, 10);
    QLabel* name = Style::label(text, Style::TextStyle::Body, true);
    name->setObjectName(QStringLiteral("archiveName"));
    row->setAccessibleName(name->text());
    layout->addWidget(name, 1);
    QPushButton* restore = button(QStringLiteral("Restore"));
    connect(restore, &QPushButton::clicked, this, [this, file] { m_model.restoreArchived(file); });
    layout->addWidget(restore);
    return {file, row, name};
}

void LibraryView::removeRecent(const std::string& path)
{
    m_model.removeRecent(path);
}

} // namespace Keyloom
