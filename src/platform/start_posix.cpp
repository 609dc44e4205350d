// The program's start on POSIX systems: the arguments arrive as the bytes the caller gave.
#include "platform.hpp"

int main(int argc, char** argv) { return vextal_main(argc, argv); }
