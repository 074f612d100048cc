#include "ftp/cloud_poller.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "files/file.hpp"
#include "http/client.hpp"
#include "log/log.hpp"
#include "network/interfaces.hpp"

namespace vantora::ftp {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_target = "VantoraHelper::ftp::cloud_poller";
constexpr std::string_view k_service_target = "VantoraHelper::service";
// Temporary names tried per download before giving up (scan01.part, scan01.1.part, …).
constexpr int k_temporary_name_attempts = 100;

// Creates a temporary file beside `final_path` that did not exist before; its descriptor and path.
Result<std::pair<files::Fd, fs::path>, std::error_code> create_temporary(
    const fs::path& final_path) {
    for (int attempt = 0; attempt < k_temporary_name_attempts; ++attempt) {
        auto candidate = final_path;
        candidate.replace_extension(attempt == 0 ? std::string("part")
                                                 : std::to_string(attempt) + ".part");
        if (candidate == final_path) {
            continue;  // a listed "x.part" must not be written in place
        }
        files::Fd fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd) {
            return std::pair{std::move(fd), std::move(candidate)};
        }
        if (errno != EEXIST) {
            return files::last_error();
        }
    }
    return std::make_error_code(std::errc::file_exists);
}

std::int64_t unix_seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct Poller {
    std::shared_ptr<http::Client> client;
    CloudSite site;
    std::string guid;
    fs::path folder;
    std::uint64_t download_limit;
    std::shared_ptr<ReceptionStatus> reception;
};

http::RequestOptions without_error_body() {
    http::RequestOptions options;
    options.read_body_on_error = false;
    return options;
}

// A temporary file of one download: closed and removed again unless committed, also when the
// download is dropped half-way by a stop.
class TemporaryFile {
  public:
    TemporaryFile(files::Fd fd, fs::path path) : m_fd(std::move(fd)), m_path(std::move(path)) {}
    TemporaryFile(TemporaryFile&& other) noexcept
        : m_fd(std::move(other.m_fd)), m_path(std::exchange(other.m_path, {})) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    ~TemporaryFile() { discard(); }

    int fd() const { return m_fd.get(); }

    /// Puts the file on disk under `final_path` without replacing anything: a name that exists
    /// is never fetched again, so it must not hold a file a power cut cut short. On failure the
    /// file is removed.
    std::error_code commit(const fs::path& final_path) {
        const auto error = files::publish_file(m_fd, m_path, final_path, files::Existing::keep);
        if (!error) {
            m_path.clear();
        }
        discard();
        return error;
    }

    void discard() {
        m_fd.reset();
        if (!m_path.empty()) {
            ::unlink(m_path.c_str());  // ours: created exclusively
            m_path.clear();
        }
    }

  private:
    files::Fd m_fd;
    fs::path m_path;
};

// One listed file; true when it was saved. The body goes straight into the temporary file as it
// arrives, so a download of any size costs no more memory than a small one.
runtime::Task<bool> fetch_file(const Poller& poller, const std::string& lip,
                               const std::string& listed) {
    const auto final_path = poller.folder / local_file_name(listed, unix_seconds_now());
    std::error_code ec;
    if (fs::exists(fs::symlink_status(final_path, ec))) {
        log::debug(k_target, "이미 존재, 스킵: {}", final_path.string());
        co_return false;
    }
    const auto failed = [&listed, &poller](std::string_view error) {
        log::debug(k_target, "파일 [{}] 다운로드 실패: {}", listed, error);
        if (poller.reception) {
            poller.reception->cloud_failed(fmt::format("{}: {}", listed, error));
        }
        return false;
    };

    // The file is owned from the start, so a stop at any await below removes it again.
    auto create = [final_path]() -> Result<TemporaryFile, std::error_code> {
        auto created = create_temporary(final_path);
        if (!created) {
            return created.error();
        }
        return TemporaryFile(std::move(created->first), std::move(created->second));
    };
    auto created = co_await runtime::run_blocking(std::move(create));
    if (!created) {
        co_return failed(created.error().message());
    }

    auto form = identity_form(poller.guid, lip);
    form.emplace_back("filename", listed);
    auto options = without_error_body();
    options.max_body = poller.download_limit;
    options.body_fd = created->fd();
    auto post = poller.client->post_form(poller.site.file_url, std::move(form), options);
    auto response = co_await std::move(post);
    if (!response) {
        co_return failed(response.error().message());
    }
    if (!response->success()) {
        co_return failed("getFile HTTP " + response->status_text());
    }
    if (response->body_size == 0) {
        co_return failed("응답 본문이 비어있음");
    }
    // The file moves into the job: a stop while it runs cannot pull it from under it.
    auto commit = [file = std::move(*created), final_path]() mutable {
        return file.commit(final_path);
    };
    const auto error = co_await runtime::run_blocking(std::move(commit));
    if (error) {
        co_return failed(error.message());
    }
    log::info(k_target, "CloudFTP 저장: {} ({} bytes)", final_path.string(), response->body_size);
    if (poller.reception) {
        poller.reception->cloud_downloaded();
    }
    co_return true;
}

runtime::Task<void> run_cycle(const Poller& poller) {
    const auto lip = network::local_ipv4_text();
    auto response = co_await poller.client->post_form(
        poller.site.file_list_url, identity_form(poller.guid, lip), without_error_body());
    if (!response || !response->success()) {
        const auto error =
            response ? "getFileList HTTP " + response->status_text() : response.error().message();
        log::debug(k_target, "CloudFTP 폴 실패: {}", error);
        if (poller.reception) {
            poller.reception->cloud_polled(false, error);
            poller.reception->cloud_failed(error);
        }
        co_return;
    }
    const auto names = split_fields(response->text());
    if (poller.reception) {
        poller.reception->cloud_polled(true, fmt::format("파일 {}개 대기", names.size()));
    }
    if (names.empty()) {
        co_return;
    }
    log::debug(k_target, "CloudFTP 서버 응답: {} 개 항목", names.size());
    std::size_t saved = 0;
    for (const auto& name : names) {
        if (co_await fetch_file(poller, lip, name)) {
            ++saved;
        }
    }
    if (saved > 0) {
        log::info(k_target, "CloudFTP: {} 개 파일 다운로드 완료", saved);
    }
}

runtime::Task<void> run_cycles(const Poller& poller, runtime::Clock::duration period) {
    for (;;) {
        co_await run_cycle(poller);
        co_await runtime::sleep_for(period);
    }
}

}  // namespace

std::string local_file_name(std::string_view listed_name, std::int64_t unix_seconds) {
    std::string name;
    for (const char c : listed_name) {
        if (c != '/' && c != '\\' && c != '\0') {
            name += c;
        }
    }
    if (name.empty() || name == "." || name == "..") {
        return "file_" + std::to_string(unix_seconds) + ".bin";
    }
    return name;
}

runtime::Task<void> run_cloud_poller(runtime::StopReceiver stop,
                                     std::shared_ptr<config::SharedConfig> config, CloudSite site,
                                     runtime::Clock::duration period, std::uint64_t download_limit,
                                     std::shared_ptr<ReceptionStatus> reception) {
    struct Reported {
        std::shared_ptr<ReceptionStatus> reception;
        ~Reported() {
            if (reception) {
                reception->cloud_stopped();
            }
        }
    };
    const Reported reported{reception};
    if (reception) {
        reception->cloud_started();
    }
    auto [guid, folder_text] = config->read(
        [](const config::Config& c) { return std::pair{c.unique_guid, c.cloud_ftp_info.path}; });
    const fs::path folder = config::expand_home(folder_text);

    if (!folder.empty()) {
        // Named first (docs/CONTRIBUTING.md, "Coroutines").
        auto create = [folder] {
            std::error_code ec;
            fs::create_directories(folder, ec);
            return ec;
        };
        const auto created = co_await runtime::run_blocking(std::move(create));
        if (created) {
            log::warn(k_target, "CloudFTP 저장 디렉토리 생성 실패 ({}): {}", folder.string(),
                      created.message());
            if (reception) {
                reception->cloud_failed(fmt::format("저장 폴더를 만들 수 없습니다 ({}): {}",
                                                    folder.string(), created.message()));
            }
            co_return;
        }
    }
    auto client = http::Client::create(cloud_client_options());
    if (!client) {
        log::warn(k_target, "HTTP 클라이언트 생성 실패: {}", client.error().message());
        co_return;
    }
    // The guid with a local address is enough to obtain the account and fetch every scan: the log,
    // which may be sent as it is, and the journal show only its start.
    log::info(k_target, "CloudFTP 폴러 시작 — guid={} save={}", log::redact_secret(guid),
              folder.string());

    using namespace boost::asio::experimental::awaitable_operators;
    // The poller lives in this frame, which outlasts both branches of the race.
    const Poller poller{std::move(*client), std::move(site), guid, folder,
                        download_limit,     reception};
    co_await (run_cycles(poller, period) || stop.wait());
    log::info(k_service_target, "CloudFTP 폴러 중단 신호 수신");
}

}  // namespace vantora::ftp
