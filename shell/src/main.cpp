#include "lib/startup.hpp"

int main() { return whiskly::run(); }
