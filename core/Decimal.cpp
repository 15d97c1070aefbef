#include "core/Decimal.h"

#include <array>
#include <charconv>
#include <utility>

namespace Keyloom {

namespace {

constexpr std::array<UInt128, 40> powersOfTen = [] {
    std::array<UInt128, 40> out{};
    UInt128 p = 1;
    for (auto& v : out) {
        v = p;
        p *= 10;
    }
    return out;
}();

constexpr UInt128 limit = powersOfTen[Decimal::maxDigits]; // 10^38: every coefficient is below it

int digitCount(UInt128 v)
{
    int n = 1;
    while (n < 39 && v >= powersOfTen[n])
        ++n;
    return n;
}

// Enough room for an exact sum once one coefficient is scaled by up to 10^39 (below 10^77 < 2^256).
struct UInt256
{
    std::array<std::uint64_t, 4> limb{}; // little-endian

    static UInt256 from(UInt128 v)
    {
        UInt256 r;
        r.limb[0] = static_cast<std::uint64_t>(v);
        r.limb[1] = static_cast<std::uint64_t>(v >> 64);
        return r;
    }
    bool fitsIn128() const { return limb[2] == 0 && limb[3] == 0; }
    UInt128 low() const { return (static_cast<UInt128>(limb[1]) << 64) | limb[0]; }
    bool odd() const { return (limb[0] & 1) != 0; }

    void multiply(std::uint64_t m)
    {
        UInt128 carry = 0;
        for (auto& l : limb) {
            UInt128 p = static_cast<UInt128>(l) * m + carry;
            l = static_cast<std::uint64_t>(p);
            carry = p >> 64;
        }
    }
    // Returns the remainder.
    unsigned divideBy10()
    {
        UInt128 rest = 0;
        for (int i = 3; i >= 0; --i) {
            UInt128 cur = (rest << 64) | limb[static_cast<std::size_t>(i)];
            limb[static_cast<std::size_t>(i)] = static_cast<std::uint64_t>(cur / 10);
            rest = cur % 10;
        }
        return static_cast<unsigned>(rest);
    }
    void add(const UInt256& o)
    {
        UInt128 carry = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            UInt128 s = static_cast<UInt128>(limb[i]) + o.limb[i] + carry;
            limb[i] = static_cast<std::uint64_t>(s);
            carry = s >> 64;
        }
    }
    void subtract(const UInt256& o) // requires *this >= o
    {
        std::uint64_t borrow = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            std::uint64_t a = limb[i];
            std::uint64_t d = a - o.limb[i] - borrow;
            borrow = (a < o.limb[i] || (a == o.limb[i] && borrow)) ? 1 : 0;
            limb[i] = d;
        }
    }
    friend std::strong_ordering operator<=>(const UInt256& a, const UInt256& b)
    {
        for (int i = 3; i >= 0; --i) {
            auto c = a.limb[static_cast<std::size_t>(i)] <=> b.limb[static_cast<std::size_t>(i)];
            if (c != 0)
                return c;
        }
        return std::strong_ordering::equal;
    }
};

// Drops the lowest `shift` digits of the coefficient on top of digits dropped before (the first of them
// `roundDigit`, the rest summarised by `sticky`) and rounds once, half to even.
void roundOff(UInt128& coefficient, std::int64_t& exponent, std::int64_t shift, unsigned roundDigit, bool sticky)
{
    if (shift > 39) {
        sticky = sticky || roundDigit != 0 || coefficient != 0;
        roundDigit = 0;
        coefficient = 0;
    } else {
        for (std::int64_t i = 0; i < shift; ++i) {
            sticky = sticky || roundDigit != 0;
            roundDigit = static_cast<unsigned>(coefficient % 10);
            coefficient /= 10;
        }
    }
    exponent += shift;
    if (roundDigit > 5 || (roundDigit == 5 && (sticky || (coefficient & 1) != 0)))
        ++coefficient;
    if (coefficient == limit) {
        coefficient = powersOfTen[Decimal::maxDigits - 1];
        ++exponent;
    }
}

} // namespace

Decimal Decimal::notANumber()
{
    Decimal d;
    d.m_nan = true;
    return d;
}

std::optional<Decimal> Decimal::parse(std::string_view text)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t intStart = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i;
    const std::size_t intEnd = i;
    bool dot = false;
    std::size_t fracStart = i;
    std::size_t fracEnd = i;
    if (i < text.size() && text[i] == '.') {
        dot = true;
        fracStart = ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        fracEnd = i;
    }
    if (i != text.size())
        return std::nullopt;
    const bool hasInt = intEnd > intStart;
    const bool hasFrac = fracEnd > fracStart;
    if (!hasInt && !(dot && hasFrac))
        return std::nullopt;

    UInt128 coefficient = 0;
    int kept = 0;
    std::int64_t dropped = 0;
    unsigned roundDigit = 0;
    bool sticky = false;
    auto take = [&](char c) {
        unsigned digit = static_cast<unsigned>(c - '0');
        if (kept == 0 && digit == 0)
            return;
        if (kept < maxDigits) {
            coefficient = coefficient * 10 + digit;
            ++kept;
        } else {
            if (dropped == 0)
                roundDigit = digit;
            else
                sticky = sticky || digit != 0;
            ++dropped;
        }
    };
    for (std::size_t k = intStart; k < intEnd; ++k)
        take(text[k]);
    for (std::size_t k = fracStart; k < fracEnd; ++k)
        take(text[k]);

    std::int64_t exponent = dropped - static_cast<std::int64_t>(fracEnd - fracStart);
    roundOff(coefficient, exponent, exponent < minExponent ? minExponent - exponent : 0, roundDigit, sticky);
    if (coefficient == 0)
        return Decimal(0, 0, negative);
    while (exponent > maxExponent && coefficient < powersOfTen[maxDigits - 1]) {
        coefficient *= 10;
        --exponent;
    }
    if (exponent > maxExponent)
        return std::nullopt;
    return Decimal(coefficient, static_cast<int>(exponent), negative);
}

Decimal operator+(const Decimal& x, const Decimal& y)
{
    if (x.m_nan || y.m_nan)
        return Decimal::notANumber();
    if (y.m_coefficient == 0)
        return x.m_coefficient == 0 ? Decimal() : x;
    if (x.m_coefficient == 0)
        return y;

    const Decimal* a = &x; // the one with the larger exponent
    const Decimal* b = &y;
    if (a->m_exponent < b->m_exponent)
        std::swap(a, b);
    UInt128 ca = a->m_coefficient;
    std::int64_t ea = a->m_exponent;
    const UInt128 cb = b->m_coefficient;
    const std::int64_t eb = b->m_exponent;
    while (ea > eb && ca < powersOfTen[Decimal::maxDigits - 1]) {
        ca *= 10;
        --ea;
    }
    const std::int64_t shift = ea - eb;
    // Beyond 39 places b is below a hundredth of a's last digit, and a has 38 digits: the rounded sum is a.
    if (shift > 39)
        return Decimal(ca, static_cast<int>(ea), a->m_negative);

    UInt256 wa = UInt256::from(ca);
    for (std::int64_t k = shift; k > 0; k -= 19)
        wa.multiply(static_cast<std::uint64_t>(powersOfTen[static_cast<std::size_t>(k < 19 ? k : 19)]));
    const UInt256 wb = UInt256::from(cb);
    bool negative = a->m_negative;
    if (a->m_negative == b->m_negative) {
        wa.add(wb);
    } else if (wa >= wb) {
        wa.subtract(wb);
    } else {
        UInt256 r = wb;
        r.subtract(wa);
        wa = r;
        negative = b->m_negative;
    }
    std::int64_t exponent = eb;
    unsigned roundDigit = 0;
    bool sticky = false;
    const UInt256 wideLimit = UInt256::from(limit);
    bool droppedAny = false;
    while (wa >= wideLimit) {
        if (droppedAny)
            sticky = sticky || roundDigit != 0;
        roundDigit = wa.divideBy10();
        droppedAny = true;
        ++exponent;
    }
    UInt128 coefficient = wa.low();
    if (droppedAny && (roundDigit > 5 || (roundDigit == 5 && (sticky || (coefficient & 1) != 0)))) {
        ++coefficient;
        if (coefficient == limit) {
            coefficient = powersOfTen[Decimal::maxDigits - 1];
            ++exponent;
        }
    }
    if (coefficient == 0)
        return Decimal();
    while (exponent > Decimal::maxExponent && coefficient < powersOfTen[Decimal::maxDigits - 1]) {
        coefficient *= 10;
        --exponent;
    }
    if (exponent > Decimal::maxExponent)
        return Decimal::notANumber();
    return Decimal(coefficient, static_cast<int>(exponent), negative);
}

std::partial_ordering operator<=>(const Decimal& a, const Decimal& b)
{
    if (a.m_nan || b.m_nan)
        return std::partial_ordering::unordered;
    const bool aZero = a.m_coefficient == 0;
    const bool bZero = b.m_coefficient == 0;
    if (aZero && bZero)
        return std::partial_ordering::equivalent;
    const bool aNeg = !aZero && a.m_negative;
    const bool bNeg = !bZero && b.m_negative;
    if (aNeg != bNeg)
        return aNeg ? std::partial_ordering::less : std::partial_ordering::greater;
    // Same sign (zero counts as positive here): compare magnitudes, then flip for negatives.
    std::strong_ordering magnitude = std::strong_ordering::equal;
    if (aZero || bZero) {
        magnitude = aZero ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
        const int da = digitCount(a.m_coefficient);
        const int db = digitCount(b.m_coefficient);
        const int adjustedA = a.m_exponent + da;
        const int adjustedB = b.m_exponent + db;
        if (adjustedA != adjustedB) {
            magnitude = adjustedA <=> adjustedB;
        } else {
            UInt128 ca = a.m_coefficient;
            UInt128 cb = b.m_coefficient;
            if (da < db)
                ca *= powersOfTen[static_cast<std::size_t>(db - da)];
            else if (db < da)
                cb *= powersOfTen[static_cast<std::size_t>(da - db)];
            magnitude = ca <=> cb;
        }
    }
    if (aNeg)
        magnitude = 0 <=> magnitude;
    return magnitude;
}

namespace {

// Decimal digits of a coefficient, with 64-bit arithmetic wherever the value allows (128-bit division is a
// library call).
std::string digitsOf(UInt128 v)
{
    constexpr std::uint64_t tenTo19 = 10'000'000'000'000'000'000ULL;
    char buffer[48];
    if (v <= UINT64_MAX) {
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::uint64_t>(v));
        (void)ec;
        return std::string(buffer, end);
    }
    const auto high = static_cast<std::uint64_t>(v / tenTo19); // below 10^19: coefficients are below 10^38
    const auto low = static_cast<std::uint64_t>(v % tenTo19);
    auto [mid, ec1] = std::to_chars(buffer, buffer + sizeof buffer, high);
    char lowDigits[24];
    auto [lowEnd, ec2] = std::to_chars(lowDigits, lowDigits + sizeof lowDigits, low);
    (void)ec1;
    (void)ec2;
    std::string out(buffer, mid);
    out.append(19 - static_cast<std::size_t>(lowEnd - lowDigits), '0');
    out.append(lowDigits, lowEnd);
    return out;
}

} // namespace

std::string Decimal::text() const
{
    if (m_nan)
        return "NaN";
    if (m_coefficient == 0)
        return "0";
    std::string digits = digitsOf(m_coefficient);
    int exponent = m_exponent;
    while (exponent < 0 && digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }

    std::string out;
    if (m_negative)
        out.push_back('-');
    if (exponent >= 0) {
        out += digits;
        out.append(static_cast<std::size_t>(exponent), '0');
        return out;
    }
    const auto fraction = static_cast<std::size_t>(-exponent);
    if (digits.size() <= fraction) {
        out += "0.";
        out.append(fraction - digits.size(), '0');
        out += digits;
    } else {
        out.append(digits, 0, digits.size() - fraction);
        out.push_back('.');
        out.append(digits, digits.size() - fraction, std::string::npos);
    }
    return out;
}

} // namespace Keyloom
