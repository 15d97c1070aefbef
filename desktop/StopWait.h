#pragma once

// Waits that a stop token ends at once: every desktop action that waits uses them, so a stop lands within one
// slice wherever the run is.

#include <chrono>
#include <stop_token>

namespace Keyloom {

// Throws Cancelled when the stop token has fired.
void throwIfStopped(const std::stop_token& stop);

// Waits `duration` in slices of at most 20 ms; Cancelled when the stop token fires.
void sleepFor(std::chrono::nanoseconds duration, std::stop_token stop);

} // namespace Keyloom
