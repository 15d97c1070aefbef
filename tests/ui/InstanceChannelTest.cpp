#include "app/ui/InstanceChannel.h"
#include "tests/support/Builders.h"
#include "tests/ui/ViewHarness.h"

#include <QLocalSocket>
#include <QSignalSpy>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace Keyloom {
namespace {

using Keyloom::Test::waitUntil;

struct ChannelHarness
{
    Keyloom::Test::TempDir dir;
    QString socket = QString::fromStdString((dir.path() / "keyloom.socket").string());
    InstanceChannel channel;
    std::vector<std::vector<std::filesystem::path>> received;
    QStringList refusals;

    ChannelHarness()
    {
        QObject::connect(&channel, &InstanceChannel::openRequested,
                         [this](const std::vector<std::filesystem::path>& paths) { received.push_back(paths); });
        QObject::connect(&channel, &InstanceChannel::refused, [this](const QString& reason) { refusals << reason; });
        EXPECT_TRUE(channel.listen(socket));
    }

    // Forwards from another thread (the client blocks) while this one runs the server's event loop.
    bool forward(std::vector<std::filesystem::path> paths)
    {
        std::atomic<int> result{-1};
        std::thread client([&] { result = InstanceChannel::forward(socket, paths, 3000) ? 1 : 0; });
        waitUntil([&] { return result != -1; }, 5000);
        client.join();
        return result == 1;
    }

    // Sends raw bytes and waits until the server answered or hung up.
    void sendRaw(const QByteArray& bytes)
    {
        std::atomic<bool> done{false};
        std::thread client([&] {
            QLocalSocket peer;
            peer.connectToServer(socket);
            if (peer.waitForConnected(2000)) {
                peer.write(bytes);
                peer.waitForBytesWritten(2000);
                peer.waitForReadyRead(3000);
            }
            done = true;
        });
        waitUntil([&] { return done.load(); }, 6000);
        client.join();
        QApplication::processEvents();
    }
};

QByteArray framed(const QByteArray& body)
{
    QByteArray header(4, '\0');
    qToBigEndian(static_cast<quint32>(body.size()), header.data());
    return header + body;
}

TEST(InstanceChannel, ForwardedPathsArriveAbsolute)
{
    ChannelHarness harness;
    ASSERT_TRUE(harness.forward({"/home/person/Morning report.klom", "/tmp/second.klom"}));
    ASSERT_EQ(harness.received.size(), 1u);
    EXPECT_EQ(harness.received[0],
              (std::vector<std::filesystem::path>{"/home/person/Morning report.klom", "/tmp/second.klom"}));

    // No files: the window is still asked for.
    ASSERT_TRUE(harness.forward({}));
    ASSERT_EQ(harness.received.size(), 2u);
    EXPECT_TRUE(harness.received[1].empty());

    // A relative path from the command line is made absolute by the sender, against its own folder.
    ASSERT_TRUE(harness.forward({"notes/today.klom"}));
    ASSERT_EQ(harness.received.size(), 3u);
    EXPECT_EQ(harness.received[2],
              (std::vector<std::filesystem::path>{std::filesystem::current_path() / "notes" / "today.klom"}));
}

TEST(InstanceChannel, RefusesWhatItShouldNotTrust)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        std::size_t openRequests;
        std::vector<std::filesystem::path> opened;
    };
    const QByteArray tag = QByteArray(InstanceChannel::tag) + '\0';
    const Case cases[] = {
        {"a relative path", framed(tag + "relative.klom" + '\0' + "/absolute.klom" + '\0'), 1, {"/absolute.klom"}},
        {"no tag", framed(QByteArray("/absolute.klom") + '\0'), 0, {}},
        {"no final NUL", framed(tag + "/absolute.klom"), 0, {}},
        {"over 64 KiB", framed(tag + QByteArray(70 * 1024, 'a') + '\0'), 0, {}},
        {"a length far beyond the data",
         [] {
             QByteArray header(4, '\0');
             qToBigEndian(quint32{0xFFFFFFFF}, header.data());
             return header;
         }(),
         0,
         {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ChannelHarness harness;
        harness.sendRaw(row.bytes);
        waitUntil([&] { return !harness.refusals.isEmpty() || !harness.received.empty(); });
        ASSERT_EQ(harness.received.size(), row.openRequests);
        if (row.openRequests) {
            EXPECT_EQ(harness.received[0], row.opened);
        }
        EXPECT_FALSE(harness.refusals.isEmpty());
    }
}

TEST(InstanceChannel, RefusesAnotherUser)
{
    ChannelHarness harness;
    harness.channel.setExpectedUser(getuid() + 1);
    EXPECT_FALSE(harness.forward({"/tmp/a.klom"}));
    EXPECT_TRUE(harness.received.empty());
    EXPECT_EQ(harness.refusals, QStringList{"a connection from another user"});
}

TEST(InstanceChannel, DropsAStalledSender)
{
    ChannelHarness harness;
    QLocalSocket peer;
    peer.connectToServer(harness.socket);
    ASSERT_TRUE(peer.waitForConnected(2000));
    peer.write(QByteArray(2, '\0'));
    peer.flush();
    ASSERT_TRUE(waitUntil([&] { return !harness.refusals.isEmpty(); }, InstanceChannel::senderTimeoutMs + 2000));
    EXPECT_EQ(harness.refusals, QStringList{"a stalled sender"});
}

TEST(InstanceChannel, SocketIsOwnerOnlyAndPerDataFolder)
{
    ChannelHarness harness;
    struct stat info
    {
    };
    ASSERT_EQ(::stat(harness.socket.toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u);

    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", "/run/user/1000");
    const auto first = InstanceChannel::socketPath("/home/a/.local/share/org.keyloom.Keyloom");
    const auto second = InstanceChannel::socketPath("/tmp/other/org.keyloom.Keyloom");
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->startsWith("/run/user/1000/org.keyloom.Keyloom-"));
    EXPECT_NE(*first, *second);
    qputenv("XDG_RUNTIME_DIR", "relative/dir");
    EXPECT_FALSE(InstanceChannel::socketPath("/tmp/x").has_value());
    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_FALSE(InstanceChannel::socketPath("/tmp/x").has_value());
    if (!saved.isNull()) {
        qputenv("XDG_RUNTIME_DIR", saved);
    }
}

TEST(InstanceChannel, NobodyListeningMeansNoHandOver)
{
    Keyloom::Test::TempDir dir;
    EXPECT_FALSE(InstanceChannel::forward(QString::fromStdString((dir.path() / "none.socket").string()), {}, 500));
}

} // namespace
} // namespace Keyloom
