/*
 * Runs DeleteWithRetry against the fake platform over a table of scripted removal answers. Each
 * case checks the result, the exact pauses taken, their total and the number of tries.
 */
#include "delete_with_retry.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "fake_platform.h"

namespace {

using launcher::DeleteWithRetry;
using launcher::Removal;
using launcher::RemovalTarget;

const std::wstring kFolder = L"C:\\Users\\Anna\\AppData\\Local\\Temp\\BRV1A2B.tmp";
const std::wstring kFile = kFolder + L"\\Installeren.ps1";

struct RemovalCase {
  const char* name;
  RemovalTarget target;
  std::vector<Removal> answers;  // before the fake file system's own
  bool gone;
  std::vector<uint32_t> pauses;
};

// The full schedule doubles from 10 up to the 500 cap, then waits 370 to make exactly 2000 ms.
const std::vector<uint32_t> kAllPauses = {10, 20, 40, 80, 160, 320, 500, 500, 370};

// Nine InUse answers still end in removal, because the tenth try comes after the last 370 ms
// pause. Ten InUse answers spend the whole budget and report false after the same nine pauses.
const RemovalCase kCases[] = {
    {"a file removed at once", RemovalTarget::File, {}, true, {}},
    {"a file already gone", RemovalTarget::File, {Removal::NotFound}, true, {}},
    {"a file a scanner holds twice", RemovalTarget::File, {Removal::InUse, Removal::InUse}, true, {10, 20}},
    {"a folder not yet empty while a program finishes with a deleted file", RemovalTarget::Folder,
     {Removal::InUse, Removal::InUse, Removal::InUse}, true, {10, 20, 40}},
    {"a folder in use for all but the last try", RemovalTarget::Folder,
     std::vector<Removal>(9, Removal::InUse), true, kAllPauses},
    {"a folder in use for longer than two seconds", RemovalTarget::Folder,
     std::vector<Removal>(10, Removal::InUse), false, kAllPauses},
    {"a folder refused for another cause", RemovalTarget::Folder, {Removal::Failed}, false, {}},
    {"a file in use, then refused for another cause", RemovalTarget::File,
     {Removal::InUse, Removal::Failed}, false, {10}},
};

TEST(DeleteWithRetry, TriesAgainOnlyWhileThePathIsInUseWithGrowingPausesOfAtMostTwoSeconds) {
  for (const RemovalCase& test : kCases) {
    SCOPED_TRACE(test.name);
    FakePlatform fake;
    fake.folders.insert(kFolder);
    fake.files.insert(kFile);
    const bool folder = test.target == RemovalTarget::Folder;
    // Folder cases start with no file in the folder, matching RemoveFolder's rule that only an
    // empty folder goes.
    if (folder) fake.files.clear();
    const std::wstring& path = folder ? kFolder : kFile;
    // Keyed by call kind and path, the scripted answers are given out before the fake decides from
    // its own file system.
    fake.removalAnswers[(folder ? L"RemoveFolder " : L"RemoveFile ") + path] = test.answers;

    EXPECT_EQ(DeleteWithRetry(fake, test.target, path.c_str()), test.gone);

    EXPECT_EQ(fake.pauses, test.pauses);
    EXPECT_LE(std::accumulate(fake.pauses.begin(), fake.pauses.end(), 0u), launcher::kRemovalTotalPauseMs);
    // Counting calls minus pauses as tries, every pause must be followed by exactly one more try.
    const size_t tries = fake.calls.size() - fake.pauses.size();
    EXPECT_EQ(tries, test.pauses.size() + 1);
    // The file system is checked only when each scripted answer was followed by a pause. Only then
    // did the last try reach the fake's own answer, so the path must really be gone.
    if (test.gone && test.answers.size() == test.pauses.size()) {
      EXPECT_EQ(folder ? fake.folders.count(kFolder) : fake.files.count(kFile), 0u);
    }
  }
}

}  // namespace
