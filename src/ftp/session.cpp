#include "ftp/session.hpp"

#include <fmt/format.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <deque>
#include <limits>
#include <set>
#include <span>
#include <vector>

#include "fs/file.hpp"
#include "ftp/client_names.hpp"
#include "ftp/command_line.hpp"
#include "ftp/data_connection.hpp"
#include "ftp/listing.hpp"
#include "ftp/path.hpp"
#include "ftp/reply.hpp"
#include "ftp/transfer.hpp"
#include "log/log.hpp"
#include "runtime/race.hpp"
#include "text/ascii.hpp"

namespace vantora::ftp {

namespace asio = boost::asio;
using boost::system::error_code;
using runtime::Task;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto k_use = asio::as_tuple(asio::use_awaitable);

// Inside a quoted path (257 replies) a quote is doubled.
std::string quote_path(std::string_view path) {
    std::string out;
    for (char c : path) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out;
}

using vantora::fs::is_no_space;

// RFC 2577: no data connections to privileged ports, whose services would take the bytes as
// their own protocol.
constexpr unsigned short k_lowest_data_port = 1024;

// Offsets a file can have (off_t); a larger REST can never be honoured.
constexpr std::uint64_t k_largest_offset =
    static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

enum class LineStatus { ok, closed, too_long, cancelled };
enum class ListKind { list, names, machine };

class Session;

struct Command {
    std::string_view verb;
    bool needs_login;
    Task<void> (Session::*handler)(const std::string& arg);
    /// Its line in the FEAT reply; empty for none.
    std::string_view feature = {};
};

class Session {
  public:
    Session(std::shared_ptr<ServerState> state, tcp::socket control)
        : m_state(std::move(state)),
          m_options(m_state->options),
          m_control(std::move(control)),
          m_connected(Clock::now()),
          m_last_activity(m_connected) {
        m_transfer.buffer_size = m_options.buffer_size;
        m_transfer.progress = [this] { touch(); };
    }

    Task<void> run() {
        error_code ec;
        m_peer = m_control.remote_endpoint(ec);
        m_local = m_control.local_endpoint(ec);
        // Clients send ABOR as urgent data; keep its last byte in the normal stream so the
        // line stays whole.
        m_control.set_option(asio::socket_base::out_of_band_inline(true), ec);
        log::debug(k_log_target, "연결: {}", peer_text());
        const auto first = co_await runtime::race(command_loop(), watchdog());
        if (first == 1) {
            log::debug(k_log_target, "{}: {}", m_user ? "유휴 시간 초과" : "로그인 시간 초과",
                       peer_text());
            co_await runtime::race(send("421 Timeout.\r\n"), sleep(std::chrono::seconds(5)));
        }
        m_control.shutdown(tcp::socket::shutdown_both, ec);
        m_control.close(ec);
        log::debug(k_log_target, "연결 종료: {}", peer_text());
    }

    static std::span<const Command> commands();

  private:
    std::string peer_text() const { return m_peer.address().to_string(); }

    // ---- control connection -------------------------------------------------------------

    void touch() { m_last_activity = Clock::now(); }

    Task<void> sleep(Clock::duration d) {
        asio::steady_timer timer(co_await asio::this_coro::executor, d);
        co_await timer.async_wait(asio::use_awaitable);
    }

    // Ends when the connection has had its time: the login limit counted from the connection
    // until a login, then the idle time-out counted from the last traffic.
    Task<void> watchdog() {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        for (;;) {
            const auto deadline = m_user ? m_last_activity + m_options.idle_timeout
                                         : std::min(m_connected + m_options.login_timeout,
                                                    m_last_activity + m_options.idle_timeout);
            if (Clock::now() >= deadline) {
                co_return;
            }
            // A login or traffic only ever moves the deadline later: waking at the old one and
            // looking again is enough.
            timer.expires_at(deadline);
            co_await timer.async_wait(asio::use_awaitable);
        }
    }

    Task<LineStatus> read_line(std::string& line) {
        auto [ec, n] = co_await asio::async_read_until(
            m_control, asio::dynamic_buffer(m_in, m_options.max_line_length), '\n', k_use);
        if (ec == asio::error::not_found) {
            co_return LineStatus::too_long;
        }
        if (ec == asio::error::operation_aborted) {
            co_return LineStatus::cancelled;
        }
        if (ec) {
            co_return LineStatus::closed;
        }
        touch();
        std::string_view raw(m_in.data(), n - 1);
        if (raw.ends_with('\r')) {
            raw.remove_suffix(1);
        }
        line = strip_telnet(raw);
        m_in.erase(0, n);
        co_return LineStatus::ok;
    }

    Task<void> send(std::string text) {
        if (m_control_closed) {
            co_return;
        }
        auto [ec, n] = co_await asio::async_write(m_control, asio::buffer(text), k_use);
        if (ec) {
            m_control_closed = true;
        }
        touch();
    }

    Task<void> reply(Reply code, std::string_view text) {
        co_await send(fmt::format("{} {}\r\n", static_cast<int>(code), text));
    }

    /// "code-first", the middle lines as given, "code last".
    Task<void> reply_lines(Reply code, std::string_view first,
                           const std::vector<std::string>& middle, std::string_view last) {
        std::string text = fmt::format("{}-{}\r\n", static_cast<int>(code), first);
        for (const auto& line : middle) {
            text += line;
            text += "\r\n";
        }
        text += fmt::format("{} {}\r\n", static_cast<int>(code), last);
        co_await send(std::move(text));
    }

    Task<void> command_loop() {
        try {
            co_await reply(Reply::ready, m_options.greeting);
            while (!m_quit && !m_control_closed) {
                std::string line;
                if (!m_queued.empty()) {
                    line = std::move(m_queued.front());
                    m_queued.pop_front();
                } else {
                    const auto status = co_await read_line(line);
                    if (status == LineStatus::closed || status == LineStatus::cancelled) {
                        break;
                    }
                    if (status == LineStatus::too_long) {
                        co_await reply(Reply::syntax_error, "Command line too long.");
                        break;
                    }
                }
                co_await handle(line);
            }
        } catch (const boost::system::system_error& e) {
            if (e.code() != asio::error::operation_aborted) {
                log::warn(k_log_target, "세션 오류 ({}): {}", peer_text(), e.what());
            }
        } catch (const std::exception& e) {
            log::warn(k_log_target, "세션 오류 ({}): {}", peer_text(), e.what());
        }
    }

    // While a transfer runs the control connection stays readable: ABOR ends the transfer,
    // anything else waits until it is over. A closed control connection lets the transfer finish.
    Task<void> watch_control() {
        for (;;) {
            std::string line;
            const auto status = co_await read_line(line);
            if (status == LineStatus::cancelled) {
                co_return;
            }
            if (status != LineStatus::ok) {
                m_control_closed = true;
                asio::steady_timer forever(co_await asio::this_coro::executor,
                                           Clock::time_point::max());
                co_await forever.async_wait(asio::use_awaitable);
                co_return;
            }
            if (text::to_ascii_upper(line.substr(0, line.find(' '))) == "ABOR") {
                co_return;
            }
            m_queued.push_back(std::move(line));
        }
    }

    // ---- dispatch -----------------------------------------------------------------------

    static const Command* find_command(std::string_view verb) {
        for (const auto& command : commands()) {
            if (command.verb == verb) {
                return &command;
            }
        }
        return nullptr;
    }

    Task<void> handle(const std::string& line) {
        const CommandLine command_line = split_command_line(line);
        const std::string& verb = command_line.verb;
        const std::string& arg = command_line.arg;
        if (verb == "PASS") {
            log::debug(k_log_target, "{} > PASS ****", peer_text());
        } else {
            log::debug(k_log_target, "{} > {}", peer_text(), line);
        }
        const auto* command = find_command(verb);
        if (!command) {
            co_await reply(Reply::syntax_error, "Unknown command.");
        } else if (command->needs_login && !m_user) {
            co_await reply(Reply::not_logged_in, "Please login with USER and PASS.");
        } else {
            co_await (this->*command->handler)(arg);
        }
        if (verb != "RNFR") {
            m_rename_from.reset();
        }
    }

    // ---- login and session settings -------------------------------------------------------

    Task<void> cmd_user(const std::string& arg) {
        if (arg.empty()) {
            co_return co_await reply(Reply::bad_arguments,
                                     "Syntax error in parameters or arguments.");
        }
        m_user.reset();
        m_pending_user = arg;
        co_await reply(Reply::need_password, "Please specify the password.");
    }

    Task<void> cmd_pass(const std::string& arg) {
        if (m_user) {
            co_return co_await reply(Reply::logged_in, "Already logged in.");
        }
        if (!m_pending_user) {
            co_return co_await reply(Reply::bad_sequence, "Login with USER first.");
        }
        auto name = std::exchange(m_pending_user, std::nullopt).value();
        Credentials credentials;
        if (!arg.empty()) {
            credentials.password = arg;
        }
        auto result = co_await m_options.authenticator->authenticate(name, std::move(credentials));
        if (!result) {
            log::debug(k_log_target, "로그인 거부: {} ({})", name, peer_text());
            co_return co_await reply(Reply::not_logged_in, "Login incorrect.");
        }
        m_user = std::move(*result);
        m_cwd = "/";
        log::debug(k_log_target, "로그인: {} ({})", m_user->name, peer_text());
        co_await reply(Reply::logged_in, "Login successful.");
    }

    Task<void> cmd_quit(const std::string&) {
        m_quit = true;
        co_await reply(Reply::closing, "Goodbye.");
    }

    Task<void> cmd_syst(const std::string&) { co_await reply(Reply::system_type, "UNIX Type: L8"); }

    Task<void> cmd_noop(const std::string&) { co_await reply(Reply::ok, "NOOP ok."); }

    Task<void> cmd_no_tls(const std::string&) {
        co_await reply(Reply::not_implemented, "TLS is not available.");
    }

    Task<void> cmd_not_implemented(const std::string&) {
        co_await reply(Reply::not_implemented, "Command not implemented.");
    }

    Task<void> cmd_feat(const std::string&) {
        std::set<std::string> features;
        for (const auto& command : commands()) {
            if (!command.feature.empty()) {
                features.insert(" " + std::string(command.feature));
            }
        }
        const std::vector<std::string> lines(features.begin(), features.end());
        co_await reply_lines(Reply::system_status, "Features:", lines, "End");
    }

    Task<void> cmd_help(const std::string&) {
        std::vector<std::string> verbs;
        for (const auto& command : commands()) {
            verbs.emplace_back(command.verb);
        }
        std::sort(verbs.begin(), verbs.end());
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < verbs.size(); ++i) {
            if (i % 13 == 0) {
                lines.emplace_back();
            }
            lines.back() += fmt::format(" {:<4}", verbs[i]);
        }
        co_await reply_lines(Reply::help, "The following commands are recognized.", lines,
                             "Help OK.");
    }

    Task<void> cmd_opts(const std::string& arg) {
        const auto option = text::to_ascii_upper(arg);
        if (option == "UTF8 OFF" || option == "UTF-8 OFF") {
            m_names.set_charset(NameCharset::cp949);
            co_return co_await reply(Reply::ok, "UTF8 set to off; names are CP949.");
        }
        if (option == "UTF8" || option.starts_with("UTF8 ") || option == "UTF-8 ON") {
            m_names.set_charset(NameCharset::utf8);
            co_return co_await reply(Reply::ok, "UTF8 set to on.");
        }
        if (option.starts_with("MLST")) {
            co_return co_await reply(Reply::ok, "MLST OPTS type;size;modify;perm;");
        }
        co_await reply(Reply::bad_arguments, "Option not understood.");
    }

    Task<void> cmd_type(const std::string& arg) {
        std::string type;
        for (char c : text::to_ascii_upper(arg)) {
            if (c != ' ') {
                type += c;
            }
        }
        if (type == "I" || type == "L8") {
            m_binary = true;
            co_return co_await reply(Reply::ok, "Switching to Binary mode.");
        }
        if (type == "A" || type == "AN") {
            m_binary = false;
            co_return co_await reply(Reply::ok, "Switching to ASCII mode.");
        }
        if (type.empty()) {
            co_return co_await reply(Reply::bad_arguments,
                                     "Syntax error in parameters or arguments.");
        }
        co_await reply(Reply::bad_parameter, "Bad TYPE command.");
    }

    Task<void> cmd_mode(const std::string& arg) {
        if (text::to_ascii_upper(arg) == "S") {
            co_return co_await reply(Reply::ok, "Mode set to S.");
        }
        co_await reply(Reply::bad_parameter, "Bad MODE command.");
    }

    Task<void> cmd_stru(const std::string& arg) {
        if (text::to_ascii_upper(arg) == "F") {
            co_return co_await reply(Reply::ok, "Structure set to F.");
        }
        co_await reply(Reply::bad_parameter, "Bad STRU command.");
    }

    Task<void> cmd_allo(const std::string&) {
        co_await reply(Reply::superfluous, "ALLO command ignored.");
    }

    Task<void> cmd_rest(const std::string& arg) {
        std::uint64_t offset = 0;
        auto [ptr, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), offset);
        if (arg.empty() || ec != std::errc{} || ptr != arg.data() + arg.size() ||
            offset > k_largest_offset) {
            co_return co_await reply(Reply::bad_arguments, "Bad REST parameter.");
        }
        m_restart = offset;
        co_await reply(Reply::need_more, fmt::format("Restart position accepted ({}).", offset));
    }

    Task<void> cmd_abor(const std::string&) {
        m_passive.reset();
        m_active.reset();
        co_await reply(Reply::no_transfer, "No transfer to abort.");
    }

    // ---- data connection set-up -------------------------------------------------------------

    Task<void> cmd_pasv(const std::string&) {
        if (m_epsv_all) {
            co_return co_await reply(Reply::bad_sequence, "PASV not allowed after EPSV ALL.");
        }
        const auto local = unmapped(m_local.address());
        if (!local.is_v4()) {
            co_return co_await reply(Reply::no_data_connection, "PASV needs IPv4; use EPSV.");
        }
        auto port = open_passive(local);
        if (!port) {
            co_return co_await reply(Reply::no_data_connection,
                                     "Could not open a passive data port.");
        }
        const auto bytes = local.to_v4().to_bytes();
        co_await reply(Reply::passive,
                       fmt::format("Entering Passive Mode ({},{},{},{},{},{}).", bytes[0], bytes[1],
                                   bytes[2], bytes[3], *port / 256, *port % 256));
    }

    Task<void> cmd_epsv(const std::string& arg) {
        const auto local = unmapped(m_local.address());
        const auto option = text::to_ascii_upper(arg);
        if (option == "ALL") {
            m_epsv_all = true;
            co_return co_await reply(Reply::ok, "EPSV ALL ok.");
        }
        if (!option.empty() && option != (local.is_v4() ? "1" : "2")) {
            co_return co_await reply(Reply::unsupported_protocol,
                                     local.is_v4() ? "Network protocol not supported, use (1)"
                                                   : "Network protocol not supported, use (2)");
        }
        auto port = open_passive(local);
        if (!port) {
            co_return co_await reply(Reply::no_data_connection,
                                     "Could not open a passive data port.");
        }
        co_await reply(Reply::extended_passive,
                       fmt::format("Entering Extended Passive Mode (|||{}|)", *port));
    }

    std::optional<unsigned short> open_passive(const asio::ip::address& local) {
        m_passive.reset();
        m_active.reset();
        auto acceptor = open_passive_listener(m_control.get_executor(), local, *m_state);
        if (!acceptor) {
            log::debug(k_log_target, "패시브 포트 열기 실패: {}", acceptor.error().message());
            return std::nullopt;
        }
        m_passive.emplace(std::move(*acceptor));
        return m_passive->local_endpoint().port();
    }

    Task<void> cmd_port(const std::string& arg) { co_await set_active(arg, false); }
    Task<void> cmd_eprt(const std::string& arg) { co_await set_active(arg, true); }

    Task<void> set_active(const std::string& arg, bool extended) {
        if (m_epsv_all) {
            co_return co_await reply(Reply::bad_sequence, "PORT not allowed after EPSV ALL.");
        }
        std::optional<tcp::endpoint> target;
        if (extended) {
            bool unsupported = false;
            target = parse_eprt_argument(arg, unsupported);
            if (unsupported) {
                co_return co_await reply(Reply::unsupported_protocol,
                                         "Network protocol not supported, use (1,2)");
            }
        } else {
            target = parse_port_argument(arg);
        }
        if (!target) {
            co_return co_await reply(Reply::bad_arguments, "Illegal PORT command.");
        }
        // Data only ever goes to the client itself (no FTP bounce to third hosts), and never to
        // a privileged port of it.
        if (unmapped(target->address()) != unmapped(m_peer.address())) {
            log::warn(k_log_target, "다른 주소로의 데이터 연결 거부: {} (제어 연결: {})",
                      target->address().to_string(), peer_text());
            co_return co_await reply(Reply::syntax_error, "Illegal PORT command.");
        }
        if (target->port() < k_lowest_data_port) {
            log::warn(k_log_target, "특권 포트로의 데이터 연결 거부: {} (제어 연결: {})",
                      target->port(), peer_text());
            co_return co_await reply(Reply::syntax_error, "Illegal PORT command.");
        }
        m_passive.reset();
        m_active = *target;
        co_await reply(Reply::ok, "PORT command successful. Consider using PASV.");
    }

    /// The data connection agreed by the last PASV/EPSV/PORT/EPRT; replies 425 when it fails.
    Task<std::optional<tcp::socket>> open_data() {
        std::optional<tcp::socket> socket;
        if (m_passive) {
            socket = co_await accept_data_connection(*m_passive, m_peer.address(),
                                                     m_options.data_connect_timeout);
            m_passive.reset();
        } else if (m_active) {
            socket = co_await connect_data_connection(*m_active, m_local.address(),
                                                      m_options.data_connect_timeout);
            m_active.reset();
        } else {
            co_await reply(Reply::no_data_connection, "Use PORT or PASV first.");
            co_return std::nullopt;
        }
        if (!socket) {
            co_await reply(Reply::no_data_connection, "Failed to establish connection.");
        }
        co_return socket;
    }

    // ---- transfers --------------------------------------------------------------------------

    /// Runs a transfer while watching for ABOR and ends with the final reply; the data
    /// connection is closed afterwards.
    Task<void> run_transfer(tcp::socket& data, Task<TransferOutcome> body, std::string success,
                            bool name_in_reply = false) {
        std::optional<TransferOutcome> outcome;
        auto guarded = [this, &outcome](Task<TransferOutcome> inner) -> Task<void> {
            try {
                outcome = co_await std::move(inner);
            } catch (const boost::system::system_error& e) {
                if (e.code() != asio::error::operation_aborted) {
                    log::warn(k_log_target, "전송 오류 ({}): {}", peer_text(), e.what());
                }
            } catch (const std::exception& e) {
                log::warn(k_log_target, "전송 오류 ({}): {}", peer_text(), e.what());
            }
        };
        const auto first = co_await runtime::race(guarded(std::move(body)), watch_control());
        error_code ec;
        data.shutdown(tcp::socket::shutdown_both, ec);
        data.close(ec);
        if (first == 1) {
            co_await reply(Reply::transfer_aborted, "Transfer aborted.");
            co_return co_await reply(Reply::transfer_complete, "ABOR successful.");
        }
        if (!outcome) {
            co_return co_await reply(Reply::transfer_aborted, "Transfer aborted.");
        }
        switch (outcome->kind) {
            case TransferOutcome::Kind::done:
                if (name_in_reply) {
                    success = fmt::format("Transfer complete (unique file name: {}).",
                                          m_names.to_client(name_virtual(outcome->published)));
                }
                co_return co_await reply(Reply::transfer_complete, success);
            case TransferOutcome::Kind::data_failed:
                log::debug(k_log_target, "데이터 연결 오류 ({}): {}", peer_text(), outcome->error);
                co_return co_await reply(Reply::transfer_aborted,
                                         "Connection closed; transfer aborted.");
            case TransferOutcome::Kind::local_failed:
                log::warn(k_log_target, "파일 입출력 오류: {}", outcome->error);
                co_return co_await reply(Reply::local_error, "Local error in processing.");
            case TransferOutcome::Kind::no_space:
                log::warn(k_log_target, "파일 입출력 오류: {}", outcome->error);
                co_return co_await reply(Reply::no_space, "Insufficient storage space.");
        }
    }

    // A client that vanished while sending (killed, cut off) also closes the data connection
    // in an orderly way, which looks like the end of the file: only a client still on the
    // control connection has really finished.
    bool client_gone() {
        if (std::any_of(m_queued.begin(), m_queued.end(), [](const std::string& line) {
                return text::to_ascii_upper(line.substr(0, 4)) == "QUIT";
            })) {
            return false;
        }
        if (m_control_closed) {
            return true;
        }
        char byte = 0;
        const auto n = ::recv(m_control.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }

    Task<TransferOutcome> upload(tcp::socket& data, std::unique_ptr<Upload> upload) {
        auto outcome = co_await upload_body(data, std::move(upload));
        if (const auto& reception = m_options.reception) {
            if (outcome.kind != TransferOutcome::Kind::done) {
                reception->upload_failed();
            } else {
                auto info = co_await in_storage(&Storage::stat, outcome.published);
                reception->upload_received(outcome.published, info ? info->size : 0, peer_text());
            }
        }
        co_return outcome;
    }

    Task<TransferOutcome> upload_body(tcp::socket& data, std::unique_ptr<Upload> upload) {
        auto received = co_await receive_upload(data, upload, m_transfer);
        if (received.kind != TransferOutcome::Kind::done) {
            co_return received;
        }
        // A client killed mid-upload may close the data connection a moment before the
        // control connection: give the second close a moment to arrive.
        bool gone = client_gone();
        if (!gone) {
            co_await sleep(std::chrono::milliseconds(20));
            gone = client_gone();
        }
        if (gone) {
            log::warn(k_log_target, "업로드 취소 — 클라이언트 연결 끊김: {} ({})", upload->target(),
                      peer_text());
            co_await discard_upload(std::move(upload));
            co_return TransferOutcome{TransferOutcome::Kind::data_failed, "client gone", {}};
        }
        auto published = co_await publish_upload(std::move(upload));
        if (published.kind == TransferOutcome::Kind::done) {
            log::debug(k_log_target, "업로드 완료: {} ({})", published.published, peer_text());
        }
        co_return published;
    }

    // ---- file commands ----------------------------------------------------------------------

    /// The stored path a command argument names, or nullopt after a 550/501 reply.
    Task<std::optional<std::string>> path_argument(const std::string& arg, bool required = true) {
        if (arg.empty() && required) {
            co_await reply(Reply::bad_arguments, "Syntax error in parameters or arguments.");
            co_return std::nullopt;
        }
        const auto read = m_names.from_client(arg);
        auto path = resolve_virtual(m_cwd, read);
        if (!path) {
            co_await reply(Reply::unavailable_file, "Permission denied.");
            co_return std::nullopt;
        }
        if (read != arg) {
            if (auto sent = resolve_virtual(m_cwd, arg)) {
                path = co_await in_storage(&stored_path, *path, *sent);
            }
        }
        co_return path;
    }

    /// Calls a storage operation on the blocking pool.
    template <class R, class... Params, class... Args>
    Task<R> in_storage(R (Storage::*operation)(Params...), Args... args) {
        auto work = [store = m_options.storage, operation, ... args = std::move(args)]() mutable {
            return ((*store).*operation)(args...);
        };
        co_return co_await runtime::run_blocking(std::move(work));
    }

    /// Calls a function of the storage (a helper doing several operations) on the blocking pool.
    template <class R, class... Params, class... Args>
    Task<R> in_storage(R (*function)(Storage&, Params...), Args... args) {
        auto work = [store = m_options.storage, function, ... args = std::move(args)]() mutable {
            return function(*store, args...);
        };
        co_return co_await runtime::run_blocking(std::move(work));
    }

    Task<void> cmd_pwd(const std::string&) {
        co_await reply(Reply::path_created, fmt::format("\"{}\" is the current directory",
                                                        quote_path(m_names.to_client(m_cwd))));
    }

    Task<void> cmd_cwd(const std::string& arg) {
        auto path = co_await path_argument(arg);
        if (!path) {
            co_return;
        }
        auto info = co_await in_storage(&Storage::stat, *path);
        if (!info || info->type != FileType::directory) {
            co_return co_await reply(Reply::unavailable_file, "Failed to change directory.");
        }
        m_cwd = *path;
        co_await reply(Reply::file_action_done, "Directory successfully changed.");
    }

    Task<void> cmd_cdup(const std::string&) {
        m_cwd = parent_virtual(m_cwd);
        co_await reply(Reply::file_action_done, "Directory successfully changed.");
    }

    Task<void> cmd_list(const std::string& arg) { co_await send_listing(arg, ListKind::list); }
    Task<void> cmd_nlst(const std::string& arg) { co_await send_listing(arg, ListKind::names); }
    Task<void> cmd_mlsd(const std::string& arg) { co_await send_listing(arg, ListKind::machine); }

    Task<void> send_listing(const std::string& arg, ListKind kind) {
        // LIST and NLST may carry ls options ("-la"); they are accepted and ignored.
        const std::string_view rest = kind == ListKind::machine ? arg : listing_path_argument(arg);
        auto path = co_await path_argument(std::string(rest), false);
        if (!path) {
            co_return;
        }
        const bool machine = kind == ListKind::machine;
        auto entries = co_await in_storage(&listing_entries, *path, machine);
        if (!entries) {
            if (machine && entries.error() == std::errc::not_a_directory) {
                co_return co_await reply(Reply::bad_arguments, "Not a directory.");
            }
            co_return co_await reply(Reply::unavailable_file, "Failed to open directory.");
        }
        const auto now = std::chrono::system_clock::now();
        std::string text;
        for (auto& e : *entries) {
            e.name = m_names.to_client(e.name);
            text += kind == ListKind::names ? e.name
                    : machine               ? mlsx_line(e, e.name)
                                            : list_line(e, now);
            text += "\r\n";
        }
        auto data = co_await open_data();
        if (!data) {
            co_return;
        }
        co_await reply(Reply::opening_data, "Here comes the directory listing.");
        auto body = send_text(*data, std::move(text), m_transfer);
        co_await run_transfer(*data, std::move(body), "Directory send OK.");
    }

    Task<void> cmd_mlst(const std::string& arg) {
        auto path = co_await path_argument(arg, false);
        if (!path) {
            co_return;
        }
        auto info = co_await in_storage(&Storage::stat, *path);
        if (!info) {
            co_return co_await reply(Reply::unavailable_file, "No such file or directory.");
        }
        const auto shown = m_names.to_client(*path);
        const std::vector<std::string> facts = {" " + mlsx_line(*info, shown)};
        co_await reply_lines(Reply::file_action_done, "Listing " + shown, facts, "End");
    }

    Task<void> cmd_retr(const std::string& arg) {
        const auto offset = std::exchange(m_restart, 0);
        auto path = co_await path_argument(arg);
        if (!path) {
            co_return;
        }
        auto info = co_await in_storage(&Storage::stat, *path);
        auto stream = co_await in_storage(&Storage::open_read, *path, offset);
        if (!info || !stream) {
            co_return co_await reply(Reply::unavailable_file, "Failed to open file.");
        }
        auto data = co_await open_data();
        if (!data) {
            co_return;
        }
        co_await reply(Reply::opening_data,
                       fmt::format("Opening {} mode data connection for {} ({} bytes).",
                                   m_binary ? "BINARY" : "ASCII",
                                   m_names.to_client(name_virtual(*path)), info->size));
        std::shared_ptr<ReadStream> in = std::move(*stream);
        auto body = send_file(*data, std::move(in), m_transfer);
        co_await run_transfer(*data, std::move(body), "Transfer complete.");
    }

    Task<void> cmd_stor(const std::string& arg) {
        const auto offset = std::exchange(m_restart, 0);
        co_await store(arg, offset > 0 ? UploadMode::resume : UploadMode::replace, offset);
    }
    Task<void> cmd_appe(const std::string& arg) {
        m_restart = 0;
        co_await store(arg, UploadMode::append, 0);
    }
    Task<void> cmd_stou(const std::string& arg) {
        m_restart = 0;
        co_await store(arg, UploadMode::unique, 0);
    }

    Task<void> store(const std::string& arg, UploadMode mode, std::uint64_t offset) {
        const bool unique = mode == UploadMode::unique;
        auto path = co_await path_argument(arg, !unique);
        if (!path) {
            co_return;
        }
        // STOU without a name: "file" in the current folder, made unique.
        const std::string target =
            unique && arg.empty() ? (*path == "/" ? "/file" : *path + "/file") : *path;
        auto begun = co_await in_storage(&Storage::begin_upload, target, mode, offset);
        if (!begun && m_options.reception) {
            m_options.reception->upload_refused();
        }
        if (!begun) {
            if (begun.error() == std::errc::invalid_argument && mode == UploadMode::resume) {
                co_return co_await reply(Reply::bad_restart, "Restart position beyond the file.");
            }
            if (is_no_space(begun.error())) {
                co_return co_await reply(Reply::no_space, "Insufficient storage space.");
            }
            co_return co_await reply(Reply::name_not_allowed, "Could not create file.");
        }
        auto upload = std::move(*begun);
        auto data = co_await open_data();
        if (!data) {
            co_return co_await discard_upload(std::move(upload));
        }
        const auto name = m_names.to_client(name_virtual(upload->target()));
        if (unique) {
            co_await reply(Reply::opening_data, fmt::format("FILE: {}", name));
        } else {
            co_await reply(Reply::opening_data, "Ok to send data.");
        }
        log::debug(k_log_target, "업로드 시작: {} ({})", upload->target(), peer_text());
        auto body = this->upload(*data, std::move(upload));
        // A unique name is final only once published: another upload may have taken it.
        co_await run_transfer(*data, std::move(body), "Transfer complete.", unique);
    }

    Task<void> cmd_size(const std::string& arg) {
        auto path = co_await path_argument(arg);
        if (!path) {
            co_return;
        }
        auto info = co_await in_storage(&Storage::stat, *path);
        if (!info || info->type != FileType::file) {
            co_return co_await reply(Reply::unavailable_file, "Could not get file size.");
        }
        co_await reply(Reply::file_status, std::to_string(info->size));
    }

    Task<void> cmd_mdtm(const std::string& arg) {
        auto path = co_await path_argument(arg);
        if (!path) {
            co_return;
        }
        auto info = co_await in_storage(&Storage::stat, *path);
        if (!info || info->type != FileType::file) {
            co_return co_await reply(Reply::unavailable_file,
                                     "Could not get file modification time.");
        }
        co_await reply(Reply::file_status, timeval_text(info->modified));
    }

    Task<void> cmd_mkd(const std::string& arg) {
        auto path = co_await path_argument(arg);
        if (!path) {
            co_return;
        }
        auto made = co_await in_storage(&Storage::make_directory, *path);
        if (!made) {
            co_return co_await reply(Reply::unavailable_file, "Create directory operation failed.");
        }
        co_await reply(Reply::path_created,
                       fmt::format("\"{}\" created", quote_path(m_names.to_client(*path))));
    }

    Task<void> cmd_rmd(const std::string& arg) {
        auto path = co_await path_argument(arg);
        if (!path) {
            co_return;
        }
        auto removed = co_await in_storage(&Storage::remove_directory, *path);
        if (!removed) {
            co_return co_await reply(Reply::unavailable_file, "Remove directory operation failed.");
        }
        co_await reply(Reply::file_action_done, "Remove directory operation successful.");
    }

    Task<void> cmd_dele(const std::string& arg) {
        auto path = co_await path_argument(arg);
        if (!path) {
            co_return;
        }
        auto removed = co_await in_storage(&Storage::remove_file, *path);
        if (!removed) {
            co_return co_await reply(Reply::unavailable_file, "Delete operation failed.");
        }
        co_await reply(Reply::file_action_done, "Delete operation successful.");
    }

    Task<void> cmd_rnfr(const std::string& arg) {
        m_rename_from.reset();
        auto path = co_await path_argument(arg);
        if (!path) {
            co_return;
        }
        auto info = co_await in_storage(&Storage::stat, *path);
        if (!info || *path == "/") {
            co_return co_await reply(Reply::unavailable_file, "RNFR command failed.");
        }
        m_rename_from = *path;
        co_await reply(Reply::need_more, "Ready for RNTO.");
    }

    Task<void> cmd_rnto(const std::string& arg) {
        if (!m_rename_from) {
            co_return co_await reply(Reply::bad_sequence, "RNFR required first.");
        }
        const auto from = *std::exchange(m_rename_from, std::nullopt);
        auto path = co_await path_argument(arg);
        if (!path) {
            co_return;
        }
        auto renamed = co_await in_storage(&Storage::rename, from, *path);
        if (!renamed) {
            co_return co_await reply(Reply::unavailable_file, "Rename failed.");
        }
        co_await reply(Reply::file_action_done, "Rename successful.");
    }

    Task<void> cmd_stat(const std::string& arg) {
        if (arg.empty()) {
            std::vector<std::string> lines = {
                " Connected to " + peer_text(), " Logged in as " + m_user->name,
                std::string(" TYPE: ") + (m_binary ? "BINARY" : "ASCII"),
                fmt::format(" Session timeout in seconds is {}",
                            std::chrono::duration_cast<std::chrono::seconds>(m_options.idle_timeout)
                                .count()),
                m_names.charset() == NameCharset::utf8 ? " UTF8 names" : " CP949 names"};
            co_return co_await reply_lines(Reply::system_status, "FTP server status:", lines,
                                           "End of status");
        }
        auto path = co_await path_argument(arg);
        if (!path) {
            co_return;
        }
        auto entries = co_await in_storage(&listing_entries, *path, false);
        if (!entries) {
            co_return co_await reply(Reply::unavailable_file, "No such file or directory.");
        }
        std::vector<std::string> lines;
        const auto now = std::chrono::system_clock::now();
        for (auto& e : *entries) {
            e.name = m_names.to_client(e.name);
            lines.push_back(" " + list_line(e, now));
        }
        co_await reply_lines(Reply::file_status, "Status follows:", lines, "End of status");
    }

    std::shared_ptr<ServerState> m_state;
    const ServerOptions& m_options;
    tcp::socket m_control;
    tcp::endpoint m_peer;
    tcp::endpoint m_local;
    std::string m_in;
    std::deque<std::string> m_queued;  // commands that arrived during a transfer
    Clock::time_point m_connected;
    Clock::time_point m_last_activity;
    bool m_control_closed = false;
    bool m_quit = false;
    TransferSettings m_transfer;

    std::optional<std::string> m_pending_user;
    std::optional<User> m_user;
    std::string m_cwd = "/";  // stored form
    ClientNames m_names;
    bool m_binary = true;
    std::uint64_t m_restart = 0;
    std::optional<std::string> m_rename_from;

    std::optional<tcp::acceptor> m_passive;
    std::optional<tcp::endpoint> m_active;
    bool m_epsv_all = false;
};

// The command set: dispatch, the known-verb check, HELP and FEAT all read it.
std::span<const Command> Session::commands() {
    using S = Session;
    static const Command k_commands[] = {
        {"USER", false, &S::cmd_user},
        {"PASS", false, &S::cmd_pass},
        {"QUIT", false, &S::cmd_quit},
        {"SYST", false, &S::cmd_syst},
        {"FEAT", false, &S::cmd_feat},
        {"OPTS", false, &S::cmd_opts, "UTF8"},
        {"HELP", false, &S::cmd_help},
        {"NOOP", false, &S::cmd_noop},
        {"AUTH", false, &S::cmd_no_tls},
        {"PBSZ", false, &S::cmd_no_tls},
        {"PROT", false, &S::cmd_no_tls},
        {"CCC", false, &S::cmd_no_tls},
        {"ACCT", false, &S::cmd_not_implemented},
        {"SMNT", false, &S::cmd_not_implemented},
        {"REIN", false, &S::cmd_not_implemented},
        {"SITE", false, &S::cmd_not_implemented},
        {"PWD", true, &S::cmd_pwd},
        {"XPWD", true, &S::cmd_pwd},
        {"CWD", true, &S::cmd_cwd, "TVFS"},
        {"XCWD", true, &S::cmd_cwd},
        {"CDUP", true, &S::cmd_cdup},
        {"XCUP", true, &S::cmd_cdup},
        {"TYPE", true, &S::cmd_type},
        {"MODE", true, &S::cmd_mode},
        {"STRU", true, &S::cmd_stru},
        {"PASV", true, &S::cmd_pasv, "PASV"},
        {"EPSV", true, &S::cmd_epsv, "EPSV"},
        {"PORT", true, &S::cmd_port},
        {"EPRT", true, &S::cmd_eprt, "EPRT"},
        {"LIST", true, &S::cmd_list},
        {"NLST", true, &S::cmd_nlst},
        {"MLSD", true, &S::cmd_mlsd},
        {"MLST", true, &S::cmd_mlst, "MLST type*;size*;modify*;perm*;"},
        {"RETR", true, &S::cmd_retr},
        {"STOR", true, &S::cmd_stor},
        {"STOU", true, &S::cmd_stou},
        {"APPE", true, &S::cmd_appe},
        {"REST", true, &S::cmd_rest, "REST STREAM"},
        {"SIZE", true, &S::cmd_size, "SIZE"},
        {"MDTM", true, &S::cmd_mdtm, "MDTM"},
        {"MKD", true, &S::cmd_mkd},
        {"XMKD", true, &S::cmd_mkd},
        {"RMD", true, &S::cmd_rmd},
        {"XRMD", true, &S::cmd_rmd},
        {"DELE", true, &S::cmd_dele},
        {"RNFR", true, &S::cmd_rnfr},
        {"RNTO", true, &S::cmd_rnto},
        {"ALLO", true, &S::cmd_allo},
        {"STAT", true, &S::cmd_stat},
        {"ABOR", true, &S::cmd_abor},
    };
    return k_commands;
}

}  // namespace

Task<void> serve_session(std::shared_ptr<ServerState> state, tcp::socket control) {
    Session session(std::move(state), std::move(control));
    co_await session.run();
}

}  // namespace vantora::ftp
