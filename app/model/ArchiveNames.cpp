#include "app/model/ArchiveNames.h"

#include "core/Storage.h"

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace Keyloom {

namespace fs = std::filesystem;

std::atomic<std::int64_t> ArchiveNames::s_reads{0};

ArchiveNames::ArchiveNames(QObject* parent) : QObject(parent)
{
    m_watcher = new QFutureWatcher<std::vector<Result>>(this);
    connect(m_watcher, &QFutureWatcherBase::finished, this, &ArchiveNames::readsFinished);
}

ArchiveNames::~ArchiveNames()
{
    // A batch still running finishes on its own; it touches nothing of this object.
    m_watcher->disconnect(this);
}

std::int64_t ArchiveNames::readCount()
{
    return s_reads.load();
}

bool ArchiveNames::reading() const
{
    return !m_inFlight.empty() || !m_waiting.empty();
}

std::optional<ArchiveNames::Stamp> ArchiveNames::stampOf(const fs::path& file)
{
    std::error_code error;
    const auto status = fs::status(file, error);
    if (error || !fs::is_regular_file(status)) {
        return std::nullopt;
    }
    Stamp stamp;
    stamp.size = fs::file_size(file, error);
    if (error) {
        return std::nullopt;
    }
    stamp.time = fs::last_write_time(file, error);
    if (error) {
        return std::nullopt;
    }
    return stamp;
}

QString ArchiveNames::nameOf(const fs::path& file)
{
    const QString fileName = QString::fromStdString(file.filename().string());
    const std::optional<Stamp> stamp = stampOf(file);
    if (!stamp) {
        // Missing or not a regular file: nothing to read; Restore reports the failure.
        return fileName;
    }
    const auto found = m_entries.find(file);
    if (found != m_entries.end() && found->second.stamp == *stamp) {
        return found->second.name ? QString::fromStdString(*found->second.name) : fileName;
    }
    const bool queued = std::find(m_waiting.begin(), m_waiting.end(), file) != m_waiting.end() ||
                        std::find(m_inFlight.begin(), m_inFlight.end(), file) != m_inFlight.end();
    if (!queued) {
        m_waiting.push_back(file);
        startReads();
    }
    // An older name of the same file is still the best guess while it is read again.
    if (found != m_entries.end() && found->second.name) {
        return QString::fromStdString(*found->second.name);
    }
    return fileName;
}

void ArchiveNames::retain(const std::vector<fs::path>& files)
{
    std::vector<fs::path> sorted = files;
    std::sort(sorted.begin(), sorted.end());
    std::erase_if(m_entries,
                  [&](const auto& entry) { return !std::binary_search(sorted.begin(), sorted.end(), entry.first); });
    std::erase_if(m_waiting,
                  [&](const fs::path& file) { return !std::binary_search(sorted.begin(), sorted.end(), file); });
}

std::vector<ArchiveNames::Result> ArchiveNames::readAll(std::vector<fs::path> files)
{
    std::vector<Result> results;
    results.reserve(files.size());
    for (fs::path& file : files) {
        Result result;
        // Stamped before the read: a file changed during it is read again next time.
        result.stamp = stampOf(file);
        try {
            ++s_reads;
            const std::string bytes = MacroStorage::readBounded(file);
            result.name = MacroStorage::decode(bytes, false).name;
        } catch (const std::exception&) {
            // Not readable or not a macro of a known version: the row shows the file name.
        }
        result.file = std::move(file);
        results.push_back(std::move(result));
    }
    return results;
}

void ArchiveNames::startReads()
{
    if (!m_inFlight.empty() || m_waiting.empty()) {
        return;
    }
    m_inFlight = std::move(m_waiting);
    m_waiting.clear();
    m_watcher->setFuture(QtConcurrent::run(&ArchiveNames::readAll, m_inFlight));
}

void ArchiveNames::readsFinished()
{
    std::vector<Result> results = m_watcher->result();
    m_inFlight.clear();
    for (Result& result : results) {
        if (result.stamp) {
            m_entries[result.file] = Entry{*result.stamp, std::move(result.name)};
        } else {
            m_entries.erase(result.file);
        }
    }
    startReads();
    emit namesChanged();
}

} // namespace Keyloom
