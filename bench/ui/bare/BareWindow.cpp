// The baselines of the start-up and idle benchmarks, started the same way as the program and ended by SIGTERM:
// a plain Qt widget window of the workspace's size, or with --text-and-table one that also shows a line of text
// and an empty table view with its header, as the workspace's first page does.

#include <QApplication>
#include <QLabel>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>
#include <QWidget>

#include <cstring>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Baseline"));
    window.resize(1260, 820);
    QStandardItemModel model(0, 4);
    if (argc > 1 && std::strcmp(argv[1], "--text-and-table") == 0) {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(new QLabel(QStringLiteral("Ready when you are.")));
        model.setHorizontalHeaderLabels(
            {QStringLiteral("#"), QStringLiteral("Action"), QStringLiteral("Details"), QStringLiteral("Delay")});
        auto* table = new QTableView;
        table->setModel(&model);
        layout->addWidget(table);
    }
    window.show();
    return QApplication::exec();
}
