/* Stand-in for the Edge program that the MSI installs: the shortcut's target. Records its start. */
#include "standin.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR tail, int show)
{
    (void)instance;
    (void)previous;
    (void)tail;
    (void)show;
    standin_log(L"msedge");
    return 0;
}
