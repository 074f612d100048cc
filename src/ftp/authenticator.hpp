#pragma once
// How the server checks a login. The session calls the authenticator once per PASS.
#include <boost/assert/source_location.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "runtime/result.hpp"
#include "runtime/runtime.hpp"

namespace vantora::ftp {

/// The logged-in user (the library's default user kind: just the name).
struct User {
    std::string name;
};

struct Credentials {
    std::optional<std::string> password;  // absent when the client sent PASS without one
};

enum class AuthError { bad_password, bad_user, unavailable };

[[noreturn]] inline void throw_exception_from_error(AuthError, const boost::source_location&) {
    throw std::runtime_error("login refused");
}

class Authenticator {
  public:
    virtual ~Authenticator() = default;
    /// The user, or the refusal. May take its time (a deliberate delay); never throws.
    virtual runtime::Task<Result<User, AuthError>> authenticate(std::string username,
                                                                Credentials credentials) = 0;
};

}  // namespace vantora::ftp
