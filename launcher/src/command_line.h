#ifndef LAUNCHER_COMMAND_LINE_H
#define LAUNCHER_COMMAND_LINE_H

#include "buffers.h"

namespace launcher {

// "<Windows>\Sysnative\..." under WOW64, so a 32-bit launcher still starts the PowerShell of the
// operating system's own bitness; "<Windows>\System32\..." otherwise. False if it does not fit.
bool ComposeInterpreterPath(PathBuffer& path, const wchar_t* windowsFolder, bool wow64);

// CreateProcessW takes a command line of at most this many characters, its terminator included.
constexpr uint32_t kCommandLineLimit = 32767;

// The PowerShell command line; false if it does not fit the buffer or CreateProcessW's limit.
bool ComposeCommandLine(LongBuffer& line, const wchar_t* interpreterPath, const wchar_t* scriptPath,
                        const wchar_t* launcherPath, bool resume);

}  // namespace launcher

#endif
