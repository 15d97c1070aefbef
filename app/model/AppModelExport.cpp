// The portable export command: the destination panel, the export on a worker and its outcome on the main thread.

#include "app/model/AppModel.h"
#include "app/model/ModelThreads.h"

#include "desktop/Sharing.h"

#include <exception>
#include <memory>

namespace Keyloom {

namespace {

constexpr const char* exportedStatus =
    "Portable folder exported. Review external application and file targets on the receiving computer.";

} // namespace

void AppModel::exportPortable()
{
    if (busy() || !m_services.panels) {
        return;
    }
    std::optional<std::filesystem::path> destination;
    {
        ModalScope modal(*this);
        destination = m_services.panels->chooseFolder();
    }
    if (!destination) {
        return;
    }
    setRunState(RunState::Working);

    // Everything the export reads is taken now: the document as it is (the pointer, no copy), where its relative
    // targets live, and the application file. The model stays busy until the outcome is in, so nothing edits
    // the document meanwhile, and an edit would clone it anyway.
    std::shared_ptr<const MacroDocument> document = m_document;
    std::optional<std::filesystem::path> base;
    if (m_path) {
        base = m_path->parent_path();
    }
    std::optional<std::filesystem::path> application;
    if (m_services.shell) {
        application = m_services.shell->applicationLocation();
    }
    auto folder = std::make_shared<std::filesystem::path>();

    // An export cannot be stopped: the model waits for it when it goes, and drops its outcome then.
    m_exportRun = HandBack(this).runInPool(
        [document, base, destination = *destination, application, folder] {
            *folder = PortableExport::exportMacro(*document, base, destination, application);
        },
        [folder](AppModel& model, std::exception_ptr error) {
            if (error) {
                model.fail(error);
            } else {
                if (model.m_services.shell) {
                    model.m_services.shell->reveal(*folder);
                }
                model.setStatus(exportedStatus);
            }
            model.setRunState(RunState::Idle);
        });
}

} // namespace Keyloom
