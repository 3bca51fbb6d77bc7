/*
 * Builds the two texts needed to start PowerShell: the interpreter's full path from the Windows
 * folder, and the quoted command line around it. Each chain stops at the first piece that does not
 * fit and reports false.
 */
#include "command_line.h"

namespace launcher {

bool ComposeInterpreterPath(PathBuffer& path, const wchar_t* windowsFolder, bool wow64) {
  return path.Assign(windowsFolder) && path.Append(L"\\") &&
         path.Append(wow64 ? L"Sysnative" : L"System32") &&
         path.Append(L"\\WindowsPowerShell\\v1.0\\powershell.exe");
}

bool ComposeCommandLine(LongBuffer& line, const wchar_t* interpreterPath, const wchar_t* scriptPath,
                        const wchar_t* launcherPath, bool resume) {
  // The length check comes last because LongBuffer holds up to 32767 characters, one more than
  // CreateProcessW takes. A line of exactly 32767 therefore passes every Append and is refused
  // only here.
  return line.Assign(L"\"") && line.Append(interpreterPath) &&
         line.Append(L"\" -NoLogo -NoProfile -ExecutionPolicy Bypass -STA -File \"") &&
         line.Append(scriptPath) && line.Append(L"\" -LauncherPath \"") &&
         line.Append(launcherPath) && line.Append(L"\"") &&
         (!resume || line.Append(L" -Resume")) && line.Length() < kCommandLineLimit;
}

}  // namespace launcher
