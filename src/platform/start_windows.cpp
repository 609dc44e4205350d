// The program's start on Windows: the arguments arrive as UTF-16 and go on as UTF-8, so
// that every name a user can type opens and prints back as typed.
#include <string>
#include <vector>

#include "platform.hpp"
#include "wide_text.hpp"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        arguments.push_back(narrowed(argv[i]));
    }
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments) {
        pointers.push_back(argument.c_str());
    }
    pointers.push_back(nullptr);
    return vextal_main(argc, pointers.data());
}
