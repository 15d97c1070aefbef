#pragma once

// Unicode helpers over UTF-8 text (ICU inside; callers see std::string only).

#include <string>
#include <string_view>

namespace Keyloom::Text {

// True when both texts are canonically equivalent (equal after NFC). Invalid UTF-8 compares bytewise.
bool canonicallyEqual(std::string_view a, std::string_view b);

// NFC form of the text.
std::string nfc(std::string_view text);

// Full Unicode case folding and full lower-casing.
std::string foldCase(std::string_view text);
// Case folding by the rules of Turkish and Azerbaijani, which pair I with dotless ı and İ with i.
std::string foldCaseTurkic(std::string_view text);
std::string lowerCase(std::string_view text);

// The text without Unicode white space and line breaks at either end; with `byteOrderMark`, U+FEFF is
// trimmed as well. A malformed byte sequence stops the trimming where it stands.
std::string_view trimWhiteSpace(std::string_view text, bool byteOrderMark = false);

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs).
bool validUtf8(std::string_view text);

// True when every byte is below 0x80, where case and normalisation are plain ASCII rules.
bool isAscii(std::string_view text);

} // namespace Keyloom::Text
