// Keyloom: records mouse and keyboard input as a macro, lets the person edit it, plays it back and runs it on
// a schedule. The arguments are files to open (the desktop entry passes them as %F).

#include "app/ui/KeyloomApp.h"

#include <QApplication>
#include <QIcon>

#include <filesystem>
#include <vector>

int main(int argc, char** argv)
{
    // Every argument is a file, taken as the bytes the system gave: a name need not be UTF-8. Qt never sees
    // them, or it would take a relative file spelled like one of its own options (-reverse, -style) for itself;
    // it sees only a session manager's restart option.
    Keyloom::KeyloomApp::Options options;
    std::vector<char*> qtArgv = Keyloom::KeyloomApp::splitArguments(argc, argv, options);
    int qtArgc = static_cast<int>(qtArgv.size()) - 1;
    QApplication application(qtArgc, qtArgv.data());
    QApplication::setApplicationName(QStringLiteral("Keyloom"));
    QApplication::setApplicationVersion(QStringLiteral("1.0"));
    QApplication::setOrganizationDomain(QStringLiteral("keyloom.org"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.keyloom.Keyloom"));

    Keyloom::KeyloomApp app(std::move(options));
    if (!app.start()) {
        return 0;
    }
    return QApplication::exec();
}
