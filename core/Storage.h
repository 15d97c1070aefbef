#pragma once

// The one door between the program and its files. Every file is read through readBounded (regular files only,
// at most maxBytes) and written through atomicWrite (an owner-only temporary file beside the target, flushed,
// then renamed over it), except the lock file and the application copy of a portable export. On top of them:
// the macro document's encode, decode, save and the recording allowance.
//
// Stateless; every function may run on any thread, several at once. Throws MacroError for the faults listed in
// the messages below, std::system_error or std::filesystem::filesystem_error (the system's text) for the file
// system, JsonError for the JSON text, and whatever MacroValidator::validate throws.

#include "core/Limits.h"
#include "core/Models.h"

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace Keyloom::MacroStorage {

inline constexpr std::int64_t maxBytes = Limits::maxBytes;
inline constexpr std::int64_t recordingEventBytes = Limits::recordingEventBytes;
inline constexpr std::int64_t recordingCleanupActions = Limits::recordingCleanupActions;
inline constexpr std::int64_t recordingMarginBytes = Limits::recordingMarginBytes;

// The whole file. Refuses a path holding NUL, anything that is not a regular file (a FIFO or device would
// block or never end), and files over maxBytes ("File exceeds the 32 MB resource limit.").
std::string readBounded(const std::filesystem::path& file);

// Replaces `file` with `data` in one rename, creating its folder (and parents) when missing. The file ends up
// readable and writable by its owner only. A symbolic link is kept: the file it points to is replaced. On failure
// the target is untouched and no temporary file is left; a write killed midway leaves none either (the file is
// unnamed until complete where the file system allows, else the next write into the folder removes it).
void atomicWrite(std::string_view data, const std::filesystem::path& file);

// The compact JSON text of the document; "Macro exceeds the 32 MB resource limit." when longer than maxBytes.
std::string encode(const MacroDocument& document);

// Reads a document (a leading UTF-8 byte-order mark is skipped); version 1 or 2 only; validated when asked.
MacroDocument decode(std::string_view bytes, bool validate);

// The same for a whole std::string: when its spare capacity holds Json::parsePadding bytes (readBounded leaves
// that room) the parser reads it in place, which saves a copy as large as the file.
MacroDocument decodeText(std::string_view bytes, std::size_t readable, bool validate);
template <typename Text>
requires std::same_as<Text, std::string> MacroDocument decode(const Text& bytes, bool validate)
{
    return decodeText(bytes, bytes.capacity() - bytes.size(), validate);
}

// Validates (unless `recovery`), stamps the current time into the written copy and writes it atomically. The
// caller's document is not changed.
void save(const MacroDocument& document, const std::filesystem::path& file, bool recovery);

// How many more steps a recording may add within the size and step limits; fails when not one.
std::int64_t recordingCapacity(const MacroDocument& document);

} // namespace Keyloom::MacroStorage
