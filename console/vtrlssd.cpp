#include "vtrlssd.h"

#include <cstdio>

#include "hostio.h"

int torvikMain(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    fprintf(hostStdout(), "torvik: not yet built\n");
    return 1;
}
