/*
 * Passes the command line to cli::run, whose result becomes the exit status.
 */
#include "cli/cli.hpp"

int main(int argc, char** argv) { return whiskly::server::cli::run(argc, argv); }
