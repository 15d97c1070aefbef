// The baseline of the start-up benchmark: a plain Qt widget window of the workspace's size, started the same
// way as the program and ended by SIGTERM.

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Baseline"));
    window.resize(1260, 820);
    window.show();
    return QApplication::exec();
}
