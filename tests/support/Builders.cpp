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
