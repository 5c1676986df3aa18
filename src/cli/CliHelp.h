// The options of korvane-cli: one table that the parser looks options up in
// and that --help and the manual page are printed from.
#pragma once

struct TCliOption {
    const char* name;  // "--jobs"
    const char* value; // "N", or null for a switch
    const char* text;  // what it does, one paragraph
    // Taken from what follows the operations, not from anywhere (its name is
    // also an option of an operation: split-spread --rtl).
    bool afterChain = false;
};

// Every option, in the order the help lists them.
const TCliOption* CliOptions(int& count);
const TCliOption* CliFindOption(const char* name);
