/*
 * Drives RunLauncher against FakePlatform with a small script and checks its exit value, the error
 * box texts and the exact order of platform calls. The success tests pin how the temporary folder
 * replaces the unique temp file, how the PowerShell command line is built, and how removals are
 * retried. The parameterised suite walks each failure point. It asserts that only what was created
 * is removed, in order, right before one message, and that no file, folder or handle is left
 * behind.
 */
#include "launcher_run.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "fake_platform.h"

namespace {

// Starts with a UTF-8 byte order mark, so comparing writtenBytes with it also checks that the mark
// is written.
const std::string kScript = "\xEF\xBB\xBFparam([string]$LauncherPath, [switch]$Resume)\nexit 0\n";
const std::wstring kCaption = L"Brivanta Ruzuvezovozur installeren";
const std::wstring kTemp = L"C:\\Users\\Anna\\AppData\\Local\\Temp\\";
// These follow from the fake's default tempPath and uniqueName: the folder is the temp directory
// joined to the unique name, and the script lies inside it.
const std::wstring kFolder = kTemp + L"BRV1A2B.tmp";
const std::wstring kScriptPath = kFolder + L"\\Installeren.ps1";
// The System32 path under the fake's default windowsFolder; only under WOW64 does Sysnative take
// its place.
const std::wstring kInterpreter = L"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
const std::wstring kLauncher = L"C:\\Users\\Anna\\Downloads\\Brivanta-Ruzuvezovozur-Setup.exe";

// Each expected box text is matched exactly against the text ShowError receives.
const std::wstring kNotCreated = L"De tijdelijke installatiemap kon niet worden gemaakt.";
const std::wstring kNotOpened = L"De tijdelijke installatiemap kon niet worden geopend.";
const std::wstring kTooLong = L"Het installatiepad is te lang.";
const std::wstring kNotExtracted = L"Het installatieprogramma kon niet worden uitgepakt.";
const std::wstring kIncomplete = L"Het installatieprogramma is onvolledig uitgepakt.";
const std::wstring kNoWindowsFolder = L"Het Windows-installatiepad kon niet worden bepaald.";
const std::wstring kOptionRefused =
    L"Deze installatie gebruikt geen opdrachtregelopties, behalve --resume.";
const std::wstring kNoPowerShell =
    L"Windows PowerShell kon niet worden gestart. Deze installatie is voor Windows 10/11.";
const std::wstring kNotFinished =
    L"De installatie is niet afgerond. Open het bestand opnieuw. Het logboek staat in uw lokale "
    L"AppData-map onder BrivantaVidodezazazuzSetup.";

// Hands the script over as pointer plus length, the same form the linked byte arrays take, and
// returns the launcher's exit value.
int RunWith(FakePlatform& fake, const wchar_t* commandLine = L"Setup.exe") {
  const launcher::ScriptBytes script = {reinterpret_cast<const unsigned char*>(kScript.data()),
                                        static_cast<uint32_t>(kScript.size())};
  return launcher::RunLauncher(fake, commandLine, script);
}

std::vector<std::wstring> LastCalls(const FakePlatform& fake, size_t count) {
  // Clamps to the whole log when it has fewer than count entries, so a short log still compares
  // instead of reading before its start.
  const size_t from = fake.calls.size() > count ? fake.calls.size() - count : 0;
  return std::vector<std::wstring>(fake.calls.begin() + static_cast<std::ptrdiff_t>(from),
                                   fake.calls.end());
}

size_t CountCalls(const FakePlatform& fake, const std::wstring& call) {
  size_t count = 0;
  for (const std::wstring& made : fake.calls) count += made == call ? 1 : 0;
  return count;
}

// Rebuilds the full quoted command line the launcher must produce; suffix carries extra arguments
// such as " -Resume".
std::wstring CommandLineFor(const std::wstring& interpreter, const std::wstring& suffix) {
  return L"\"" + interpreter + L"\" -NoLogo -NoProfile -ExecutionPolicy Bypass -STA -File \"" +
         kScriptPath + L"\" -LauncherPath \"" + kLauncher + L"\"" + suffix;
}

// A launcher path that makes the command line exactly `length` characters long.
std::wstring LauncherPathForLineLength(size_t length) {
  // others counts every character of the line except the launcher path. Subtracting it and the 3
  // characters of "C:\\" leaves the filler count, so the new path has length minus others
  // characters and the line has exactly length.
  const size_t others = CommandLineFor(kInterpreter, L"").size() - kLauncher.size();
  return L"C:\\" + std::wstring(length - others - 3, L'l');
}

TEST(LauncherRun, RunsTheWrittenScriptAndExitsWithZeroWithoutAMessageWhenTheScriptSucceeds) {
  FakePlatform fake;
  EXPECT_EQ(RunWith(fake), 0);

  EXPECT_EQ(fake.writtenBytes, kScript);
  EXPECT_EQ(fake.writeCalls, 1);
  // calls[0] is TempPath, so the second call asks for a unique name in the temp directory with the
  // BRV prefix.
  EXPECT_EQ(fake.calls[1], L"UniqueTempName " + kTemp + L" BRV");
  EXPECT_EQ(fake.startedProgram, kInterpreter);
  EXPECT_EQ(fake.startedCommandLine, CommandLineFor(kInterpreter, L""));
  EXPECT_EQ(fake.startedFolder, kFolder);
  EXPECT_TRUE(fake.boxTexts.empty());
  // After success, every file, folder and handle the run created is gone.
  EXPECT_TRUE(fake.files.empty());
  EXPECT_TRUE(fake.folders.empty());
  EXPECT_TRUE(fake.openHandles.empty());
  EXPECT_EQ(fake.unknownCloses, 0);
  // The thread handle is closed before the wait, and the process handle only after its exit code
  // is read; the script is deleted before its folder.
  const std::vector<std::wstring> ending = {
      L"StartProcess", L"Close thread", L"WaitForExit process", L"ExitCode", L"Close process",
      L"RemoveFile " + kScriptPath, L"RemoveFolder " + kFolder};
  EXPECT_EQ(LastCalls(fake, ending.size()), ending);
}

TEST(LauncherRun, TurnsTheEmptyFileOfTheUniqueNameIntoTheSetupFolder) {
  FakePlatform fake;
  RunWith(fake);
  const std::vector<std::wstring> start = {
      L"TempPath", L"UniqueTempName " + kTemp + L" BRV", L"RemoveFile " + kFolder,
      L"MakeFolder " + kFolder, L"CreateNewFile " + kScriptPath, L"Write", L"Close file"};
  // The unique temp file is deleted and a folder of the same name is made in its place; the script
  // is then created new and written with a single Write.
  EXPECT_EQ(std::vector<std::wstring>(fake.calls.begin(), fake.calls.begin() + 7), start);
}

TEST(LauncherRun, AppendsResumeToTheScriptArgumentsOnlyForTheResumeOption) {
  FakePlatform plain;
  FakePlatform resumed;
  EXPECT_EQ(RunWith(plain, L"Setup.exe"), 0);
  // The option is still found after a quoted program path and a mix of spaces and a tab; only
  // "--resume" adds " -Resume".
  EXPECT_EQ(RunWith(resumed, L"\"C:\\Program Files\\Brivanta\\Setup.exe\" \t --resume"), 0);
  EXPECT_EQ(plain.startedCommandLine, CommandLineFor(kInterpreter, L""));
  EXPECT_EQ(resumed.startedCommandLine, CommandLineFor(kInterpreter, L" -Resume"));
}

TEST(LauncherRun, StartsThePowerShellOfTheSystemsOwnBitnessUnderWow64) {
  const std::wstring sysnative = L"C:\\Windows\\Sysnative\\WindowsPowerShell\\v1.0\\powershell.exe";
  struct Case {
    std::optional<bool> wow64;
    std::wstring interpreter;
  };
  // A failed WOW64 query (nullopt) picks System32, just like false.
  for (const Case& c : {Case{true, sysnative}, Case{false, kInterpreter}, Case{std::nullopt, kInterpreter}}) {
    FakePlatform fake;
    fake.wow64 = c.wow64;
    EXPECT_EQ(RunWith(fake), 0);
    EXPECT_EQ(fake.startedProgram, c.interpreter);
    EXPECT_EQ(fake.startedCommandLine, CommandLineFor(c.interpreter, L""));
  }
}

TEST(LauncherRun, OffersTwoHundredTwentyCharactersForTheTemporaryDirectory) {
  FakePlatform fits;
  // 219 characters plus the terminator fill the 220 offered; the 11-character unique name makes
  // the folder 230 characters, and the script path 246.
  fits.tempPath = L"C:\\" + std::wstring(215, L't') + L"\\";  // 219 characters
  EXPECT_EQ(RunWith(fits), 0);
  EXPECT_EQ(fits.offeredTempCapacity, 220u);
  EXPECT_EQ(fits.startedFolder.size() + std::wstring(L"\\Installeren.ps1").size(), 246u);

  FakePlatform tooLong;
  // 220 characters need 221 with the terminator, so the run stops right after TempPath with the
  // folder message and makes no other call.
  tooLong.tempPath = L"C:\\" + std::wstring(216, L't') + L"\\";  // 220 characters
  EXPECT_EQ(RunWith(tooLong), 1);
  EXPECT_EQ(tooLong.boxTexts, std::vector<std::wstring>{kNotCreated});
  EXPECT_EQ(tooLong.calls, (std::vector<std::wstring>{L"TempPath", L"ShowError " + kNotCreated}));
}

// Each row: what goes wrong, the message, and what is removed before the message, in order.
struct FailureRow {
  const char* name;
  // Sets the fake's knobs before the run.
  std::function<void(FakePlatform&)> arrange;
  const wchar_t* commandLine;
  std::wstring message;
  // The exact removal calls expected right before ShowError; empty when nothing remains to remove.
  std::vector<std::wstring> removedBeforeMessage;
};

const std::vector<std::wstring> kNothing = {};
const std::vector<std::wstring> kFolderOnly = {L"RemoveFolder " + kFolder};
const std::vector<std::wstring> kScriptAndFolder = {L"RemoveFile " + kScriptPath,
                                                    L"RemoveFolder " + kFolder};

// gtest prints a failing row through this overload, showing its name.
void PrintTo(const FailureRow& row, std::ostream* out) { *out << row.name; }

class LauncherFailure : public testing::TestWithParam<FailureRow> {};

TEST_P(LauncherFailure, RemovesWhatItCreatedThenShowsOneErrorBoxAndExitsWithOne) {
  const FailureRow& row = GetParam();
  FakePlatform fake;
  row.arrange(fake);

  EXPECT_EQ(RunWith(fake, row.commandLine), 1);

  EXPECT_EQ(fake.boxTexts, std::vector<std::wstring>{row.message});
  EXPECT_EQ(fake.boxCaptions, std::vector<std::wstring>{kCaption});
  // The log must end with exactly these removals and then the message, so cleanup is checked to
  // happen before the box, with nothing after it.
  std::vector<std::wstring> ending;
  for (const std::wstring& removal : row.removedBeforeMessage) ending.push_back(removal);
  ending.push_back(L"ShowError " + row.message);
  EXPECT_EQ(LastCalls(fake, ending.size()), ending);
  EXPECT_TRUE(fake.files.empty());
  EXPECT_TRUE(fake.folders.empty());
  EXPECT_TRUE(fake.openHandles.empty());
  EXPECT_EQ(fake.unknownCloses, 0);
}

// FolderNotCreated removes nothing, because the temp file is already deleted and no folder exists
// yet. A 260-character Windows folder fails as unavailable, while 259 characters reach the
// interpreter path and fail as too long. A missing launcher path gets the same message as a
// missing Windows folder. The last argument names each generated test after its row.
INSTANTIATE_TEST_SUITE_P(
    EveryFailureRow, LauncherFailure,
    testing::Values(
        FailureRow{"TempPathUnavailable", [](FakePlatform& f) { f.tempPath.reset(); }, L"Setup.exe",
                   kNotCreated, kNothing},
        FailureRow{"NoUniqueName", [](FakePlatform& f) { f.uniqueName.reset(); }, L"Setup.exe",
                   kNotCreated, kNothing},
        FailureRow{"FolderNotCreated", [](FakePlatform& f) { f.makeFolderFails = true; },
                   L"Setup.exe", kNotOpened, kNothing},
        FailureRow{"ScriptPathTooLong",
                   [](FakePlatform& f) { f.uniqueName = std::wstring(220, L'n'); }, L"Setup.exe",
                   kTooLong, {L"RemoveFolder " + kTemp + std::wstring(220, L'n')}},
        FailureRow{"ScriptFileNotCreated", [](FakePlatform& f) { f.createFileFails = true; },
                   L"Setup.exe", kNotExtracted, kFolderOnly},
        FailureRow{"WriteFailed",
                   [](FakePlatform& f) { f.writeResult = FakePlatform::WriteResult::Fails; },
                   L"Setup.exe", kIncomplete, kScriptAndFolder},
        FailureRow{"WriteShort",
                   [](FakePlatform& f) { f.writeResult = FakePlatform::WriteResult::Short; },
                   L"Setup.exe", kIncomplete, kScriptAndFolder},
        FailureRow{"WindowsFolderUnavailable", [](FakePlatform& f) { f.windowsFolder.reset(); },
                   L"Setup.exe", kNoWindowsFolder, kScriptAndFolder},
        FailureRow{"WindowsFolderDoesNotFit",
                   [](FakePlatform& f) { f.windowsFolder = L"C:\\" + std::wstring(257, L'w'); },
                   L"Setup.exe", kNoWindowsFolder, kScriptAndFolder},
        FailureRow{"LauncherPathUnavailable", [](FakePlatform& f) { f.launcherPath.reset(); },
                   L"Setup.exe", kNoWindowsFolder, kScriptAndFolder},
        FailureRow{"InterpreterPathTooLong",
                   [](FakePlatform& f) { f.windowsFolder = L"C:\\" + std::wstring(256, L'w'); },
                   L"Setup.exe", kTooLong, kScriptAndFolder},
        FailureRow{"OptionRefused", [](FakePlatform&) {}, L"Setup.exe --x", kOptionRefused,
                   kScriptAndFolder},
        FailureRow{"CommandLineTooLong",
                   [](FakePlatform& f) { f.launcherPath = L"C:\\" + std::wstring(32700, L'l'); },
                   L"Setup.exe", kTooLong, kScriptAndFolder},
        FailureRow{"CommandLineWithoutRoomForTheTerminator",
                   [](FakePlatform& f) { f.launcherPath = LauncherPathForLineLength(32767); },
                   L"Setup.exe", kTooLong, kScriptAndFolder},
        FailureRow{"PowerShellNotStarted", [](FakePlatform& f) { f.startFails = true; },
                   L"Setup.exe", kNoPowerShell, kScriptAndFolder},
        FailureRow{"ScriptExitedWithOne", [](FakePlatform& f) { f.exitCode = 1u; }, L"Setup.exe",
                   kNotFinished, kScriptAndFolder},
        FailureRow{"ScriptExitedWithOtherCode", [](FakePlatform& f) { f.exitCode = 259u; },
                   L"Setup.exe", kNotFinished, kScriptAndFolder},
        FailureRow{"ExitCodeUnreadable", [](FakePlatform& f) { f.exitCode.reset(); }, L"Setup.exe",
                   kNotFinished, kScriptAndFolder}),
    [](const testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

TEST(LauncherRun, StartsPowerShellWithTheLongestCommandLineCreateProcessTakes) {
  FakePlatform fake;
  fake.launcherPath = LauncherPathForLineLength(32766);
  // 32766 characters are accepted and passed whole, while the row with 32767 is refused: the limit
  // of 32767 that CreateProcessW allows includes the terminator.
  EXPECT_EQ(RunWith(fake), 0);
  EXPECT_EQ(fake.startedCommandLine.size(), 32766u);
}

TEST(LauncherRun, ReportsAFolderMessageAndLeavesTheFileWhenTheEmptyFileCannotBeDeleted) {
  FakePlatform fake;
  // When the unique temp file cannot be deleted, no folder was ever made, so RemoveFolder is never
  // called.
  fake.removeFileFails = true;
  EXPECT_EQ(RunWith(fake), 1);
  EXPECT_EQ(fake.boxTexts, std::vector<std::wstring>{kNotOpened});
  EXPECT_EQ(CountCalls(fake, L"RemoveFolder " + kFolder), 0u);
}

TEST(LauncherRun, ReportsAnEarlierFailureInsteadOfARefusedOption) {
  FakePlatform fake;
  fake.writeResult = FakePlatform::WriteResult::Fails;
  // "/resume" is not an accepted option, but the write failure comes first and is the only message
  // shown.
  EXPECT_EQ(RunWith(fake, L"Setup.exe /resume"), 1);
  EXPECT_EQ(fake.boxTexts, std::vector<std::wstring>{kIncomplete});
}

TEST(LauncherRun, WritesAndDeletesTheScriptBeforeRefusingAnOption) {
  FakePlatform fake;
  // The option is checked only after the script is written, so even a refused option writes the
  // script first; the check is case-sensitive.
  EXPECT_EQ(RunWith(fake, L"Setup.exe --Resume"), 1);
  EXPECT_EQ(fake.writtenBytes, kScript);
  EXPECT_EQ(CountCalls(fake, L"StartProcess"), 0u);
}

TEST(LauncherRun, WaitsForTheScriptBeforeRemovingAnythingAndShowingTheFinalMessage) {
  FakePlatform fake;
  fake.exitCode = 1u;
  RunWith(fake);
  // A failing exit code is reported only after the wait and the full cleanup.
  const std::vector<std::wstring> ending = {
      L"Close thread", L"WaitForExit process", L"ExitCode", L"Close process",
      L"RemoveFile " + kScriptPath, L"RemoveFolder " + kFolder, L"ShowError " + kNotFinished};
  EXPECT_EQ(LastCalls(fake, ending.size()), ending);
}

TEST(LauncherRun, RemovesScriptAndFolderOnceAnotherProgramHasLetGoOfThem) {
  FakePlatform fake;
  // The script held by a scanner, then the folder not yet empty while a program finishes with a
  // file deleted in it.
  fake.removalAnswers[L"RemoveFile " + kScriptPath] = {launcher::Removal::InUse};
  fake.removalAnswers[L"RemoveFolder " + kFolder] = {launcher::Removal::InUse, launcher::Removal::InUse};
  EXPECT_EQ(RunWith(fake), 0);
  EXPECT_TRUE(fake.files.empty());
  EXPECT_TRUE(fake.folders.empty());
  EXPECT_TRUE(fake.boxTexts.empty());
  // Each removal restarts its waits at 10 ms: the script's single InUse costs one 10 ms pause, and
  // the folder's two cost 10 and then 20.
  EXPECT_EQ(fake.pauses, (std::vector<uint32_t>{10, 10, 20}));
}

TEST(LauncherRun, LeavesTheFolderWithoutWaitingWhenTheScriptStaysInUse) {
  FakePlatform fake;
  // The script is answered InUse on every retry, so it is never removed; the folder is then left
  // alone, and the run still exits with 0 and no message.
  fake.removalAnswers[L"RemoveFile " + kScriptPath] =
      std::vector<launcher::Removal>(30, launcher::Removal::InUse);
  EXPECT_EQ(RunWith(fake), 0);
  EXPECT_EQ(CountCalls(fake, L"RemoveFolder " + kFolder), 0u);
  EXPECT_EQ(fake.folders, std::set<std::wstring>{kFolder});
}

TEST(LauncherRun, FollowsTheExitCodeWhenAProgramOfTheScriptKeepsTheFolderInUse) {
  for (const uint32_t code : {0u, 1u}) {
    FakePlatform fake;
    // folderInUse makes every folder removal answer InUse; the folder stays behind without
    // changing the result, which follows the script's exit code alone.
    fake.folderInUse = true;
    fake.exitCode = code;
    EXPECT_EQ(RunWith(fake), code == 0 ? 0 : 1);
    EXPECT_EQ(fake.boxTexts.size(), code == 0 ? 0u : 1u);
    EXPECT_TRUE(fake.files.empty());
    EXPECT_EQ(fake.folders, std::set<std::wstring>{kFolder});
  }
}

}  // namespace
