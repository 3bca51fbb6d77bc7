#ifndef LAUNCHER_DELETE_WITH_RETRY_H
#define LAUNCHER_DELETE_WITH_RETRY_H

#include "platform.h"

namespace launcher {

enum class RemovalTarget { File, Folder };

// Waits between tries: the first, each next one twice as long up to the longest, and all of them
// together at most the total.
constexpr uint32_t kRemovalFirstPauseMs = 10;
constexpr uint32_t kRemovalLongestPauseMs = 500;
constexpr uint32_t kRemovalTotalPauseMs = 2000;

// Removes a file, or a folder that is empty. Virus scanners, indexers and a program finishing with
// a file just deleted in the folder hold it for a moment, so while the platform answers InUse it is
// tried again after growing pauses. True once the path is gone, also when it was gone already.
bool DeleteWithRetry(Platform& platform, RemovalTarget target, const wchar_t* path);

}  // namespace launcher

#endif
