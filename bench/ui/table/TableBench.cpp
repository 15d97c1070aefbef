// The Recorder page's step table with 250,000 steps, offscreen, against a bare QTableView over a plain list
// model of the same size in the same run: the page shown, a scroll to the end, a row selected with the
// inspector updated, a full-viewport paint, and a 200-step drain with the view updated. Each iteration times
// the page and the bare view back to back (the order alternates) and keeps their ratio; the counters give the
// median ratio with its range and the page's median time in milliseconds.

#include "app/ui/InspectorView.h"
#include "app/ui/RecorderPage.h"
#include "bench/Timing.h"
#include "tests/support/app/AppModelTestAccess.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QTemporaryDir>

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
        auto* inspector = new InspectorView(*model, {});
        inspector->setFixedWidth(260);
        row->addWidget(inspector);
        window->resize(1100, 760);
        window->show();
        QApplication::processEvents();
    }
};

struct BareSide
{
    PlainModel list{stepCount};
    std::unique_ptr<QTableView> view;

    void build()
    {
        view = std::make_unique<QTableView>();
        view->setModel(&list);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->resize(840, 520);
        view->show();
        QApplication::processEvents();
    }
};

void report(benchmark::State& state, std::vector<double>& ratios, std::vector<double>& times)
{
    std::sort(ratios.begin(), ratios.end());
    std::sort(times.begin(), times.end());
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_max"] = ratios.back();
    state.counters["page_ms_median"] = times[times.size() / 2] * 1000.0;
}

// Runs `page` and `bare` back to back each iteration, alternating which goes first.
void paired(benchmark::State& state, const std::function<void()>& page, const std::function<void()>& bare)
{
    std::vector<double> ratios;
    std::vector<double> times;
    bool pageFirst = true;
    for (auto _ : state) {
        double pageTime = 0;
        double bareTime = 0;
        if (pageFirst) {
            pageTime = Bench::seconds(page);
            bareTime = Bench::seconds(bare);
        } else {
            bareTime = Bench::seconds(bare);
            pageTime = Bench::seconds(page);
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
    paired(
        state, [&] { page.build(); }, [&] { bare.build(); });
}

void ScrollToEnd(benchmark::State& state)
{
    PageSide page;
    page.build();
    BareSide bare;
    bare.build();
    bool top = false;
    paired(
        state,
        [&] {
            top ? page.page->table()->scrollToTop() : page.page->table()->scrollToBottom();
            page.page->table()->viewport()->repaint();
        },
        [&] {
            top ? bare.view->scrollToTop() : bare.view->scrollToBottom();
            bare.view->viewport()->repaint();
            top = !top;
        });
}

void SelectRowWithInspector(benchmark::State& state)
{
    PageSide page;
    page.build();
    BareSide bare;
    bare.build();
    int row = stepCount - 10;
    paired(
        state,
        [&] {
            page.model->setSelection(page.model->document().steps[std::size_t(row)].id);
            page.window->repaint();
        },
        [&] {
            bare.view->selectRow(row);
            bare.view->viewport()->repaint();
            row = row == stepCount - 10 ? stepCount - 20 : stepCount - 10;
        });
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

BENCHMARK(PageShown)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);
BENCHMARK(ScrollToEnd)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);
BENCHMARK(SelectRowWithInspector)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);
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
