#include "shell.h"

int main(int argc, char** argv) { return wdn::shell::runShell(argc, argv); }
