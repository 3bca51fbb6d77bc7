/* An installer stand-in that ends at once with the code given as its last argument. */
#include <windows.h>
#include <stdlib.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR arguments, int show) {
  (void)instance; (void)previous; (void)arguments; (void)show;
  int count = 0;
  LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &count);
  int code = argv && count > 1 ? _wtoi(argv[count - 1]) : 0;
  LocalFree(argv);
  return code;
}
