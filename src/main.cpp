/*
 * Hands the command-line arguments to shell::run, whose result becomes the exit status.
 */
#include "shell/shell.h"

int main(int argc, char** argv) { return shell::run(argc, argv); }
