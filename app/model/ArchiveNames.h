#pragma once

// The names of the preserved unsaved macros, read off the main thread and kept by file, size and modification
// time, so that listing them costs a directory read and one stat per file, never a decode. A file not read yet
// (or unreadable, or not a macro) goes by its file name. Main thread only; the reads run on the global pool.

#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Keyloom {

class ArchiveNames final : public QObject
{
    Q_OBJECT

public:
    explicit ArchiveNames(QObject* parent = nullptr);
    ~ArchiveNames() override;

    // What the row of `file` shows now. A file whose size or time changed since its read is read again.
    QString nameOf(const std::filesystem::path& file);
    // Forgets every file not in `files`.
    void retain(const std::vector<std::filesystem::path>& files);
    // Whether reads are still running.
    bool reading() const;

    // How many preserved files were read, by every instance (tests check that redraws read none).
    static std::int64_t readCount();

signals:
    // Names arrived from a batch of reads.
    void namesChanged();

private:
    struct Stamp
    {
        std::uintmax_t size = 0;
        std::filesystem::file_time_type time{};
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };
    struct Entry
    {
        Stamp stamp;
        // nullopt: unreadable or not a macro document.
        std::optional<std::string> name;
    };
    struct Result
    {
        std::filesystem::path file;
        std::optional<Stamp> stamp;
        std::optional<std::string> name;
    };

    static std::optional<Stamp> stampOf(const std::filesystem::path& file);
    static std::vector<Result> readAll(std::vector<std::filesystem::path> files);
    void startReads();
    void readsFinished();

    std::map<std::filesystem::path, Entry> m_entries;
    // Files waiting for the next batch, and those in the running one.
    std::vector<std::filesystem::path> m_waiting;
    std::vector<std::filesystem::path> m_inFlight;
    QFutureWatcher<std::vector<Result>>* m_watcher = nullptr;
    static std::atomic<std::int64_t> s_reads;
};

} // namespace Keyloom
