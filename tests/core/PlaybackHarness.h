#pragma once

// An engine over a recording platform, with the reports it made, for the playback tests.

#include "core/Clock.h"
#include "core/Playback.h"
#include "tests/support/Builders.h"
#include "tests/support/RecordingPlatform.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Keyloom::Test {

inline double msBetween(BootClock::time_point a, BootClock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

struct Outcome
{
    bool ok = false;
    bool cancelled = false;
    std::string error; // a MacroError's message

    static Outcome success() { return {true, false, {}}; }
};

inline bool operator==(const Outcome& a, const Outcome& b)
{
    return a.ok == b.ok && a.cancelled == b.cancelled && a.error == b.error;
}

inline std::ostream& operator<<(std::ostream& out, const Outcome& o)
{
    return out << (o.ok ? "ok" : o.cancelled ? "cancelled" : "error: " + o.error);
}

inline Outcome failure(std::string message)
{
    return {false, false, std::move(message)};
}

inline Outcome cancelled()
{
    return {false, true, {}};
}

class Harness
{
public:
    std::shared_ptr<RecordingPlatform> platform = std::make_shared<RecordingPlatform>();
    PlaybackEngine engine{platform};
    std::function<void(const PlaybackProgress&)> onReport;

    Outcome run(const MacroDocument& document, std::int64_t start = 0, bool single = false,
                std::optional<std::filesystem::path> baseFolder = std::nullopt, std::stop_token stop = {})
    {
        try {
            engine.run(
                document, start, single, std::move(baseFolder),
                [this](const PlaybackProgress& p) {
                    {
                        std::lock_guard lock(m_mutex);
                        m_reports.push_back(p);
                    }
                    if (onReport)
                        onReport(p);
                },
                stop);
            return Outcome::success();
        } catch (const MacroError& e) {
            return failure(e.message());
        } catch (const Cancelled&) {
            return cancelled();
        }
    }

    std::vector<PlaybackProgress> reports() const
    {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }

    // Indices of the ordinary step reports (not the start report, not breakpoints).
    std::vector<std::int64_t> visited() const
    {
        std::vector<std::int64_t> out;
        for (const auto& r : reports())
            if (r.index >= 0 && !r.paused)
                out.push_back(r.index);
        return out;
    }

    std::vector<std::string> typed() const { return platform->executedTexts(); }

private:
    mutable std::mutex m_mutex;
    std::vector<PlaybackProgress> m_reports;
};

} // namespace Keyloom::Test
