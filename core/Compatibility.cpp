#include "core/Compatibility.h"

#include <string>

namespace Keyloom::Compatibility {

const std::map<std::int64_t, std::int64_t>& windowsKeys()
{
    static const std::map<std::int64_t, std::int64_t> table{
        // editing, navigation and white space
        {8, 51},
        {9, 48},
        {13, 36},
        {27, 53},
        {32, 49},
        {33, 116},
        {34, 121},
        {35, 119},
        {36, 115},
        {37, 123},
        {38, 126},
        {39, 124},
        {40, 125},
        {46, 117},
        // modifiers: the Windows key becomes Command, Alt becomes Option
        {16, 56},
        {17, 59},
        {18, 58},
        {91, 55},
        {92, 54},
        {160, 56},
        {161, 60},
        {162, 59},
        {163, 62},
        {164, 58},
        {165, 61},
        // letters A to Z
        {'A', 0},
        {'B', 11},
        {'C', 8},
        {'D', 2},
        {'E', 14},
        {'F', 3},
        {'G', 5},
        {'H', 4},
        {'I', 34},
        {'J', 38},
        {'K', 40},
        {'L', 37},
        {'M', 46},
        {'N', 45},
        {'O', 31},
        {'P', 35},
        {'Q', 12},
        {'R', 15},
        {'S', 1},
        {'T', 17},
        {'U', 32},
        {'V', 9},
        {'W', 13},
        {'X', 7},
        {'Y', 16},
        {'Z', 6},
        // digits of the main row
        {'0', 29},
        {'1', 18},
        {'2', 19},
        {'3', 20},
        {'4', 21},
        {'5', 23},
        {'6', 22},
        {'7', 26},
        {'8', 28},
        {'9', 25},
    };
    return table;
}

MacroDocument convert(const MacroDocument& document, std::vector<DisplaySnapshot> displays)
{
    const auto& keys = windowsKeys();
    for (std::size_t i = 0; i < document.steps.size(); ++i) {
        const MacroStep& s = document.steps[i];
        if ((s.kind == StepKind::KeyDown || s.kind == StepKind::KeyUp) && !keys.contains(s.virtualKey))
            throw MacroError("Action " + std::to_string(i + 1) + ": Windows key " + std::to_string(s.virtualKey) +
                             " has no safe mapping. Replace it with a Type text or key action first.");
    }

    MacroDocument converted = document;
    for (MacroStep& s : converted.steps) {
        if (s.kind == StepKind::KeyDown || s.kind == StepKind::KeyUp) {
            s.keyCode = keys.at(s.virtualKey);
            s.flags = 0;
        } else if (s.kind == StepKind::MouseWheel) {
            // Here positive vertical distances scroll up and positive horizontal ones scroll left; Windows
            // horizontal wheel amounts point the other way.
            const double distance = static_cast<double>(s.wheelDelta) / 120.0;
            if (s.horizontalWheel)
                s.wheelX = -distance;
            else
                s.wheelY = distance;
            s.wheelDelta = 0;
        }
    }
    converted.formatVersion = 2;
    converted.platform = "macOS";
    converted.coordinateSystem = "quartzPoints";
    converted.displays = std::move(displays);
    return converted;
}

} // namespace Keyloom::Compatibility
