#include <windows.h>

#include "embedded_script.h"
#include "launcher_run.h"
#include "win32_platform.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // The full command line, not the runtime's split of it: the option rules are the launcher's own.
  launcher::Win32Platform platform;
  const launcher::ScriptBytes script = {launcher::kEmbeddedScript, launcher::kEmbeddedScriptLength};
  return launcher::RunLauncher(platform, GetCommandLineW(), script);
}
