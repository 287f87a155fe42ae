/*
 * Hands the command line to app::main and returns its exit code.
 */
#include "app/app_main.h"

int main(int argc, char **argv) { return snaplark::app::main(argc, argv); }
