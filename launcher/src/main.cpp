#include <windows.h>

#include "embedded_script.h"
#include "launcher_run.h"
#include "win32_platform.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  launcher::Win32Platform platform;
  const launcher::ScriptBytes script = {launcher::kEmbeddedScript, launcher::kEmbeddedScriptLength};
  // The full command line rather than the runtime's split of it: the option rules are our own.
  return launcher::RunLauncher(platform, GetCommandLineW(), script);
}
