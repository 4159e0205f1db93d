// What the converter finds out about one of its own steps that failed, so
// that the plain words after the system's message fit what happened. Every
// finding rests on an answer of the system: the refusal of the open that
// failed, the size of the file, whether the stored definition matches the
// version-3 layout. Nothing is guessed from a name.
#pragma once

#include <cstdint>

#include "app/plain_words.h"

namespace vantrose {

enum class ConversionStep : uint8_t { kOpenSource, kReadSource, kCreateTarget, kOpenTarget, kOther };

// The outcome of `step`, which has just failed with the error in the error
// state. For a source whose stored definition differs from the version-2
// layout, opens the source once more for reading alone to compare it with
// the version-3 layout. Leaves the error state as it found it.
Outcome ExamineFailure(ConversionStep step);

}  // namespace vantrose
