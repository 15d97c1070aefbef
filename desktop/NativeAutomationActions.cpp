// NativeAutomation's native actions: Focus window, Launch, the clipboard and Screenshot.

#include "core/Text.h"
#include "desktop/MainThread.h"
#include "desktop/NativeAutomationImpl.h"
#include "desktop/ScreenImages.h"
#include "desktop/Windows.h"
#include "desktop/x11/Activation.h"
#include "desktop/x11/Synthesizer.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QProcess>
#include <QString>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>

namespace Keyloom {

namespace {

const char* const cannotOpen = "The desktop could not open this target.";

// What Launch opens: a web address or a local path (made absolute against the working directory).
struct LaunchTarget
{
    bool web = false;
    std::string address;
    std::filesystem::path path;
};

LaunchTarget launchTarget(const MacroStep& step)
{
    if (step.target.empty())
        throw MacroError("Choose an application, document or URL.");
    LaunchTarget target;
    if (step.target.find("://") != std::string::npos) {
        const QUrl url(QString::fromStdString(step.target), QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || (scheme != "http" && scheme != "https"))
            throw MacroError("Only HTTP/HTTPS URLs and local paths can be opened.");
        target.web = true;
        target.address = step.target;
    } else {
        std::error_code error;
        target.path = std::filesystem::absolute(step.target, error);
        if (error)
            target.path = step.target;
    }
    if (!step.text.empty())
        throw MacroError("Launch arguments are not supported. Clear the Text field and open an "
                         "application, document or URL.");
    return target;
}

// A file the system itself can execute: a regular file with an execute bit for us that starts as an ELF image or
// with "#!". Drives without Unix permissions (exFAT, NTFS, CIFS) show every document as executable; those go to
// the opener like any other document.
bool systemExecutable(const std::filesystem::path& path, const struct stat& status)
{
    if (!S_ISREG(status.st_mode) || ::access(path.c_str(), X_OK) != 0)
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    char head[4] = {};
    ssize_t got = 0;
    do
        got = ::read(fd, head, sizeof head);
    while (got < 0 && errno == EINTR);
    ::close(fd);
    const std::string_view start(head, got > 0 ? static_cast<std::size_t>(got) : 0);
    return start.starts_with("\x7f" "ELF") || start.starts_with("#!");
}

bool openOnMainThread(const QUrl& url, std::stop_token stop)
{
    bool opened = false;
    MainThread::run([&] { opened = QDesktopServices::openUrl(url); }, std::move(stop));
    return opened;
}

} // namespace

void NativeAutomation::Impl::focusWindow(const MacroStep& step, std::stop_token stop)
{
    X11::Synthesizer& input = requireInput();
    const Windows::Match match = Windows::find(step.target);
    if (!X11::activate(input.connection(), match.element, stop))
        throw MacroError("The target window could not be focused. Check Accessibility and the window target.");
}

void NativeAutomation::Impl::launch(const MacroStep& step, std::stop_token stop)
{
    const LaunchTarget target = launchTarget(step);
    if (target.web) {
        if (!openOnMainThread(QUrl(QString::fromStdString(target.address)), std::move(stop)))
            throw MacroError(cannotOpen);
        return;
    }
    struct stat status
    {
    };
    if (::stat(target.path.c_str(), &status) != 0)
        throw MacroError(cannotOpen);
    const QString path = QString::fromStdString(target.path.string());
    if (systemExecutable(target.path, status)) {
        // A program is started directly (no shell), detached, in its own folder.
        if (!QProcess::startDetached(path, {}, QString::fromStdString(target.path.parent_path().string())))
            throw MacroError(cannotOpen);
        return;
    }
    if (!openOnMainThread(QUrl::fromLocalFile(path), std::move(stop)))
        throw MacroError(cannotOpen);
}

void NativeAutomation::Impl::setClipboard(const MacroStep& step, std::stop_token stop)
{
    const QString text = QString::fromStdString(step.text);
    MainThread::run([&] { QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard); }, std::move(stop));
}

Variables NativeAutomation::Impl::readClipboard(const MacroStep& step, std::stop_token stop)
{
    PlaybackEngine::variableName(step.target);
    QString text;
    MainThread::run([&] { text = QGuiApplication::clipboard()->text(QClipboard::Clipboard); }, std::move(stop));
    return {{Text::lowerCase(step.target), text.toStdString()}};
}

void NativeAutomation::Impl::screenshot(const MacroStep& step, std::stop_token stop)
{
    const auto image = ScreenImages::capture(
        Rect{step.x, step.y, static_cast<double>(step.width), static_cast<double>(step.height)}, stop);
    if (step.target.empty())
        throw MacroError("Choose a screenshot output path.");
    ScreenImages::save(image, step.target);
}

} // namespace Keyloom
