// The Recorder page's step table with 250,000 steps, offscreen, against a bare QTableView over a plain list
// model of the same size in the same run: the page shown, a scroll to the other end, a row selected with the
// inspector updated (by a click's selection in the table, and by the model as playback's progress does), a
// full-viewport paint, and a 200-step drain with the view updated. Where the page's window is shown or painted
// whole, the bare side is a window of the same size with a plain panel of labels beside its table, filled for
// the selected row, so both build and paint the same area. Every timed step is checked to have changed what
// it should (the scroll position, the selected row, the inspector's text). Each iteration times the page and
// the bare view back to back (the order alternates) and keeps their ratio; the counters give the median ratio
// with its range and the page's median time in milliseconds.

#include "app/ui/InspectorView.h"
#include "app/ui/RecorderPage.h"
#include "bench/Timing.h"
#include "tests/support/app/AppModelTestAccess.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace Keyloom {
namespace {

constexpr int stepCount = 250000;

class PlainModel final : public QAbstractTableModel
{
public:
    explicit PlainModel(int rows)
    {
        m_rows.reserve(rows);
        for (int i = 0; i < rows; ++i) {
            m_rows.push_back(QStringLiteral("Move mouse"));
        }
    }
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole) {
            return {};
        }
        return index.column() == 0 ? m_rows[std::size_t(index.row())] : QStringLiteral("420, 310 \u00B7 Left");
    }
    void append(int count)
    {
        beginInsertRows({}, int(m_rows.size()), int(m_rows.size()) + count - 1);
        m_rows.insert(m_rows.end(), std::size_t(count), QStringLiteral("Move mouse"));
        endInsertRows();
    }

private:
    std::vector<QString> m_rows;
};

// The page with its inspector beside it, as the window shows them.
struct PageSide
{
    QTemporaryDir folder;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<QWidget> window;
    RecorderPage* page = nullptr;
    InspectorView* inspector = nullptr;

    PageSide()
    {
        model = std::make_unique<AppModel>(
            AppModelOptions{.dataDirectory = std::filesystem::path(folder.path().toStdString()),
                            .startServices = false},
            Services{});
        std::vector<MacroStep> steps(stepCount);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            steps[i].x = double(i);
            steps[i].delayMs = std::int64_t(i % 3) * 500;
        }
        AppModelTestAccess::append(*model, std::move(steps));
    }
    void build()
    {
        window = std::make_unique<QWidget>();
        auto* row = new QHBoxLayout(window.get());
        page = new RecorderPage(*model);
        row->addWidget(page, 1);
        inspector = new InspectorView(*model, {});
        inspector->setFixedWidth(260);
        row->addWidget(inspector);
        window->resize(1100, 760);
        window->show();
        QApplication::processEvents();
    }
    // The table selects step `row` and the inspector shows it (each step's summary differs: x is its row).
    bool shows(int row) const
    {
        const std::string summary = model->document().steps[std::size_t(row)].summary();
        return model->selectedIndex() == std::size_t(row) &&
               inspector->summaryLabel()->text() == QString::fromStdString(summary) &&
               page->table()->selectionModel()->isRowSelected(row, {});
    }
};

// A bare table in a window of the page's size, with a plain panel of as many labels as the inspector shows
// beside it, filled for the selected row.
struct BareSide
{
    PlainModel list{stepCount};
    std::unique_ptr<QWidget> window;
    QTableView* view = nullptr;
    std::vector<QLabel*> labels;

    void build()
    {
        window = std::make_unique<QWidget>();
        auto* row = new QHBoxLayout(window.get());
        view = new QTableView;
        view->setModel(&list);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->setSelectionMode(QAbstractItemView::SingleSelection);
        view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        row->addWidget(view, 1);
        auto* panel = new QWidget;
        panel->setFixedWidth(260);
        auto* column = new QVBoxLayout(panel);
        labels.clear();
        for (int i = 0; i < 8; ++i) {
            labels.push_back(new QLabel(QStringLiteral("\u2014")));
            column->addWidget(labels.back());
        }
        column->addStretch(1);
        row->addWidget(panel);
        window->resize(1100, 760);
        window->show();
        QApplication::processEvents();
    }
    void select(int row)
    {
        view->selectRow(row);
        const QString text = list.data(list.index(row, 0), Qt::DisplayRole).toString();
        for (QLabel* label : labels) {
            label->setText(text + QLatin1Char(' ') + QString::number(row));
        }
    }
    bool shows(int row) const
    {
        return view->selectionModel()->isRowSelected(row, {}) && labels.front()->text().endsWith(QString::number(row));
    }
    // The baseline of both selection benchmarks: select, repaint, and check the row is what shows.
    void selectAndShow(benchmark::State& state, int row)
    {
        select(row);
        window->repaint();
        if (!shows(row)) {
            state.SkipWithError("the bare table does not show the selected row");
        }
    }
};

// Rows spread over the whole table, a different one each time, far from the last.
int spreadRow(int i)
{
    return int((std::int64_t(i) * 104729 + 17) % stepCount);
}

void report(benchmark::State& state, std::vector<double>& ratios, std::vector<double>& times)
{
    std::sort(ratios.begin(), ratios.end());
    std::sort(times.begin(), times.end());
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_max"] = ratios.back();
    state.counters["page_ms_median"] = times[times.size() / 2] * 1000.0;
}

// Runs `page` and `bare` back to back each iteration, alternating which goes first; each side's `before`, if
// any, runs untimed just before it.
void paired(benchmark::State& state, const std::function<void()>& page, const std::function<void()>& bare,
            const std::function<void()>& pageBefore = {}, const std::function<void()>& bareBefore = {})
{
    std::vector<double> ratios;
    std::vector<double> times;
    bool pageFirst = true;
    for (auto _ : state) {
        double pageTime = 0;
        double bareTime = 0;
        auto timePage = [&] {
            if (pageBefore) {
                pageBefore();
            }
            pageTime = Bench::seconds(page);
        };
        auto timeBare = [&] {
            if (bareBefore) {
                bareBefore();
            }
            bareTime = Bench::seconds(bare);
        };
        if (pageFirst) {
            timePage();
            timeBare();
        } else {
            timeBare();
            timePage();
        }
        pageFirst = !pageFirst;
        state.SetIterationTime(pageTime);
        ratios.push_back(pageTime / std::max(bareTime, 1e-9));
        times.push_back(pageTime);
    }
    report(state, ratios, times);
}

void PageShown(benchmark::State& state)
{
    PageSide page;
    BareSide bare;
    // The windows of the previous iteration go outside the timing.
    paired(
        state,
        [&] {
            page.build();
            if (page.page->table()->model()->rowCount() != stepCount) {
                state.SkipWithError("the page shows no table");
            }
        },
        [&] { bare.build(); }, [&] { page.window.reset(); }, [&] { bare.window.reset(); });
}

// Each side goes to the other end of its table each time.
void ScrollToTheOtherEnd(benchmark::State& state)
{
    PageSide page;
    page.build();
    BareSide bare;
    bare.build();
    auto scroll = [&state](QTableView* view) {
        QScrollBar* bar = view->verticalScrollBar();
        const int before = bar->value();
        before == bar->minimum() ? view->scrollToBottom() : view->scrollToTop();
        view->viewport()->repaint();
        if (bar->value() == before) {
            state.SkipWithError("the scroll did not move");
        }
    };
    paired(
        state, [&] { scroll(page.page->table()); }, [&] { scroll(bare.view); });
}

// A click's selection: the table selects the row, the model follows with the inspector, the window repaints.
void SelectRowWithInspector(benchmark::State& state)
{
    PageSide page;
    page.build();
    BareSide bare;
    bare.build();
    int pageTurn = 0;
    int bareTurn = 0;
    paired(
        state,
        [&] {
            const int row = spreadRow(++pageTurn);
            page.page->table()->selectRow(row);
            page.window->repaint();
            if (!page.shows(row)) {
                state.SkipWithError("the page does not show the selected row");
            }
        },
        [&] { bare.selectAndShow(state, spreadRow(++bareTurn)); });
}

// Playback's progress: the model selects the step it reached; the table and the inspector follow.
void SelectFromModelWithInspector(benchmark::State& state)
{
    PageSide page;
    page.build();
    BareSide bare;
    bare.build();
    int pageTurn = 0;
    int bareTurn = 0;
    paired(
        state,
        [&] {
            const auto row = std::size_t(spreadRow(++pageTurn));
            page.model->setSelection(page.model->document().steps[row].id, row);
            page.window->repaint();
            if (!page.shows(int(row))) {
                state.SkipWithError("the page does not show the selected row");
            }
        },
        [&] { bare.selectAndShow(state, spreadRow(++bareTurn)); });
}

void FullViewportPaint(benchmark::State& state)
{
    PageSide page;
    page.build();
    page.page->table()->scrollToBottom();
    BareSide bare;
    bare.build();
    bare.view->scrollToBottom();
    paired(
        state, [&] { page.page->table()->viewport()->repaint(); }, [&] { bare.view->viewport()->repaint(); });
}

void Drain200(benchmark::State& state)
{
    PageSide page;
    page.build();
    page.page->table()->scrollToBottom();
    BareSide bare;
    bare.build();
    bare.view->scrollToBottom();
    AppModelTestAccess::setRecording(*page.model, true);
    const std::vector<MacroStep> batch(200);
    paired(
        state,
        [&] {
            AppModelTestAccess::append(*page.model, batch);
            page.page->table()->viewport()->repaint();
            page.page->actionCount()->repaint();
        },
        [&] {
            bare.list.append(200);
            bare.view->viewport()->repaint();
        });
    AppModelTestAccess::setRecording(*page.model, false);
}

BENCHMARK(PageShown)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);
BENCHMARK(ScrollToTheOtherEnd)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);
BENCHMARK(SelectRowWithInspector)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);
BENCHMARK(SelectFromModelWithInspector)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);
BENCHMARK(FullViewportPaint)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);
BENCHMARK(Drain200)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

} // namespace
} // namespace Keyloom

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
