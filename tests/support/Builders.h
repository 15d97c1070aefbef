#pragma once

// Small builders for steps and documents used across the test suites.

#include "core/Models.h"

#include <filesystem>
#include <string>

namespace Keyloom::Test {

MacroStep step(StepKind kind);
MacroDocument document(std::vector<MacroStep> steps);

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
