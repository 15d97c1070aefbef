#include "app/model/AppSettings.h"

#include "core/Json.h"

namespace Keyloom {

namespace {

bool boolean(const Json::Value& root, std::string_view key)
{
    return root.at(key).asBool();
}

} // namespace

AppSettings AppSettings::decode(std::string_view json)
{
    const Json::Value root = Json::parse(json);
    root.asObject(); // a bare array or number is no settings file

    AppSettings settings;
    settings.keyboard = boolean(root, "keyboard");
    settings.moves = boolean(root, "moves");
    settings.hideWhileRunning = boolean(root, "hideWhileRunning");
    settings.recordCountdown = root.at("recordCountdown").asInteger();
    settings.recordShortcut = Shortcut::fromJson(root.at("recordShortcut"));
    settings.playShortcut = Shortcut::fromJson(root.at("playShortcut"));
    settings.stopShortcut = Shortcut::fromJson(root.at("stopShortcut"));
    // Every entry must be text, but only the newest maxRecent are kept: a longer list was never written by us,
    // and each entry becomes a row and a menu item.
    for (const Json::Value& entry : root.at("recent").asArray()) {
        const std::string& path = entry.asString();
        if (settings.recent.size() < maxRecent) {
            settings.recent.push_back(path);
        }
    }
    for (const Json::Value& entry : root.at("schedules").asArray()) {
        settings.schedules.push_back(MacroSchedule::fromJson(entry));
    }
    return settings;
}

std::string AppSettings::encode() const
{
    Json::Array recentValues;
    recentValues.reserve(recent.size());
    for (const std::string& entry : recent) {
        recentValues.emplace_back(entry);
    }
    Json::Array scheduleValues;
    scheduleValues.reserve(schedules.size());
    for (const MacroSchedule& schedule : schedules) {
        scheduleValues.push_back(schedule.toJson());
    }
    const Json::Object root{
        {"keyboard", keyboard},
        {"moves", moves},
        {"hideWhileRunning", hideWhileRunning},
        {"recordCountdown", recordCountdown},
        {"recordShortcut", recordShortcut.toJson()},
        {"playShortcut", playShortcut.toJson()},
        {"stopShortcut", stopShortcut.toJson()},
        {"recent", std::move(recentValues)},
        {"schedules", std::move(scheduleValues)},
    };
    return Json::write(root, {.escapeSlash = true});
}

} // namespace Keyloom
