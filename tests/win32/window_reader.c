/* Reads and drives windows for the win32 suite, so tests check texts and states, not pictures.
 *
 *   window_reader list              every visible top-level window with its controls, as JSON
 *   window_reader click HWND TEXT   presses the button of that window whose text is TEXT (BM_CLICK)
 *   window_reader close HWND        asks that window to close (WM_CLOSE)
 *
 * HWND is the decimal "hwnd" of a listing. Output is UTF-8 on standard output; exit code 0, or 2
 * when the window or button is not there.
 *
 * Windows Forms draws its check boxes itself, so BM_GETCHECK cannot tell a ticked box; "checked"
 * comes from the control's accessibility object instead (null where it has none). */
#define COBJMACROS
#include <windows.h>
#include <oleacc.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#define TEXT_CAPACITY 4096

static void put_utf8(const wchar_t *text) {
  char bytes[TEXT_CAPACITY * 3 + 1];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, (int)sizeof bytes, NULL, NULL);
  if (n > 0) fputs(bytes, stdout);
}

static void put_json_string(const wchar_t *text) {
  wchar_t escaped[TEXT_CAPACITY * 6 + 3];
  size_t at = 0;
  escaped[at++] = L'"';
  for (const wchar_t *c = text; *c && at < TEXT_CAPACITY * 6; ++c) {
    if (*c == L'"' || *c == L'\\') {
      escaped[at++] = L'\\';
      escaped[at++] = *c;
    } else if (*c < 0x20) {
      at += (size_t)swprintf(escaped + at, 7, L"\\u%04x", (unsigned)*c);
    } else {
      escaped[at++] = *c;
    }
  }
  escaped[at++] = L'"';
  escaped[at] = 0;
  put_utf8(escaped);
}

/* Spelled out here: the IID_IAccessible that mingw's static libraries give resolves to an import
 * thunk, not to the identifier itself. */
static const GUID accessible_iid = {0x618736e0, 0x3c3d, 0x11cf,
                                    {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

/* For a check box: 1 ticked, 0 not ticked, -1 unknown. Anything else: -2. */
static int check_box_state(HWND window) {
  IAccessible *accessible = NULL;
  if (FAILED(AccessibleObjectFromWindow(window, (DWORD)OBJID_CLIENT, &accessible_iid,
                                        (void **)&accessible)) || !accessible) {
    return -2;
  }
  VARIANT self, role, state;
  VariantInit(&self);
  VariantInit(&role);
  VariantInit(&state);
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  int answer = -2;
  if (SUCCEEDED(IAccessible_get_accRole(accessible, self, &role)) && role.vt == VT_I4 &&
      role.lVal == ROLE_SYSTEM_CHECKBUTTON) {
    answer = -1;
    if (SUCCEEDED(IAccessible_get_accState(accessible, self, &state)) && state.vt == VT_I4) {
      answer = (state.lVal & STATE_SYSTEM_CHECKED) ? 1 : 0;
    }
  }
  VariantClear(&role);
  VariantClear(&state);
  IAccessible_Release(accessible);
  return answer;
}

static void put_window_fields(HWND window) {
  wchar_t text[TEXT_CAPACITY];
  wchar_t klass[256];
  RECT r;
  text[0] = 0;
  klass[0] = 0;
  /* WM_GETTEXT with a time limit: a hung window must not hang the reader. */
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, TEXT_CAPACITY, (LPARAM)text, SMTO_ABORTIFHUNG, 2000,
                           &copied)) {
    text[0] = 0;
  }
  GetClassNameW(window, klass, 256);
  GetWindowRect(window, &r);
  printf("\"hwnd\": %llu, \"class\": ", (unsigned long long)(ULONG_PTR)window);
  put_json_string(klass);
  fputs(", \"text\": ", stdout);
  put_json_string(text);
  printf(", \"rect\": [%ld, %ld, %ld, %ld], \"visible\": %s, \"enabled\": %s", r.left, r.top,
         r.right, r.bottom, IsWindowVisible(window) ? "true" : "false",
         IsWindowEnabled(window) ? "true" : "false");
}

static int first_control;

static BOOL CALLBACK put_control(HWND window, LPARAM unused) {
  (void)unused;
  fputs(first_control ? "\n    {" : ",\n    {", stdout);
  first_control = 0;
  put_window_fields(window);
  const int checked = check_box_state(window);
  if (checked > -2) {
    printf(", \"checked\": %s", checked < 0 ? "null" : (checked ? "true" : "false"));
  }
  fputs("}", stdout);
  return TRUE;
}

static int first_window;

static BOOL CALLBACK put_top_level(HWND window, LPARAM unused) {
  (void)unused;
  if (!IsWindowVisible(window)) return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  fputs(first_window ? "\n {" : ",\n {", stdout);
  first_window = 0;
  put_window_fields(window);
  RECT client = {0, 0, 0, 0};
  GetClientRect(window, &client);
  printf(", \"pid\": %lu, \"client\": [%ld, %ld], \"controls\": [", (unsigned long)pid,
         client.right, client.bottom);
  first_control = 1;
  EnumChildWindows(window, put_control, 0);
  fputs("]}", stdout);
  return TRUE;
}

static HWND parse_window(const wchar_t *text) {
  HWND window = (HWND)(ULONG_PTR)wcstoull(text, NULL, 10);
  return IsWindow(window) ? window : NULL;
}

struct button_search {
  const wchar_t *text;
  HWND found;
};

static BOOL CALLBACK find_button(HWND window, LPARAM data) {
  struct button_search *search = (struct button_search *)data;
  wchar_t text[TEXT_CAPACITY];
  text[0] = 0;
  GetWindowTextW(window, text, TEXT_CAPACITY);
  if (wcscmp(text, search->text) == 0) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

int wmain(int argc, wchar_t **argv) {
  if (argc == 2 && wcscmp(argv[1], L"list") == 0) {
    CoInitialize(NULL);
    fputs("[", stdout);
    first_window = 1;
    EnumWindows(put_top_level, 0);
    fputs("\n]\n", stdout);
    fflush(stdout);
    return 0;
  }
  if (argc == 4 && wcscmp(argv[1], L"click") == 0) {
    HWND window = parse_window(argv[2]);
    if (!window) return 2;
    struct button_search search = {argv[3], NULL};
    EnumChildWindows(window, find_button, (LPARAM)&search);
    if (!search.found) return 2;
    /* Posted, not sent: the press may start a long stage, and the reader must not wait on it. */
    PostMessageW(search.found, BM_CLICK, 0, 0);
    return 0;
  }
  if (argc == 3 && wcscmp(argv[1], L"close") == 0) {
    HWND window = parse_window(argv[2]);
    if (!window) return 2;
    PostMessageW(window, WM_CLOSE, 0, 0);
    return 0;
  }
  fputs("usage: window_reader list | click HWND TEXT | close HWND\n", stderr);
  return 2;
}
