/* cardwr-bridge: serves the three functions of CardWR.dll over stdin/stdout.
 *
 * The lock maker ships a 32-bit Windows DLL; a 64-bit process, or a Linux one, cannot load it.
 * This small process loads it from its own folder and forwards calls framed as described in
 * README.md. Plain Win32 and C so that nothing but the DLL itself runs in here.
 */
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define BRIDGE_MAGIC "CWB1"
#define MAX_TEXT 4096 /* per argument; the program sends a dozen bytes */
#define MAX_ARGS 9
#define MAX_NAME 16
#define MAX_REQUEST (MAX_NAME + MAX_ARGS * (MAX_TEXT + 4) + 8)

enum FrameType
{
    FrameReady = 'R',
    FrameError = 'E',
    FrameCall = 'C',
    FrameResult = 'A'
};

typedef int(__stdcall* WriteFn)(const char*, const char*, const char*, const char*, const char*,
                                const char*, const char*, const char*, const char*);
typedef int(__stdcall* PortFn)(const char*);
/* The one function type that converts to any other without a warning. */
typedef void (*AnyFn)(void);

/* The protocol's own streams: the process's standard input and output as they came, kept
 * apart from what the DLL may read or print (TakeChannel). */
static FILE* g_in;
static FILE* g_out;

static WriteFn g_write;
static PortFn g_read;
static PortFn g_erase;

static void Diagnose(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    fputs("cardwr-bridge: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    fflush(stderr);
    va_end(args);
}

static void PutU32(unsigned char* out, uint32_t value)
{
    out[0] = (unsigned char)(value & 0xFF);
    out[1] = (unsigned char)((value >> 8) & 0xFF);
    out[2] = (unsigned char)((value >> 16) & 0xFF);
    out[3] = (unsigned char)((value >> 24) & 0xFF);
}

static uint32_t GetU32(const unsigned char* in)
{
    return (uint32_t)in[0] | ((uint32_t)in[1] << 8) | ((uint32_t)in[2] << 16) |
           ((uint32_t)in[3] << 24);
}

/* Reads exactly size bytes. 1: done, 0: clean end before the first byte, -1: broken frame. */
static int ReadExact(unsigned char* buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const size_t got = fread(buffer + done, 1, size - done, g_in);
        if (got == 0)
            return done == 0 ? 0 : -1;
        done += got;
    }
    return 1;
}

/* Frame: magic, type byte, 32-bit little-endian payload length, payload. */
static int WriteFrame(char type, const void* payload, uint32_t size)
{
    unsigned char header[9];
    memcpy(header, BRIDGE_MAGIC, 4);
    header[4] = (unsigned char)type;
    PutU32(header + 5, size);
    if (fwrite(header, 1, sizeof header, g_out) != sizeof header)
        return 0;
    if (size > 0 && fwrite(payload, 1, size, g_out) != size)
        return 0;
    return fflush(g_out) == 0;
}

static int WriteText(char type, const char* text)
{
    return WriteFrame(type, text, (uint32_t)strlen(text));
}

static int WriteResult(int32_t result)
{
    unsigned char payload[4];
    PutU32(payload, (uint32_t)result);
    return WriteFrame(FrameResult, payload, sizeof payload);
}

/* The folder of this executable, with a trailing backslash, as a wide string. */
static int OwnFolder(wchar_t* folder, DWORD capacity)
{
    const DWORD length = GetModuleFileNameW(NULL, folder, capacity);
    if (length == 0 || length >= capacity)
        return 0;
    wchar_t* slash = wcsrchr(folder, L'\\');
    if (slash == NULL)
        slash = wcsrchr(folder, L'/');
    if (slash == NULL)
        return 0;
    slash[1] = L'\0';
    return 1;
}

/* Vendors export stdcall functions plain (.def file), decorated (_W_Card@36), or half. */
static FARPROC FindExport(HMODULE library, const char* name, int argumentBytes)
{
    char decorated[MAX_NAME + 8];
    FARPROC found = GetProcAddress(library, name);
    if (found == NULL) {
        snprintf(decorated, sizeof decorated, "_%s@%d", name, argumentBytes);
        found = GetProcAddress(library, decorated);
    }
    if (found == NULL) {
        snprintf(decorated, sizeof decorated, "%s@%d", name, argumentBytes);
        found = GetProcAddress(library, decorated);
    }
    return found;
}

/* The DLL and its own dependencies are searched for in its folder and the system's, never in
 * the working folder: that is the shared data folder, where other desk accounts may put files.
 * Windows without SetDefaultDllDirectories (Vista, 7 without its update) still drops the
 * working folder from the search. */
#define SEARCH_DLL_LOAD_DIR 0x00000100 /* LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR */
#define SEARCH_DEFAULT_DIRS 0x00001000 /* LOAD_LIBRARY_SEARCH_DEFAULT_DIRS */
typedef BOOL(WINAPI* SetDirectoriesFn)(DWORD);

static HMODULE LoadFromOwnFolder(const wchar_t* path)
{
    const SetDirectoriesFn setDirectories = (SetDirectoriesFn)(AnyFn)GetProcAddress(
        GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories");
    SetDllDirectoryW(L"");
    if (setDirectories != NULL && setDirectories(SEARCH_DEFAULT_DIRS))
        return LoadLibraryExW(path, NULL, SEARCH_DLL_LOAD_DIR | SEARCH_DEFAULT_DIRS);
    return LoadLibraryExW(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
}

/* Loads CardWR.dll beside the executable. On failure writes the reason into message. */
static int LoadEncoder(char* message, size_t capacity)
{
    wchar_t path[MAX_PATH + 16];
    if (!OwnFolder(path, MAX_PATH)) {
        snprintf(message, capacity, "cannot find the bridge's own folder");
        return 0;
    }
    wcscat(path, L"CardWR.dll");
    HMODULE library = LoadFromOwnFolder(path);
    if (library == NULL) {
        snprintf(message, capacity, "cannot load CardWR.dll beside the bridge (error %lu)",
                 (unsigned long)GetLastError());
        return 0;
    }
    g_write = (WriteFn)(AnyFn)FindExport(library, "W_Card", 36);
    g_read = (PortFn)(AnyFn)FindExport(library, "R_Card", 4);
    g_erase = (PortFn)(AnyFn)FindExport(library, "L_Card", 4);
    if (g_write == NULL || g_read == NULL || g_erase == NULL) {
        snprintf(message, capacity, "CardWR.dll lacks %s",
                 g_write == NULL  ? "W_Card"
                 : g_read == NULL ? "R_Card"
                                  : "L_Card");
        return 0;
    }
    char narrow[MAX_PATH * 3 + 16];
    if (WideCharToMultiByte(CP_UTF8, 0, path, -1, narrow, sizeof narrow, NULL, NULL) == 0)
        strcpy(narrow, "CardWR.dll");
    snprintf(message, capacity, "%s", narrow);
    return 1;
}

/* Cuts a call payload into its name and NUL-terminated texts, in place. */
typedef struct
{
    char name[MAX_NAME + 1];
    const char* texts[MAX_ARGS];
    int count;
} Call;

static int ParseCall(unsigned char* payload, uint32_t size, Call* call)
{
    uint32_t at = 0;
    if (size < 2)
        return 0;
    const uint32_t nameLength = payload[at++];
    if (nameLength == 0 || nameLength > MAX_NAME || nameLength > size - at)
        return 0;
    memcpy(call->name, payload + at, nameLength);
    call->name[nameLength] = '\0';
    at += nameLength;
    if (at >= size)
        return 0;
    call->count = payload[at++];
    if (call->count > MAX_ARGS)
        return 0;
    /* Each text moves one byte to the left, over its own length field, so its NUL fits in
     * its own span and the next length field stays intact. */
    for (int i = 0; i < call->count; ++i) {
        if (size - at < 4)
            return 0;
        const uint32_t length = GetU32(payload + at);
        if (length > MAX_TEXT || length > size - at - 4)
            return 0;
        char* text = (char*)payload + at + 3;
        memmove(text, payload + at + 4, length);
        text[length] = '\0';
        call->texts[i] = text;
        at += 4 + length;
    }
    return at == size;
}

static int Dispatch(const Call* call, int32_t* result)
{
    const char* const* t = call->texts;
    if (strcmp(call->name, "W_Card") == 0 && call->count == 9)
        *result = g_write(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8]);
    else if (strcmp(call->name, "R_Card") == 0 && call->count == 1)
        *result = g_read(t[0]);
    else if (strcmp(call->name, "L_Card") == 0 && call->count == 1)
        *result = g_erase(t[0]);
    else
        return 0;
    return 1;
}

/* Moves the protocol to copies of standard input and output, and points the originals (the C
 * runtime's and the process's handles, which a DLL with a runtime of its own starts from) at
 * NUL: a line the DLL prints must not break a frame, nor may it read a request. */
static int TakeChannel(void)
{
    const int in = _dup(_fileno(stdin));
    const int out = _dup(_fileno(stdout));
    if (in < 0 || out < 0)
        return 0;
    /* Texts are GBK bytes and lengths are binary: no CR LF translation either way. */
    _setmode(in, _O_BINARY);
    _setmode(out, _O_BINARY);
    g_in = _fdopen(in, "rb");
    g_out = _fdopen(out, "wb");
    const int nul = _open("NUL", _O_RDWR | _O_BINARY);
    if (g_in == NULL || g_out == NULL || nul < 0)
        return 0;
    fflush(stdout);
    const int moved = _dup2(nul, _fileno(stdin)) == 0 && _dup2(nul, _fileno(stdout)) == 0;
    _close(nul);
    const HANDLE nulHandle = (HANDLE)_get_osfhandle(_fileno(stdout));
    return moved && SetStdHandle(STD_INPUT_HANDLE, (HANDLE)_get_osfhandle(_fileno(stdin))) &&
           SetStdHandle(STD_OUTPUT_HANDLE, nulHandle);
}

int main(void)
{
    if (!TakeChannel()) {
        Diagnose("cannot set up the protocol's streams");
        return 3;
    }

    char message[MAX_PATH * 3 + 64];
    if (!LoadEncoder(message, sizeof message)) {
        Diagnose("%s", message);
        WriteText(FrameError, message);
        return 2;
    }
    if (!WriteText(FrameReady, message))
        return 3;

    static unsigned char payload[MAX_REQUEST];
    for (;;) {
        unsigned char header[9];
        const int status = ReadExact(header, sizeof header);
        if (status == 0)
            return 0; /* the caller closed our input: done */
        if (status < 0 || memcmp(header, BRIDGE_MAGIC, 4) != 0 || header[4] != FrameCall) {
            Diagnose("broken request header");
            WriteText(FrameError, "broken request header");
            return 4;
        }
        const uint32_t size = GetU32(header + 5);
        if (size > MAX_REQUEST) {
            Diagnose("request of %lu bytes is too large", (unsigned long)size);
            WriteText(FrameError, "request too large");
            return 4;
        }
        if (size > 0 && ReadExact(payload, size) != 1) {
            Diagnose("request cut short");
            return 4;
        }
        Call call;
        int32_t result = 0;
        if (!ParseCall(payload, size, &call) || !Dispatch(&call, &result)) {
            /* A malformed call is answered, not fatal: the stream is still in step. */
            Diagnose("malformed call");
            if (!WriteText(FrameError, "malformed call"))
                return 3;
            continue;
        }
        if (!WriteResult(result))
            return 3;
    }
}
