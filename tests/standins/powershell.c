/* Stand-in for powershell.exe in the wine tests. It records how the launcher started it into the
 * folder named by BRV_STANDIN_RECORD (a Windows path), then exits with the code in BRV_STANDIN_EXIT
 * (default 0). Both reach it only because the launcher passes its environment on unchanged.
 *
 * Records: command-line.txt, current-folder.txt (UTF-8), startup.txt ("flags show-window"), and
 * script.ps1, a copy of the file named after -File.
 *
 * With BRV_STANDIN_LINGER=<ms> it first starts a copy of itself that stays in the same working
 * folder for that long, like a program the setup script leaves running.
 *
 * Built for the GUI subsystem: a console program would get a console host under wine that briefly
 * keeps the working folder in use, which would make the folder's removal a matter of timing. */
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static const wchar_t *record_folder;

static void start_lingering_copy(void) {
  wchar_t self[1024];
  wchar_t command_line[] = L"powershell.exe";
  STARTUPINFOW startup;
  PROCESS_INFORMATION started;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  GetModuleFileNameW(NULL, self, 1024);
  SetEnvironmentVariableW(L"BRV_STANDIN_ROLE", L"linger");
  if (!CreateProcessW(self, command_line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &started)) {
    ExitProcess(93);
  }
  SetEnvironmentVariableW(L"BRV_STANDIN_ROLE", NULL);
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
}

static void record_path(wchar_t *path, size_t capacity, const wchar_t *name) {
  _snwprintf(path, capacity, L"%ls\\%ls", record_folder, name);
  path[capacity - 1] = 0;
}

static void record_text(const wchar_t *name, const wchar_t *text) {
  wchar_t path[1024];
  char utf8[65536];
  DWORD written = 0;
  int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL);
  HANDLE file;
  record_path(path, 1024, name);
  file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) ExitProcess(90);
  if (length > 0) WriteFile(file, utf8, (DWORD)(length - 1), &written, NULL);
  CloseHandle(file);
}

int wmain(void) {
  wchar_t folder[1024], startup_text[64], copy_path[1024], code_text[32];
  const wchar_t *command_line = GetCommandLineW();
  STARTUPINFOW startup;
  wchar_t **argv;
  int argc, i;
  DWORD exit_code = 0;

  if (GetEnvironmentVariableW(L"BRV_STANDIN_ROLE", code_text, 32) > 0) {
    Sleep(_wtoi(_wgetenv(L"BRV_STANDIN_LINGER")));
    return 0;
  }
  if (GetEnvironmentVariableW(L"BRV_STANDIN_LINGER", code_text, 32) > 0) start_lingering_copy();

  record_folder = _wgetenv(L"BRV_STANDIN_RECORD");
  if (record_folder == NULL) return 91;

  record_text(L"command-line.txt", command_line);
  GetCurrentDirectoryW(1024, folder);
  record_text(L"current-folder.txt", folder);
  GetStartupInfoW(&startup);
  _snwprintf(startup_text, 64, L"%lu %u", (unsigned long)startup.dwFlags,
             (unsigned)startup.wShowWindow);
  startup_text[63] = 0;
  record_text(L"startup.txt", startup_text);

  argv = CommandLineToArgvW(command_line, &argc);
  for (i = 1; argv != NULL && i + 1 < argc; ++i) {
    if (wcscmp(argv[i], L"-File") == 0) {
      record_path(copy_path, 1024, L"script.ps1");
      if (!CopyFileW(argv[i + 1], copy_path, FALSE)) return 92;
      break;
    }
  }

  if (GetEnvironmentVariableW(L"BRV_STANDIN_EXIT", code_text, 32) > 0) {
    exit_code = (DWORD)wcstoul(code_text, NULL, 10);
  }
  return (int)exit_code;
}
