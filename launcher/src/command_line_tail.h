#ifndef LAUNCHER_COMMAND_LINE_TAIL_H
#define LAUNCHER_COMMAND_LINE_TAIL_H

namespace launcher {

enum class LaunchOption {
  None,     // empty tail
  Resume,   // exactly "--resume"
  Refused,  // anything else
};

// What follows the program name and the control characters and blanks after it; never null.
// A missing command line has an empty tail.
const wchar_t* CommandLineTail(const wchar_t* commandLine);

// Case-sensitive and whole: "--resume " or "--Resume" is refused, not accepted.
LaunchOption ClassifyTail(const wchar_t* tail);

}  // namespace launcher

#endif
