/*
 * Ends the process with a message and makes type names readable for such messages.
 */
#include "platform/state_registry.hpp"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>

namespace whiskly::platform {

void programming_error(const std::string& what) {
    std::fprintf(stderr, "whiskly: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

std::string demangled_type_name(const std::type_info& type) {
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    // Copied before the free, because the demangler allocates its buffer with malloc; on failure
    // the raw name serves.
    std::string result = status == 0 && name ? name : type.name();
    std::free(name);
    return result;
}

} // namespace whiskly::platform
