#include "app/ui/InstanceChannel.h"
#include "tests/support/Builders.h"
#include "tests/ui/ViewHarness.h"

#include <QLocalSocket>
#include <QSignalSpy>
#include <QtEndian>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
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

    // A name in another encoding (Latin-1 "café") arrives byte for byte.
    const std::filesystem::path latin1(std::string("/home/person/caf\xE9.klom"));
    ASSERT_TRUE(harness.forward({latin1}));
    ASSERT_EQ(harness.received.size(), 4u);
    EXPECT_EQ(harness.received[3], std::vector<std::filesystem::path>{latin1});
}

TEST(InstanceChannel, ASecondLaunchKeepsTryingUntilTheRunningCopyListens)
{
    Keyloom::Test::TempDir dir;
    const std::string path = (dir.path() / "keyloom.socket").string();
    // The socket file of a copy that has ended: connections are refused until the new copy replaces it.
    {
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(stale);
    }
    const QString socket = QString::fromStdString(path);
    EXPECT_FALSE(InstanceChannel::forward(socket, {"/tmp/early.klom"}, 500)) << "without retries nobody is reached";

    std::atomic<int> result{-1};
    std::thread client([&] {
        result = InstanceChannel::forward(socket, {"/tmp/late.klom"}, 3000, InstanceChannel::handOverRetryMs) ? 1 : 0;
    });
    // The client's first attempts find nobody; then the copy that holds the lock starts listening.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    InstanceChannel channel;
    std::vector<std::vector<std::filesystem::path>> received;
    QObject::connect(&channel, &InstanceChannel::openRequested,
                     [&](const std::vector<std::filesystem::path>& paths) { received.push_back(paths); });
    ASSERT_TRUE(channel.listen(socket));
    waitUntil([&] { return result != -1; }, InstanceChannel::handOverRetryMs + 5000);
    client.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(received, std::vector<std::vector<std::filesystem::path>>{{"/tmp/late.klom"}});
}

std::size_t openDescriptors()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

TEST(InstanceChannel, AFloodOfIdleConnectionsNeitherUsesUpDescriptorsNorKeepsALaunchOut)
{
    // The usual limit of 1,024 descriptors, which the flood below would use up.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit usual = saved;
    usual.rlim_cur = std::min<rlim_t>(1024, saved.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &usual), 0);
    {
        ChannelHarness harness;
        const std::string path = harness.socket.toStdString();
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        // Another process of the same user opens 1,500 connections and sends nothing on any of them. Only
        // async-signal-safe calls after the fork.
        const pid_t flood = ::fork();
        if (flood == 0) {
            rlimit wide{saved.rlim_max, saved.rlim_max};
            ::setrlimit(RLIMIT_NOFILE, &wide);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            timespec start{};
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &start);
            int held = 0;
            while (held < 1500) {
                ::clock_gettime(CLOCK_MONOTONIC, &now);
                if (now.tv_sec - start.tv_sec > 10) {
                    break;
                }
                const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
                if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                    ++held;
                    continue;
                }
                ::close(fd);
                const timespec pause{0, 1000000};
                ::nanosleep(&pause, nullptr);
            }
            [[maybe_unused]] const ssize_t written = ::write(ready[1], &held, sizeof held);
            for (;;) {
                ::pause();
            }
        }
        ASSERT_GT(flood, 0);
        ::close(ready[1]);
        int held = 0;
        std::atomic<bool> reported{false};
        std::thread watcher([&] { reported = ::read(ready[0], &held, sizeof held) == sizeof held; });
        waitUntil([&] { return reported.load(); }, 20000);
        EXPECT_EQ(held, 1500);
        EXPECT_LT(openDescriptors(), 200u) << "the idle connections are not all kept open";

        // A real second launch still gets through.
        EXPECT_TRUE(harness.forward({"/tmp/after-the-flood.klom"}));
        EXPECT_EQ(harness.received, std::vector<std::vector<std::filesystem::path>>{{"/tmp/after-the-flood.klom"}});
        ::kill(flood, SIGKILL);
        ::waitpid(flood, nullptr, 0);
        watcher.join();
        ::close(ready[0]);
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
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
