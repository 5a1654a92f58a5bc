#include "support/log.hpp"

#include "support/clock.hpp"
#include "support/time_text.hpp"

#include <unistd.h>

#include <string>

namespace whiskly::server::log {

Sink standard_error() {
    return [](std::string_view line) {
        std::string text = iso_time(system_now_ms());
        text += ' ';
        text += line;
        text += '\n';
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
    };
}

} // namespace whiskly::server::log
