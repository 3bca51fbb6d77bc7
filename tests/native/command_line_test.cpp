/*
 * Tests both composers on their exact output and on the boundary where the result stops fitting:
 * 259 characters for the interpreter path and 32766 for the command line.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using launcher::LongBuffer;
using launcher::PathBuffer;

TEST(InterpreterPath, UsesSysnativeUnderWow64AndSystem32Otherwise) {
  PathBuffer path;
  ASSERT_TRUE(launcher::ComposeInterpreterPath(path, L"C:\\Windows", true));
  EXPECT_EQ(std::wstring(path.Text()),
            L"C:\\Windows\\Sysnative\\WindowsPowerShell\\v1.0\\powershell.exe");
  ASSERT_TRUE(launcher::ComposeInterpreterPath(path, L"D:\\WINNT", false));
  EXPECT_EQ(std::wstring(path.Text()),
            L"D:\\WINNT\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
}

TEST(InterpreterPath, RefusesAWindowsFolderThatLeavesNoRoomForIt) {
  const std::wstring suffix = L"\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
  // The Windows folder is sized so the whole path is exactly 259 characters, the most a
  // 260-character PathBuffer holds; one more w must be refused.
  const std::wstring fits = L"C:\\" + std::wstring(259 - suffix.size() - 3, L'w');
  PathBuffer path;
  EXPECT_TRUE(launcher::ComposeInterpreterPath(path, fits.c_str(), false));
  EXPECT_EQ(path.Length(), 259u);
  EXPECT_FALSE(launcher::ComposeInterpreterPath(path, (fits + L"w").c_str(), false));
}

TEST(PowerShellCommandLine, QuotesThePathsAndBindsTheScriptParameters) {
  LongBuffer line;
  ASSERT_TRUE(launcher::ComposeCommandLine(line, L"C:\\W\\ps.exe", L"C:\\T\\BRV1.tmp\\Installeren.ps1",
                                           L"C:\\Program Files\\Setup.exe", false));
  EXPECT_EQ(std::wstring(line.Text()),
            L"\"C:\\W\\ps.exe\" -NoLogo -NoProfile -ExecutionPolicy Bypass -STA -File "
            L"\"C:\\T\\BRV1.tmp\\Installeren.ps1\" -LauncherPath \"C:\\Program Files\\Setup.exe\"");
  ASSERT_TRUE(launcher::ComposeCommandLine(line, L"p", L"s", L"l", true));
  EXPECT_EQ(std::wstring(line.Text()),
            L"\"p\" -NoLogo -NoProfile -ExecutionPolicy Bypass -STA -File \"s\" -LauncherPath "
            L"\"l\" -Resume");
}

TEST(PowerShellCommandLine, RefusesALauncherPathThatLeavesNoRoomForCreateProcessTerminator) {
  LongBuffer line;
  // An empty launcher path measures the fixed text, so the longest launcher path that fits is
  // derived rather than hard-coded.
  ASSERT_TRUE(launcher::ComposeCommandLine(line, L"p", L"s", L"", true));
  const size_t fixedPart = line.Length();
  // CreateProcessW counts the terminator: 32,766 characters are the most it takes.
  const std::wstring longest(launcher::kCommandLineLimit - 1 - fixedPart, L'l');
  EXPECT_TRUE(launcher::ComposeCommandLine(line, L"p", L"s", longest.c_str(), true));
  EXPECT_EQ(line.Length(), 32766u);
  // A line of 32767 characters still fits LongBuffer, so only the limit check refuses it; the line
  // one character longer is refused by Append itself.
  EXPECT_FALSE(launcher::ComposeCommandLine(line, L"p", L"s", (longest + L"l").c_str(), true));
  EXPECT_FALSE(launcher::ComposeCommandLine(line, L"p", L"s", (longest + L"ll").c_str(), true));
}

}  // namespace
