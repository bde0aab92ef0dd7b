#include "app/probe.h"
#include "app/shell.h"

#include <cstdio>

int main(int argc, char *argv[]) {
    if (IsProbeRequest(argc, argv)) return RunProbe(stdout);
    return RunPanelProgram(argc, argv);
}
