#include "launcher_run.h"

#include "buffers.h"
#include "command_line.h"
#include "command_line_tail.h"
#include "delete_with_retry.h"
#include "outcome.h"

namespace launcher {

namespace {

// All working storage of a run, about 130 KiB, kept in the one frame of RunLauncher; the
// executable reserves a stack large enough for it, so nothing goes to the heap.
struct Workspace {
  PathBuffer tempDirectory;
  PathBuffer setupFolder;
  PathBuffer scriptPath;
  PathBuffer windowsFolder;
  PathBuffer interpreterPath;
  LongBuffer launcherPath;
  LongBuffer commandLine;
};

// What the run has created so far, and therefore what it removes again.
enum class Created { Nothing, Folder, ScriptAndFolder };

const wchar_t kUniqueNamePrefix[] = L"BRV";
const wchar_t kScriptFileName[] = L"\\Installeren.ps1";

Outcome Run(Platform& platform, LaunchOption option, ScriptBytes script, Workspace& work,
            Created& created) {
  // The temporary directory, with a trailing backslash.
  const uint32_t tempLength = platform.TempPath(work.tempDirectory.Storage(), kTempPathOffered);
  if (tempLength == 0 || tempLength >= kTempPathOffered || !work.tempDirectory.Accept(tempLength)) {
    return Outcome::TempFolderNotCreated;
  }

  // A unique name in it; the platform creates an empty file of that name.
  if (!platform.UniqueTempName(work.tempDirectory.Text(), kUniqueNamePrefix,
                               work.setupFolder.Storage()) ||
      !work.setupFolder.AcceptTerminated()) {
    return Outcome::TempFolderNotCreated;
  }

  // The name becomes the folder. A failed deletion shows up as a failed folder creation.
  platform.RemoveFile(work.setupFolder.Text());
  if (!platform.MakeFolder(work.setupFolder.Text())) return Outcome::TempFolderNotOpened;
  created = Created::Folder;

  // The script path.
  if (!work.scriptPath.Assign(work.setupFolder.Text()) || !work.scriptPath.Append(kScriptFileName)) {
    return Outcome::PathTooLong;
  }

  // The script file; never an existing one.
  Handle file = nullptr;
  if (!platform.CreateNewFile(work.scriptPath.Text(), &file)) return Outcome::ScriptNotExtracted;
  created = Created::ScriptAndFolder;

  // The whole script in one write.
  uint32_t written = 0;
  const bool wrote = platform.Write(file, script.bytes, script.length, &written);
  platform.Close(file);
  if (!wrote || written != script.length) return Outcome::ScriptIncomplete;

  // A failed question leaves the launcher treated as a native process.
  bool wow64 = false;
  platform.IsWow64(&wow64);

  // The Windows folder and the launcher's own path.
  const uint32_t windowsLength =
      platform.WindowsFolder(work.windowsFolder.Storage(), work.windowsFolder.kCapacity);
  if (windowsLength == 0 || !work.windowsFolder.Accept(windowsLength)) {
    return Outcome::WindowsFolderUnknown;
  }
  const uint32_t launcherLength =
      platform.LauncherPath(work.launcherPath.Storage(), work.launcherPath.kCapacity);
  if (launcherLength == 0 || !work.launcherPath.Accept(launcherLength)) {
    return Outcome::LauncherPathUnknown;
  }

  // The interpreter.
  if (!ComposeInterpreterPath(work.interpreterPath, work.windowsFolder.Text(), wow64)) {
    return Outcome::PathTooLong;
  }

  // The option is judged only now, so that an earlier failure is what the user sees.
  if (option == LaunchOption::Refused) return Outcome::OptionRefused;

  // The command line.
  if (!ComposeCommandLine(work.commandLine, work.interpreterPath.Text(), work.scriptPath.Text(),
                          work.launcherPath.Text(), option == LaunchOption::Resume)) {
    return Outcome::PathTooLong;
  }

  // Start PowerShell in the setup folder.
  ProcessHandles started = {nullptr, nullptr};
  if (!platform.StartProcess(work.interpreterPath.Text(), work.commandLine.Storage(),
                             work.setupFolder.Text(), &started)) {
    return Outcome::PowerShellNotStarted;
  }

  // Wait as long as the setup takes; a code that cannot be read counts as a failure.
  platform.Close(started.thread);
  platform.WaitForExit(started.process);
  uint32_t exitCode = 1;
  if (!platform.ExitCode(started.process, &exitCode)) exitCode = 1;
  platform.Close(started.process);

  // The clean-up follows in RunLauncher, whatever the outcome.
  return exitCode == 0 ? Outcome::Completed : Outcome::SetupNotFinished;
}

// What is still in use after the retries simply stays behind. A folder that still holds the script
// cannot go, so no time is spent waiting for it.
void CleanUp(Platform& platform, const Workspace& work, Created created) {
  if (created == Created::ScriptAndFolder &&
      !DeleteWithRetry(platform, RemovalTarget::File, work.scriptPath.Text())) {
    return;
  }
  if (created != Created::Nothing) {
    DeleteWithRetry(platform, RemovalTarget::Folder, work.setupFolder.Text());
  }
}

int Report(Platform& platform, Outcome outcome) {
  if (outcome != Outcome::Completed) platform.ShowError(kMessageCaption, MessageFor(outcome));
  return ExitCodeFor(outcome);
}

}  // namespace

int RunLauncher(Platform& platform, const wchar_t* commandLine, ScriptBytes script) {
  const LaunchOption option = ClassifyTail(CommandLineTail(commandLine));
  Workspace work;
  Created created = Created::Nothing;
  const Outcome outcome = Run(platform, option, script, work, created);
  CleanUp(platform, work, created);
  return Report(platform, outcome);
}

}  // namespace launcher
