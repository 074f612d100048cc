#pragma once
// Errors of SNMP requests.
#include <boost/assert/source_location.hpp>
#include <stdexcept>
#include <string>
#include <utility>

namespace vantora::snmp {

class SnmpError {
  public:
    enum class Kind { Parse, Network, NoResponse };

    /// A Network error without text. Result<T, SnmpError>::error() needs a default value.
    SnmpError() = default;

    /// "SNMP 파싱 오류: {}": an OID text that is not a list of numbers.
    static SnmpError parse(std::string text) { return {Kind::Parse, std::move(text)}; }
    /// "SNMP 네트워크 오류: {}": socket, send, receive, time-out, decode or mismatch failures.
    static SnmpError network(std::string text) { return {Kind::Network, std::move(text)}; }
    /// "SNMP 응답 없음": a valid answer without a variable binding.
    static SnmpError no_response() { return {Kind::NoResponse, {}}; }

    Kind kind() const { return m_kind; }
    const std::string& text() const { return m_text; }
    std::string message() const {
        switch (m_kind) {
            case Kind::Parse:
                return "SNMP 파싱 오류: " + m_text;
            case Kind::Network:
                return "SNMP 네트워크 오류: " + m_text;
            case Kind::NoResponse:
                return "SNMP 응답 없음";
        }
        return {};
    }

    friend bool operator==(const SnmpError&, const SnmpError&) = default;
    // Lets Result<T, SnmpError>::value() throw on a missing value (a programming error).
    [[noreturn]] friend void throw_exception_from_error(const SnmpError& e,
                                                        const boost::source_location&) {
        throw std::runtime_error(e.message());
    }

  private:
    SnmpError(Kind kind, std::string text) : m_kind(kind), m_text(std::move(text)) {}
    Kind m_kind = Kind::Network;
    std::string m_text;
};

}  // namespace vantora::snmp
