#include "net/request_head.hpp"

#include "net/cors.hpp"
#include "support/crypto.hpp"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>

namespace whiskly::server::net {

namespace http = boost::beast::http;

void set_limits(RequestParser& parser, size_t max_body_bytes) {
    parser.header_limit(max_header_bytes);
    parser.body_limit(max_body_bytes);
}

bool fields_read(const RequestParser& parser, const boost::system::error_code& ec) {
    // A Content-Length over the cap is refused once every field has been
    // read but before the parser counts the header as done; the fields are
    // in the message either way.
    return parser.is_header_done() || ec == http::error::body_limit;
}

std::string_view path_of(std::string_view target) {
    return target.substr(0, target.find_first_of("?#"));
}

std::string percent_decoded(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    std::string byte;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && crypto::unhex(text.substr(i + 1, 2), byte)) {
            out += byte;
            i += 2;
        } else {
            out += plus_is_space && text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

RequestHead head_of(const HttpRequest& request, std::span<const std::string> own_origins) {
    RequestHead head;
    head.method = std::string(request.method_string());
    head.path = std::string(path_of(request.target()));
    const std::string_view origin = request[http::field::origin];
    if (!origin.empty() && origin_allowed(origin, own_origins))
        head.cors_origin = std::string(origin);
    return head;
}

} // namespace whiskly::server::net
