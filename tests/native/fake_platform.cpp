/*
 * Implements the fake platform for the launcher tests. Each override first appends a text entry to
 * calls, then answers from the knobs set on the object and from a set-based file system of files
 * and folders. Paths are whole strings, so a folder holds a file only by prefix. Handles are three
 * fixed pointer values; openHandles tracks which are open so tests can see each was closed exactly
 * once, and Close counts any other as unknown.
 */
#include "fake_platform.h"

#include <cstring>

namespace {

// Turns a number into a pointer-typed handle; the values only need to be distinct and non-null so
// Close can tell them apart.
launcher::Handle HandleNumber(uintptr_t number) { return reinterpret_cast<launcher::Handle>(number); }

const launcher::Handle kFileHandle = HandleNumber(0x201);
const launcher::Handle kProcessHandle = HandleNumber(0x101);
const launcher::Handle kThreadHandle = HandleNumber(0x102);

// The GetTempPathW / GetWindowsDirectoryW contract: the length, or the size needed (terminator
// included) when the buffer is too small.
uint32_t WriteOrNeed(const std::wstring& text, wchar_t* buffer, uint32_t capacity) {
  // For a 5-character text and capacity 5, 6 is returned and nothing is written; with capacity 6
  // the terminator is copied too and 5 is returned.
  if (text.size() + 1 > capacity) return static_cast<uint32_t>(text.size() + 1);
  std::wmemcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<uint32_t>(text.size());
}

}  // namespace

bool FakePlatform::Exists(const std::wstring& path) const {
  return files.count(path) > 0 || folders.count(path) > 0;
}

uint32_t FakePlatform::TempPath(wchar_t* buffer, uint32_t capacity) {
  calls.push_back(L"TempPath");
  offeredTempCapacity = capacity;
  // An empty tempPath models a failing call, which the real call reports as 0.
  if (!tempPath) return 0;
  return WriteOrNeed(*tempPath, buffer, capacity);
}

bool FakePlatform::UniqueTempName(const wchar_t* directory, const wchar_t* prefix, wchar_t* name) {
  calls.push_back(std::wstring(L"UniqueTempName ") + directory + L" " + prefix);
  if (!uniqueName) return false;
  // The name is the directory directly joined to uniqueName with no separator, so tempPath must
  // end in a backslash; a result that leaves no room for the terminator in 260 characters is
  // refused.
  const std::wstring full = std::wstring(directory) + *uniqueName;
  if (full.size() + 1 > 260) return false;
  std::wmemcpy(name, full.c_str(), full.size() + 1);
  // The name now exists as an empty file, as with GetTempFileNameW, which is why a run removes it
  // before making a folder of the same name.
  files.insert(full);
  return true;
}

// Pops the first scripted answer for this exact call text, so a vector of answers plays out over
// successive retries; once it is empty the file system decides.
bool FakePlatform::NextRemovalAnswer(const std::wstring& call, launcher::Removal* answer) {
  std::vector<launcher::Removal>& answers = removalAnswers[call];
  if (answers.empty()) return false;
  *answer = answers.front();
  answers.erase(answers.begin());
  return true;
}

launcher::Removal FakePlatform::RemoveFile(const wchar_t* path) {
  calls.push_back(std::wstring(L"RemoveFile ") + path);
  launcher::Removal answer;
  if (NextRemovalAnswer(calls.back(), &answer)) return answer;
  // removeFileFails only takes effect after the scripted answers run out, and it leaves the file
  // in files.
  if (removeFileFails) return launcher::Removal::Failed;
  return files.erase(path) > 0 ? launcher::Removal::Removed : launcher::Removal::NotFound;
}

bool FakePlatform::MakeFolder(const wchar_t* path) {
  calls.push_back(std::wstring(L"MakeFolder ") + path);
  if (makeFolderFails || Exists(path)) return false;
  folders.insert(path);
  return true;
}

launcher::Removal FakePlatform::RemoveFolder(const wchar_t* path) {
  calls.push_back(std::wstring(L"RemoveFolder ") + path);
  launcher::Removal answer;
  if (NextRemovalAnswer(calls.back(), &answer)) return answer;
  // A folder with any file path under it is reported InUse instead of being removed; the trailing
  // backslash keeps a file in "A\\BC" from counting as inside "A\\B".
  const std::wstring inside = std::wstring(path) + L"\\";
  for (const std::wstring& file : files) {
    if (file.compare(0, inside.size(), inside) == 0) return launcher::Removal::InUse;
  }
  if (folderInUse) return launcher::Removal::InUse;
  // A folder that was never made gives NotFound.
  return folders.erase(path) > 0 ? launcher::Removal::Removed : launcher::Removal::NotFound;
}

void FakePlatform::Pause(uint32_t milliseconds) {
  calls.push_back(L"Pause " + std::to_wstring(milliseconds));
  // pauses keeps only the durations, so tests can check the retry schedule without picking them
  // out of calls.
  pauses.push_back(milliseconds);
}

bool FakePlatform::CreateNewFile(const wchar_t* path, launcher::Handle* file) {
  calls.push_back(std::wstring(L"CreateNewFile ") + path);
  // Fails when the path already exists as a file or a folder, so a file never replaces either.
  if (createFileFails || Exists(path)) return false;
  files.insert(path);
  // Every file gets the same handle value, so a second open file would share it and one Close
  // would retire both.
  openHandles.insert(kFileHandle);
  *file = kFileHandle;
  return true;
}

bool FakePlatform::Write(launcher::Handle file, const void* bytes, uint32_t count, uint32_t* written) {
  calls.push_back(L"Write");
  ++writeCalls;
  if (file != kFileHandle || writeResult == WriteResult::Fails) return false;
  // Short writes one byte less than asked but still reports success, so only comparing written
  // with count catches it; a count of 0 stays 0.
  const uint32_t done = writeResult == WriteResult::Short && count > 0 ? count - 1 : count;
  writtenBytes.append(static_cast<const char*>(bytes), done);
  *written = done;
  return true;
}

void FakePlatform::Close(launcher::Handle handle) {
  calls.push_back(handle == kThreadHandle ? L"Close thread"
                  : handle == kProcessHandle ? L"Close process"
                  : handle == kFileHandle ? L"Close file"
                  : L"Close unknown");
  // Erasing from openHandles makes a second Close of the same handle, or any handle the fake never
  // gave out, count as unknown.
  if (openHandles.erase(handle) == 0) ++unknownCloses;
}

bool FakePlatform::IsWow64(bool* flag) {
  calls.push_back(L"IsWow64");
  // An empty wow64 makes the query fail and leaves flag untouched.
  if (!wow64) return false;
  *flag = *wow64;
  return true;
}

uint32_t FakePlatform::WindowsFolder(wchar_t* buffer, uint32_t capacity) {
  calls.push_back(L"WindowsFolder");
  if (!windowsFolder) return 0;
  return WriteOrNeed(*windowsFolder, buffer, capacity);
}

// GetModuleFileNameW cuts the path short and returns the capacity when it does not fit.
uint32_t FakePlatform::LauncherPath(wchar_t* buffer, uint32_t capacity) {
  calls.push_back(L"LauncherPath");
  if (!launcherPath) return 0;
  // With a 10-character path and capacity 8, 8 characters are copied without a terminator and 8 is
  // returned, so a return equal to capacity means the path was cut.
  const size_t count = launcherPath->size() < capacity ? launcherPath->size() : capacity;
  std::wmemcpy(buffer, launcherPath->c_str(), count);
  if (count < capacity) buffer[count] = 0;
  return static_cast<uint32_t>(count);
}

bool FakePlatform::StartProcess(const wchar_t* program, wchar_t* commandLine, const wchar_t* folder,
                                launcher::ProcessHandles* started) {
  calls.push_back(L"StartProcess");
  // The arguments are recorded before startFails is checked, so tests can inspect a failed attempt
  // as well.
  startedProgram = program;
  startedCommandLine = commandLine;
  startedFolder = folder;
  if (startFails) return false;
  started->process = kProcessHandle;
  started->thread = kThreadHandle;
  // Both handles count as open, so a test can see that the launcher closes each one.
  openHandles.insert(kProcessHandle);
  openHandles.insert(kThreadHandle);
  return true;
}

void FakePlatform::WaitForExit(launcher::Handle process) {
  calls.push_back(process == kProcessHandle ? L"WaitForExit process" : L"WaitForExit unknown");
}

bool FakePlatform::ExitCode(launcher::Handle process, uint32_t* code) {
  calls.push_back(L"ExitCode");
  // Only the process handle this fake handed out can give an exit code.
  if (process != kProcessHandle || !exitCode) {
    *code = 0;  // the worst a failed call could leave behind
    return false;
  }
  *code = *exitCode;
  return true;
}

void FakePlatform::ShowError(const wchar_t* caption, const wchar_t* text) {
  // The log carries only the text; captions are kept apart in boxCaptions.
  calls.push_back(std::wstring(L"ShowError ") + text);
  boxCaptions.push_back(caption);
  boxTexts.push_back(text);
}
