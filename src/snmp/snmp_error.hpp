#pragma once
// Errors of SNMP requests.
#include <boost/assert/source_location.hpp>
#include <stdexcept>
#include <string>
#include <utility>

namespace vantora::snmp {

class SnmpError {
  public:
    enum class Kind {
        Parse,
        Network,
        NoResponse,
        // SNMPv3: what the device's Report said, or how it failed us
        UnknownUser,
        WrongDigest,
        DecryptionError,
        UnsupportedSecurityLevel,
        NotInTimeWindow,
        UnknownEngineId,
        SilentAfterDiscovery,
    };

    /// A Network error without text. Result<T, SnmpError>::error() needs a default value.
    SnmpError() = default;

    /// "SNMP 파싱 오류: {}": an OID text that is not a list of numbers.
    static SnmpError parse(std::string text) { return {Kind::Parse, std::move(text)}; }
    /// "SNMP 네트워크 오류: {}": socket, send, receive, time-out, decode or mismatch failures.
    static SnmpError network(std::string text) { return {Kind::Network, std::move(text)}; }
    /// "SNMP 응답 없음": a valid answer without a variable binding.
    static SnmpError no_response() { return {Kind::NoResponse, {}}; }
    /// One of the SNMPv3 kinds, whose messages are fixed.
    static SnmpError v3(Kind kind) { return {kind, {}}; }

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
            case Kind::UnknownUser:
                return "SNMPv3 사용자를 장비가 알지 못합니다";
            case Kind::WrongDigest:
                return "SNMPv3 인증 실패 — 인증 방식이나 비밀번호를 확인하세요";
            case Kind::DecryptionError:
                return "SNMPv3 복호화 실패 — 암호화 방식이나 비밀번호를 확인하세요";
            case Kind::UnsupportedSecurityLevel:
                return "SNMPv3 보안 수준을 장비가 지원하지 않습니다";
            case Kind::NotInTimeWindow:
                return "SNMPv3 시간 동기화 실패";
            case Kind::UnknownEngineId:
                return "SNMPv3 엔진 ID 확인 실패";
            case Kind::SilentAfterDiscovery:
                return "응답 없음 — SNMPv3 암호화 방식이나 비밀번호가 다를 수 있습니다";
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
