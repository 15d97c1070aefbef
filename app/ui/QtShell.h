#pragma once

// The Qt side of the model's window and panel ports: the program's visible windows in root pixels, hiding and
// showing them around a recording, bringing the program forward, and the modal file panels. Main thread only.

#include "app/model/Services.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <vector>

namespace Keyloom {

class QtShell final : public AppShell
{
public:
    // The window `activate` brings forward; set once the workspace window exists.
    void setMainWindow(QWidget* window) { m_mainWindow = window; }
    // Whether the tray menu is open: the program counts as frontmost then.
    void setTrayMenuOpen(bool open) { m_trayMenuOpen = open; }

    bool ownPopupOpen() override;
    void hide() override;
    void unhide() override;
    void activate() override;
    void reveal(const std::filesystem::path& item) override;
    bool openFolder(const std::filesystem::path& folder) override;
    std::optional<std::filesystem::path> applicationLocation() override;

private:
    QPointer<QWidget> m_mainWindow;
    bool m_trayMenuOpen = false;
    // What `hide` hid, so that `unhide` shows only those, each where and as large as the person left it.
    struct Hidden
    {
        QPointer<QWidget> window;
        QRect geometry;
    };
    std::vector<Hidden> m_hidden;
};

// The file panels as QFileDialog, each run modally over the workspace window. The model raises its modal depth
// around every call, the step editor's panels included (AppModel::chooseItem, choosePng).
class QtFilePanels final : public FilePanels
{
public:
    void setParentWindow(QWidget* window) { m_parent = window; }

    std::optional<std::filesystem::path> openMacro(const std::filesystem::path& folder) override;
    std::optional<std::filesystem::path> saveMacro(const std::string& proposedName) override;
    std::optional<std::filesystem::path> chooseFolder() override;
    std::optional<std::filesystem::path> savePng(const std::string& title, const std::string& proposedName) override;
    std::optional<std::filesystem::path> openItem() override;

private:
    QPointer<QWidget> m_parent;
};

} // namespace Keyloom
