#include "core/PlaybackRun.h"

#include "core/Limits.h"
#include "core/Storage.h"
#include "core/Text.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace Keyloom {

namespace {

constexpr std::string_view numberMessage = "Numeric values must be finite decimals using a period, without other text.";

bool nameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
}

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Text::lowerCase into a buffer kept from visit to visit, so that a long name costs no allocation.
void lowerCaseInto(std::string& out, std::string_view name)
{
    if (!Text::isAscii(name)) {
        out = Text::lowerCase(name);
        return;
    }
    out.assign(name);
    for (char& c : out)
        c = lowerAscii(c);
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

// The local date and time of one moment, read once per expansion.
struct ClockTexts
{
    std::string date;
    std::string time;

    static ClockTexts now()
    {
        const std::time_t t = std::time(nullptr);
        std::tm local{};
        localtime_r(&t, &local);
        char d[32];
        char h[32];
        std::snprintf(d, sizeof d, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
        std::snprintf(h, sizeof h, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
        return {d, h};
    }
};

constexpr std::string_view rowPrefix = "row.";
constexpr std::string_view loopIndex = "loop.index";

} // namespace

namespace PlaybackRules {

void checkSize(std::string_view value)
{
    if (static_cast<std::int64_t>(value.size()) > Limits::maxVariableBytes)
        throw MacroError("Variable values are limited to 32 MB.");
}

void expandInto(std::string& out, std::string_view text, const Variables& variables)
{
    std::size_t pos = text.find("${");
    if (pos == std::string_view::npos) {
        out.assign(text);
        return;
    }
    out.clear();
    std::size_t copied = 0;
    std::optional<std::string> unset;
    bool tooLarge = false;
    std::optional<ClockTexts> clock;
    std::string key;
    const auto limit = static_cast<std::size_t>(Limits::maxVariableBytes);
    while (pos != std::string_view::npos) {
        const std::size_t nameStart = pos + 2;
        std::size_t end = nameStart;
        while (end < text.size() && nameChar(text[end]))
            ++end;
        if (end == nameStart || end >= text.size() || text[end] != '}') {
            pos = text.find("${", pos + 1);
            continue;
        }
        key.assign(text.substr(nameStart, end - nameStart));
        for (char& c : key)
            c = lowerAscii(c);
        const std::string* value = nullptr;
        if (key == "date" || key == "time") {
            if (!clock)
                clock = ClockTexts::now();
            value = key == "date" ? &clock->date : &clock->time;
        } else if (auto it = variables.find(key); it != variables.end()) {
            value = &it->second;
        } else {
            // Replacement runs from the last reference to the first, so the last unset name is the one reported.
            unset = key;
        }
        if (value != nullptr && !unset && !tooLarge) {
            if (out.size() + (pos - copied) + value->size() > limit) {
                tooLarge = true;
            } else {
                out.append(text.substr(copied, pos - copied));
                out.append(*value);
            }
        }
        copied = end + 1;
        pos = text.find("${", copied);
    }
    if (unset)
        throw MacroError("Variable '" + *unset + "' has not been set.");
    if (tooLarge || out.size() + (text.size() - copied) > limit)
        throw MacroError("Variable values are limited to 32 MB.");
    out.append(text.substr(copied));
}

Decimal number(std::string_view text)
{
    // Plain ASCII at both ends (the usual case) needs no Unicode trimming.
    const auto plainEnd = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > ' ' && u < 0x80;
    };
    if (text.empty() || !plainEnd(text.front()) || !plainEnd(text.back()))
        text = Text::trimWhiteSpace(text);
    std::optional<Decimal> d = Decimal::parse(text);
    if (!d || d->isNaN())
        throw MacroError(std::string(numberMessage));
    return *d;
}

Variables loopRowEntries(const Variables& variables)
{
    Variables out;
    if (auto it = variables.find(loopIndex); it != variables.end())
        out.insert(*it);
    for (auto it = variables.lower_bound(rowPrefix); it != variables.end() && it->first.starts_with(rowPrefix); ++it)
        out.insert(out.end(), *it);
    return out;
}

void eraseRowEntries(Variables& variables)
{
    auto it = variables.lower_bound(rowPrefix);
    auto end = it;
    while (end != variables.end() && end->first.starts_with(rowPrefix))
        ++end;
    variables.erase(it, end);
}

void eraseLoopRowEntries(Variables& variables)
{
    if (auto it = variables.find(loopIndex); it != variables.end())
        variables.erase(it);
    eraseRowEntries(variables);
}

std::string startMessage(std::int64_t startDelayMs)
{
    char buffer[64];
    const double seconds = static_cast<double>(startDelayMs) / 1000.0;
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    std::string number(buffer, ec == std::errc() ? end : buffer);
    if (number.find('.') == std::string::npos)
        number += ".0";
    return "Starting in " + number + " seconds\u2026";
}

} // namespace PlaybackRules

std::string PlaybackEngine::expand(std::string_view text, const Variables& variables)
{
    std::string out;
    PlaybackRules::expandInto(out, text, variables);
    return out;
}

void PlaybackEngine::variableName(std::string_view name)
{
    bool ok = !name.empty();
    for (char c : name)
        ok = ok && nameChar(c);
    if (!ok)
        throw MacroError("Variable names use letters, numbers, underscores, hyphens and periods.");
}

bool PlaybackEngine::compare(std::string_view left, std::string_view right, std::string_view comparison)
{
    const auto equal = [&] {
        if (Text::isAscii(left) && Text::isAscii(right))
            return equalsIgnoringAsciiCase(left, right);
        return Text::canonicallyEqual(Text::foldCase(left), Text::foldCase(right));
    };
    if (comparison == "Equals")
        return equal();
    if (comparison == "Not equals")
        return !equal();
    if (comparison == "Contains") {
        if (right.empty())
            return false;
        if (Text::isAscii(left) && Text::isAscii(right)) {
            std::string l = Text::lowerCase(left);
            std::string r = Text::lowerCase(right);
            return l.find(r) != std::string::npos;
        }
        return Text::nfc(Text::foldCase(left)).find(Text::nfc(Text::foldCase(right))) != std::string::npos;
    }
    if (comparison == "Greater than" || comparison == "Less than") {
        const Decimal a = PlaybackRules::number(left);
        const Decimal b = PlaybackRules::number(right);
        return comparison == "Greater than" ? a > b : a < b;
    }
    throw MacroError("Unknown comparison.");
}

// Loops and the variable kinds of a run.

std::int64_t PlaybackRun::startLoop(std::int64_t index, std::int64_t count, std::shared_ptr<const CsvTable> rows)
{
    if (count <= 0)
        return jump(index);
    m_loopStack.push_back(LoopFrame{index, count, std::move(rows), PlaybackRules::loopRowEntries(m_variables), 0});
    setRow(m_loopStack.back());
    return index;
}

std::int64_t PlaybackRun::startCsvLoop(std::int64_t index)
{
    const std::string bytes = MacroStorage::readBounded(std::filesystem::path(std::string(m_target)));
    if (!Text::validUtf8(bytes))
        throw MacroError("CSV must be UTF-8 text.");
    auto table = std::make_shared<const CsvTable>(CSV::parse(bytes));
    const auto rows = static_cast<std::int64_t>(table->rowCount());
    return startLoop(index, rows, std::move(table));
}

std::int64_t PlaybackRun::endLoop(std::int64_t index)
{
    if (m_loopStack.empty())
        throw std::logic_error("End loop without a running loop.");
    LoopFrame& frame = m_loopStack.back();
    const std::int64_t turn = frame.index + 1;
    if (turn < frame.count) {
        frame.index = turn;
        setRow(frame);
        return frame.start;
    }
    Variables saved = std::move(frame.savedRow);
    m_loopStack.pop_back();
    PlaybackRules::eraseLoopRowEntries(m_variables);
    for (auto& entry : saved)
        m_variables.insert_or_assign(entry.first, std::move(entry.second));
    return index;
}

void PlaybackRun::setRow(const LoopFrame& frame)
{
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, frame.index + 1);
    (void)ec;
    if (auto it = m_variables.find(loopIndex); it != m_variables.end())
        it->second.assign(buffer, end);
    else
        m_variables.emplace(std::string(loopIndex), std::string(buffer, end));
    if (!frame.rows)
        return;
    PlaybackRules::eraseRowEntries(m_variables);
    const auto& headers = frame.rows->headers;
    const auto& row = frame.rows->rows[static_cast<std::size_t>(frame.index)];
    for (std::size_t c = 0; c < headers.size() && c < row.size(); ++c)
        m_variables.insert_or_assign(std::string(rowPrefix) + headers[c], row[c]);
}

void PlaybackRun::setVariable()
{
    PlaybackEngine::variableName(m_target);
    lowerCaseInto(m_name, m_target);
    if (auto it = m_variables.find(m_name); it != m_variables.end())
        it->second.assign(m_value);
    else
        m_variables.emplace(m_name, m_value);
}

void PlaybackRun::incrementVariable()
{
    lowerCaseInto(m_name, m_target);
    PlaybackEngine::variableName(m_name);
    auto it = m_variables.find(m_name);
    const Decimal a = PlaybackRules::number(it != m_variables.end() ? std::string_view(it->second) : "0");
    const Decimal b = PlaybackRules::number(m_value);
    const Decimal sum = a + b;
    if (sum.isNaN())
        throw MacroError("Increment overflowed the numeric range.");
    if (it != m_variables.end())
        it->second = sum.text();
    else
        m_variables.emplace(m_name, sum.text());
}

bool PlaybackRun::ifVariable(const MacroStep& step)
{
    lowerCaseInto(m_name, m_target);
    auto it = m_variables.find(m_name);
    return PlaybackEngine::compare(it != m_variables.end() ? std::string_view(it->second) : std::string_view(), m_value,
                                   step.comparison);
}

void PlaybackRun::merge(const Variables& values)
{
    for (const auto& [name, value] : values) {
        PlaybackRules::checkSize(value);
        m_variables.insert_or_assign(name, value);
    }
}

} // namespace Keyloom
