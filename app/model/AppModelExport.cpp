// The portable export command: the destination panel, the export on a worker and its outcome on the main thread.

#include "app/model/AppModel.h"

#include "desktop/Sharing.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>

namespace Keyloom {

namespace {

constexpr const char* exportedStatus =
    "Portable folder exported. Review external application and file targets on the receiving computer.";

// What the worker leaves for the main thread. The future's completion orders the worker's write before the
// watcher's finished signal.
struct ExportOutcome
{
    std::filesystem::path folder;
    std::exception_ptr error;
};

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
    auto outcome = std::make_shared<ExportOutcome>();

    if (!m_exportWatcher) {
        m_exportWatcher = new QFutureWatcher<void>(this);
    }
    // The watcher is the model's child: once the model is gone no outcome is delivered, and its destructor
    // waits for the worker first. An export cannot be stopped, so nothing else ends it.
    connect(
        m_exportWatcher, &QFutureWatcherBase::finished, this,
        [this, outcome] {
            if (outcome->error) {
                fail(outcome->error);
            } else {
                if (m_services.shell) {
                    m_services.shell->reveal(outcome->folder);
                }
                setStatus(exportedStatus);
            }
            setRunState(RunState::Idle);
        },
        Qt::SingleShotConnection);
    m_exportWatcher->setFuture(QtConcurrent::run([document, base, destination = *destination, application, outcome] {
        try {
            outcome->folder = PortableExport::exportMacro(*document, base, destination, application);
        } catch (...) {
            outcome->error = std::current_exception();
        }
    }));
}

} // namespace Keyloom
