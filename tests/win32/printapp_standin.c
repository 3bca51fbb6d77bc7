/* Stand-in for the print app installer in the installer-hold case. Started by the setup script
 * without arguments; the case names its folder in BRV_HOLD_FOLDER. It says it runs
 * ("installer-running"), waits for "installer-go" (at most 60 s), then installs as the print app
 * contract asks: a copy of itself below the app's versions folder, named by active.txt. */
#include <windows.h>

#define PATH_CAPACITY 1024

static int join(wchar_t *out, const wchar_t *folder, const wchar_t *name) {
  return lstrlenW(folder) + lstrlenW(name) + 2 <= PATH_CAPACITY &&
         lstrcpyW(out, folder) && lstrcatW(out, L"\\") && lstrcatW(out, name);
}

static int append(wchar_t *path, const wchar_t *name) {
  return lstrlenW(path) + lstrlenW(name) + 2 <= PATH_CAPACITY && lstrcatW(path, L"\\") &&
         lstrcatW(path, name);
}

static int write_text(const wchar_t *path, const char *text, DWORD length) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 0;
  DWORD written = 0;
  BOOL ok = WriteFile(file, text, length, &written, NULL);
  CloseHandle(file);
  return ok && written == length;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR arguments, int show) {
  (void)instance; (void)previous; (void)arguments; (void)show;
  wchar_t folder[PATH_CAPACITY], path[PATH_CAPACITY], app[PATH_CAPACITY], self[PATH_CAPACITY];
  if (!GetEnvironmentVariableW(L"BRV_HOLD_FOLDER", folder, PATH_CAPACITY)) return 3;
  if (!join(path, folder, L"installer-running") || !write_text(path, "", 0)) return 4;
  if (!join(path, folder, L"installer-go")) return 5;
  for (int waited = 0; GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES; waited += 50) {
    if (waited > 60000) return 6;
    Sleep(50);
  }

  wchar_t local[PATH_CAPACITY];
  if (!GetEnvironmentVariableW(L"LOCALAPPDATA", local, PATH_CAPACITY)) return 7;
  if (!join(app, local, L"BrivantaPrintLive")) return 8;
  CreateDirectoryW(app, NULL);
  if (!join(path, app, L"versions")) return 8;
  CreateDirectoryW(path, NULL);
  if (!append(path, L"1.0.0")) return 8;
  CreateDirectoryW(path, NULL);
  if (!append(path, L"Brivanta.exe")) return 8;
  if (!GetModuleFileNameW(NULL, self, PATH_CAPACITY) || !CopyFileW(self, path, FALSE)) return 9;

  char marker[PATH_CAPACITY * 3];
  int length = WideCharToMultiByte(CP_UTF8, 0, path, -1, marker, (int)sizeof marker, NULL, NULL);
  if (length <= 1 || !join(path, app, L"active.txt")) return 10;
  return write_text(path, marker, (DWORD)(length - 1)) ? 0 : 11;
}
