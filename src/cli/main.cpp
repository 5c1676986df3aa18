#include "cli/CliCommand.h"

int main() { return 0; }
