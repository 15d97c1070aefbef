#pragma once

// A decimal floating number of up to 38 significant digits: a 128-bit coefficient below 10^38 times a power of
// ten whose exponent lies in [-128, 127]. Sums are rounded to 38 digits (half to even); a sum whose exponent
// would leave that range is not a number. Only what playback variables need: strict reading of plain decimal
// text, addition, ordering and the plain text form. A value type, safe to use from any thread.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Keyloom {

__extension__ typedef unsigned __int128 UInt128;

class Decimal
{
public:
    static constexpr int maxDigits = 38;
    static constexpr int minExponent = -128;
    static constexpr int maxExponent = 127;

    Decimal() = default; // zero

    // Reads [+-]?(digits[.digits*]|.digits) and nothing else (no white space, no exponent, no grouping).
    // More than 38 significant digits are rounded; none when the text breaks the form or the value is too large.
    static std::optional<Decimal> parse(std::string_view text);
    static Decimal notANumber();

    bool isNaN() const { return m_nan; }

    // Plain digits, "-" for negative values, a period only when there is a fraction, no trailing zeros in the
    // fraction, no exponent: 0.3, -3, 100. "NaN" for not a number.
    std::string text() const;

    friend Decimal operator+(const Decimal& a, const Decimal& b);
    // Not-a-number is unordered against everything.
    friend std::partial_ordering operator<=>(const Decimal& a, const Decimal& b);
    friend bool operator==(const Decimal& a, const Decimal& b) { return (a <=> b) == 0; }

private:
    Decimal(UInt128 coefficient, int exponent, bool negative)
        : m_coefficient(coefficient), m_exponent(exponent), m_negative(negative)
    {
    }

    UInt128 m_coefficient = 0;
    int m_exponent = 0;
    bool m_negative = false;
    bool m_nan = false;
};

} // namespace Keyloom
