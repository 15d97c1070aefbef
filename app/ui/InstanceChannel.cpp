#include "app/ui/InstanceChannel.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace Keyloom {

namespace {

constexpr qsizetype headerBytes = 4;

std::optional<uid_t> peerUser(QLocalSocket* socket)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return std::nullopt;
    }
    return credentials.uid;
}

} // namespace

std::optional<QString> InstanceChannel::socketPath(const std::filesystem::path& dataDirectory)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime || !std::filesystem::path(runtime).is_absolute()) {
        return std::nullopt;
    }
    std::error_code ignored;
    std::filesystem::path folder = std::filesystem::weakly_canonical(dataDirectory, ignored);
    if (folder.empty()) {
        folder = dataDirectory;
    }
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(folder.string()), QCryptographicHash::Sha256).toHex();
    return QDir(QString::fromLocal8Bit(runtime))
        .filePath(QStringLiteral("org.keyloom.Keyloom-%1.socket").arg(QString::fromLatin1(digest.left(16))));
}

std::optional<QByteArray> InstanceChannel::encode(const std::vector<std::filesystem::path>& paths)
{
    QByteArray body(tag);
    body.append('\0');
    for (const std::filesystem::path& path : paths) {
        const std::string text = path.string();
        if (text.find('\0') != std::string::npos) {
            continue;
        }
        body.append(text.data(), static_cast<qsizetype>(text.size()));
        body.append('\0');
    }
    if (body.size() > maxMessageBytes) {
        return std::nullopt;
    }
    QByteArray message(headerBytes, '\0');
    qToBigEndian(static_cast<quint32>(body.size()), message.data());
    return message + body;
}

namespace {

enum class Attempt {
    Answered,
    // Nobody took the message: no server yet, or it let the connection go before reading it.
    NotTaken,
    Failed,
};

Attempt sendOnce(const QString& socketName, const QByteArray& message, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(socketName);
    if (!socket.waitForConnected(timeoutMs)) {
        return socket.error() == QLocalSocket::SocketTimeoutError ? Attempt::Failed : Attempt::NotTaken;
    }
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs) && socket.state() == QLocalSocket::ConnectedState) {
        return Attempt::Failed;
    }
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(timeoutMs)) {
            if (socket.bytesAvailable() >= 1) {
                break;
            }
            return socket.error() == QLocalSocket::SocketTimeoutError ? Attempt::Failed : Attempt::NotTaken;
        }
    }
    char answer = 0;
    return socket.read(&answer, 1) == 1 && answer == 1 ? Attempt::Answered : Attempt::Failed;
}

} // namespace

bool InstanceChannel::forward(const QString& socketName, const std::vector<std::filesystem::path>& paths, int timeoutMs,
                              int retryMs)
{
    std::vector<std::filesystem::path> absolute;
    for (const std::filesystem::path& path : paths) {
        std::error_code ignored;
        std::filesystem::path full = std::filesystem::absolute(path, ignored);
        absolute.push_back(full.empty() ? path : full.lexically_normal());
    }
    std::optional<QByteArray> message = encode(absolute);
    if (!message) {
        // Too many files for one message: the window still comes forward.
        message = encode({});
    }
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        const Attempt attempt = sendOnce(socketName, *message, timeoutMs);
        if (attempt != Attempt::NotTaken) {
            return attempt == Attempt::Answered;
        }
        if (elapsed.elapsed() >= retryMs) {
            return false;
        }
        QThread::msleep(20);
    }
}

InstanceChannel::InstanceChannel(QObject* parent) : QObject(parent), m_expectedUser(getuid()) {}

InstanceChannel::~InstanceChannel()
{
    if (m_server) {
        m_server->close();
    }
}

bool InstanceChannel::listen(const QString& socketName)
{
    if (!m_server) {
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &InstanceChannel::accept);
        // Launches at the same moment queue here until the event loop runs.
        m_server->setListenBacklogSize(128);
    }
    QLocalServer::removeServer(socketName);
    if (!m_server->listen(socketName)) {
        return false;
    }
    // The option above already restricts it; the mode is set again so that no umask can widen it.
    ::chmod(socketName.toLocal8Bit().constData(), S_IRUSR | S_IWUSR);
    return true;
}

void InstanceChannel::accept()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        const std::optional<uid_t> peer = peerUser(socket);
        if (!peer || *peer != m_expectedUser) {
            drop(socket, QStringLiteral("a connection from another user"));
            continue;
        }
        m_waiting.removeAll(nullptr);
        while (m_waiting.size() >= maxConnections) {
            drop(m_waiting.takeFirst(), QStringLiteral("a sender pushed out by too many connections"));
        }
        m_waiting.append(socket);
        auto* timer = new QTimer(socket);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, socket, [this, socket] { drop(socket, QStringLiteral("a stalled sender")); });
        timer->start(senderTimeoutMs);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        readFrom(socket);
    }
}

void InstanceChannel::readFrom(QLocalSocket* socket)
{
    if (socket->property("handled").toBool()) {
        return;
    }
    if (socket->bytesAvailable() < headerBytes) {
        return;
    }
    const QByteArray header = socket->peek(headerBytes);
    const quint32 length = qFromBigEndian<quint32>(header.constData());
    if (length > maxMessageBytes) {
        drop(socket, QStringLiteral("a message over 64 KiB"));
        return;
    }
    if (socket->bytesAvailable() < headerBytes + static_cast<qint64>(length)) {
        return;
    }
    socket->read(headerBytes);
    const QByteArray body = socket->read(length);
    socket->setProperty("handled", true);
    m_waiting.removeAll(socket);

    const QList<QByteArray> parts = body.split('\0');
    // A well-formed body ends with NUL, so the split leaves one empty part at the end.
    if (parts.size() < 2 || parts.first() != tag || !parts.last().isEmpty()) {
        drop(socket, QStringLiteral("a malformed message"));
        return;
    }
    std::vector<std::filesystem::path> paths;
    for (qsizetype index = 1; index + 1 < parts.size(); ++index) {
        std::filesystem::path path(parts[index].toStdString());
        if (!path.is_absolute()) {
            emit refused(QStringLiteral("a relative path"));
            continue;
        }
        paths.push_back(std::move(path));
    }
    const char handled = 1;
    socket->write(&handled, 1);
    socket->flush();
    socket->disconnectFromServer();
    emit openRequested(paths);
}

void InstanceChannel::drop(QLocalSocket* socket, const QString& reason)
{
    m_waiting.removeAll(socket);
    socket->setProperty("handled", true);
    socket->abort();
    socket->deleteLater();
    emit refused(reason);
}

} // namespace Keyloom
