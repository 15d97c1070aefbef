#pragma once

// Random (version 4) UUIDs, written as 36-character upper-case canonical text and read in either case.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Keyloom {

struct Uuid
{
    std::array<std::uint8_t, 16> bytes{};

    static Uuid random();
    static std::optional<Uuid> parse(std::string_view text);
    std::string text() const;

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

} // namespace Keyloom
