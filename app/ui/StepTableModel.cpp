#include "app/ui/StepTableModel.h"

#include "app/ui/Style.h"

#include <QApplication>
#include <QFont>
#include <QPalette>

namespace Keyloom {

StepTableModel::StepTableModel(AppModel& model, QObject* parent)
    : QAbstractTableModel(parent), m_model(model), m_rows(static_cast<int>(model.document().steps.size()))
{
    connect(&m_model, &AppModel::stepsInserted, this, &StepTableModel::onInserted);
    connect(&m_model, &AppModel::stepsRemoved, this, &StepTableModel::onRemoved);
    connect(&m_model, &AppModel::stepChanged, this, &StepTableModel::onChanged);
    connect(&m_model, &AppModel::stepsMoved, this, &StepTableModel::onMoved);
    connect(&m_model, &AppModel::documentReset, this, &StepTableModel::onReset);
}

int StepTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int StepTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

std::int64_t StepTableModel::documentRow(int row) const
{
    const std::int64_t r = row;
    switch (m_pending.kind) {
    case Pending::Kind::None:
        return r;
    case Pending::Kind::Inserted:
        return r < m_pending.first ? r : r + m_pending.second;
    case Pending::Kind::Removed:
        if (r < m_pending.first) {
            return r;
        }
        return r < m_pending.first + m_pending.second ? -1 : r - m_pending.second;
    case Pending::Kind::Moved:
        // A move is a swap of two steps.
        if (r == m_pending.first) {
            return m_pending.second;
        }
        return r == m_pending.second ? m_pending.first : r;
    }
    return r;
}

QString StepTableModel::waitText(std::int64_t delayMs)
{
    if (delayMs == 0) {
        return QStringLiteral("\u2014");
    }
    return QString::number(delayMs) + QStringLiteral(" ms");
}

QVariant StepTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows) {
        return {};
    }
    const StepList& steps = m_model.document().steps;
    const std::int64_t row = documentRow(index.row());
    if (row < 0 || row >= static_cast<std::int64_t>(steps.size())) {
        return {};
    }
    const MacroStep& step = steps[static_cast<std::size_t>(row)];
    switch (index.column()) {
    case ActionColumn:
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return QString::fromUtf8(title(step.kind).data(), static_cast<qsizetype>(title(step.kind).size()));
        case Qt::DecorationRole:
            return step.breakpoint
                       ? Style::symbol(QStringLiteral("circle.fill"), Style::warning(QApplication::palette()))
                       : Style::kindSymbol(step.kind);
        case Qt::FontRole:
            if (!step.enabled) {
                QFont font = QApplication::font();
                font.setStrikeOut(true);
                return font;
            }
            return {};
        default:
            return {};
        }
    case DetailsColumn:
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return QString::fromStdString(step.summary());
        case Qt::ToolTipRole:
            // Summaries quote texts and names from the file, which a tooltip would otherwise read as markup.
            return Style::plainToolTip(QString::fromStdString(step.summary()));
        case Qt::ForegroundRole:
            return Style::secondaryText(QApplication::palette());
        default:
            return {};
        }
    case WaitColumn:
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return waitText(step.delayMs);
        case Qt::ForegroundRole:
            return Style::secondaryText(QApplication::palette());
        case Qt::FontRole:
            return Style::monospacedCaption();
        default:
            return {};
        }
    default:
        return {};
    }
}

QVariant StepTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    switch (section) {
    case ActionColumn:
        return QStringLiteral("Action");
    case DetailsColumn:
        return QStringLiteral("Details");
    case WaitColumn:
        return QStringLiteral("Wait");
    default:
        return {};
    }
}

Qt::ItemFlags StepTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void StepTableModel::onInserted(std::int64_t first, std::int64_t count)
{
    if (count <= 0) {
        return;
    }
    m_pending = {Pending::Kind::Inserted, first, count};
    beginInsertRows({}, static_cast<int>(first), static_cast<int>(first + count - 1));
    m_rows += static_cast<int>(count);
    m_pending = {};
    endInsertRows();
}

void StepTableModel::onRemoved(std::int64_t first, std::int64_t count)
{
    if (count <= 0) {
        return;
    }
    m_pending = {Pending::Kind::Removed, first, count};
    beginRemoveRows({}, static_cast<int>(first), static_cast<int>(first + count - 1));
    m_rows -= static_cast<int>(count);
    m_pending = {};
    endRemoveRows();
}

void StepTableModel::onChanged(std::int64_t index)
{
    emit dataChanged(this->index(static_cast<int>(index), 0), this->index(static_cast<int>(index), ColumnCount - 1));
}

void StepTableModel::onMoved(std::int64_t from, std::int64_t to)
{
    if (from == to) {
        return;
    }
    const std::int64_t low = std::min(from, to);
    const std::int64_t high = std::max(from, to);
    m_pending = {Pending::Kind::Moved, low, high};
    // The swap of neighbours is one row moved below the other; farther swaps are told as two changed rows.
    if (high - low == 1) {
        beginMoveRows({}, static_cast<int>(low), static_cast<int>(low), {}, static_cast<int>(high + 1));
        m_pending = {};
        endMoveRows();
        return;
    }
    m_pending = {};
    onChanged(low);
    onChanged(high);
}

void StepTableModel::onReset()
{
    beginResetModel();
    m_rows = static_cast<int>(m_model.document().steps.size());
    endResetModel();
}

} // namespace Keyloom
