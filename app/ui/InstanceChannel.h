#pragma once

// The hand-over between a second launch and the running program: the second process sends the files it was
// given (the desktop entry's %F) and asks for the window; the running one opens each file through the model.
//
// The socket lives in $XDG_RUNTIME_DIR, which only its user can enter, and is itself owner-only. The server
// also checks the peer's user id, reads at most 64 KiB, drops a sender that stalls, keeps at most
// `maxConnections` senders at a time (a newcomer pushes out the one that has waited longest, so a flood of idle
// connections can neither use up the process's descriptors nor keep a real launch out), and accepts absolute
// paths only. Without $XDG_RUNTIME_DIR there is no channel. Main thread only.
//
// Message: a 4-byte big-endian length, then that many bytes: the tag "keyloom-open-1" and each path, every
// one ended by a NUL byte. The server answers one byte (1: handled) and closes.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace Keyloom {

class InstanceChannel final : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype maxMessageBytes = 64 * 1024;
    static constexpr int senderTimeoutMs = 2000;
    static constexpr int maxConnections = 32;
    // How long a second launch keeps trying to reach the running copy: launched at the same moment, the copy
    // holding the lock may not be listening yet.
    static constexpr int handOverRetryMs = 5000;
    static constexpr const char* tag = "keyloom-open-1";

    // The socket of the program using `dataDirectory`: one per data folder, so separate profiles never meet.
    static std::optional<QString> socketPath(const std::filesystem::path& dataDirectory);

    // The encoded message for `paths` (which must be absolute); nullopt when it would exceed the limit.
    static std::optional<QByteArray> encode(const std::vector<std::filesystem::path>& paths);

    // Sends `paths` to the program listening at `socket` and waits for its answer. Relative paths are made
    // absolute against the current folder first. While nobody has taken the message, it tries again for up to
    // `retryMs`. False when nobody answered.
    static bool forward(const QString& socket, const std::vector<std::filesystem::path>& paths, int timeoutMs = 3000,
                        int retryMs = 0);

    explicit InstanceChannel(QObject* parent = nullptr);
    ~InstanceChannel() override;

    // Starts listening at `socket`, replacing a stale socket file (the caller holds the single-instance lock).
    bool listen(const QString& socket);
    // The user id a peer must have; the process's own unless a test says otherwise.
    void setExpectedUser(uid_t uid) { m_expectedUser = uid; }

signals:
    // A second launch asked for the window and handed over these absolute paths (possibly none).
    void openRequested(const std::vector<std::filesystem::path>& paths);
    // A connection was dropped, with the reason (for the log and the tests).
    void refused(const QString& reason);

private:
    void accept();
    void readFrom(QLocalSocket* socket);
    void drop(QLocalSocket* socket, const QString& reason);

    QLocalServer* m_server = nullptr;
    // The senders not yet answered, oldest first.
    QList<QPointer<QLocalSocket>> m_waiting;
    uid_t m_expectedUser;
};

} // namespace Keyloom
