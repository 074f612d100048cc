#include "http/proxy_address.hpp"

namespace vantora::http {

std::string Proxy::label() const {
    return host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
}

std::string Proxy::url() const {
    return "http://" + label();
}

}  // namespace vantora::http
