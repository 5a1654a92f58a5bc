/*
 * Hands `run` views into `argv` without the program's name; an `argc` of 0 gives an empty list.
 */
#include "lib/startup.hpp"

#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return whiskly::run(arguments);
}
