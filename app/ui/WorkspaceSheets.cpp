// What floats over the workspace window: the error alert, the sheets the model's flags present, and the compact
// inspector with its held-back command. All open with open(), never exec(): the model's timer keeps running.

#include "app/ui/InspectorView.h"
#include "app/ui/PlaybackSheets.h"
#include "app/ui/StepEditor.h"
#include "app/ui/Style.h"
#include "app/ui/WorkspaceView.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace Keyloom {

void WorkspaceView::refreshError()
{
    const std::optional<std::string>& error = m_model.error();
    if (!error) {
        if (m_alert) {
            m_alert->close();
        }
        return;
    }
    const QString text = QString::fromStdString(*error);
    if (m_alert) {
        m_alert->setText(text);
        return;
    }
    m_alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Keyloom"), QString(), QMessageBox::Ok, this);
    // Error texts carry file names, which are never markup.
    m_alert->setTextFormat(Qt::PlainText);
    m_alert->setText(text);
    m_alert->setObjectName(QStringLiteral("alert"));
    m_alert->setWindowModality(Qt::WindowModal);
    m_alert->setAttribute(Qt::WA_DeleteOnClose);
    // Any dismissal clears the error; a later error opens a new alert.
    connect(m_alert, &QMessageBox::finished, this, [this] { m_model.clearError(); });
    // An alert raised while the window is closed waits for it (showEvent opens it).
    if (isVisible()) {
        m_alert->open();
    }
}

QDialog* WorkspaceView::sheet(Sheet sheet) const
{
    const auto found = m_sheets.find(sheet);
    return found == m_sheets.end() ? nullptr : found->second.data();
}

void WorkspaceView::refreshSheet(Sheet kind)
{
    bool wanted = false;
    switch (kind) {
    case Sheet::Options:
        wanted = m_model.showOptions();
        break;
    case Sheet::Conversion:
        wanted = m_model.showConversion();
        break;
    case Sheet::StepEditor:
        wanted = m_model.editing().has_value();
        break;
    }
    QPointer<QDialog>& dialog = m_sheets[kind];
    if (!wanted) {
        // Forgotten before it closes: its `finished` clears the flag again, which must find no sheet to close.
        if (QPointer<QDialog> closing = std::exchange(dialog, nullptr)) {
            closing->reject();
        }
        return;
    }
    if (dialog) {
        return;
    }
    switch (kind) {
    case Sheet::Options:
        dialog = new PlaybackOptionsSheet(m_model, this);
        break;
    case Sheet::Conversion:
        dialog = new ConversionSheet(m_model, this);
        break;
    case Sheet::StepEditor:
        dialog = new StepEditor(m_model, *m_model.editing(), StepEditorDesktop::production(m_model), this);
        break;
    }
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, [this, kind] {
        switch (kind) {
        case Sheet::Options:
            m_model.setShowOptions(false);
            break;
        case Sheet::Conversion:
            m_model.setShowConversion(false);
            break;
        case Sheet::StepEditor:
            m_model.setEditing(std::nullopt);
            break;
        }
    });
    dialog->open();
}

void WorkspaceView::closeSheets()
{
    for (auto& [kind, dialog] : m_sheets) {
        if (dialog) {
            dialog->reject();
        }
    }
}

void WorkspaceView::openCompactInspector()
{
    if (m_compactSheet) {
        return;
    }
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("compactInspector"));
    dialog->setWindowTitle(QStringLiteral("Action details"));
    dialog->setFixedSize(340, 560);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(dialog);
    auto* heading = new QHBoxLayout;
    QLabel* title = Style::label(QStringLiteral("Action details"), Style::TextStyle::Headline);
    heading->addWidget(title);
    heading->addStretch();
    auto* done = new QPushButton(QStringLiteral("Done"));
    done->setDefault(true);
    connect(done, &QPushButton::clicked, dialog, &QDialog::accept);
    heading->addWidget(done);
    column->addLayout(heading);
    column->addWidget(new InspectorView(
                          m_model, [this](std::function<void()> command) { holdBack(std::move(command)); }, dialog),
                      1);
    m_compactSheet = dialog;
    m_inspectorAction = nullptr;
    // The held-back command runs once the sheet is gone, so a sheet it opens is not stacked on this one.
    connect(dialog, &QDialog::finished, this,
            [this] { QTimer::singleShot(0, this, [this] { compactInspectorClosed(); }); });
    dialog->open();
}

void WorkspaceView::holdBack(std::function<void()> command)
{
    m_inspectorAction = std::move(command);
    if (m_compactSheet) {
        m_compactSheet->accept();
    }
}

void WorkspaceView::compactInspectorClosed()
{
    std::function<void()> command = std::move(m_inspectorAction);
    m_inspectorAction = nullptr;
    if (command) {
        command();
    }
}

} // namespace Keyloom
