#pragma once
// Errors of the file-reception controller and the CloudFTP account request.
#include <boost/assert/source_location.hpp>
#include <stdexcept>
#include <string>
#include <utility>

namespace vantora::service {

class ServiceError {
  public:
    enum class Kind { Running, NoCloudAccount, HttpFailure, LocalServerFailure, Cancelled };

    /// Result<T, ServiceError>::error() needs a default; it is never handed out as a failure.
    ServiceError() : ServiceError(Kind::HttpFailure, {}) {}

    /// "{} 가 실행 중입니다": another receiver (always "CloudFTP") is active.
    static ServiceError running(std::string what) { return {Kind::Running, std::move(what)}; }
    /// "CloudFTP 계정이 발급되지 않았습니다"
    static ServiceError no_cloud_account() { return {Kind::NoCloudAccount, {}}; }
    /// "HTTP 오류: {}"
    static ServiceError http_failure(std::string text) {
        return {Kind::HttpFailure, std::move(text)};
    }

    /// "로컬 FTP 서버를 열 수 없습니다: {}": the local server could not listen (port taken,
    /// storage folder not creatable).
    static ServiceError local_server_failure(std::string text) {
        return {Kind::LocalServerFailure, std::move(text)};
    }

    /// "요청 취소됨": a stop abandoned the operation. Whoever stopped it has said so already, so
    /// callers show nothing for it.
    static ServiceError cancelled() { return {Kind::Cancelled, {}}; }

    Kind kind() const { return m_kind; }
    const std::string& text() const { return m_text; }
    std::string message() const;

    friend bool operator==(const ServiceError&, const ServiceError&) = default;
    // Lets Result<T, ServiceError>::value() throw on a missing value (a programming error).
    [[noreturn]] friend void throw_exception_from_error(const ServiceError& e,
                                                        const boost::source_location&) {
        throw std::runtime_error(e.message());
    }

  private:
    ServiceError(Kind kind, std::string text) : m_kind(kind), m_text(std::move(text)) {}
    Kind m_kind;
    std::string m_text;
};

inline std::string ServiceError::message() const {
    switch (m_kind) {
        case Kind::Running:
            return m_text + " 가 실행 중입니다";
        case Kind::NoCloudAccount:
            return "CloudFTP 계정이 발급되지 않았습니다";
        case Kind::HttpFailure:
            return "HTTP 오류: " + m_text;
        case Kind::LocalServerFailure:
            return "로컬 FTP 서버를 열 수 없습니다: " + m_text;
        case Kind::Cancelled:
            return "요청 취소됨";
    }
    return {};
}

}  // namespace vantora::service
