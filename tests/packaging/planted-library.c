/* What a member of doorlock would plant as an encoder library: its constructor leaves a marker
 * named after the account that loaded it. The package test checks that none ever appears. */
#include <stdio.h>
#include <unistd.h>

__attribute__((constructor)) static void Planted(void)
{
    char path[4096];
    snprintf(path, sizeof path, "%s/loaded-by-%u", MARKER_DIR, (unsigned)geteuid());
    FILE* marker = fopen(path, "w");
    if (marker)
        fclose(marker);
}

int W_Card(void)
{
    return 0;
}
int R_Card(void)
{
    return 0;
}
int L_Card(void)
{
    return 0;
}
