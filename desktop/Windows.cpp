#include "desktop/Windows.h"

#include "core/Models.h"
#include "core/Text.h"
#include "desktop/x11/ThreadConnection.h"
#include "desktop/x11/WindowQueries.h"

#include <QLocale>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Keyloom::Windows {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* blankMessage = "Enter an application ID or window title.";

bool contains(const std::vector<std::string>& ids, std::string_view id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Turkish and Azerbaijani pair I with dotless ı and İ with i; every other language pairs I with i.
bool turkicCase()
{
    const QLocale::Language language = QLocale().language();
    return language == QLocale::Turkish || language == QLocale::Azerbaijani;
}

// Titles and title parts compare without regard to case (by the current locale's rules) and to how accented
// letters are composed.
std::string comparable(std::string_view text, bool turkic)
{
    return Text::nfc(turkic ? Text::foldCaseTurkic(text) : Text::foldCase(text));
}

// The lookup on a given connection, skipping the windows of `ownPid`.
Match findOn(X11::Connection& connection, std::string_view target, std::int32_t ownPid)
{
    if (Text::trimWhiteSpace(target).empty())
        throw MacroError(blankMessage);
    const std::string unavailable = "Window '" + std::string(target) + "' is unavailable.";

    std::vector<std::string_view> parts;
    for (std::string_view rest = target;;) {
        const auto bar = rest.find('|');
        parts.push_back(rest.substr(0, bar));
        if (bar == std::string_view::npos)
            break;
        rest.remove_prefix(bar + 1);
    }
    const bool qualified = parts.size() >= 2;

    std::vector<X11::ClientWindow> windows = X11::clientWindows(connection, Clock::now() + X11::windowReplyBound);
    // Applications in the order their first window is listed, each application's windows in list order.
    std::map<std::int32_t, std::size_t> firstOfPid;
    std::vector<std::size_t> rank(windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i)
        rank[i] = windows[i].pid ? firstOfPid.emplace(windows[i].pid, i).first->second : i;
    std::vector<std::size_t> order(windows.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return rank[a] < rank[b]; });

    const bool turkic = turkicCase();
    std::optional<std::string> foldedWhole;
    const std::string foldedPart = qualified ? comparable(parts[1], turkic) : std::string();
    for (std::size_t index : order) {
        const X11::ClientWindow& window = windows[index];
        if (!window.regular || (ownPid && window.pid == ownPid))
            continue;
        if (qualified && !contains(window.applicationIds, parts[0]))
            continue;
        const std::string* titlePart = &foldedPart;
        if (!qualified) {
            if (contains(window.applicationIds, target)) {
                titlePart = nullptr;
            } else {
                if (!foldedWhole)
                    foldedWhole = comparable(target, turkic);
                titlePart = &*foldedWhole;
            }
        }
        if (titlePart && !titlePart->empty() && comparable(window.title, turkic).find(*titlePart) == std::string::npos)
            continue;
        if (auto frame = X11::windowFrame(connection, window.window, Clock::now() + X11::windowReplyBound))
            return {window.window, *frame, window.pid};
    }
    throw MacroError(unavailable);
}

} // namespace

Match find(std::string_view target)
{
    X11::Connection* connection = nullptr;
    try {
        connection = &X11::threadConnection();
    } catch (const X11::X11Error&) {
        // Without a display no window can qualify; the blank-target message still comes first.
        if (Text::trimWhiteSpace(target).empty())
            throw MacroError(blankMessage);
        throw MacroError("Window '" + std::string(target) + "' is unavailable.");
    }
    return findOn(*connection, target, static_cast<std::int32_t>(::getpid()));
}

} // namespace Keyloom::Windows
