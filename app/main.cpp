// Keyloom: records mouse and keyboard input as a macro, lets the person edit it, plays it back and runs it on
// a schedule. The arguments are files to open (the desktop entry passes them as %F).

#include "app/ui/KeyloomApp.h"

#include <QApplication>
#include <QIcon>

#include <filesystem>
#include <vector>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Keyloom"));
    QApplication::setApplicationVersion(QStringLiteral("1.0"));
    QApplication::setOrganizationDomain(QStringLiteral("keyloom.org"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.keyloom.Keyloom"));

    Keyloom::KeyloomApp::Options options;
    const QStringList arguments = QApplication::arguments();
    for (qsizetype index = 1; index < arguments.size(); ++index) {
        options.files.emplace_back(arguments[index].toStdString());
    }
    Keyloom::KeyloomApp app(std::move(options));
    if (!app.start()) {
        return 0;
    }
    return QApplication::exec();
}
