/* Stands in for the external player in the launcher's tests: writes its argument vector, each argument
   followed by a NUL byte, to the file $OMBRA_TEST_PLAYER_RECORD (through a temporary file, so that the file
   appears complete), then runs until SIGTERM, after which it writes "<file>.terminated" and ends. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv)
{
    const char* record = getenv("OMBRA_TEST_PLAYER_RECORD");
    if (record == NULL)
        return 2;
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, &old);

    char temporary[4096], marker[4096];
    snprintf(temporary, sizeof temporary, "%s.part", record);
    snprintf(marker, sizeof marker, "%s.terminated", record);
    FILE* f = fopen(temporary, "wb");
    if (f == NULL)
        return 3;
    for (int i = 0; i < argc; ++i)
        fwrite(argv[i], 1, strlen(argv[i]) + 1, f);
    fclose(f);
    if (rename(temporary, record) != 0)
        return 4;

    int signal = 0;
    sigwait(&term, &signal);
    f = fopen(marker, "wb");
    if (f != NULL)
        fclose(f);
    return 0;
}
