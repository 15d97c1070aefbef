#include "app/model/AppModel.h"

#include "core/Schedules.h"

#include <QDateTime>
#include <QLocale>

namespace Keyloom {

namespace {

constexpr const char* missedText = "Skipped: scheduled time was missed";
constexpr const char* unavailableText = "Skipped: session was not enabled or became unavailable";
constexpr const char* busyText = "Skipped: another task or unsaved macro is active";

// The main-thread time one pass may take. A file of a hundred thousand overdue schedules would otherwise hold the
// window and a quit for seconds; the schedules a pass does not reach stay due for the next pass, a second later.
constexpr auto passBudget = std::chrono::milliseconds(200);

std::string startedText(std::chrono::system_clock::time_point now)
{
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
    return "Started " + QLocale::system().toString(local, QLocale::ShortFormat).toStdString();
}

} // namespace

void AppModel::checkSchedules()
{
    // One reading of the clock for the whole pass: every comparison and every advance uses it.
    const auto now = m_services.clock->now();
    const double time = referenceSeconds(now);
    const BootClock::time_point started = m_services.clock->uptime();
    // Skipped schedules are published together, before the next run opens and at the end of the pass: a file
    // of many overdue schedules is then written once, not once per schedule, which held the main thread for
    // hours.
    bool unpublished = false;
    const auto publish = [&] {
        if (unpublished) {
            unpublished = false;
            emit settingsChanged();
            saveSettings();
        }
    };
    const std::size_t count = m_settings.schedules.size();
    for (std::size_t index = 0; index < count; ++index) {
        // Read again at each index rather than held: an earlier schedule's open and play ran in between.
        if (index >= m_settings.schedules.size()) {
            break;
        }
        if (!m_settings.schedules[index].due(time)) {
            continue;
        }
        if (m_services.clock->uptime() - started > passBudget) {
            break;
        }
        const char* skip = nullptr;
        if (m_settings.schedules[index].missed(time)) {
            skip = missedText;
        } else if (!m_scheduleSessionReady) {
            skip = unavailableText;
        } else if (!m_services.desktop || !m_services.desktop->available()) {
            skip = unavailableText;
        } else if (busy() || m_dirty) {
            skip = busyText;
        }

        MacroSchedule& schedule = m_settings.schedules[index];
        schedule.advance(time);
        schedule.lastResult = skip ? skip : startedText(now);
        const MacroSchedule due = schedule;
        unpublished = true;

        if (skip) {
            log(due.name + ": " + skip);
            continue;
        }
        publish();
        if (open(std::filesystem::path(due.path))) {
            play({});
        }
        if (playing()) {
            m_activeScheduleID = due.id;
            continue;
        }
        for (MacroSchedule& entry : m_settings.schedules) {
            if (entry.id == due.id) {
                entry.lastResult = "Failed: " + m_status;
                unpublished = true;
                break;
            }
        }
    }
    publish();
}

void AppModel::addSchedule(const std::string& name, std::chrono::system_clock::time_point when, bool daily)
{
    if (busy()) {
        return;
    }
    if (when <= m_services.clock->now()) {
        setError("Choose a future date and time.");
        return;
    }
    if (m_dirty || !m_path) {
        if (!save({})) {
            return;
        }
    }
    if (!m_path) {
        return;
    }
    MacroSchedule schedule(name.empty() ? m_document->name : name, m_path->string(), referenceSeconds(when), daily);
    m_settings.schedules.push_back(std::move(schedule));
    emit settingsChanged();
    saveSettings();
    setStatus("Schedule saved. Keep Keyloom running and enable this session below.");
}

void AppModel::toggleSchedule(const Uuid& id)
{
    for (MacroSchedule& schedule : m_settings.schedules) {
        if (schedule.id == id) {
            schedule.enabled = !schedule.enabled;
            emit settingsChanged();
            saveSettings();
            return;
        }
    }
}

void AppModel::removeSchedule(const Uuid& id)
{
    std::erase_if(m_settings.schedules, [&](const MacroSchedule& schedule) { return schedule.id == id; });
    emit settingsChanged();
    saveSettings();
}

} // namespace Keyloom
