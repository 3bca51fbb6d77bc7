/* Stand-in for the Orvella build of AnyDesk. As installer ("--install <folder> ..."), it places its own
   file in the folder and registers a service whose command line names that folder: exactly what
   component detection reads. Without arguments it is the client: a window that stays open. */
#include "standin.h"

static const wchar_t *const kFlags[] = {
    L"--start-with-win", L"--create-shortcuts", L"--create-desktop-icon", L"--silent"};

static int install(const wchar_t *folder)
{
    wchar_t program[MAX_PATH], command[MAX_PATH + 32];
    if (!standin_copy_self(folder, L"AnyDesk.exe", program, MAX_PATH)) return 1603;
    swprintf(command, MAX_PATH + 32, L"\"%ls\" --service", program);

    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CREATE_SERVICE);
    if (!manager) return 1603;
    /* Started on demand only: the stand-in is no service program, and the next Wine session must
       not wait for it. */
    SC_HANDLE service = CreateServiceW(manager, L"AnyDesk_Orvella", L"AnyDesk Orvella", SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                       SERVICE_ERROR_NORMAL, command, NULL, NULL, NULL, NULL, NULL);
    if (!service && GetLastError() == ERROR_SERVICE_EXISTS) {
        service = OpenServiceW(manager, L"AnyDesk_Orvella", SERVICE_ALL_ACCESS);
        if (service && !ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                             command, NULL, NULL, NULL, NULL, NULL, NULL)) {
            CloseServiceHandle(service);
            service = NULL;
        }
    }
    int code = service ? 0 : 1603;
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return code;
}

static LRESULT CALLBACK client_proc(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

static int client(HINSTANCE instance)
{
    if (!standin_window(instance, L"StandInAnyDesk", L"AnyDesk Orvella", client_proc)) return 1;
    return standin_message_loop();
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR tail, int show)
{
    (void)previous;
    (void)tail;
    (void)show;
    standin_log(L"anydesk");
    int count;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (count == 1) return client(instance);
    /* Anything but the setup's exact command line is refused, as an unknown option would be. */
    if (count != 7 || wcscmp(argv[1], L"--install") != 0) return 87;
    for (int i = 0; i < 4; i++) {
        if (wcscmp(argv[3 + i], kFlags[i]) != 0) return 87;
    }
    return install(argv[2]);
}
