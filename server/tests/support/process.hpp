#pragma once

// Runs the real whiskly-server executable for the command-line tests.

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace whiskly::server::testing {

struct Finished {
    int exit_code = -1; // -1 when it did not exit normally
    std::string out, err;
};

// Runs to completion.
Finished run_binary(const std::vector<std::string>& args);

struct Launch {
    // Whether the child obeys file modes even when the tests run as root,
    // who could otherwise write a read-only file: it starts without the
    // capabilities that override them.
    bool obey_file_modes = false;
};

// A running child with its standard error readable line by line.
class Child {
public:
    explicit Child(const std::vector<std::string>& args, Launch launch = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The next line of standard error; empty when the child closed it or
    // nothing came within the guard time.
    std::string read_error_line();
    // Reads lines of standard error until one holds `text`: false when the
    // child closed it or went quiet for the guard time first.
    bool read_until(std::string_view text);
    // The port of a `serve` child, from its "listening on" line; 0 when it
    // never said.
    uint16_t listening_port();
    pid_t pid() const { return pid_; }
    void signal(int number);
    // Waits for the exit, killing the child if it outlives the guard time.
    int wait();
    const std::string& error_text() const { return err_; }

private:
    pid_t pid_ = -1;
    int err_fd_ = -1;
    std::string pending_, err_;
    bool exited_ = false;
};

} // namespace whiskly::server::testing
