// Editing and undo: every change the person makes to the open macro. Each write goes through commit (one undo
// snapshot, then the change) or, for the few writes that store none, straight through applyWrite or
// replaceDocument; either way it advances editVersion once and emits exactly one document signal.

#include "app/model/AppModel.h"

#include "core/Compatibility.h"
#include "core/Storage.h"

#include <utility>

namespace Keyloom {

namespace {

using Signal = DocumentChange::Signal;

std::int64_t signedIndex(std::size_t index)
{
    return static_cast<std::int64_t>(index);
}

} // namespace

bool AppModel::commit(const DocumentChange& change)
{
    if (busy()) {
        return false;
    }
    // The snapshot is taken before the change, so a change that alters nothing still leaves one undo step.
    std::string snapshot;
    try {
        snapshot = MacroStorage::encode(*m_document);
    } catch (const std::exception& error) {
        fail(error);
        return false;
    }
    m_history.pushEncoded(std::move(snapshot));
    applyWrite(change);
    historyWritten();
    return true;
}

void AppModel::saveEdit(const MacroStep& step)
{
    const StepList& steps = m_document->steps;
    // The editor edits the selected step, found without a walk; a step the editor made is not there yet.
    std::optional<std::size_t> found = m_selection == step.id ? selectedIndex() : std::nullopt;
    for (std::size_t i = 0; !found && m_selection != step.id && i < steps.size(); ++i) {
        if (steps[i].id == step.id) {
            found = i;
        }
    }
    // Read before the write, which may put another document in place of the one `steps` names.
    const std::size_t at = found ? *found : steps.size();
    DocumentChange change;
    if (found) {
        const std::size_t index = *found;
        change = {[&step, index](MacroDocument& document) { document.steps[index] = step; }, Signal::StepChanged,
                  signedIndex(index)};
    } else {
        change = {[&step](MacroDocument& document) { document.steps.push_back(step); }, Signal::StepsInserted,
                  signedIndex(steps.size()), 1};
    }
    // A refused Apply keeps the editor open with the person's edit in it, for a later Apply.
    if (!commit(change)) {
        return;
    }
    setSelection(step.id, at);
    setEditing(std::nullopt);
}

void AppModel::setPlaybackOptions(const PlaybackOptions& options)
{
    commit({[options](MacroDocument& document) { document.playback = options; }, Signal::DocumentMetaChanged});
}

void AppModel::add(StepKind kind)
{
    if (busy()) {
        return;
    }
    MacroStep step;
    step.kind = kind;
    step.text.clear();
    step.value.clear();
    step.target.clear();
    if (kind == StepKind::WaitImage || kind == StepKind::Screenshot) {
        step.width = 300;
        step.height = 200;
    }
    setEditing(std::move(step));
}

void AppModel::editSelected()
{
    if (busy()) {
        return;
    }
    const std::optional<std::size_t> index = selectedIndex();
    if (!index) {
        setEditing(std::nullopt);
        return;
    }
    // Read through the const view: a non-const read clones a shared step into the table of this very document,
    // which a run, an autosave or an export may be reading on its thread.
    setEditing(document().steps[*index]);
}

void AppModel::move(int offset)
{
    const std::optional<std::size_t> index = selectedIndex();
    if (!index) {
        return;
    }
    const std::int64_t from = signedIndex(*index);
    const std::int64_t to = from + offset;
    if (to < 0 || to >= signedIndex(m_document->steps.size())) {
        return;
    }
    commit({[from, to](MacroDocument& document) {
                std::swap(document.steps[static_cast<std::size_t>(from)], document.steps[static_cast<std::size_t>(to)]);
            },
            Signal::StepsMoved, from, to});
}

void AppModel::duplicate()
{
    const std::optional<std::size_t> index = selectedIndex();
    if (!index) {
        return;
    }
    MacroStep copy = document().steps[*index];
    copy.id = Uuid::random();
    const std::size_t at = *index + 1;
    commit({[&copy, at](MacroDocument& document) {
                document.steps.insert(document.steps.begin() + static_cast<std::ptrdiff_t>(at), copy);
            },
            Signal::StepsInserted, signedIndex(at), 1});
    // Also after a refused commit, as for delete: the selection then names no step.
    setSelection(copy.id, at);
}

void AppModel::breakpoint()
{
    const std::optional<std::size_t> index = selectedIndex();
    if (!index) {
        return;
    }
    const std::size_t at = *index;
    commit({[at](MacroDocument& document) { document.steps[at].breakpoint = !document.steps[at].breakpoint; },
            Signal::StepChanged, signedIndex(at)});
}

void AppModel::deleteStep()
{
    const std::optional<std::size_t> index = selectedIndex();
    if (!index) {
        return;
    }
    const std::size_t at = *index;
    commit({[at](MacroDocument& document) {
                document.steps.erase(document.steps.begin() + static_cast<std::ptrdiff_t>(at));
            },
            Signal::StepsRemoved, signedIndex(at), 1});
    setSelection(std::nullopt);
}

void AppModel::undo()
{
    historyStep(true);
}

void AppModel::redo()
{
    historyStep(false);
}

void AppModel::historyStep(bool back)
{
    if (busy()) {
        return;
    }
    // With nothing to go back (or forward) to there is no change to mark: the document stays as it is.
    if (back ? !m_history.canUndo() : !m_history.canRedo()) {
        return;
    }
    MacroDocument restored;
    try {
        restored = back ? m_history.undo(*m_document) : m_history.redo(*m_document);
    } catch (const std::exception& error) {
        fail(error);
        return;
    }
    replaceDocument(std::move(restored));
    setDirty(true);
    historyWritten();
}

void AppModel::useCurrentDisplays()
{
    if (busy()) {
        return;
    }
    applyWrite({[this](MacroDocument& document) { stampDesktop(document); }, Signal::DocumentMetaChanged});
    setStatus("Current layout acknowledged. Coordinates have not been moved.");
}

void AppModel::convert()
{
    if (busy()) {
        return;
    }
    std::string snapshot;
    try {
        snapshot = MacroStorage::encode(*m_document);
    } catch (const std::exception& error) {
        fail(error);
        return;
    }
    // Stored before converting, and kept when the conversion fails.
    m_history.pushEncoded(std::move(snapshot));
    historyWritten();

    MacroDocument now;
    stampDesktop(now);
    MacroDocument converted;
    try {
        converted = Compatibility::convert(*m_document, std::move(now.displays));
    } catch (const std::exception& error) {
        fail(error);
        return;
    }
    converted.keyboardLayout = std::move(now.keyboardLayout);
    replaceDocument(std::move(converted));
    setDirty(true);
    setShowConversion(false);
    setStatus("Converted. Review all paths, window targets and coordinates before playing.");
}

} // namespace Keyloom
