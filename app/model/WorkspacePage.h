#pragma once

// The five pages of the workspace sidebar, in sidebar order. A page is known by its title, which is also the
// only text that builds one (exactly, case included).

#include <array>
#include <optional>
#include <string_view>

namespace Keyloom {

enum class WorkspacePage {
    Recorder,
    Library,
    Schedules,
    Settings,
    Guide,
};

inline constexpr std::array<WorkspacePage, 5> allWorkspacePages{WorkspacePage::Recorder, WorkspacePage::Library,
                                                                WorkspacePage::Schedules, WorkspacePage::Settings,
                                                                WorkspacePage::Guide};

constexpr std::string_view title(WorkspacePage page)
{
    switch (page) {
    case WorkspacePage::Recorder:
        return "Recorder";
    case WorkspacePage::Library:
        return "My macros";
    case WorkspacePage::Schedules:
        return "Schedules";
    case WorkspacePage::Settings:
        return "Settings";
    case WorkspacePage::Guide:
        return "Guide";
    }
    return {};
}

constexpr std::optional<WorkspacePage> workspacePageFromTitle(std::string_view text)
{
    for (WorkspacePage page : allWorkspacePages) {
        if (title(page) == text) {
            return page;
        }
    }
    return std::nullopt;
}

} // namespace Keyloom
