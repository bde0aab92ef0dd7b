// ztx880q: the panel program on the instrument's USB bridge.
#include "app/start.h"

int main(int argc, char *argv[]) {
    ProgramStart program{
        {"ztx880q", "The control panel of the ZTX880Q PRBS generator", true}, {}, {}};
    return StartProgram(argc, argv, program);
}
