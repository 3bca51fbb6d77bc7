/*
 * Repeats a file or folder removal with doubling pauses while the platform answers InUse, and
 * stops once the pause budget is spent.
 */
#include "delete_with_retry.h"

namespace launcher {

bool DeleteWithRetry(Platform& platform, RemovalTarget target, const wchar_t* path) {
  uint32_t paused = 0;
  uint32_t pause = kRemovalFirstPauseMs;
  for (;;) {
    const Removal removal =
        target == RemovalTarget::File ? platform.RemoveFile(path) : platform.RemoveFolder(path);
    if (removal == Removal::Removed || removal == Removal::NotFound) return true;
    // Once the total is used up, the try just made was the last one.
    if (removal != Removal::InUse || paused >= kRemovalTotalPauseMs) return false;
    const uint32_t left = kRemovalTotalPauseMs - paused;
    // The last pause is cut to what remains. After 10+20+40+80+160+320+500+500 = 1630 ms, the
    // ninth pause waits 370.
    const uint32_t wait = pause < left ? pause : left;
    platform.Pause(wait);
    paused += wait;
    pause = pause * 2 < kRemovalLongestPauseMs ? pause * 2 : kRemovalLongestPauseMs;
  }
}

}  // namespace launcher
