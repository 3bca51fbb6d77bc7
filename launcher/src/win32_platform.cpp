#include "win32_platform.h"

#include <windows.h>

namespace launcher {

uint32_t Win32Platform::TempPath(wchar_t* buffer, uint32_t capacity) {
  return GetTempPathW(capacity, buffer);
}

bool Win32Platform::UniqueTempName(const wchar_t* directory, const wchar_t* prefix, wchar_t* name) {
  return GetTempFileNameW(directory, prefix, 0, name) != 0;
}

namespace {

// What Windows answers while another program holds the path for a moment: a sharing violation
// (also a folder that is a process's working folder), access denied (a file deleted but still open
// elsewhere), a lock violation, and a folder not yet empty while a program finishes with a file
// deleted in it.
Removal RemovalAfter(BOOL removed) {
  if (removed) return Removal::Removed;
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return Removal::NotFound;
    case ERROR_SHARING_VIOLATION:
    case ERROR_ACCESS_DENIED:
    case ERROR_LOCK_VIOLATION:
    case ERROR_DIR_NOT_EMPTY:
      return Removal::InUse;
    default:
      return Removal::Failed;
  }
}

}  // namespace

Removal Win32Platform::RemoveFile(const wchar_t* path) { return RemovalAfter(DeleteFileW(path)); }

bool Win32Platform::MakeFolder(const wchar_t* path) {
  return CreateDirectoryW(path, nullptr) != FALSE;
}

Removal Win32Platform::RemoveFolder(const wchar_t* path) {
  return RemovalAfter(RemoveDirectoryW(path));
}

void Win32Platform::Pause(uint32_t milliseconds) { Sleep(milliseconds); }

bool Win32Platform::CreateNewFile(const wchar_t* path, Handle* file) {
  const HANDLE created = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
  if (created == INVALID_HANDLE_VALUE) return false;
  *file = created;
  return true;
}

bool Win32Platform::Write(Handle file, const void* bytes, uint32_t count, uint32_t* written) {
  DWORD done = 0;
  const BOOL ok = WriteFile(file, bytes, count, &done, nullptr);
  *written = done;
  return ok != FALSE;
}

void Win32Platform::Close(Handle handle) { CloseHandle(handle); }

bool Win32Platform::IsWow64(bool* wow64) {
  BOOL answer = FALSE;
  if (!IsWow64Process(GetCurrentProcess(), &answer)) return false;
  *wow64 = answer != FALSE;
  return true;
}

uint32_t Win32Platform::WindowsFolder(wchar_t* buffer, uint32_t capacity) {
  return GetWindowsDirectoryW(buffer, capacity);
}

uint32_t Win32Platform::LauncherPath(wchar_t* buffer, uint32_t capacity) {
  return GetModuleFileNameW(nullptr, buffer, capacity);
}

bool Win32Platform::StartProcess(const wchar_t* program, wchar_t* commandLine,
                                 const wchar_t* folder, ProcessHandles* started) {
  // Nothing but the size, so no show-window request of the launcher's own start is passed on.
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(program, commandLine, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      folder, &startup, &info)) {
    return false;
  }
  started->process = info.hProcess;
  started->thread = info.hThread;
  return true;
}

void Win32Platform::WaitForExit(Handle process) { WaitForSingleObject(process, INFINITE); }

bool Win32Platform::ExitCode(Handle process, uint32_t* code) {
  DWORD value = 1;
  if (!GetExitCodeProcess(process, &value)) return false;
  *code = value;
  return true;
}

void Win32Platform::ShowError(const wchar_t* caption, const wchar_t* text) {
  MessageBoxW(nullptr, text, caption, MB_ICONERROR | MB_OK);
}

}  // namespace launcher
