#ifndef LAUNCHER_OUTCOME_H
#define LAUNCHER_OUTCOME_H

namespace launcher {

// Every way a launcher run can end. Only Completed exits with 0 and shows nothing; every other
// outcome shows its message once and exits with 1.
enum class Outcome {
  Completed,
  TempFolderNotCreated,
  TempFolderNotOpened,
  PathTooLong,
  ScriptNotExtracted,
  ScriptIncomplete,
  WindowsFolderUnknown,
  LauncherPathUnknown,
  OptionRefused,
  PowerShellNotStarted,
  SetupNotFinished,
};

extern const wchar_t kMessageCaption[];

// The message shown for an outcome; null for Completed.
const wchar_t* MessageFor(Outcome outcome);

int ExitCodeFor(Outcome outcome);

}  // namespace launcher

#endif
