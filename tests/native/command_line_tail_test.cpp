/*
 * Checks CommandLineTail and ClassifyTail together over a table of command lines. Each row gives
 * the expected tail and the option it must be judged as. The rows cover a missing line, blank and
 * control-character separators, near misses of --resume, and quoted program names.
 */
#include "command_line_tail.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using launcher::LaunchOption;

// One row of the table. The name labels the generated test, the command line may be null, and the
// tail is held as a string so it is compared by value.
struct TailCase {
  const char* name;
  const wchar_t* commandLine;
  std::wstring tail;
  LaunchOption option;
};

// gtest prints a failing parameter through PrintTo; printing only the name keeps the message
// short.
void PrintTo(const TailCase& c, std::ostream* out) { *out << c.name; }

class CommandLineTail : public testing::TestWithParam<TailCase> {};

TEST_P(CommandLineTail, YieldsTheTailAfterTheProgramNameAndJudgesIt) {
  const TailCase& c = GetParam();
  // The tail points into c.commandLine or at an empty literal and is never null, so it can be
  // turned into a std::wstring.
  const wchar_t* tail = launcher::CommandLineTail(c.commandLine);
  EXPECT_EQ(std::wstring(tail), c.tail);
  // The same pointer goes to ClassifyTail, so each row tests the two functions chained as
  // RunLauncher uses them.
  EXPECT_EQ(launcher::ClassifyTail(tail), c.option);
}

// The lambda names each test after its row. In the quote rows the name runs to the first blank
// outside quotes: text right after a closing quote stays in the name, and an unclosed quote leaves
// an empty tail even with --resume behind it.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTail,
    testing::Values(
        TailCase{"NoCommandLine", nullptr, L"", LaunchOption::None},
        TailCase{"EmptyCommandLine", L"", L"", LaunchOption::None},
        TailCase{"ProgramOnly", L"Setup.exe", L"", LaunchOption::None},
        TailCase{"ProgramAndBlanks", L"Setup.exe   ", L"", LaunchOption::None},
        TailCase{"Resume", L"Setup.exe --resume", L"--resume", LaunchOption::Resume},
        TailCase{"BlanksAndTabsBeforeResume", L"Setup.exe  \t \t--resume", L"--resume",
                 LaunchOption::Resume},
        TailCase{"OtherControlCharactersBeforeResume", L"Setup.exe\x01\x1f\n--resume", L"--resume",
                 LaunchOption::Resume},
        TailCase{"TrailingBlank", L"Setup.exe --resume ", L"--resume ", LaunchOption::Refused},
        TailCase{"OtherCase", L"Setup.exe --Resume", L"--Resume", LaunchOption::Refused},
        TailCase{"SurroundingQuotes", L"Setup.exe \"--resume\"", L"\"--resume\"",
                 LaunchOption::Refused},
        TailCase{"SlashInsteadOfHyphens", L"Setup.exe /resume", L"/resume", LaunchOption::Refused},
        TailCase{"ResumeTwice", L"Setup.exe --resume --resume", L"--resume --resume",
                 LaunchOption::Refused},
        TailCase{"OtherOption", L"Setup.exe --x", L"--x", LaunchOption::Refused},
        TailCase{"QuotedProgramWithBlanks", L"\"C:\\Program Files\\Brivanta\\Setup.exe\" --resume",
                 L"--resume", LaunchOption::Resume},
        TailCase{"QuotedProgramOnly", L"\"C:\\Program Files\\Brivanta\\Setup.exe\"", L"",
                 LaunchOption::None},
        TailCase{"QuoteSpanInsideTheName", L"C:\\My\" \"Files\\Setup.exe --resume", L"--resume",
                 LaunchOption::Resume},
        TailCase{"NameContinuesAfterClosingQuote", L"\"C:\\a b\\Setup.exe\"--resume", L"",
                 LaunchOption::None},
        TailCase{"UnclosedQuoteTakesEverything", L"\"C:\\a b\\Setup.exe --resume", L"",
                 LaunchOption::None},
        TailCase{"CharactersAboveAsciiBelongToTheName", L"C:\\Caf\u00e9\u00a0x\\Setup.exe --resume",
                 L"--resume", LaunchOption::Resume}),
    [](const testing::TestParamInfo<TailCase>& info) { return std::string(info.param.name); });

}  // namespace
