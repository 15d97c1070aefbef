#pragma once

// Fixed limits of the program, in one place.

#include <cstdint>

namespace Keyloom::Limits {

inline constexpr std::int64_t maxBytes = 33'554'432;          // files, encoded documents, CSV text
inline constexpr std::int64_t maxActions = 250'000;           // steps per document
inline constexpr int maxNesting = 64;                         // open blocks
inline constexpr std::int64_t maxPixels = 64'000'000;         // per image or region
inline constexpr std::int64_t maxSide = 32'768;               // pixels a side
inline constexpr std::int64_t maxCsvRows = 100'001;           // physical rows, header included
inline constexpr std::int64_t maxActionsPerPass = 10'000'000; // interpreted actions per pass
inline constexpr std::int64_t maxVariableBytes = 33'554'432;  // expanded text or variable value
inline constexpr std::int64_t recordingEventBytes = 512;      // encoded bytes reserved per recorded step
inline constexpr std::int64_t recordingCleanupActions = 160;  // steps held back for releases at the end
inline constexpr std::int64_t recordingMarginBytes = 4'096;   // room kept below maxBytes
// Field ranges of a step, inclusive.
inline constexpr std::int64_t maxDelayMs = 86'400'000;
inline constexpr std::int64_t minTimeoutMs = 1;
inline constexpr std::int64_t maxTimeoutMs = 3'600'000;
inline constexpr std::int64_t maxTolerance = 255;
inline constexpr std::int64_t minCount = 1;
inline constexpr std::int64_t maxCount = 1'000'000;
inline constexpr std::int64_t maxVirtualKey = 255;
inline constexpr std::int64_t maxScanCode = 65'535;
inline constexpr std::int64_t maxKeyCode = 127;
inline constexpr std::int64_t minClickCount = 1;
inline constexpr std::int64_t maxClickCount = 10;

// Playback options, inclusive.
inline constexpr double minSpeed = 0.1;
inline constexpr double maxSpeed = 20.0;
inline constexpr std::int64_t maxRepetitions = 1'000'000;
inline constexpr std::int64_t maxPlaybackDelayMs = 3'600'000; // countdown and pause between repetitions
// The record countdown the Settings page steps through, in seconds.
inline constexpr std::int64_t minRecordCountdown = 0;
inline constexpr std::int64_t maxRecordCountdown = 30;

inline constexpr std::int64_t historySnapshots = 100;
inline constexpr std::int64_t historyBytes = 67'108'864;
inline constexpr std::int64_t templateCacheBytes = 268'435'456; // decoded templates kept per pass

} // namespace Keyloom::Limits
