#ifndef LAUNCHER_BUFFERS_H
#define LAUNCHER_BUFFERS_H

#include <stdint.h>

#include "fixed_buffer.h"

namespace launcher {

constexpr uint32_t kPathCapacity = 260;
constexpr uint32_t kLongCapacity = 32768;

// Only this much of the temporary directory buffer is offered to the query, so that the unique
// name and "\Installeren.ps1" always fit behind it.
constexpr uint32_t kTempPathOffered = 220;
static_assert(kTempPathOffered <= kPathCapacity, "the offer must fit the buffer");

using PathBuffer = FixedBuffer<kPathCapacity>;
using LongBuffer = FixedBuffer<kLongCapacity>;

}  // namespace launcher

#endif
