// Fuzz target for MacroStorage::decode. Any input must end in a document or in one of the documented errors;
// a document read must write out and read back as the same document.

#include "core/Json.h"
#include "core/Storage.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace Keyloom;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // In place (spare capacity after the text) and from a copy must agree.
    std::string padded;
    padded.reserve(size + Json::parsePadding);
    padded.assign(bytes);
    bool inPlace = false;
    try {
        MacroStorage::decode(padded, false);
        inPlace = true;
    } catch (const MacroError&) {
    } catch (const JsonError&) {
    }
    bool copied = false;
    try {
        const MacroDocument document = MacroStorage::decode(bytes, false);
        copied = true;
        if (!(MacroStorage::decode(MacroStorage::encode(document), false) == document))
            std::abort();
        MacroStorage::decode(bytes, true);
    } catch (const MacroError&) {
    } catch (const JsonError&) {
    }
    if (inPlace != copied)
        std::abort();
    return 0;
}
