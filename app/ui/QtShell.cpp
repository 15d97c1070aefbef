#include "app/ui/QtShell.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QWindow>

#include <cstdlib>

namespace Keyloom {

namespace {

QString fromPath(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

std::optional<std::filesystem::path> toPath(const QString& file)
{
    if (file.isEmpty()) {
        return std::nullopt;
    }
    return std::filesystem::path(file.toStdString());
}

QString startFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QDir(documents).exists() ? documents : QDir::homePath();
}

// A name typed without an extension gets the panel's one file type, as the desktop's own save panels do: a macro
// saved as "Weekly" would otherwise be hidden by the open panel's filter.
QString saveFileName(QWidget* parent, const QString& title, const QString& proposal, const QString& filter,
                     const QString& suffix)
{
    QFileDialog dialog(parent, title, QFileInfo(proposal).absolutePath(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(suffix);
    dialog.selectFile(QFileInfo(proposal).fileName());
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    return dialog.selectedFiles().value(0);
}

} // namespace

bool QtShell::ownPopupOpen()
{
    return m_trayMenuOpen || QApplication::activePopupWidget() != nullptr;
}

void QtShell::hide()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // The tray icon is a top-level widget on X11; it stays, so that a run can be stopped from the tray.
        if (widget->isVisible() && widget->isWindow() && !qobject_cast<QMenu*>(widget) &&
            !widget->inherits("QSystemTrayIconSys")) {
            m_hidden.push_back({widget, widget->geometry()});
        }
    }
    for (const Hidden& hidden : m_hidden) {
        hidden.window->hide();
    }
}

void QtShell::unhide()
{
    std::vector<Hidden> hidden;
    hidden.swap(m_hidden);
    bool mainWindowBack = false;
    for (const Hidden& entry : hidden) {
        if (!entry.window) {
            continue;
        }
        // A window mapped again without a position of its own is placed anew by the window manager. Qt states
        // one only once the program has placed the window itself, and a window the person moved was placed by
        // the window manager: so the place is set here, which also holds when a window manager moved the window
        // while it was hidden. A maximised or full-screen window keeps its state and is mapped so again, its
        // normal geometry untouched.
        QWindow* handle = entry.window->windowHandle();
        if (handle && !(entry.window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
            handle->setGeometry(entry.geometry);
        }
        entry.window->show();
        mainWindowBack = mainWindowBack || entry.window == m_mainWindow;
    }
    // The person carries on in the window at once: the focus must not stay with the program they recorded into.
    if (mainWindowBack) {
        activate();
    }
}

void QtShell::activate()
{
    if (!m_mainWindow) {
        return;
    }
    if (m_mainWindow->isMinimized()) {
        m_mainWindow->showNormal();
    }
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
}

void QtShell::reveal(const std::filesystem::path& item)
{
    openFolder(item.parent_path());
}

bool QtShell::openFolder(const std::filesystem::path& folder)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(fromPath(folder)));
}

std::optional<std::filesystem::path> QtShell::applicationLocation()
{
    const char* image = std::getenv("APPIMAGE");
    if (image && *image && std::filesystem::path(image).is_absolute()) {
        return std::filesystem::path(image);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> QtFilePanels::openMacro(const std::filesystem::path& folder)
{
    const QString start = folder.empty() ? startFolder() : fromPath(folder);
    return toPath(QFileDialog::getOpenFileName(m_parent, QStringLiteral("Open Macro"), start,
                                               QStringLiteral("Keyloom macros (*.klom *.json)")));
}

std::optional<std::filesystem::path> QtFilePanels::saveMacro(const std::string& proposedName)
{
    const QString proposal = QDir(startFolder()).filePath(QString::fromStdString(proposedName));
    return toPath(saveFileName(m_parent, QStringLiteral("Save Macro"), proposal,
                               QStringLiteral("Keyloom macros (*.klom)"), QStringLiteral("klom")));
}

std::optional<std::filesystem::path> QtFilePanels::chooseFolder()
{
    return toPath(QFileDialog::getExistingDirectory(m_parent, QStringLiteral("Choose Folder"), startFolder()));
}

std::optional<std::filesystem::path> QtFilePanels::savePng(const std::string& title, const std::string& proposedName)
{
    const QString proposal = QDir(startFolder()).filePath(QString::fromStdString(proposedName));
    return toPath(saveFileName(m_parent, QString::fromStdString(title), proposal, QStringLiteral("PNG images (*.png)"),
                               QStringLiteral("png")));
}

std::optional<std::filesystem::path> QtFilePanels::openItem()
{
    return toPath(QFileDialog::getOpenFileName(m_parent, QStringLiteral("Choose File"), startFolder()));
}

} // namespace Keyloom
