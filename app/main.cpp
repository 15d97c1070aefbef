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
    // them, or it would take a relative file spelled like one of its own options (-reverse, -style) for itself.
    Keyloom::KeyloomApp::Options options;
    for (int index = 1; index < argc; ++index) {
        options.files.emplace_back(std::string(argv[index]));
    }
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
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
