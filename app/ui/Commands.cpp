#include "app/ui/Commands.h"

#include "app/ui/Style.h"

#include <QAbstractButton>
#include <QAction>
#include <QGuiApplication>
#include <QIcon>
#include <QKeySequence>
#include <QPointer>

#include <array>

namespace Keyloom {

namespace {

// The symbol name a command's action and its buttons carry, so a button can draw it in its own colours.
constexpr const char* symbolProperty = "keyloomSymbol";

// --- Rules ------------------------------------------------------------------------------------------------------

void whenIdle(const AppModel& model, CommandState& state)
{
    state.enabled = model.canEdit();
}

void whenUndoable(const AppModel& model, CommandState& state)
{
    state.enabled = model.canUndo();
}

void whenRedoable(const AppModel& model, CommandState& state)
{
    state.enabled = model.canRedo();
}

void recordRule(const AppModel& model, CommandState& state)
{
    state.enabled = model.canRecord();
    if (model.recording()) {
        // The tray writes its items in title case, the transport bar its buttons in sentence case.
        state.text = QStringLiteral("Finish Recording");
        state.buttonText = QStringLiteral("Finish recording");
    }
}

void playRule(const AppModel& model, CommandState& state)
{
    state.enabled = model.canPlay();
    if (model.playing()) {
        state.text = model.paused() ? QStringLiteral("Resume") : QStringLiteral("Pause");
        state.buttonText = state.text;
        if (!model.paused()) {
            state.symbol = QStringLiteral("pause.fill");
        }
    }
}

void stopRule(const AppModel& model, CommandState& state)
{
    state.enabled = model.canStop();
}

void onRecorderPage(const AppModel& model, CommandState& state)
{
    state.visible = model.page() == WorkspacePage::Recorder;
}

void breakpointRule(const AppModel& model, CommandState& state)
{
    const std::optional<std::size_t> index = model.selectedIndex();
    const bool set = index && model.document().steps[*index].breakpoint;
    state.buttonText = set ? QStringLiteral("Remove breakpoint") : QStringLiteral("Add breakpoint");
}

// --- Operations -------------------------------------------------------------------------------------------------

// The step commands act on the step selected when they run, and do nothing without one.
void playSelected(AppModel& model, bool single)
{
    if (const std::optional<std::size_t> index = model.selectedIndex()) {
        model.play({.start = static_cast<std::int64_t>(*index), .single = single});
    }
}

template <typename Operation>
void onSelected(AppModel& model, Operation operation)
{
    if (model.selectedIndex()) {
        operation(model);
    }
}

using C = Command;

// In the order of Command.
const CommandRow rows[] = {
    {C::NewMacro, "New Macro", "New macro (Ctrl+N)", "doc.badge.plus", "Ctrl+N", [](AppModel& m) { m.newMacro(); },
     whenIdle},
    {C::OpenMacro, "Open Macro\u2026", "Open macro (Ctrl+O)", "folder", "Ctrl+O", [](AppModel& m) { m.openDialog(); },
     whenIdle},
    {C::Save, "Save", "Save macro (Ctrl+S)", "square.and.arrow.down", "Ctrl+S", [](AppModel& m) { m.save({}); },
     whenIdle},
    {C::SaveAs, "Save As\u2026", "", "", "Ctrl+Shift+S", [](AppModel& m) { m.save({.choose = true}); }, whenIdle},
    {C::Settings, "Settings\u2026", "", "", "Ctrl+,", [](AppModel& m) { m.setPage(WorkspacePage::Settings); }, nullptr},
    {C::Quit, "Quit", "", "", "Ctrl+Q", nullptr, nullptr},
    {C::Undo, "Undo", "", "arrow.uturn.backward", "Ctrl+Z", [](AppModel& m) { m.undo(); }, whenUndoable},
    {C::Redo, "Redo", "", "arrow.uturn.forward", "Ctrl+Shift+Z", [](AppModel& m) { m.redo(); }, whenRedoable},
    // The Macro menu has no disabled rule: each operation applies its own.
    {C::MacroRecord, "Record / Stop Recording", "", "", "", [](AppModel& m) { m.toggleRecord(); }, nullptr},
    {C::MacroPlayPause, "Play / Pause", "", "", "", [](AppModel& m) { m.playPause(); }, nullptr},
    {C::MacroStop, "Stop", "", "", "", [](AppModel& m) { m.stop(AppModel::stoppedByUser); }, nullptr},
    {C::MacroPlaybackOptions, "Playback Options\u2026", "", "", "", [](AppModel& m) { m.setShowOptions(true); },
     nullptr},
    {C::MacroExportPortable, "Export Portable Folder\u2026", "", "", "", [](AppModel& m) { m.exportPortable(); },
     nullptr},
    {C::Guide, "Keyloom Guide", "", "", "", [](AppModel& m) { m.setPage(WorkspacePage::Guide); }, nullptr},
    {C::ToggleInspector, "Show or hide action inspector", "", "sidebar.right", "", nullptr, onRecorderPage},
    {C::Record, "Record", "", "record.circle.fill", "", [](AppModel& m) { m.toggleRecord(); }, recordRule, true},
    {C::PlayPause, "Play", "", "play.fill", "", [](AppModel& m) { m.playPause(); }, playRule},
    {C::Stop, "Stop", "", "stop.fill", "", [](AppModel& m) { m.stop(AppModel::stoppedByUser); }, stopRule},
    // The banners' buttons stay enabled: the model refuses on its own while busy.
    {C::Recover, "Recover", "", "", "", [](AppModel& m) { m.recover(); }, nullptr},
    {C::ReviewConversion, "Review conversion", "", "", "", [](AppModel& m) { m.setShowConversion(true); }, nullptr},
    {C::FirstRecording, "Make your first recording", "", "", "", [](AppModel& m) { m.toggleRecord(); }, whenIdle},
    {C::SetUpPermissions, "Set up permissions", "", "", "", [](AppModel& m) { m.setPage(WorkspacePage::Settings); },
     nullptr},
    // The timeline options menu is disabled as a whole while busy; its entries have no rule of their own.
    {C::TimelinePlaybackOptions, "Playback options\u2026", "", "", "", [](AppModel& m) { m.setShowOptions(true); },
     nullptr},
    {C::UseCurrentDisplays, "Use current displays and keyboard", "", "", "",
     [](AppModel& m) { m.useCurrentDisplays(); }, nullptr},
    {C::TimelineExportPortable, "Export portable folder\u2026", "", "", "", [](AppModel& m) { m.exportPortable(); },
     nullptr},
    // The step commands carry no rule: the step table's menu keeps them enabled and the inspector is disabled as
    // a whole while busy.
    {C::EditStep, "Edit action\u2026", "", "", "",
     [](AppModel& m) { onSelected(m, [](AppModel& model) { model.editSelected(); }); }, nullptr},
    {C::MoveUp, "Move up", "", "arrow.up", "",
     [](AppModel& m) { onSelected(m, [](AppModel& model) { model.move(-1); }); }, nullptr},
    {C::MoveDown, "Move down", "", "arrow.down", "",
     [](AppModel& m) { onSelected(m, [](AppModel& model) { model.move(+1); }); }, nullptr},
    {C::Duplicate, "Duplicate", "", "", "",
     [](AppModel& m) { onSelected(m, [](AppModel& model) { model.duplicate(); }); }, nullptr},
    {C::PlayFromHere, "Play from here", "", "", "", [](AppModel& m) { playSelected(m, false); }, nullptr},
    {C::PlayThisAction, "Play this action", "", "", "", [](AppModel& m) { playSelected(m, true); }, nullptr},
    {C::Breakpoint, "Toggle breakpoint", "", "", "",
     [](AppModel& m) { onSelected(m, [](AppModel& model) { model.breakpoint(); }); }, breakpointRule, false, false,
     true},
    {C::DeleteStep, "Delete action", "", "trash", "",
     [](AppModel& m) { onSelected(m, [](AppModel& model) { model.deleteStep(); }); }, nullptr, true, true},
    {C::TrayOpen, "Open Keyloom", "", "", "", nullptr, nullptr},
    // Shown as a reminder; the window's File → Quit owns the key itself.
    {C::TrayQuit, "Quit Keyloom", "", "", "Ctrl+Q", nullptr, nullptr, false, false, false, true},
};

constexpr std::size_t rowCount = std::size(rows);
static_assert(rowCount == static_cast<std::size_t>(Command::TrayQuit) + 1, "one row per command");

} // namespace

std::span<const CommandRow> Commands::table()
{
    return rows;
}

const CommandRow& Commands::row(Command command)
{
    return rows[static_cast<std::size_t>(command)];
}

CommandState Commands::evaluate(const AppModel& model, Command command)
{
    const CommandRow& entry = row(command);
    CommandState state;
    state.text = QString::fromUtf8(entry.text);
    state.buttonText = state.text;
    state.symbol = QString::fromLatin1(entry.symbol);
    if (entry.rule) {
        entry.rule(model, state);
    }
    return state;
}

QIcon Commands::icon(const QString& symbol, bool red)
{
    // Every command's symbol comes through here, by name.
    return red ? Style::symbol(symbol, Style::destructive(QGuiApplication::palette())) : Style::symbol(symbol);
}

Commands& Commands::of(AppModel& model)
{
    if (auto* found = model.findChild<Commands*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *found;
    }
    return *new Commands(model);
}

Commands::Commands(AppModel& model) : QObject(&model), m_model(model), m_actions(rowCount)
{
    for (const CommandRow& entry : rows) {
        const auto index = static_cast<std::size_t>(entry.command);
        Q_ASSERT(&row(entry.command) == &entry);
        auto* action = new QAction(QString::fromUtf8(entry.text), this);
        if (*entry.shortcut) {
            action->setShortcut(QKeySequence(QString::fromLatin1(entry.shortcut), QKeySequence::PortableText));
            if (entry.reminderOnly) {
                action->setShortcutContext(Qt::WidgetShortcut);
            }
        }
        if (*entry.help) {
            action->setToolTip(QString::fromUtf8(entry.help));
        }
        action->setIconVisibleInMenu(entry.iconInMenus);
        if (entry.run) {
            connect(action, &QAction::triggered, this, [this, run = entry.run] { run(m_model); });
        }
        m_actions[index] = action;
        apply(entry);
    }

    for (auto signal :
         {&AppModel::busyChanged, &AppModel::recordingChanged, &AppModel::playingChanged, &AppModel::pausedChanged,
          &AppModel::workingChanged, &AppModel::historyChanged, &AppModel::pageChanged, &AppModel::documentReset}) {
        connect(&m_model, signal, this, [this] { refresh(false); });
    }
    for (auto signal : {&AppModel::stepsInserted, &AppModel::stepsRemoved}) {
        connect(&m_model, signal, this, [this] { refresh(false); });
    }
    connect(&m_model, &AppModel::selectionChanged, this, [this] { refresh(true); });
    connect(&m_model, &AppModel::stepChanged, this, [this] { refresh(true); });
    connect(&m_model, &AppModel::stepsRemoved, this, [this] { refresh(true); });
    connect(&m_model, &AppModel::documentReset, this, [this] { refresh(true); });
}

QAction* Commands::action(Command command) const
{
    return m_actions[static_cast<std::size_t>(command)];
}

void Commands::refresh(bool selectionRows)
{
    for (const CommandRow& entry : rows) {
        if (entry.rule && entry.readsSelection == selectionRows) {
            apply(entry);
        }
    }
}

void Commands::apply(const CommandRow& entry)
{
    const auto index = static_cast<std::size_t>(entry.command);
    QAction* action = m_actions[index];
    const CommandState state = evaluate(m_model, entry.command);
    action->setEnabled(state.enabled);
    action->setVisible(state.visible);
    action->setText(state.text);
    if (action->iconText() != state.buttonText) {
        action->setIconText(state.buttonText);
    }
    if (state.symbol != action->property(symbolProperty).toString()) {
        // The name first: setIcon tells the buttons, which read it.
        action->setProperty(symbolProperty, state.symbol);
        action->setIcon(state.symbol.isEmpty() ? QIcon() : icon(state.symbol, entry.red));
    }
}

void Commands::bind(QAbstractButton* button, QAction* action, Face face, Perform perform)
{
    const auto follow = [button, action, face] {
        button->setEnabled(action->isEnabled());
        if (face == Face::Icon) {
            button->setToolTip(action->toolTip());
            button->setAccessibleName(action->toolTip());
        } else if (button->text() != action->iconText()) {
            button->setText(action->iconText());
            button->setAccessibleName(action->iconText());
        }
        // A worded button draws its symbol in its own text colour, so word and symbol read alike; an icon-only
        // button shows the command's own icon.
        const QString symbol = action->property(symbolProperty).toString();
        if (face != Face::Text && button->property(symbolProperty).toString() != symbol) {
            button->setProperty(symbolProperty, symbol);
            if (symbol.isEmpty()) {
                button->setIcon(QIcon());
            } else if (face == Face::TextAndIcon) {
                Style::setButtonSymbol(button, symbol);
            } else {
                button->setIcon(action->icon());
            }
        }
    };
    follow();
    connect(action, &QAction::changed, button, follow);
    connect(button, &QAbstractButton::clicked, button, [target = QPointer<QAction>(action), perform] {
        auto run = [target] {
            if (target) {
                target->trigger();
            }
        };
        if (perform) {
            perform(run);
        } else {
            run();
        }
    });
}

} // namespace Keyloom
