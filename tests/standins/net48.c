/* Stand-in for the .NET Framework 4.8 offline installer: records the release value that detection
   reads and, like the real one on most computers, asks for a restart (3010). */
#include "standin.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR tail, int show)
{
    (void)instance;
    (void)previous;
    (void)show;
    standin_log(L"net48");
    if (wcscmp(tail, L"/q /norestart") != 0) return 87;
    HKEY key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full", 0, NULL, 0,
                        KEY_SET_VALUE | KEY_WOW64_64KEY, NULL, &key, NULL) != ERROR_SUCCESS) {
        return 1603;
    }
    DWORD release = 528040;
    LONG written = RegSetValueExW(key, L"Release", 0, REG_DWORD, (const BYTE *)&release, sizeof release);
    RegCloseKey(key);
    return written == ERROR_SUCCESS ? 3010 : 1603;
}
