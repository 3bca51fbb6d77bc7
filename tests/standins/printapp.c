/* Stand-in for the Brivanta print app installer. It shows its own window, as the real one does; the
   button "Installeren / bijwerken" installs: a copy of this very file below the app's versions folder
   and the marker "active.txt" naming it. The window stays until it is closed.

   With BRV_HOLD_FOLDER set (the installer-hold case) it shows no window: it says it runs (the file
   "installer-running" in that folder), waits for "installer-go" (at most 60 s), installs and ends. */
#include "standin.h"

#define ID_INSTALL 100

static HWND g_state;

/* "Brivanta-Afdrukapp-Live-1.2.3.exe" installs as version "1.2.3". */
static void version_of_self(wchar_t *version, size_t capacity)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    wchar_t *name = wcsrchr(self, L'\\');
    name = name ? name + 1 : self;
    wchar_t *dot = wcsrchr(name, L'.');
    if (dot) *dot = 0;
    wchar_t *dash = wcsrchr(name, L'-');
    wcsncpy(version, dash ? dash + 1 : L"0.0.0", capacity - 1);
    version[capacity - 1] = 0;
}

static BOOL install(void)
{
    wchar_t app[MAX_PATH], folder[MAX_PATH], version[64], program[MAX_PATH], marker[MAX_PATH];
    if (!GetEnvironmentVariableW(L"LOCALAPPDATA", app, MAX_PATH)) return FALSE;
    wcscat(app, L"\\BrivantaPrintLive");
    version_of_self(version, 64);
    swprintf(folder, MAX_PATH, L"%ls\\versions\\%ls", app, version);
    if (!standin_copy_self(folder, L"Brivanta-Afdrukapp.exe", program, MAX_PATH)) return FALSE;

    /* The app writes its marker in the ANSI code page, ending with a line break. */
    char text[MAX_PATH * 2 + 2];
    int length = WideCharToMultiByte(CP_ACP, 0, program, -1, text, MAX_PATH * 2, NULL, NULL);
    if (length <= 0) return FALSE;
    strcpy(text + length - 1, "\r\n");
    swprintf(marker, MAX_PATH, L"%ls\\active.txt", app);
    HANDLE file = CreateFileW(marker, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    DWORD written;
    BOOL ok = WriteFile(file, text, (DWORD)strlen(text), &written, NULL);
    CloseHandle(file);
    return ok;
}

/* 0 once installed, 1 when the install failed, 4 or 6 when a signal failed. */
static int install_when_told(const wchar_t *folder)
{
    wchar_t path[MAX_PATH];
    swprintf(path, MAX_PATH, L"%ls\\installer-running", folder);
    HANDLE running = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (running == INVALID_HANDLE_VALUE) return 4;
    CloseHandle(running);
    swprintf(path, MAX_PATH, L"%ls\\installer-go", folder);
    for (int waited = 0; GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES; waited += 50) {
        if (waited > 60000) return 6;
        Sleep(50);
    }
    return install() ? 0 : 1;
}

static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_COMMAND && LOWORD(w) == ID_INSTALL) {
        SetWindowTextW(g_state, install() ? L"Geinstalleerd" : L"Installatie mislukt");
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR tail, int show)
{
    (void)previous;
    (void)tail;
    (void)show;
    wchar_t hold[MAX_PATH];
    if (GetEnvironmentVariableW(L"BRV_HOLD_FOLDER", hold, MAX_PATH)) return install_when_told(hold);
    standin_log(L"brivanta");
    HWND window = standin_window(instance, L"StandInBrivantaSetup", L"Brivanta-installatie", window_proc);
    if (!window) return 1;
    CreateWindowW(L"BUTTON", L"Installeren / bijwerken", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 16, 16, 200, 28,
                  window, (HMENU)ID_INSTALL, instance, NULL);
    g_state = CreateWindowW(L"STATIC", L"Kies het printertype", WS_CHILD | WS_VISIBLE, 16, 60, 300, 20, window, NULL,
                            instance, NULL);
    return standin_message_loop();
}
