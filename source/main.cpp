// The tool's entry point: one command per run, run by QV_Main in the tool's library.
#include "externs.h"

int main(int argc, char* argv[]) {
    return QV_Main(argc, argv);
}
