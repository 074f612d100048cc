#include "ftp/session.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <deque>
#include <span>
#include <vector>

#include "ftp/data_connection.hpp"
#include "ftp/listing.hpp"
#include "ftp/path.hpp"
#include "log/log.hpp"
#include "runtime/race.hpp"

namespace vantora::ftp {

namespace asio = boost::asio;
using boost::system::error_code;
using runtime::Task;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto k_use = asio::as_tuple(asio::use_awaitable);

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 32);
        }
    }
    return out;
}

// Drops Telnet commands (IAC pairs, as sent before an urgent ABOR); an escaped IAC stays as one
// byte. UTF-8 never contains the byte 0xFF, so names are not affected.
std::string strip_telnet(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (static_cast<unsigned char>(line[i]) == 0xFF && i + 1 < line.size()) {
            if (static_cast<unsigned char>(line[i + 1]) == 0xFF) {
                out += line[i];
            }
            ++i;
            continue;
        }
        out += line[i];
    }
    return out;
}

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

bool is_no_space(const std::error_code& ec) {
    return ec == std::errc::no_space_on_device || ec.value() == EDQUOT;
}

enum class LineStatus { ok, closed, too_long, cancelled };
enum class Outcome { done, data_failed, local_failed, no_space, aborted };

struct Chunk {
    std::size_t size = 0;
    error_code ec;
};

class Session {
  public:
    Session(std::shared_ptr<ServerState> state, tcp::socket control)
        : m_state(std::move(state)),
          m_options(m_state->options),
          m_control(std::move(control)),
          m_last_activity(Clock::now()) {}

    Task<void> run() {
        error_code ec;
        m_peer = m_control.remote_endpoint(ec);
        m_local = m_control.local_endpoint(ec);
        // Clients send ABOR as urgent data; keep its last byte in the normal stream so the
        // line stays whole.
        m_control.set_option(asio::socket_base::out_of_band_inline(true), ec);
        log::debug(k_log_target, "연결: {}", m_peer.address().to_string());
        const auto first = co_await runtime::race(command_loop(), watchdog());
        if (first == 1) {
            log::debug(k_log_target, "유휴 시간 초과: {}", m_peer.address().to_string());
            co_await runtime::race(send("421 Timeout.\r\n"), sleep(std::chrono::seconds(5)));
        }
        m_control.shutdown(tcp::socket::shutdown_both, ec);
        m_control.close(ec);
        log::debug(k_log_target, "연결 종료: {}", m_peer.address().to_string());
    }

  private:
    // ---- control connection -------------------------------------------------------------

    void touch() { m_last_activity = Clock::now(); }

    Task<void> sleep(Clock::duration d) {
        asio::steady_timer timer(co_await asio::this_coro::executor, d);
        co_await timer.async_wait(asio::use_awaitable);
    }

    Task<void> watchdog() {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        for (;;) {
            const auto deadline = m_last_activity + m_options.idle_timeout;
            if (Clock::now() >= deadline) {
                co_return;
            }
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

    Task<void> reply(int code, std::string_view text) {
        co_await send(fmt::format("{} {}\r\n", code, text));
    }

    /// "code-first", the middle lines as given, "code last".
    Task<void> reply_lines(int code, std::string_view first, const std::vector<std::string>& middle,
                           std::string_view last) {
        std::string text = fmt::format("{}-{}\r\n", code, first);
        for (const auto& line : middle) {
            text += line;
            text += "\r\n";
        }
        text += fmt::format("{} {}\r\n", code, last);
        co_await send(std::move(text));
    }

    Task<void> command_loop() {
        try {
            co_await reply(220, m_options.greeting);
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
                        co_await reply(500, "Command line too long.");
                        break;
                    }
                }
                co_await handle(line);
            }
        } catch (const std::exception& e) {
            log::debug(k_log_target, "세션 오류 ({}): {}", m_peer.address().to_string(), e.what());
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
            const auto space = line.find(' ');
            if (upper_ascii(line.substr(0, space)) == "ABOR") {
                co_return;
            }
            m_queued.push_back(std::move(line));
        }
    }

    // ---- dispatch -----------------------------------------------------------------------

    Task<void> handle(const std::string& line) {
        const auto space = line.find(' ');
        const std::string verb = upper_ascii(line.substr(0, space));
        const std::string arg = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (verb == "PASS") {
            log::debug(k_log_target, "{} > PASS ****", m_peer.address().to_string());
        } else {
            log::debug(k_log_target, "{} > {}", m_peer.address().to_string(), line);
        }
        const bool renaming = verb == "RNFR" || verb == "RNTO";
        co_await dispatch(verb, arg);
        if (!renaming) {
            m_rename_from.reset();
        }
    }

    Task<void> dispatch(const std::string& verb, const std::string& arg) {
        // Available before login.
        if (verb == "USER")
            co_return co_await cmd_user(arg);
        if (verb == "PASS")
            co_return co_await cmd_pass(arg);
        if (verb == "QUIT") {
            m_quit = true;
            co_return co_await reply(221, "Goodbye.");
        }
        if (verb == "SYST")
            co_return co_await reply(215, "UNIX Type: L8");
        if (verb == "FEAT")
            co_return co_await cmd_feat();
        if (verb == "OPTS")
            co_return co_await cmd_opts(arg);
        if (verb == "HELP")
            co_return co_await cmd_help();
        if (verb == "NOOP")
            co_return co_await reply(200, "NOOP ok.");
        if (verb == "AUTH" || verb == "PBSZ" || verb == "PROT" || verb == "CCC") {
            co_return co_await reply(502, "TLS is not available.");
        }
        if (verb == "ACCT" || verb == "SMNT" || verb == "REIN" || verb == "SITE") {
            co_return co_await reply(502, "Command not implemented.");
        }
        static const std::vector<std::string_view> k_known = {
            "PWD",  "XPWD", "CWD",  "XCWD", "CDUP", "XCUP", "TYPE", "MODE", "STRU",
            "PASV", "EPSV", "PORT", "EPRT", "LIST", "NLST", "MLSD", "MLST", "RETR",
            "STOR", "STOU", "APPE", "REST", "SIZE", "MDTM", "MKD",  "XMKD", "RMD",
            "XRMD", "DELE", "RNFR", "RNTO", "ALLO", "STAT", "ABOR"};
        if (std::find(k_known.begin(), k_known.end(), verb) == k_known.end()) {
            co_return co_await reply(500, "Unknown command.");
        }
        if (!m_user) {
            co_return co_await reply(530, "Please login with USER and PASS.");
        }
        if (verb == "PWD" || verb == "XPWD") {
            co_return co_await reply(
                257, fmt::format("\"{}\" is the current directory", quote_path(m_cwd)));
        }
        if (verb == "CWD" || verb == "XCWD")
            co_return co_await cmd_cwd(arg);
        if (verb == "CDUP" || verb == "XCUP") {
            m_cwd = parent_virtual(m_cwd);
            co_return co_await reply(250, "Directory successfully changed.");
        }
        if (verb == "TYPE")
            co_return co_await cmd_type(arg);
        if (verb == "MODE") {
            if (upper_ascii(arg) == "S") {
                co_return co_await reply(200, "Mode set to S.");
            }
            co_return co_await reply(504, "Bad MODE command.");
        }
        if (verb == "STRU") {
            if (upper_ascii(arg) == "F") {
                co_return co_await reply(200, "Structure set to F.");
            }
            co_return co_await reply(504, "Bad STRU command.");
        }
        if (verb == "PASV")
            co_return co_await cmd_pasv();
        if (verb == "EPSV")
            co_return co_await cmd_epsv(arg);
        if (verb == "PORT")
            co_return co_await cmd_port(arg, false);
        if (verb == "EPRT")
            co_return co_await cmd_port(arg, true);
        if (verb == "LIST")
            co_return co_await cmd_list(arg, ListKind::list);
        if (verb == "NLST")
            co_return co_await cmd_list(arg, ListKind::names);
        if (verb == "MLSD")
            co_return co_await cmd_list(arg, ListKind::machine);
        if (verb == "MLST")
            co_return co_await cmd_mlst(arg);
        if (verb == "RETR")
            co_return co_await cmd_retr(arg);
        if (verb == "STOR")
            co_return co_await cmd_store(arg, StoreKind::store);
        if (verb == "APPE")
            co_return co_await cmd_store(arg, StoreKind::append);
        if (verb == "STOU")
            co_return co_await cmd_store(arg, StoreKind::unique);
        if (verb == "REST")
            co_return co_await cmd_rest(arg);
        if (verb == "SIZE")
            co_return co_await cmd_size(arg);
        if (verb == "MDTM")
            co_return co_await cmd_mdtm(arg);
        if (verb == "MKD" || verb == "XMKD")
            co_return co_await cmd_mkd(arg);
        if (verb == "RMD" || verb == "XRMD")
            co_return co_await cmd_rmd(arg);
        if (verb == "DELE")
            co_return co_await cmd_dele(arg);
        if (verb == "RNFR")
            co_return co_await cmd_rnfr(arg);
        if (verb == "RNTO")
            co_return co_await cmd_rnto(arg);
        if (verb == "ALLO")
            co_return co_await reply(202, "ALLO command ignored.");
        if (verb == "STAT")
            co_return co_await cmd_stat(arg);
        if (verb == "ABOR") {
            m_passive.reset();
            m_active.reset();
            co_return co_await reply(225, "No transfer to abort.");
        }
        co_await reply(500, "Unknown command.");
    }

    // ---- login and session settings -------------------------------------------------------

    Task<void> cmd_user(const std::string& arg) {
        if (arg.empty()) {
            co_return co_await reply(501, "Syntax error in parameters or arguments.");
        }
        m_user.reset();
        m_pending_user = arg;
        co_await reply(331, "Please specify the password.");
    }

    Task<void> cmd_pass(const std::string& arg) {
        if (m_user) {
            co_return co_await reply(230, "Already logged in.");
        }
        if (!m_pending_user) {
            co_return co_await reply(503, "Login with USER first.");
        }
        auto name = std::exchange(m_pending_user, std::nullopt).value();
        Credentials credentials;
        if (!arg.empty()) {
            credentials.password = arg;
        }
        auto result = co_await m_options.authenticator->authenticate(name, std::move(credentials));
        if (!result) {
            log::debug(k_log_target, "로그인 거부: {} ({})", name, m_peer.address().to_string());
            co_return co_await reply(530, "Login incorrect.");
        }
        m_user = std::move(*result);
        m_cwd = "/";
        log::debug(k_log_target, "로그인: {} ({})", m_user->name, m_peer.address().to_string());
        co_await reply(230, "Login successful.");
    }

    Task<void> cmd_feat() {
        const std::vector<std::string> features = {
            " EPRT", " EPSV", " MDTM", " MLST type*;size*;modify*;perm*;", " PASV", " REST STREAM",
            " SIZE", " TVFS", " UTF8"};
        co_await reply_lines(211, "Features:", features, "End");
    }

    Task<void> cmd_opts(const std::string& arg) {
        const auto option = upper_ascii(arg);
        if (option == "UTF8" || option.starts_with("UTF8 ") || option == "UTF-8 ON") {
            co_return co_await reply(200, "Always in UTF8 mode.");
        }
        if (option.starts_with("MLST")) {
            co_return co_await reply(200, "MLST OPTS type;size;modify;perm;");
        }
        co_await reply(501, "Option not understood.");
    }

    Task<void> cmd_help() {
        const std::vector<std::string> commands = {
            " ABOR ALLO APPE CDUP CWD  DELE EPRT EPSV FEAT HELP LIST MDTM MKD",
            " MLSD MLST MODE NLST NOOP OPTS PASS PASV PORT PWD  QUIT REST RETR",
            " RMD  RNFR RNTO SIZE STAT STOR STOU STRU SYST TYPE USER XCUP XCWD", " XMKD XPWD XRMD"};
        co_await reply_lines(214, "The following commands are recognized.", commands, "Help OK.");
    }

    Task<void> cmd_type(const std::string& arg) {
        std::string type;
        for (char c : upper_ascii(arg)) {
            if (c != ' ') {
                type += c;
            }
        }
        if (type == "I" || type == "L8") {
            m_binary = true;
            co_return co_await reply(200, "Switching to Binary mode.");
        }
        if (type == "A" || type == "AN") {
            m_binary = false;
            co_return co_await reply(200, "Switching to ASCII mode.");
        }
        if (type.empty()) {
            co_return co_await reply(501, "Syntax error in parameters or arguments.");
        }
        co_await reply(504, "Bad TYPE command.");
    }

    Task<void> cmd_rest(const std::string& arg) {
        std::uint64_t offset = 0;
        auto [ptr, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), offset);
        if (arg.empty() || ec != std::errc{} || ptr != arg.data() + arg.size()) {
            co_return co_await reply(501, "Bad REST parameter.");
        }
        m_restart = offset;
        co_await reply(350, fmt::format("Restart position accepted ({}).", offset));
    }

    // ---- data connection set-up -------------------------------------------------------------

    Task<void> cmd_pasv() {
        if (m_epsv_all) {
            co_return co_await reply(503, "PASV not allowed after EPSV ALL.");
        }
        const auto local = unmapped(m_local.address());
        if (!local.is_v4()) {
            co_return co_await reply(425, "PASV needs IPv4; use EPSV.");
        }
        auto port = open_passive(local);
        if (!port) {
            co_return co_await reply(425, "Could not open a passive data port.");
        }
        const auto bytes = local.to_v4().to_bytes();
        co_await reply(227, fmt::format("Entering Passive Mode ({},{},{},{},{},{}).", bytes[0],
                                        bytes[1], bytes[2], bytes[3], *port / 256, *port % 256));
    }

    Task<void> cmd_epsv(const std::string& arg) {
        const auto local = unmapped(m_local.address());
        const auto option = upper_ascii(arg);
        if (option == "ALL") {
            m_epsv_all = true;
            co_return co_await reply(200, "EPSV ALL ok.");
        }
        if (!option.empty() && option != (local.is_v4() ? "1" : "2")) {
            co_return co_await reply(522, local.is_v4()
                                              ? "Network protocol not supported, use (1)"
                                              : "Network protocol not supported, use (2)");
        }
        auto port = open_passive(local);
        if (!port) {
            co_return co_await reply(425, "Could not open a passive data port.");
        }
        co_await reply(229, fmt::format("Entering Extended Passive Mode (|||{}|)", *port));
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

    Task<void> cmd_port(const std::string& arg, bool extended) {
        if (m_epsv_all) {
            co_return co_await reply(503, "PORT not allowed after EPSV ALL.");
        }
        std::optional<tcp::endpoint> target;
        if (extended) {
            bool unsupported = false;
            target = parse_eprt_argument(arg, unsupported);
            if (unsupported) {
                co_return co_await reply(522, "Network protocol not supported, use (1,2)");
            }
        } else {
            target = parse_port_argument(arg);
        }
        if (!target) {
            co_return co_await reply(501, "Illegal PORT command.");
        }
        // Data only ever goes to the client itself: no connections to third hosts (FTP bounce).
        if (unmapped(target->address()) != unmapped(m_peer.address())) {
            log::warn(k_log_target, "다른 주소로의 데이터 연결 거부: {} (제어 연결: {})",
                      target->address().to_string(), m_peer.address().to_string());
            co_return co_await reply(500, "Illegal PORT command.");
        }
        m_passive.reset();
        m_active = *target;
        co_await reply(200, "PORT command successful. Consider using PASV.");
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
            co_await reply(425, "Use PORT or PASV first.");
            co_return std::nullopt;
        }
        if (!socket) {
            co_await reply(425, "Failed to establish connection.");
        }
        co_return socket;
    }

    // ---- transfers --------------------------------------------------------------------------

    Task<Chunk> read_socket(tcp::socket& data, std::span<char> buffer) {
        auto [ec, n] = co_await asio::async_read(data, asio::buffer(buffer), k_use);
        touch();
        co_return Chunk{n, ec};
    }

    Task<error_code> write_socket(tcp::socket& data, std::span<const char> bytes) {
        auto [ec, n] = co_await asio::async_write(data, asio::buffer(bytes), k_use);
        touch();
        co_return ec;
    }

    Task<Result<std::size_t, std::error_code>> read_file(ReadStream& in, std::span<char> buffer) {
        auto work = [&in, buffer] {
            // Fill the buffer unless the file ends, so socket writes stay large.
            std::size_t total = 0;
            while (total < buffer.size()) {
                auto n = in.read(buffer.subspan(total));
                if (!n) {
                    return Result<std::size_t, std::error_code>(n.error());
                }
                if (*n == 0) {
                    break;
                }
                total += *n;
            }
            return Result<std::size_t, std::error_code>(total);
        };
        auto r = co_await runtime::run_blocking(std::move(work));
        touch();
        co_return r;
    }

    // Socket reads run ahead of file writes by up to k_upload_buffers chunks, and each trip to
    // the blocking pool writes every chunk that is ready by then: when the pool is slow to pick
    // the work up (a busy machine), the next trip simply carries more, so the client is not
    // held back by one round trip per chunk.
    static constexpr std::size_t k_upload_buffers = 4;
    static constexpr std::size_t k_end_of_data = static_cast<std::size_t>(-1);

    Task<void> receive_file(tcp::socket& data, WriteStream& out) {
        using namespace asio::experimental::awaitable_operators;
        using Channel = asio::experimental::channel<void(error_code, std::size_t)>;
        auto executor = co_await asio::this_coro::executor;
        std::vector<std::vector<char>> buffers(k_upload_buffers,
                                               std::vector<char>(m_options.buffer_size));
        std::vector<std::size_t> sizes(k_upload_buffers, 0);
        Channel filled(executor, k_upload_buffers + 1);  // buffer numbers in order, then the end
        Channel free_buffers(executor, k_upload_buffers);
        for (std::size_t i = 0; i < k_upload_buffers; ++i) {
            free_buffers.try_send(error_code(), i);
        }
        error_code read_error;
        std::error_code write_error;
        // Wake up for a read only once a good part of a buffer is waiting (or the upload
        // ended): a wake-up per 64 KiB segment costs more than the copying itself.
        error_code ignored;
        data.set_option(asio::socket_base::receive_low_watermark(static_cast<int>(
                            std::min<std::size_t>(m_options.buffer_size / 2, 128 * 1024))),
                        ignored);

        auto reader = [&]() -> Task<void> {
            for (;;) {
                auto [ec, slot] = co_await free_buffers.async_receive(k_use);
                if (ec) {
                    co_return;  // the writer gave up
                }
                const Chunk chunk = co_await read_socket(data, buffers[slot]);
                sizes[slot] = chunk.size;
                if (chunk.size > 0) {
                    co_await filled.async_send(error_code(), slot, k_use);
                }
                if (chunk.ec) {
                    read_error = chunk.ec;
                    co_await filled.async_send(error_code(), k_end_of_data, k_use);
                    co_return;
                }
            }
        };
        auto writer = [&]() -> Task<void> {
            for (;;) {
                auto [ec, first] = co_await filled.async_receive(k_use);
                if (ec) {
                    co_return;
                }
                std::vector<std::size_t> batch;
                bool end = first == k_end_of_data;
                if (!end) {
                    batch.push_back(first);
                }
                while (!end && filled.try_receive([&](error_code e, std::size_t slot) {
                    if (!e && slot == k_end_of_data) {
                        end = true;
                    } else if (!e) {
                        batch.push_back(slot);
                    }
                })) {
                }
                if (!batch.empty()) {
                    std::vector<std::span<const char>> pieces;
                    for (const auto slot : batch) {
                        pieces.emplace_back(buffers[slot].data(), sizes[slot]);
                    }
                    auto work = [&out, pieces] {
                        for (const auto piece : pieces) {
                            if (auto r = out.write(piece); !r) {
                                return r.error();
                            }
                        }
                        return std::error_code();
                    };
                    write_error = co_await runtime::run_blocking(std::move(work));
                    touch();
                    if (write_error) {
                        free_buffers.close();
                        error_code ignored;
                        data.cancel(ignored);
                        co_return;
                    }
                    for (const auto slot : batch) {
                        free_buffers.try_send(error_code(), slot);
                    }
                }
                if (end) {
                    co_return;
                }
            }
        };
        co_await (reader() && writer());

        if (write_error) {
            m_outcome = is_no_space(write_error) ? Outcome::no_space : Outcome::local_failed;
            m_transfer_error = write_error.message();
            co_return;
        }
        if (read_error && read_error != asio::error::eof) {
            m_outcome = Outcome::data_failed;
            m_transfer_error = read_error.message();
            co_return;
        }
        if (auto closed = out.close(); !closed) {
            m_outcome = is_no_space(closed.error()) ? Outcome::no_space : Outcome::local_failed;
            m_transfer_error = closed.error().message();
            co_return;
        }
        m_outcome = Outcome::done;
    }

    Task<void> send_file(tcp::socket& data, ReadStream& in) {
        using namespace asio::experimental::awaitable_operators;
        std::vector<char> current(m_options.buffer_size);
        std::vector<char> next(m_options.buffer_size);
        auto n = co_await read_file(in, current);
        while (n && *n > 0) {
            auto [sent, following] =
                co_await (write_socket(data, std::span(current.data(), *n)) && read_file(in, next));
            if (sent) {
                m_outcome = Outcome::data_failed;
                m_transfer_error = sent.message();
                co_return;
            }
            std::swap(current, next);
            n = std::move(following);
        }
        if (!n) {
            m_outcome = Outcome::local_failed;
            m_transfer_error = n.error().message();
            co_return;
        }
        m_outcome = Outcome::done;
    }

    Task<void> send_text(tcp::socket& data, const std::string& text) {
        auto ec = co_await write_socket(data, std::span(text.data(), text.size()));
        m_outcome = ec ? Outcome::data_failed : Outcome::done;
    }

    /// Runs a transfer body (which sets m_outcome) while watching for ABOR; ends with the
    /// final reply. The data connection is closed afterwards.
    Task<void> run_transfer(tcp::socket& data, Task<void> body, std::string_view success) {
        m_outcome = Outcome::aborted;
        m_transfer_error.clear();
        auto guarded = [](Task<void> inner) -> Task<void> {
            try {
                co_await std::move(inner);
            } catch (const std::exception&) {
                // cancelled by ABOR, or a failure already recorded in m_outcome
            }
        };
        const auto first = co_await runtime::race(guarded(std::move(body)), watch_control());
        error_code ec;
        data.shutdown(tcp::socket::shutdown_both, ec);
        data.close(ec);
        if (first == 1) {
            co_await reply(426, "Transfer aborted.");
            co_return co_await reply(226, "ABOR successful.");
        }
        switch (m_outcome) {
            case Outcome::done:
                co_return co_await reply(226, success);
            case Outcome::data_failed:
                log::debug(k_log_target, "데이터 연결 오류: {}", m_transfer_error);
                co_return co_await reply(426, "Connection closed; transfer aborted.");
            case Outcome::local_failed:
                log::warn(k_log_target, "파일 입출력 오류: {}", m_transfer_error);
                co_return co_await reply(451, "Local error in processing.");
            case Outcome::no_space:
                log::warn(k_log_target, "파일 입출력 오류: {}", m_transfer_error);
                co_return co_await reply(452, "Insufficient storage space.");
            case Outcome::aborted:
                co_return co_await reply(426, "Transfer aborted.");
        }
    }

    // ---- file commands ----------------------------------------------------------------------

    /// The virtual path of a command argument, or nullopt after a 550/501 reply.
    Task<std::optional<std::string>> path_argument(const std::string& arg, bool required = true) {
        if (arg.empty() && required) {
            co_await reply(501, "Syntax error in parameters or arguments.");
            co_return std::nullopt;
        }
        auto path = resolve_virtual(m_cwd, arg);
        if (!path) {
            co_await reply(550, "Permission denied.");
        }
        co_return path;
    }

    // Callers name the lambda before handing it over (docs/CONTRIBUTING.md, "Coroutines").
    template <class Fn>
    Task<std::invoke_result_t<Fn, Storage&>> storage(Fn fn) {
        auto work = [store = m_options.storage, fn = std::move(fn)] { return fn(*store); };
        return runtime::run_blocking(std::move(work));
    }

    Task<void> cmd_cwd(const std::string& arg) {
        auto path = co_await path_argument(arg);
        if (!path) {
            co_return;
        }
        auto job1 = [p = *path](Storage& s) { return s.stat(p); };
        auto info = co_await storage(std::move(job1));
        if (!info || info->type != FileType::directory) {
            co_return co_await reply(550, "Failed to change directory.");
        }
        m_cwd = *path;
        co_await reply(250, "Directory successfully changed.");
    }

    enum class ListKind { list, names, machine };

    Task<void> cmd_list(const std::string& arg, ListKind kind) {
        // LIST and NLST may carry ls options ("-la"); they are accepted and ignored.
        std::string_view rest = arg;
        if (kind != ListKind::machine) {
            while (rest.starts_with('-')) {
                const auto space = rest.find(' ');
                rest =
                    space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
                while (rest.starts_with(' ')) {
                    rest.remove_prefix(1);
                }
            }
        }
        auto path = co_await path_argument(std::string(rest), false);
        if (!path) {
            co_return;
        }
        const bool names_only = kind == ListKind::names;
        const bool machine = kind == ListKind::machine;
        auto job2 = [p = *path, names_only,
                     machine](Storage& s) -> Result<std::string, std::error_code> {
            auto info = s.stat(p);
            if (!info) {
                return info.error();
            }
            std::vector<FileInfo> entries;
            if (info->type == FileType::directory) {
                auto listed = s.list(p);
                if (!listed) {
                    return listed.error();
                }
                entries = std::move(*listed);
            } else if (machine) {
                return std::make_error_code(std::errc::not_a_directory);
            } else {
                entries.push_back(std::move(*info));
            }
            std::sort(entries.begin(), entries.end(),
                      [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });
            const auto now = std::chrono::system_clock::now();
            std::string out;
            for (const auto& e : entries) {
                out += names_only ? e.name : machine ? mlsx_line(e, e.name) : list_line(e, now);
                out += "\r\n";
            }
            return out;
        };
        auto text = co_await storage(std::move(job2));
        if (!text) {
            if (machine && text.error() == std::errc::not_a_directory) {
                co_return co_await reply(501, "Not a directory.");
            }
            co_return co_await reply(550, "Failed to open directory.");
        }
        auto data = co_await open_data();
        if (!data) {
            co_return;
        }
        co_await reply(150, "Here comes the directory listing.");
        co_await run_transfer(*data, send_text(*data, *text), "Directory send OK.");
    }

    Task<void> cmd_mlst(const std::string& arg) {
        auto path = co_await path_argument(arg, false);
        if (!path) {
            co_return;
        }
        auto job3 = [p = *path](Storage& s) { return s.stat(p); };
        auto info = co_await storage(std::move(job3));
        if (!info) {
            co_return co_await reply(550, "No such file or directory.");
        }
        const std::vector<std::string> facts = {" " + mlsx_line(*info, *path)};
        co_await reply_lines(250, "Listing " + *path, facts, "End");
    }

    Task<void> cmd_retr(const std::string& arg) {
        const auto offset = std::exchange(m_restart, 0);
        auto path = co_await path_argument(arg);
        if (!path) {
            co_return;
        }
        auto job4 = [p = *path, offset](Storage& s) {
            auto info = s.stat(p);
            auto stream = s.open_read(p, offset);
            return std::pair{std::move(info), std::move(stream)};
        };
        auto opened = co_await storage(std::move(job4));
        if (!opened.second || !opened.first) {
            co_return co_await reply(550, "Failed to open file.");
        }
        auto data = co_await open_data();
        if (!data) {
            co_return;
        }
        co_await reply(150, fmt::format("Opening {} mode data connection for {} ({} bytes).",
                                        m_binary ? "BINARY" : "ASCII", name_virtual(*path),
                                        opened.first->size));
        co_await run_transfer(*data, send_file(*data, **opened.second), "Transfer complete.");
    }

    enum class StoreKind { store, append, unique };

    Task<void> cmd_store(const std::string& arg, StoreKind kind) {
        const auto offset = std::exchange(m_restart, 0);
        auto path = co_await path_argument(arg, kind != StoreKind::unique);
        if (!path) {
            co_return;
        }
        std::string target = *path;
        Result<std::unique_ptr<WriteStream>, std::error_code> stream =
            std::make_error_code(std::errc::invalid_argument);
        if (kind == StoreKind::unique) {
            // STOU: the argument (or "file") as a base, made unique with a numeric suffix.
            const std::string base =
                arg.empty() ? (*path == "/" ? "/file" : *path + "/file") : *path;
            auto job5 = [base](Storage& s) {
                Result<std::unique_ptr<WriteStream>, std::error_code> r =
                    std::make_error_code(std::errc::file_exists);
                std::string name = base;
                for (int i = 1; i <= 1000; ++i) {
                    r = s.open_write(name, WriteMode::create_new, 0);
                    if (r || r.error() != std::errc::file_exists) {
                        break;
                    }
                    name = base + "." + std::to_string(i);
                }
                return std::pair{name, std::move(r)};
            };
            auto made = co_await storage(std::move(job5));
            target = made.first;
            stream = std::move(made.second);
        } else {
            const auto mode = kind == StoreKind::append ? WriteMode::append
                              : offset > 0              ? WriteMode::at_offset
                                                        : WriteMode::truncate;
            auto job6 = [p = *path, mode, offset](Storage& s) {
                return s.open_write(p, mode, offset);
            };
            stream = co_await storage(std::move(job6));
        }
        if (!stream) {
            if (is_no_space(stream.error())) {
                co_return co_await reply(452, "Insufficient storage space.");
            }
            co_return co_await reply(553, "Could not create file.");
        }
        auto data = co_await open_data();
        if (!data) {
            co_return;
        }
        const auto name = name_virtual(target);
        if (kind == StoreKind::unique) {
            co_await reply(150, fmt::format("FILE: {}", name));
        } else {
            co_await reply(150, "Ok to send data.");
        }
        log::debug(k_log_target, "업로드 시작: {} ({})", target, m_peer.address().to_string());
        // Named first (docs/CONTRIBUTING.md, "Coroutines").
        std::string success = "Transfer complete.";
        if (kind == StoreKind::unique) {
            success = fmt::format("Transfer complete (unique file name: {}).", name);
        }
        co_await run_transfer(*data, receive_file(*data, **stream), success);
    }

    Task<void> cmd_size(const std::string& arg) {
        auto path = co_await path_argument(arg);
        if (!path) {
            co_return;
        }
        auto job7 = [p = *path](Storage& s) { return s.stat(p); };
        auto info = co_await storage(std::move(job7));
        if (!info || info->type != FileType::file) {
            co_return co_await reply(550, "Could not get file size.");
        }
        co_await reply(213, std::to_string(info->size));
    }

    Task<void> cmd_mdtm(const std::string& arg) {
        auto path = co_await path_argument(arg);
        if (!path) {
            co_return;
        }
        auto job8 = [p = *path](Storage& s) { return s.stat(p); };
        auto info = co_await storage(std::move(job8));
        if (!info || info->type != FileType::file) {
            co_return co_await reply(550, "Could not get file modification time.");
        }
        co_await reply(213, timeval_text(info->modified));
    }

    Task<void> cmd_mkd(const std::string& arg) {
        auto path = co_await path_argument(arg);
        if (!path) {
            co_return;
        }
        auto job9 = [p = *path](Storage& s) { return s.make_directory(p); };
        auto made = co_await storage(std::move(job9));
        if (!made) {
            co_return co_await reply(550, "Create directory operation failed.");
        }
        co_await reply(257, fmt::format("\"{}\" created", quote_path(*path)));
    }

    Task<void> cmd_rmd(const std::string& arg) {
        auto path = co_await path_argument(arg);
        if (!path) {
            co_return;
        }
        auto job10 = [p = *path](Storage& s) { return s.remove_directory(p); };
        auto removed = co_await storage(std::move(job10));
        if (!removed) {
            co_return co_await reply(550, "Remove directory operation failed.");
        }
        co_await reply(250, "Remove directory operation successful.");
    }

    Task<void> cmd_dele(const std::string& arg) {
        auto path = co_await path_argument(arg);
        if (!path) {
            co_return;
        }
        auto job11 = [p = *path](Storage& s) { return s.remove_file(p); };
        auto removed = co_await storage(std::move(job11));
        if (!removed) {
            co_return co_await reply(550, "Delete operation failed.");
        }
        co_await reply(250, "Delete operation successful.");
    }

    Task<void> cmd_rnfr(const std::string& arg) {
        m_rename_from.reset();
        auto path = co_await path_argument(arg);
        if (!path) {
            co_return;
        }
        auto job12 = [p = *path](Storage& s) { return s.stat(p); };
        auto info = co_await storage(std::move(job12));
        if (!info || *path == "/") {
            co_return co_await reply(550, "RNFR command failed.");
        }
        m_rename_from = *path;
        co_await reply(350, "Ready for RNTO.");
    }

    Task<void> cmd_rnto(const std::string& arg) {
        if (!m_rename_from) {
            co_return co_await reply(503, "RNFR required first.");
        }
        const auto from = *std::exchange(m_rename_from, std::nullopt);
        auto path = co_await path_argument(arg);
        if (!path) {
            co_return;
        }
        auto job13 = [from, to = *path](Storage& s) { return s.rename(from, to); };
        auto renamed = co_await storage(std::move(job13));
        if (!renamed) {
            co_return co_await reply(550, "Rename failed.");
        }
        co_await reply(250, "Rename successful.");
    }

    Task<void> cmd_stat(const std::string& arg) {
        if (arg.empty()) {
            std::vector<std::string> lines = {
                " Connected to " + m_peer.address().to_string(), " Logged in as " + m_user->name,
                std::string(" TYPE: ") + (m_binary ? "BINARY" : "ASCII"),
                fmt::format(" Session timeout in seconds is {}",
                            std::chrono::duration_cast<std::chrono::seconds>(m_options.idle_timeout)
                                .count()),
                " UTF8 names"};
            co_return co_await reply_lines(211, "FTP server status:", lines, "End of status");
        }
        auto path = co_await path_argument(arg);
        if (!path) {
            co_return;
        }
        auto job14 = [p = *path](Storage& s) -> Result<std::vector<std::string>, std::error_code> {
            auto info = s.stat(p);
            if (!info) {
                return info.error();
            }
            std::vector<FileInfo> entries;
            if (info->type == FileType::directory) {
                auto l = s.list(p);
                if (!l) {
                    return l.error();
                }
                entries = std::move(*l);
            } else {
                entries.push_back(*info);
            }
            std::sort(entries.begin(), entries.end(),
                      [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });
            std::vector<std::string> lines;
            const auto now = std::chrono::system_clock::now();
            for (const auto& e : entries) {
                lines.push_back(" " + list_line(e, now));
            }
            return lines;
        };
        auto listed = co_await storage(std::move(job14));
        if (!listed) {
            co_return co_await reply(550, "No such file or directory.");
        }
        co_await reply_lines(213, "Status follows:", *listed, "End of status");
    }

    std::shared_ptr<ServerState> m_state;
    const ServerOptions& m_options;
    tcp::socket m_control;
    tcp::endpoint m_peer;
    tcp::endpoint m_local;
    std::string m_in;
    std::deque<std::string> m_queued;  // commands that arrived during a transfer
    Clock::time_point m_last_activity;
    bool m_control_closed = false;
    bool m_quit = false;

    std::optional<std::string> m_pending_user;
    std::optional<User> m_user;
    std::string m_cwd = "/";
    bool m_binary = true;
    std::uint64_t m_restart = 0;
    std::optional<std::string> m_rename_from;

    std::optional<tcp::acceptor> m_passive;
    std::optional<tcp::endpoint> m_active;
    bool m_epsv_all = false;

    Outcome m_outcome = Outcome::done;
    std::string m_transfer_error;
};

}  // namespace

Task<void> serve_session(std::shared_ptr<ServerState> state, tcp::socket control) {
    Session session(std::move(state), std::move(control));
    co_await session.run();
}

}  // namespace vantora::ftp
