#pragma once

// The open macro's steps as a three-column table (Action, Details, Wait) for the Recorder page's step table.
//
// Rows follow the model's fine-grained document signals: an insert, removal, change or move touches only its
// rows, and only a replaced document resets the table, so a recording's drain never resets it. Cells are
// computed when the view asks, so only the visible rows ever have their summaries built. The model signals
// after it has written; while a begin…end pair is open the rows still answer in their old order, through the
// pending change's index mapping. Main thread only.

#include "app/model/AppModel.h"

#include <QAbstractTableModel>

namespace Keyloom {

class StepTableModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { ActionColumn, DetailsColumn, WaitColumn, ColumnCount };

    explicit StepTableModel(AppModel& model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The Wait column's text: "N ms", or an em dash for no delay.
    static QString waitText(std::int64_t delayMs);

private:
    void onInserted(std::int64_t first, std::int64_t count);
    void onRemoved(std::int64_t first, std::int64_t count);
    void onChanged(std::int64_t index);
    void onMoved(std::int64_t from, std::int64_t to);
    void onReset();
    // The document row a table row shows now; -1 for a row that no longer exists.
    std::int64_t documentRow(int row) const;

    struct Pending
    {
        enum class Kind { None, Inserted, Removed, Moved } kind = Kind::None;
        std::int64_t first = 0;
        std::int64_t second = 0;
    };

    AppModel& m_model;
    int m_rows = 0;
    Pending m_pending;
};

} // namespace Keyloom
