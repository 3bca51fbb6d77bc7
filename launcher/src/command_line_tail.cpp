/*
 * Splits the launcher's own command line after the program name and judges what follows. The name
 * ends at the first blank or control character outside double quotes, so a quoted path with blanks
 * stays whole.
 */
#include "command_line_tail.h"

#include <stdint.h>

namespace launcher {

namespace {

// wchar_t is signed on some hosts; character codes are compared as unsigned values.
uint32_t CodeOf(wchar_t c) { return static_cast<uint32_t>(c); }

// An exact, case-sensitive comparison: equal only when both texts end at the same point.
bool TextEquals(const wchar_t* a, const wchar_t* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

}  // namespace

const wchar_t* CommandLineTail(const wchar_t* commandLine) {
  if (commandLine == nullptr) return L"";
  const wchar_t* at = commandLine;
  bool quoted = false;
  // Any code above 32 belongs to the name, and so does anything but the terminator inside quotes.
  // An unclosed quote therefore takes the rest of the line and leaves an empty tail.
  while (CodeOf(*at) > 32 || (*at != 0 && quoted)) {
    if (*at == L'"') quoted = !quoted;
    ++at;
  }
  while (CodeOf(*at) >= 1 && CodeOf(*at) <= 32) ++at;
  return at;
}

LaunchOption ClassifyTail(const wchar_t* tail) {
  if (*tail == 0) return LaunchOption::None;
  if (TextEquals(tail, L"--resume")) return LaunchOption::Resume;
  return LaunchOption::Refused;
}

}  // namespace launcher
