#ifndef TESTS_NATIVE_FAKE_PLATFORM_H
#define TESTS_NATIVE_FAKE_PLATFORM_H

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform.h"

// An in-memory stand-in for Windows: a tiny file system with the Win32 rules the run relies on,
// knobs for each failure, and a log of the calls in order.
class FakePlatform final : public launcher::Platform {
 public:
  // What the calls answer.
  std::optional<std::wstring> tempPath = L"C:\\Users\\Anna\\AppData\\Local\\Temp\\";
  std::optional<std::wstring> uniqueName = L"BRV1A2B.tmp";
  bool removeFileFails = false;
  bool makeFolderFails = false;
  bool createFileFails = false;
  enum class WriteResult { All, Fails, Short } writeResult = WriteResult::All;
  std::optional<bool> wow64 = false;
  std::optional<std::wstring> windowsFolder = L"C:\\Windows";
  std::optional<std::wstring> launcherPath = L"C:\\Users\\Anna\\Downloads\\Brivanta-Ruzuvezovozur-Setup.exe";
  bool startFails = false;
  std::optional<uint32_t> exitCode = 0u;
  // A program the script started still works in the folder.
  bool folderInUse = false;
  // Answers of the next removal calls, by call ("RemoveFolder <path>"), before the file system's
  // own: another program holds the path for a moment.
  std::map<std::wstring, std::vector<launcher::Removal>> removalAnswers;

  // What happened.
  std::vector<std::wstring> calls;
  std::set<std::wstring> files;
  std::set<std::wstring> folders;
  std::string writtenBytes;
  int writeCalls = 0;
  uint32_t offeredTempCapacity = 0;
  std::wstring startedProgram;
  std::wstring startedCommandLine;
  std::wstring startedFolder;
  std::set<launcher::Handle> openHandles;
  int unknownCloses = 0;
  std::vector<std::wstring> boxCaptions;
  std::vector<std::wstring> boxTexts;
  std::vector<uint32_t> pauses;

  uint32_t TempPath(wchar_t* buffer, uint32_t capacity) override;
  bool UniqueTempName(const wchar_t* directory, const wchar_t* prefix, wchar_t* name) override;
  launcher::Removal RemoveFile(const wchar_t* path) override;
  bool MakeFolder(const wchar_t* path) override;
  launcher::Removal RemoveFolder(const wchar_t* path) override;
  void Pause(uint32_t milliseconds) override;
  bool CreateNewFile(const wchar_t* path, launcher::Handle* file) override;
  bool Write(launcher::Handle file, const void* bytes, uint32_t count, uint32_t* written) override;
  void Close(launcher::Handle handle) override;
  bool IsWow64(bool* flag) override;
  uint32_t WindowsFolder(wchar_t* buffer, uint32_t capacity) override;
  uint32_t LauncherPath(wchar_t* buffer, uint32_t capacity) override;
  bool StartProcess(const wchar_t* program, wchar_t* commandLine, const wchar_t* folder,
                    launcher::ProcessHandles* started) override;
  void WaitForExit(launcher::Handle process) override;
  bool ExitCode(launcher::Handle process, uint32_t* code) override;
  void ShowError(const wchar_t* caption, const wchar_t* text) override;

 private:
  bool Exists(const std::wstring& path) const;
  bool NextRemovalAnswer(const std::wstring& call, launcher::Removal* answer);
};

#endif
