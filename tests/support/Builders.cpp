#include "tests/support/Builders.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace Keyloom::Test {

MacroStep step(StepKind kind)
{
    MacroStep s;
    s.kind = kind;
    return s;
}

MacroDocument document(std::vector<MacroStep> steps)
{
    MacroDocument d;
    d.steps = std::move(steps);
    return d;
}

MacroDocument quick(std::vector<MacroStep> steps, std::int64_t repetitions)
{
    MacroDocument d = document(std::move(steps));
    d.playback.startDelayMs = 0;
    d.playback.betweenLoopsMs = 0;
    d.playback.repetitions = repetitions;
    return d;
}

MacroStep make(StepKind kind, std::string target, std::string value, std::string text)
{
    MacroStep s = step(kind);
    s.target = std::move(target);
    s.value = std::move(value);
    s.text = std::move(text);
    return s;
}

MacroStep typeText(std::string text)
{
    return make(StepKind::TypeText, {}, {}, std::move(text));
}

MacroStep keyStep(StepKind kind, std::int64_t keyCode, std::uint64_t flags)
{
    MacroStep s = step(kind);
    s.keyCode = keyCode;
    s.flags = flags;
    return s;
}

MacroStep delay(std::int64_t ms)
{
    MacroStep s = step(StepKind::Delay);
    s.delayMs = ms;
    return s;
}

MacroStep loop(std::int64_t count)
{
    MacroStep s = step(StepKind::Loop);
    s.count = count;
    return s;
}

MacroStep csvLoop(std::string target)
{
    return make(StepKind::CsvLoop, std::move(target));
}

MacroStep endLoop()
{
    return step(StepKind::EndLoop);
}

MacroStep ifVariable(std::string name, std::string comparison, std::string value)
{
    MacroStep s = make(StepKind::IfVariable, std::move(name), std::move(value));
    s.comparison = std::move(comparison);
    return s;
}

MacroStep waitFor(StepKind kind, std::int64_t timeoutMs)
{
    MacroStep s = step(kind);
    s.timeoutMs = timeoutMs;
    s.target = kind == StepKind::WaitImage ? "/t.png" : "Window";
    s.value = kind == StepKind::WaitPixel ? "#FFFFFF" : "";
    return s;
}

MacroStep labelled(StepKind kind, std::string target)
{
    MacroStep s = step(kind);
    s.target = std::move(target);
    return s;
}

MacroStep label(std::string name)
{
    return labelled(StepKind::Label, std::move(name));
}

MacroStep goTo(std::string name)
{
    return labelled(StepKind::GoTo, std::move(name));
}

void writeFile(const std::filesystem::path& file, std::string_view bytes)
{
    std::ofstream(file, std::ios::binary) << bytes;
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "keyloom-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(m_path, ignored);
}

} // namespace Keyloom::Test
