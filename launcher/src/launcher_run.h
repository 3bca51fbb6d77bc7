#ifndef LAUNCHER_LAUNCHER_RUN_H
#define LAUNCHER_LAUNCHER_RUN_H

#include <stdint.h>

#include "platform.h"

namespace launcher {

struct ScriptBytes {
  const unsigned char* bytes;
  uint32_t length;
};

// Writes the script into a fresh temporary folder, runs it with Windows PowerShell, waits, removes
// the script and the folder again and reports a failure in one message box. Returns the process
// exit code: 0 only when the script ended with 0.
int RunLauncher(Platform& platform, const wchar_t* commandLine, ScriptBytes script);

}  // namespace launcher

#endif
