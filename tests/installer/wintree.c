// wintree: what a Windows program's window shows, read from the window tree rather than from
// pixels, for the installer's wizard check under Wine. Cross-built with mingw-w64 by the check.
//
//   wintree.exe TITLE                 prints each visible top-level window whose title starts
//                                     with TITLE (a wizard and its message box) and each
//                                     visible control in it: class, id, "text" (one a line)
//   wintree.exe TITLE --click TEXT    clicks the enabled button whose text is TEXT (& ignored)
//   wintree.exe --hold MODULE UNTIL   keeps MODULE loaded, as a DAW that uses it does, until
//                                     the file UNTIL exists; prints "loaded" once it is
//
// Exits 1 when there is no such window, button or module.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <stdio.h>
#include <wchar.h>

static HWND found, tops[16];
static int numTops;
static const wchar_t* wanted;

static void print (const wchar_t* text)
{
    char utf8[4096];
    int n = WideCharToMultiByte (CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL);
    if (n <= 0)
        utf8[0] = 0;
    for (char* c = utf8; *c; ++c)
        if (*c == '\r' || *c == '\n' || *c == '\t')
            *c = ' ';
    fputs (utf8, stdout);
}

// The text without the & that marks a keyboard shortcut.
static void plain (wchar_t* text)
{
    wchar_t* out = text;
    for (const wchar_t* in = text; *in; ++in)
        if (*in != L'&')
            *out++ = *in;
    *out = 0;
}

static void textOf (HWND w, wchar_t* text, int size)
{
    text[0] = 0;
    // WM_GETTEXT, not GetWindowText, which does not ask a control of another process.
    SendMessageTimeoutW (w, WM_GETTEXT, (WPARAM) size, (LPARAM) text, SMTO_ABORTIFHUNG, 2000, NULL);
    text[size - 1] = 0;
}

static BOOL CALLBACK printControl (HWND w, LPARAM unused)
{
    (void) unused;
    if (! IsWindowVisible (w))
        return TRUE;
    wchar_t cls[64], text[1024];
    GetClassNameW (w, cls, 64);
    textOf (w, text, 1024);
    // A picture's text is its resource number, not words.
    const LONG type = GetWindowLongW (w, GWL_STYLE) & SS_TYPEMASK;
    if (_wcsicmp (cls, L"Static") == 0 && (type == SS_ICON || type == SS_BITMAP))
        text[0] = 0;
    print (cls);
    printf (" %d%s \"", GetDlgCtrlID (w), IsWindowEnabled (w) ? "" : " disabled");
    print (text);
    printf ("\"\n");
    return TRUE;
}

static BOOL CALLBACK findButton (HWND w, LPARAM unused)
{
    (void) unused;
    wchar_t cls[64], text[1024];
    GetClassNameW (w, cls, 64);
    textOf (w, text, 1024);
    plain (text);
    if (_wcsicmp (cls, L"Button") == 0 && wcscmp (text, wanted) == 0 && IsWindowVisible (w) && IsWindowEnabled (w))
    {
        found = w;
        return FALSE;
    }
    return TRUE;
}

static BOOL CALLBACK findTop (HWND w, LPARAM title)
{
    wchar_t text[1024];
    textOf (w, text, 1024);
    // A wizard's title may carry the page's name after it.
    if (IsWindowVisible (w) && wcsncmp (text, (const wchar_t*) title, wcslen ((const wchar_t*) title)) == 0)
        tops[numTops++] = w;
    return numTops < 16;
}

int wmain (int argc, wchar_t** argv)
{
    if (argc == 2 && wcscmp (argv[1], L"--help") == 0)
    {
        printf ("usage: wintree.exe TITLE [--click TEXT] | --hold MODULE UNTIL\n");
        return 0;
    }
    if (argc == 4 && wcscmp (argv[1], L"--hold") == 0)
    {
        if (LoadLibraryW (argv[2]) == NULL)
        {
            fprintf (stderr, "wintree: cannot load the module\n");
            return 1;
        }
        printf ("loaded\n");
        fflush (stdout);
        for (int i = 0; i < 6000 && GetFileAttributesW (argv[3]) == INVALID_FILE_ATTRIBUTES; ++i)
            Sleep (50); // five minutes at most
        return 0;
    }
    if (! (argc == 2 || (argc == 4 && wcscmp (argv[2], L"--click") == 0)))
    {
        fprintf (stderr, "usage: wintree.exe TITLE [--click TEXT] | --hold MODULE UNTIL\n");
        return 2;
    }

    // Only visible ones: a program may keep hidden windows of the same title.
    EnumWindows (findTop, (LPARAM) argv[1]);
    if (numTops == 0)
    {
        fprintf (stderr, "wintree: no visible window titled as asked\n");
        return 1;
    }

    if (argc == 2)
    {
        for (int i = 0; i < numTops; ++i)
        {
            wchar_t text[1024];
            textOf (tops[i], text, 1024);
            printf ("window \"");
            print (text);
            printf ("\"\n");
            EnumChildWindows (tops[i], printControl, 0);
        }
        return 0;
    }

    wanted = argv[3];
    for (int i = 0; i < numTops && found == NULL; ++i)
        EnumChildWindows (tops[i], findButton, 0);
    if (found == NULL)
    {
        fprintf (stderr, "wintree: no enabled button with that text\n");
        return 1;
    }
    // Posted as the button's own click would be, so the wizard goes on while this ends.
    PostMessageW (GetParent (found), WM_COMMAND, MAKEWPARAM (GetDlgCtrlID (found), BN_CLICKED), (LPARAM) found);
    return 0;
}
