#include "core/Models.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <charconv>
#include <cmath>
#include <optional>

namespace Keyloom {

namespace {

// Positions in the person's locale: its separators and grouping, at most one fraction digit, ties to even.
// A zero shows no sign: -0.0 and a small negative that rounds to zero are the position 0, not "-0".
// The formatter is rebuilt when the default locale changes, so the text follows the current locale.
std::string positionText(double value)
{
    struct Cache
    {
        std::string locale;
        std::optional<icu::number::LocalizedNumberFormatter> formatter;
    };
    thread_local Cache cache;
    const icu::Locale& locale = icu::Locale::getDefault();
    if (!cache.formatter || cache.locale != locale.getName()) {
        cache.locale = locale.getName();
        cache.formatter = icu::number::NumberFormatter::withLocale(locale)
                              .precision(icu::number::Precision::maxFraction(1))
                              .roundingMode(UNUM_ROUND_HALFEVEN)
                              .sign(UNUM_SIGN_NEGATIVE);
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text = cache.formatter->formatDouble(value, status).toString(status);
    if (U_FAILURE(status))
        return std::to_string(value);
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The shortest text that reads back as the same value, always with a fractional part; magnitudes below 1e-4
// (and from 1e16 on) in exponent form: 3.0, -1.5, 0.25, 1e-05.
std::string plainReal(double value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char buffer[64];
    const double magnitude = std::fabs(value);
    const bool exponent = magnitude != 0.0 && (magnitude < 1e-4 || magnitude >= 1e16);
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      exponent ? std::chars_format::scientific : std::chars_format::fixed);
    std::string out(buffer, result.ptr);
    if (!exponent && out.find('.') == std::string::npos)
        out += ".0";
    return out;
}

} // namespace

std::string MacroStep::summary() const
{
    switch (kind) {
    case StepKind::MouseMove:
    case StepKind::MouseDown:
    case StepKind::MouseUp:
    case StepKind::MouseWheel: {
        std::string out = positionText(x) + ", " + positionText(y) + " \u00B7 ";
        if (kind == StepKind::MouseWheel)
            return out + "x " + plainReal(wheelX) + ", y " + plainReal(wheelY);
        return out + std::string(rawValue(button));
    }
    case StepKind::KeyDown:
    case StepKind::KeyUp:
        return "Key " + std::to_string(keyCode) + " \u00B7 flags " + std::to_string(flags);
    case StepKind::Delay:
        return std::to_string(delayMs) + " ms";
    case StepKind::WaitPixel:
        return positionText(x) + ", " + positionText(y) + " \u00B7 " + value;
    case StepKind::SetVariable:
    case StepKind::IncrementVariable:
    case StepKind::IfVariable:
        return target + " \u00B7 " + comparison + " \u00B7 " + value;
    case StepKind::Loop:
        return std::to_string(count) + " repetitions";
    default:
        break;
    }
    if (text.empty())
        return target;
    std::string out = text;
    for (char& c : out)
        if (c == '\n')
            c = ' ';
    return out;
}

} // namespace Keyloom
