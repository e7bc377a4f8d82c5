/*
 * Hands the arguments and assemble_service to run_process, returning its status.
 */
#include "host/startup.h"
#include "service/assembly.h"

int main(int argc, char** argv) { return mirta::run_process(argc, argv, mirta::assemble_service); }
