#pragma once

// Small builders for steps and documents used across the test suites.

#include "core/Models.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Defined in AddressSanitizer builds (GCC names them one way, clang another), where the process's memory and
// address space say little about the code under test.
#if defined(__SANITIZE_ADDRESS__)
#define KEYLOOM_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEYLOOM_ADDRESS_SANITIZER 1
#endif
#endif

namespace Keyloom::Test {

MacroStep step(StepKind kind);
MacroDocument document(std::vector<MacroStep> steps);
// A document that starts and repeats without waiting.
MacroDocument quick(std::vector<MacroStep> steps, std::int64_t repetitions = 1);

// Steps of one kind with the fields that kind reads.
MacroStep make(StepKind kind, std::string target = {}, std::string value = {}, std::string text = {});
MacroStep typeText(std::string text);
MacroStep keyStep(StepKind kind, std::int64_t keyCode, std::uint64_t flags = 0);
MacroStep delay(std::int64_t ms);
MacroStep loop(std::int64_t count);
MacroStep csvLoop(std::string target);
MacroStep endLoop();
MacroStep ifVariable(std::string name, std::string comparison, std::string value);
// A wait with a target that validates: a window title, an image path or white.
MacroStep waitFor(StepKind kind, std::int64_t timeoutMs);
// A step whose target is `target`: Label and Go to take their label there.
MacroStep labelled(StepKind kind, std::string target);
MacroStep label(std::string name);
MacroStep goTo(std::string name);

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
