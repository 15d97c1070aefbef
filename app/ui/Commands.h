#pragma once

// The program's commands, each written once: its words, help text, symbol, shortcut, model operation and
// enable or label rule, with one QAction per row that every surface offering it shares (the menu bar, the
// toolbar, the Recorder page, the inspector, the step table's menu and the tray). The rules read the model's
// named getters and are evaluated again whenever the model's published state changes.
//
// Surfaces whose words or rules differ have rows of their own over the same operation: the Macro menu's items
// are never disabled, while the transport bar's and the tray's Record, Play and Stop follow the run. Main thread
// only.

#include "app/model/AppModel.h"

#include <QObject>
#include <QString>

#include <functional>
#include <span>
#include <vector>

class QAbstractButton;
class QAction;
class QIcon;

namespace Keyloom {

enum class Command {
    // File, Edit, Macro and Help menus; New, Open and Save are also the toolbar's buttons, Save the transport
    // bar's, Undo and Redo the timeline header's.
    NewMacro,
    OpenMacro,
    Save,
    SaveAs,
    Settings,
    Quit,
    Undo,
    Redo,
    MacroRecord,
    MacroPlayPause,
    MacroStop,
    MacroPlaybackOptions,
    MacroExportPortable,
    Guide,
    // The toolbar.
    ToggleInspector,
    // The transport bar and the tray.
    Record,
    PlayPause,
    Stop,
    // The Recorder page.
    Recover,
    ReviewConversion,
    FirstRecording,
    SetUpPermissions,
    TimelinePlaybackOptions,
    UseCurrentDisplays,
    TimelineExportPortable,
    // The selected step's commands: the inspector and the step table's menu, the table's double click and
    // Delete key.
    EditStep,
    MoveUp,
    MoveDown,
    Duplicate,
    PlayFromHere,
    PlayThisAction,
    Breakpoint,
    DeleteStep,
    // The tray.
    TrayOpen,
    TrayQuit,
};

// What a row's rule makes of the model's state now.
struct CommandState
{
    bool enabled = true;
    bool visible = true;
    // The words in menus.
    QString text;
    // The words on a push button (the transport bar, the inspector).
    QString buttonText;
    QString symbol;
};

struct CommandRow
{
    Command command;
    const char* text;
    // The tooltip and accessible name where only the symbol shows; empty: the text.
    const char* help;
    // Empty: none.
    const char* symbol;
    // Portable text ("Ctrl+Shift+S"); empty: none.
    const char* shortcut;
    // The operation; null where the surface's view runs it (Quit, the inspector toggle, the tray's Open).
    void (*run)(AppModel& model);
    // Adjusts the state, which starts enabled and visible with the row's words and symbol; null: never changes.
    void (*rule)(const AppModel& model, CommandState& state);
    // Drawn in red (Record, Delete action).
    bool red = false;
    // The symbol shows beside the words in menus too (menus show words only otherwise).
    bool iconInMenus = false;
    // The rule reads the selected step, so it is evaluated when the selection or that step changes.
    bool readsSelection = false;
    // The shortcut is shown as a reminder only; another row owns the key.
    bool reminderOnly = false;
};

class Commands final : public QObject
{
    Q_OBJECT

public:
    using Perform = std::function<void(std::function<void()>)>;
    // What a bound button shows of its command.
    enum class Face { Text, Icon, TextAndIcon };

    static std::span<const CommandRow> table();
    static const CommandRow& row(Command command);
    static CommandState evaluate(const AppModel& model, Command command);
    // The icon of a symbol name, in red when asked.
    static QIcon icon(const QString& symbol, bool red = false);

    // The one set of actions of `model`, made on first use and owned by the model.
    static Commands& of(AppModel& model);

    QAction* action(Command command) const;
    // Shows `action` on `button` and keeps it following: enabled, words or symbol, tooltip and accessible name.
    // A click runs the action through `perform` (at once when empty).
    static void bind(QAbstractButton* button, QAction* action, Face face, Perform perform = {});

private:
    explicit Commands(AppModel& model);
    void refresh(bool selectionRows);
    void apply(const CommandRow& row);

    AppModel& m_model;
    std::vector<QAction*> m_actions;
};

} // namespace Keyloom
