// An independent Qt program that shows what a person would see in a Qt application: a line edit that takes the
// keyboard focus, and on request a popup menu or a combo box list (both grab the keyboard while open).
// It reports on standard output, one line each: "edit X Y WIDTH HEIGHT" (the line edit's place in root
// coordinates) and then "ready" once the line edit has the focus, "text HEX" whenever the line edit's text changes
// (UTF-8 in hex), "key MODS HEX" for every key press that reaches it (Qt's modifier bits, the event's text),
// "press BUTTON X Y" and "release BUTTON X Y" for every mouse button press and release on its window (X's button
// numbers, root coordinates), "menu" once a popup is open and "closed" once it is closed.
// Commands on standard input: "menu X Y", "combo", "close", "clear", "quit".

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

void report(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string hex(const QString& text)
{
    return QByteArray(text.toUtf8()).toHex().toStdString();
}

class KeyReporter : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            report("key " + std::to_string(int(key->modifiers())) + " " + hex(key->text()));
        }
        return QObject::eventFilter(watched, event);
    }
};

// Watches the top-level window rather than its widgets: a press a child ignores travels up to its parents, but
// the window sees each one exactly once.
class ButtonReporter : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const QPoint at = mouse->globalPosition().toPoint();
            report(std::string(event->type() == QEvent::MouseButtonPress ? "press " : "release ") +
                   std::to_string(buttonNumber(mouse->button())) + " " + std::to_string(at.x()) + " " +
                   std::to_string(at.y()));
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static int buttonNumber(Qt::MouseButton button)
    {
        switch (button) {
        case Qt::LeftButton:
            return 1;
        case Qt::MiddleButton:
            return 2;
        case Qt::RightButton:
            return 3;
        case Qt::BackButton:
            return 8;
        case Qt::ForwardButton:
            return 9;
        default:
            return 0;
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle("Keyloom text observer");
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new QLineEdit(&window);
    auto* combo = new QComboBox(&window);
    combo->addItems({"one", "two", "three"});
    layout->addWidget(edit);
    layout->addWidget(combo);
    window.setGeometry(100, 100, 300, 120);
    KeyReporter reporter;
    edit->installEventFilter(&reporter);
    QObject::connect(edit, &QLineEdit::textChanged, [](const QString& text) { report("text " + hex(text)); });

    QMenu menu;
    menu.addAction("First");
    menu.addAction("Second");
    QObject::connect(&menu, &QMenu::aboutToHide, [] { report("closed"); });

    window.show();
    ButtonReporter buttons;
    window.windowHandle()->installEventFilter(&buttons);
    window.activateWindow();
    edit->setFocus();
    auto* readiness = new QTimer(&window);
    QObject::connect(readiness, &QTimer::timeout, [&] {
        if (edit->hasFocus() && window.isActiveWindow()) {
            readiness->stop();
            const QPoint at = edit->mapToGlobal(QPoint(0, 0));
            report("edit " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " " +
                   std::to_string(edit->width()) + " " + std::to_string(edit->height()));
            report("ready");
        } else {
            window.activateWindow();
        }
    });
    readiness->start(20);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            application.quit();
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t end = 0;
        while ((end = pending.find('\n')) != std::string::npos) {
            const QString command = QString::fromStdString(pending.substr(0, end));
            pending.erase(0, end + 1);
            const QStringList words = command.split(' ', Qt::SkipEmptyParts);
            if (words.isEmpty())
                continue;
            if (words[0] == "menu" && words.size() == 3) {
                menu.popup(QPoint(words[1].toInt(), words[2].toInt()));
                // Reported once the menu is mapped and holds its grab.
                QTimer::singleShot(150, [] { report("menu"); });
            } else if (words[0] == "combo") {
                combo->showPopup();
                QTimer::singleShot(150, [] { report("menu"); });
            } else if (words[0] == "close") {
                menu.close();
                if (combo->view()->isVisible()) {
                    combo->hidePopup();
                    report("closed");
                }
            } else if (words[0] == "clear") {
                edit->clear();
                edit->setFocus();
            } else if (words[0] == "quit") {
                application.quit();
            }
        }
    });
    return application.exec();
}
