/* Shared by the stand-in installers: the calls log that tests read to see what ran and how, and the
   few file steps the installers take. Each stand-in is a real Win32 program, signed at test time. */
#ifndef STANDIN_H
#define STANDIN_H

#include <windows.h>
#include <shellapi.h>
#include <wchar.h>

/* One line per start, "name|command line", so a test can tell what ran and with which tail. */
static inline void standin_log(const wchar_t *name)
{
    wchar_t folder[MAX_PATH], path[MAX_PATH];
    if (!GetEnvironmentVariableW(L"ProgramData", folder, MAX_PATH)) return;
    wcscat(folder, L"\\standins");
    CreateDirectoryW(folder, NULL);
    swprintf(path, MAX_PATH, L"%ls\\calls.log", folder);
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return;
    wchar_t line[4096];
    int length = swprintf(line, 4096, L"%ls|%ls\r\n", name, GetCommandLineW());
    char utf8[16384];
    int bytes = WideCharToMultiByte(CP_UTF8, 0, line, length, utf8, sizeof utf8, NULL, NULL);
    DWORD written;
    WriteFile(file, utf8, (DWORD)bytes, &written, NULL);
    CloseHandle(file);
}

/* Creates every missing folder of path. */
static inline BOOL standin_make_folders(const wchar_t *path)
{
    wchar_t partial[MAX_PATH];
    size_t length = wcslen(path);
    if (length >= MAX_PATH) return FALSE;
    for (size_t i = 0; i <= length; i++) {
        if (i > 2 && (path[i] == L'\\' || path[i] == 0)) {
            wcsncpy(partial, path, i);
            partial[i] = 0;
            if (!CreateDirectoryW(partial, NULL) && GetLastError() != ERROR_ALREADY_EXISTS) return FALSE;
        }
    }
    return TRUE;
}

/* Copies this program's own file to folder\name: the installed program is the installer itself, so
   its length and digest are those the setup checked. */
static inline BOOL standin_copy_self(const wchar_t *folder, const wchar_t *name, wchar_t *target, size_t capacity)
{
    wchar_t self[MAX_PATH];
    if (!GetModuleFileNameW(NULL, self, MAX_PATH)) return FALSE;
    if (!standin_make_folders(folder)) return FALSE;
    swprintf(target, capacity, L"%ls\\%ls", folder, name);
    return CopyFileW(self, target, FALSE);
}

/* A visible top-level window of a class of the stand-in's own. */
static inline HWND standin_window(HINSTANCE instance, const wchar_t *type_name, const wchar_t *title,
                                  WNDPROC procedure)
{
    WNDCLASSW type = {0};
    type.lpfnWndProc = procedure;
    type.hInstance = instance;
    type.lpszClassName = type_name;
    type.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    RegisterClassW(&type);
    return CreateWindowW(type_name, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 80, 80, 360, 160, NULL, NULL,
                         instance, NULL);
}

/* Runs the message loop until the window is closed; the program then ends with 0. */
static inline int standin_message_loop(void)
{
    MSG message;
    while (GetMessageW(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

#endif
