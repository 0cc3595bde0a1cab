// The program's entry point: start-up, then the main loop, which never returns.
#include "control/main_loop.h"

int main(int argc, char** argv) {
    RunStartUp(argc, argv);
    RunMainLoop();
}
