#ifndef LAUNCHER_PLATFORM_H
#define LAUNCHER_PLATFORM_H

#include <stdint.h>

namespace launcher {

using Handle = void*;

struct ProcessHandles {
  Handle process;
  Handle thread;
};

// How a removal went. InUse: a cause that passes once another program lets go (a sharing violation,
// access denied, a folder not yet empty while a program finishes with a file deleted in it).
enum class Removal { Removed, NotFound, InUse, Failed };

// The operating-system calls a run makes. The product passes the Win32 implementation; tests pass
// a fake, so the run's order, clean-up and messages are checked without Windows.
class Platform {
 public:
  // Characters written (without terminator), 0 on failure, or at least `capacity` when the path
  // does not fit.
  virtual uint32_t TempPath(wchar_t* buffer, uint32_t capacity) = 0;
  // Creates an empty file with a new unique name in `directory` and writes its full path into
  // `name`, which has room for 260 characters.
  virtual bool UniqueTempName(const wchar_t* directory, const wchar_t* prefix, wchar_t* name) = 0;
  virtual Removal RemoveFile(const wchar_t* path) = 0;
  virtual bool MakeFolder(const wchar_t* path) = 0;
  // Removes the folder only if it is empty.
  virtual Removal RemoveFolder(const wchar_t* path) = 0;
  // Lets the thread wait, between two tries at a removal.
  virtual void Pause(uint32_t milliseconds) = 0;
  // Write access, no sharing; fails if the file exists already.
  virtual bool CreateNewFile(const wchar_t* path, Handle* file) = 0;
  virtual bool Write(Handle file, const void* bytes, uint32_t count, uint32_t* written) = 0;
  virtual void Close(Handle handle) = 0;
  // False when the question cannot be answered; `wow64` is then left alone.
  virtual bool IsWow64(bool* wow64) = 0;
  // Characters written (without terminator), 0 on failure, or at least `capacity` when the path
  // does not fit.
  virtual uint32_t WindowsFolder(wchar_t* buffer, uint32_t capacity) = 0;
  // Characters written (without terminator), 0 on failure.
  virtual uint32_t LauncherPath(wchar_t* buffer, uint32_t capacity) = 0;
  // No inheritance, no console window, the caller's environment, `folder` as current directory.
  virtual bool StartProcess(const wchar_t* program, wchar_t* commandLine, const wchar_t* folder,
                            ProcessHandles* started) = 0;
  // Without a time limit.
  virtual void WaitForExit(Handle process) = 0;
  virtual bool ExitCode(Handle process, uint32_t* code) = 0;
  // An error box without owner, with only an OK button.
  virtual void ShowError(const wchar_t* caption, const wchar_t* text) = 0;

 protected:
  ~Platform() = default;
};

}  // namespace launcher

#endif
