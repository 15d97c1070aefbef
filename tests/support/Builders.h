#pragma once

// Small builders for steps and documents used across the test suites.

#include "core/Models.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Keyloom::Test {

MacroStep step(StepKind kind);
MacroDocument document(std::vector<MacroStep> steps);

// The message of the MacroError that `f` throws, or nullopt when it returns. Other exceptions pass through.
template <typename F>
std::optional<std::string> macroErrorOf(F&& f)
{
    try {
        f();
    } catch (const MacroError& error) {
        return error.message();
    }
    return std::nullopt;
}

// Replaces the file's content with exactly these bytes.
void writeFile(const std::filesystem::path& file, std::string_view bytes);

// A fresh empty folder under the system's temporary folder, removed when the object goes.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

} // namespace Keyloom::Test
