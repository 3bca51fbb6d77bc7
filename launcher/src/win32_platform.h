/*
 * Declares the Win32 implementation of Platform. Each override maps one run step to a
 * wide-character Win32 call, and failed removals are sorted into Removal values by their last
 * error code.
 */
#ifndef LAUNCHER_WIN32_PLATFORM_H
#define LAUNCHER_WIN32_PLATFORM_H

#include "platform.h"

namespace launcher {

// The real calls behind Platform, on the wide-character Win32 interface.
class Win32Platform final : public Platform {
 public:
  // The capacity is passed straight to GetTempPathW, so a directory that does not fit comes back
  // as a length of at least the capacity, which Run refuses.
  uint32_t TempPath(wchar_t* buffer, uint32_t capacity) override;
  bool UniqueTempName(const wchar_t* directory, const wchar_t* prefix, wchar_t* name) override;
  Removal RemoveFile(const wchar_t* path) override;
  bool MakeFolder(const wchar_t* path) override;
  Removal RemoveFolder(const wchar_t* path) override;
  void Pause(uint32_t milliseconds) override;
  bool CreateNewFile(const wchar_t* path, Handle* file) override;
  bool Write(Handle file, const void* bytes, uint32_t count, uint32_t* written) override;
  void Close(Handle handle) override;
  bool IsWow64(bool* wow64) override;
  uint32_t WindowsFolder(wchar_t* buffer, uint32_t capacity) override;
  // GetModuleFileNameW cuts a path that is too long at the capacity and returns that length, which
  // Accept then refuses.
  uint32_t LauncherPath(wchar_t* buffer, uint32_t capacity) override;
  bool StartProcess(const wchar_t* program, wchar_t* commandLine, const wchar_t* folder,
                    ProcessHandles* started) override;
  void WaitForExit(Handle process) override;
  bool ExitCode(Handle process, uint32_t* code) override;
  void ShowError(const wchar_t* caption, const wchar_t* text) override;
};

}  // namespace launcher

#endif
