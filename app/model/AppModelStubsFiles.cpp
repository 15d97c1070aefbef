// Stand-ins until files and autosave land in AppModelFiles.cpp, which replaces this file. The autosave only
// notes its start time here, so the tick's spacing can be followed; open and save do the plain file work the
// schedule runner needs.

#include "app/model/AppModel.h"

#include "core/Storage.h"

namespace Keyloom {

void AppModel::persistRecovery()
{
    if (!m_dirty || m_recoveryWriting) {
        return;
    }
    m_lastRecovery = m_services.clock->uptime();
}

bool AppModel::open(const std::filesystem::path& file)
{
    if (busy()) {
        return false;
    }
    return guarded([&] {
        MacroDocument document = MacroStorage::decode(MacroStorage::readBounded(file), false);
        replaceDocument(std::move(document));
        setDirty(false);
        setPath(file);
        setPage(WorkspacePage::Recorder);
    });
}

bool AppModel::save(bool choose)
{
    if (busy()) {
        return false;
    }
    std::optional<std::filesystem::path> file = m_path;
    if (choose || !file) {
        if (!m_services.panels) {
            return false;
        }
        ModalScope modal(*this);
        file = m_services.panels->saveMacro(m_document->name);
        if (!file) {
            return false;
        }
    }
    return guarded([&] {
        MacroStorage::save(*m_document, *file, false);
        applyWrite({[&](MacroDocument& document) { document.name = file->stem().string(); },
                    DocumentChange::Signal::DocumentMetaChanged},
                   false);
        setDirty(false);
        setPath(*file);
    });
}

} // namespace Keyloom
