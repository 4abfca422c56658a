#include "wipexa.h"

#include <cstdio>

#include "vtrl_host.h"

int wipexaMain(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    fprintf(VtrlHostStdout(), "wipexa: not yet built\n");
    return 1;
}
