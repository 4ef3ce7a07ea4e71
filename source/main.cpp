// The tool's entry point: one command per run, run by QV_Main in the tool's library, between the
// opening of the standard streams and the close of standard output.
#include "externs.h"

int main(int argc, char* argv[]) {
    if (QV_OpenStandardStreams() == 0) {
        return QV_OUTPUT_FAILED;
    }
    return QV_CloseStandardOutput(QV_Main(argc, argv));
}
