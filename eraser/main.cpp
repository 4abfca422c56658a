// Production entry point: the door to Linux keeps its defaults (empty root, the real kernel).
#include "vtrl_plugins.h"
#include "wipexa.h"

int main(int argc, char **argv) { return wipexaMain(argc, argv, kVtrlPlugins); }
