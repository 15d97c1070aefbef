// NativeAutomation's conditions: window, pixel, image and file checks, evaluated once per call.

#include "desktop/ImageMatcher.h"
#include "desktop/NativeAutomationImpl.h"
#include "desktop/ScreenImages.h"
#include "desktop/Windows.h"

#include <charconv>
#include <filesystem>
#include <system_error>

namespace Keyloom {

namespace {

// The shortest decimal text that reads back to the same number, with at least one digit after the point.
std::string decimalText(double value)
{
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error != std::errc())
        return std::to_string(value);
    std::string text(buffer, end);
    if (text.find('.') == std::string::npos)
        text += ".0";
    return text;
}

} // namespace

bool NativeAutomation::Impl::windowExists(const MacroStep& step)
{
    requireInput();
    try {
        Windows::find(step.target);
        return true;
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
}

bool NativeAutomation::Impl::pixelMatches(const MacroStep& step, std::stop_token stop)
{
    const Position position = point(step);
    const PixelBuffer pixel =
        ScreenImages::capture(Rect{static_cast<double>(position.x), static_cast<double>(position.y), 1.0, 1.0}, stop);
    return ImageMatcher::colorMatches(pixel.color(0, 0), step.value, step.tolerance);
}

CheckResult NativeAutomation::Impl::findImage(const MacroStep& step, std::stop_token stop)
{
    const Rect region{step.x, step.y, static_cast<double>(step.width), static_cast<double>(step.height)};
    const PixelBuffer capture = ScreenImages::capture(region, stop);
    std::shared_ptr<const PixelBuffer> pattern = templates.find(step.target);
    if (!pattern)
        pattern = templates.insert(step.target, ScreenImages::load(step.target));
    const std::optional<Point> centre = ImageMatcher::find(*pattern, capture, step.tolerance, stop);
    if (!centre)
        return {};
    return {true, {{"image.x", decimalText(step.x + centre->x)}, {"image.y", decimalText(step.y + centre->y)}}};
}

CheckResult NativeAutomation::check(const MacroStep& step, std::stop_token runStop)
{
    std::lock_guard lock(m_impl->mutex);
    const Impl::OperationStop operation(*m_impl, runStop);
    const std::stop_token stop = operation.token();
    throwIfStopped(stop);
    // Windows and the screen are read through other connections: what the input played so far did must be there.
    if (step.kind != StepKind::IfFile)
        m_impl->settle();
    switch (step.kind) {
    case StepKind::WaitWindow:
    case StepKind::IfWindow:
        return {m_impl->windowExists(step), {}};
    case StepKind::WaitPixel:
        return {m_impl->pixelMatches(step, stop), {}};
    case StepKind::WaitImage:
        return m_impl->findImage(step, stop);
    case StepKind::IfFile: {
        std::error_code error;
        const auto status = std::filesystem::status(step.target, error);
        return {!error && std::filesystem::exists(status) && !std::filesystem::is_directory(status), {}};
    }
    // Carried out by the engine itself or through `execute`: never handed here.
    case StepKind::MouseMove:
    case StepKind::MouseDown:
    case StepKind::MouseUp:
    case StepKind::MouseWheel:
    case StepKind::KeyDown:
    case StepKind::KeyUp:
    case StepKind::TypeText:
    case StepKind::Delay:
    case StepKind::FocusWindow:
    case StepKind::Screenshot:
    case StepKind::Launch:
    case StepKind::SetClipboard:
    case StepKind::ReadClipboard:
    case StepKind::SetVariable:
    case StepKind::IncrementVariable:
    case StepKind::IfVariable:
    case StepKind::Else:
    case StepKind::EndIf:
    case StepKind::Loop:
    case StepKind::CsvLoop:
    case StepKind::EndLoop:
    case StepKind::Label:
    case StepKind::GoTo:
    case StepKind::Comment:
        break;
    }
    throw MacroError("Unsupported condition.");
}

} // namespace Keyloom
