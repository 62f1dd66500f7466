/* Reads settings the way Windows does, for comparison with TPrivateProfile.
 *
 *   profile-oracle <lookups> <default>
 *
 * <lookups> holds one lookup a line: file, section and key, separated by tabs, in the ANSI
 * code page. For each lookup one line goes to standard output: the value that
 * GetPrivateProfileStringA gives (with <default> as the default), its bytes outside printable
 * ASCII and the backslash written as \xHH. */
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>

enum
{
    LookupMax = 4096,
    ValueMax = 2048
};

static void print_escaped(const char* text)
{
    for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
        if (*p >= 0x20 && *p < 0x7F && *p != '\\')
            putchar(*p);
        else
            printf("\\x%02X", *p);
    }
    putchar('\n');
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: profile-oracle <lookups> <default>\n");
        return 2;
    }
    FILE* lookups = fopen(argv[1], "rb");
    if (!lookups) {
        fprintf(stderr, "cannot open %s\n", argv[1]);
        return 2;
    }
    _setmode(_fileno(stdout), _O_BINARY);

    static char line[LookupMax];
    static char value[ValueMax];
    while (fgets(line, sizeof line, lookups)) {
        line[strcspn(line, "\r\n")] = '\0';
        char* section = strchr(line, '\t');
        char* key = section ? strchr(section + 1, '\t') : NULL;
        if (!key) {
            fprintf(stderr, "bad lookup: %s\n", line);
            return 2;
        }
        *section++ = '\0';
        *key++ = '\0';
        GetPrivateProfileStringA(section, key, argv[2], value, sizeof value, line);
        print_escaped(value);
    }
    fclose(lookups);
    return 0;
}
