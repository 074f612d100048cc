/*
 * Runs one FTP control connection from greeting to close: a command loop reads lines, looks each
 * verb up in one static table and awaits its handler, while a watchdog races it for the login and
 * idle limits. Handlers share the session's fields, such as the login, current directory, restart
 * offset and rename source, so one command prepares the next: USER before PASS, RNFR before RNTO,
 * REST before a transfer. Transfers do the storage work first, then open the data connection,
 * announce it and hand a body task to run_transfer. Lines that arrive during a transfer are queued
 * and run afterwards.
 */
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

#include "files/file.hpp"
#include "ftp/client_names.hpp"
#include "ftp/command_line.hpp"
#include "ftp/listing.hpp"
#include "ftp/path.hpp"
#include "ftp/reply.hpp"
#include "ftp/session_impl.hpp"
#include "ftp/transfer.hpp"
#include "log/log.hpp"
#include "runtime/race.hpp"
#include "text/ascii.hpp"

namespace vantora::ftp {
namespace detail {

using boost::system::error_code;

namespace {

// Socket reads and writes return their error as a value through this token. The timers below use
// plain use_awaitable instead, so cancelling a wait throws operation_aborted and unwinds the
// coroutine.
constexpr auto k_use = asio::as_tuple(asio::use_awaitable);

// Inside a quoted path (257 replies) a quote is doubled.
std::string quote_path(std::string_view path) {
    // A path such as /a"b goes out as /a""b, so a client can tell a quote in the name from the one
    // that closes the path.
    std::string out;
    for (char c : path) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out;
}

using vantora::files::is_no_space;

// Offsets a file can have (off_t); a larger REST can never be honoured.
constexpr std::uint64_t k_largest_offset =
    static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

}  // namespace

// The race yields the index of the task that ended first: 0 when the command loop finished by
// itself, 1 when the watchdog ran out. Only the second case still owes the client a reply.
Task<void> Session::run() {
    error_code ec;
    // The error_code forms are used because the client may already be gone; they leave a default
    // endpoint where the other overloads would throw.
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
        // The farewell is limited to five seconds, since a client that has stopped reading could
        // otherwise block the write and keep the timed-out session open.
        co_await runtime::race(send("421 Timeout.\r\n"), sleep(std::chrono::seconds(5)));
    }
    // Errors are ignored here because the peer may have closed first, and the socket is closed
    // whatever shutdown reports.
    m_control.shutdown(tcp::socket::shutdown_both, ec);
    m_control.close(ec);
    log::debug(k_log_target, "연결 종료: {}", peer_text());
}

Task<void> Session::sleep(Clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

// Ends when the connection has had its time: the login limit counted from the connection
// until a login, then the idle time-out counted from the last traffic.
Task<void> Session::watchdog() {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        // With the default limits, a client connected at 0 s that sends traffic at 25 s but does
        // not log in still ends at 30 s, because the earlier deadline wins. If it logs in at 20 s
        // and then falls silent, the timer wakes at 30 s, finds the deadline is now 620 s and
        // sleeps again.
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

// Reads one line and leaves whatever followed it in m_in for the next call, so pipelined commands
// are kept. For "NOOP\r\nPWD\r\n" n is 6, the line becomes "NOOP" and "PWD\r\n" stays buffered.
// The line is set only when the status is ok.
Task<LineStatus> Session::read_line(std::string& line) {
    auto [ec, n] = co_await asio::async_read_until(
        m_control, asio::dynamic_buffer(m_in, m_options.max_line_length), '\n', k_use);
    // The buffer reached max_line_length without a line feed. Nothing is removed from m_in, so the
    // callers must stop reading commands rather than try again.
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
    // n counts the line feed, hence n - 1. The view points into m_in, so the line has to be taken
    // from it before the erase below. The carriage return is optional, which also admits clients
    // that end lines with a bare line feed.
    std::string_view raw(m_in.data(), n - 1);
    if (raw.ends_with('\r')) {
        raw.remove_suffix(1);
    }
    line = strip_telnet(raw);
    m_in.erase(0, n);
    co_return LineStatus::ok;
}

// Takes the text by value so the bytes live in this coroutine's frame until the write completes.
// After one failed write m_control_closed makes later sends return at once and ends the command
// loop, so callers need not check for errors.
Task<void> Session::send(std::string text) {
    if (m_control_closed) {
        co_return;
    }
    auto [ec, n] = co_await asio::async_write(m_control, asio::buffer(text), k_use);
    if (ec) {
        m_control_closed = true;
    }
    touch();
}

// The text is only a view. Callers await the reply in the same expression that builds it, which
// keeps a temporary string alive until it has been formatted; storing the task and awaiting it
// later would break that.
Task<void> Session::reply(Reply code, std::string_view text) {
    co_await send(fmt::format("{} {}\r\n", static_cast<int>(code), text));
}

// The code followed by a dash opens the reply and the code followed by a space closes it. Middle
// lines are sent as given, so callers start each with a space to keep it from being read as the
// closing line.
Task<void> Session::reply_lines(Reply code, std::string_view first,
                                const std::vector<std::string>& middle, std::string_view last) {
    std::string text = fmt::format("{}-{}\r\n", static_cast<int>(code), first);
    for (const auto& line : middle) {
        text += line;
        text += "\r\n";
    }
    text += fmt::format("{} {}\r\n", static_cast<int>(code), last);
    co_await send(std::move(text));
}

// Ends on QUIT, on a lost connection, on a line that is too long or on an exception. Exceptions
// stop here so that run() still closes the socket; operation_aborted is the normal result of
// cancellation and is not logged.
Task<void> Session::command_loop() {
    try {
        co_await reply(Reply::ready, m_options.greeting);
        while (!m_quit && !m_control_closed) {
            std::string line;
            // Lines queued during a transfer arrived before anything still unread, so they run
            // first to keep the client's order.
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
                    // The rest of the long line is still to come and would be taken for new
                    // commands, so the session ends after the reply.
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
Task<void> Session::watch_control() {
    // Returning from here is the signal to end the transfer, so every case that should let it go
    // on must stay inside this coroutine.
    for (;;) {
        std::string line;
        const auto status = co_await read_line(line);
        if (status == LineStatus::cancelled) {
            co_return;
        }
        // A line that is too long is handled like a closed connection: no more commands can be
        // read, so the flag ends the session once the transfer is over. The timer never expires by
        // itself; it only parks this coroutine until it is cancelled, since returning would stop
        // the transfer.
        if (status != LineStatus::ok) {
            m_control_closed = true;
            asio::steady_timer forever(co_await asio::this_coro::executor,
                                       Clock::time_point::max());
            co_await forever.async_wait(asio::use_awaitable);
            co_return;
        }
        // Without a space find gives npos and substr takes the whole line, so "abor" and "ABOR x"
        // both match, while "ABORT" is queued like other lines.
        if (text::to_ascii_upper(line.substr(0, line.find(' '))) == "ABOR") {
            co_return;
        }
        m_queued.push_back(std::move(line));
    }
}

// The comparison is exact, so the verb must be in the table's upper case. The returned pointer
// refers to the static table and stays valid; null means an unknown verb.
const Command* Session::find_command(std::string_view verb) {
    for (const auto& command : commands()) {
        if (command.verb == verb) {
            return &command;
        }
    }
    return nullptr;
}

// Dispatches one line. The login check comes before the call, so handlers marked needs_login may
// dereference m_user without testing it; the others may not.
Task<void> Session::handle(const std::string& line) {
    const CommandLine command_line = split_command_line(line);
    const std::string& verb = command_line.verb;
    const std::string& arg = command_line.arg;
    // The password must not reach the log, so only the verb is written for PASS.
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
    // A rename source lasts for just the next command: RNFR a, NOOP, RNTO b fails, even though
    // NOOP has nothing to do with files. The reset follows the handler because RNTO has to read
    // the source first.
    if (verb != "RNFR") {
        m_rename_from.reset();
    }
}

Task<void> Session::cmd_user(const std::string& arg) {
    if (arg.empty()) {
        co_return co_await reply(Reply::bad_arguments, "Syntax error in parameters or arguments.");
    }
    // A new USER drops the current login at once, before the password is checked. The reply is the
    // same for any name, so it does not tell whether the user exists.
    m_user.reset();
    m_pending_user = arg;
    co_await reply(Reply::need_password, "Please specify the password.");
}

Task<void> Session::cmd_pass(const std::string& arg) {
    if (m_user) {
        co_return co_await reply(Reply::logged_in, "Already logged in.");
    }
    if (!m_pending_user) {
        co_return co_await reply(Reply::bad_sequence, "Login with USER first.");
    }
    // The name is used up before the check, so a failed password needs a new USER before the next
    // PASS.
    auto name = std::exchange(m_pending_user, std::nullopt).value();
    Credentials credentials;
    // An empty argument leaves the password at its default instead of assigning an empty string.
    if (!arg.empty()) {
        credentials.password = arg;
    }
    auto result = co_await m_options.authenticator->authenticate(name, std::move(credentials));
    if (!result) {
        log::debug(k_log_target, "로그인 거부: {} ({})", name, peer_text());
        co_return co_await reply(Reply::not_logged_in, "Login incorrect.");
    }
    m_user = std::move(*result);
    // Start at the root, so a second login on this connection does not inherit the directory of
    // the first.
    m_cwd = "/";
    log::debug(k_log_target, "로그인: {} ({})", m_user->name, peer_text());
    co_await reply(Reply::logged_in, "Login successful.");
}

Task<void> Session::cmd_quit(const std::string&) {
    // Only sets the flag; the command loop sees it after this reply has been written and then
    // ends.
    m_quit = true;
    co_await reply(Reply::closing, "Goodbye.");
}

Task<void> Session::cmd_syst(const std::string&) {
    co_await reply(Reply::system_type, "UNIX Type: L8");
}

Task<void> Session::cmd_noop(const std::string&) {
    co_await reply(Reply::ok, "NOOP ok.");
}

Task<void> Session::cmd_no_tls(const std::string&) {
    co_await reply(Reply::not_implemented, "TLS is not available.");
}

Task<void> Session::cmd_not_implemented(const std::string&) {
    co_await reply(Reply::not_implemented, "Command not implemented.");
}

Task<void> Session::cmd_feat(const std::string&) {
    // The set sorts the features and removes duplicates, so table rows may share one. The leading
    // space is the form reply_lines needs for its middle lines.
    std::set<std::string> features;
    for (const auto& command : commands()) {
        if (!command.feature.empty()) {
            features.insert(" " + std::string(command.feature));
        }
    }
    const std::vector<std::string> lines(features.begin(), features.end());
    co_await reply_lines(Reply::system_status, "Features:", lines, "End");
}

Task<void> Session::cmd_help(const std::string&) {
    std::vector<std::string> verbs;
    for (const auto& command : commands()) {
        verbs.emplace_back(command.verb);
    }
    std::sort(verbs.begin(), verbs.end());
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < verbs.size(); ++i) {
        // Opens a new row at 0, 13, 26 and so on, which also creates the first row before back()
        // is used. The 50 verbs of the table give three rows of 13 and one of 11.
        if (i % 13 == 0) {
            lines.emplace_back();
        }
        lines.back() += fmt::format(" {:<4}", verbs[i]);
    }
    co_await reply_lines(Reply::help, "The following commands are recognized.", lines, "Help OK.");
}

Task<void> Session::cmd_opts(const std::string& arg) {
    const auto option = text::to_ascii_upper(arg);
    // OFF has to be tested first: "UTF8 OFF" also starts with "UTF8 " and would otherwise switch
    // UTF-8 on. The charset applies to names in both directions from the next command.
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

Task<void> Session::cmd_type(const std::string& arg) {
    // Spaces are dropped so that "A N" and "AN", or "L 8" and "L8", compare equal.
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
        co_return co_await reply(Reply::bad_arguments, "Syntax error in parameters or arguments.");
    }
    co_await reply(Reply::bad_parameter, "Bad TYPE command.");
}

Task<void> Session::cmd_mode(const std::string& arg) {
    if (text::to_ascii_upper(arg) == "S") {
        co_return co_await reply(Reply::ok, "Mode set to S.");
    }
    co_await reply(Reply::bad_parameter, "Bad MODE command.");
}

Task<void> Session::cmd_stru(const std::string& arg) {
    if (text::to_ascii_upper(arg) == "F") {
        co_return co_await reply(Reply::ok, "Structure set to F.");
    }
    co_await reply(Reply::bad_parameter, "Bad STRU command.");
}

Task<void> Session::cmd_allo(const std::string&) {
    co_await reply(Reply::superfluous, "ALLO command ignored.");
}

Task<void> Session::cmd_rest(const std::string& arg) {
    std::uint64_t offset = 0;
    auto [ptr, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), offset);
    // The number must fill the whole argument: "100" is accepted, while "100x" stops early, "-1"
    // is no unsigned number and a value past 64 bits sets ec. A refused REST leaves an earlier
    // offset in place.
    if (arg.empty() || ec != std::errc{} || ptr != arg.data() + arg.size() ||
        offset > k_largest_offset) {
        co_return co_await reply(Reply::bad_arguments, "Bad REST parameter.");
    }
    // The offset is kept across other commands, so PASV or PORT may come between REST and the
    // transfer. It cannot be checked against a file yet, because the file is named only by the
    // next transfer command.
    m_restart = offset;
    co_await reply(Reply::need_more, fmt::format("Restart position accepted ({}).", offset));
}

// Turns a client's argument into a virtual path. When it returns nullopt the error reply has
// already been sent, so callers just return; a second reply would put the client out of step. With
// required false, an empty argument is resolved against the current directory.
Task<std::optional<std::string>> Session::path_argument(const std::string& arg, bool required) {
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
    // The charset conversion changed the name, so the bytes as sent may be a different path. Both
    // are handed to stored_path and its answer is used; if the raw form does not resolve, the
    // converted path stands.
    if (read != arg) {
        if (auto sent = resolve_virtual(m_cwd, arg)) {
            path = co_await in_storage(&stored_path, *path, *sent);
        }
    }
    co_return path;
}

Task<void> Session::cmd_pwd(const std::string&) {
    co_await reply(Reply::path_created, fmt::format("\"{}\" is the current directory",
                                                    quote_path(m_names.to_client(m_cwd))));
}

Task<void> Session::cmd_cwd(const std::string& arg) {
    auto path = co_await path_argument(arg);
    if (!path) {
        co_return;
    }
    // The directory is looked up before m_cwd changes, so a failed CWD leaves the session where it
    // was.
    auto info = co_await in_storage(&Storage::stat, *path);
    if (!info || info->type != FileType::directory) {
        co_return co_await reply(Reply::unavailable_file, "Failed to change directory.");
    }
    m_cwd = *path;
    co_await reply(Reply::file_action_done, "Directory successfully changed.");
}

Task<void> Session::cmd_cdup(const std::string&) {
    // The parent comes from the path text alone, so CDUP still works when the current directory
    // has been removed meanwhile.
    m_cwd = parent_virtual(m_cwd);
    co_await reply(Reply::file_action_done, "Directory successfully changed.");
}

Task<void> Session::cmd_list(const std::string& arg) {
    co_await send_listing(arg, ListKind::list);
}

Task<void> Session::cmd_nlst(const std::string& arg) {
    co_await send_listing(arg, ListKind::names);
}

Task<void> Session::cmd_mlsd(const std::string& arg) {
    co_await send_listing(arg, ListKind::machine);
}

Task<void> Session::send_listing(const std::string& arg, ListKind kind) {
    // LIST and NLST may carry ls options ("-la"); they are accepted and ignored.
    const std::string_view rest = kind == ListKind::machine ? arg : listing_path_argument(arg);
    auto path = co_await path_argument(std::string(rest), false);
    if (!path) {
        co_return;
    }
    const bool machine = kind == ListKind::machine;
    // The entries are read, and below formatted, before the data connection is opened, so a bad
    // path is answered without one. Only MLSD insists on a directory and has its own reply for a
    // file.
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
        // The name is converted in the entry itself because list_line reads it from there. Sizes
        // and times are untouched.
        e.name = m_names.to_client(e.name);
        text += kind == ListKind::names ? e.name
                : machine               ? mlsx_line(e, e.name)
                                        : list_line(e, now);
        text += "\r\n";
    }
    // Without a data connection the command ends here with no further reply from this function.
    auto data = co_await open_data();
    if (!data) {
        co_return;
    }
    co_await reply(Reply::opening_data, "Here comes the directory listing.");
    // The data connection stays in this frame until run_transfer has been awaited, so the body can
    // go on using it.
    auto body = send_text(*data, std::move(text), m_transfer);
    co_await run_transfer(*data, std::move(body), "Directory send OK.");
}

Task<void> Session::cmd_mlst(const std::string& arg) {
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

Task<void> Session::cmd_retr(const std::string& arg) {
    // Taking the offset before anything can fail means a refused RETR also uses it up; otherwise
    // it would shift the start of some later transfer.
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
    // The size shown is that of the whole file, not of what remains: after REST 100 a file of 1000
    // bytes is still announced with 1000.
    co_await reply(Reply::opening_data,
                   fmt::format("Opening {} mode data connection for {} ({} bytes).",
                               m_binary ? "BINARY" : "ASCII",
                               m_names.to_client(name_virtual(*path)), info->size));
    std::shared_ptr<ReadStream> in = std::move(*stream);
    auto body = send_file(*data, std::move(in), m_transfer);
    co_await run_transfer(*data, std::move(body), "Transfer complete.");
}

Task<void> Session::cmd_stor(const std::string& arg) {
    const auto offset = std::exchange(m_restart, 0);
    // REST 0 counts as no restart and replaces the file, while REST 100 resumes at byte 100.
    co_await store(arg, offset > 0 ? UploadMode::resume : UploadMode::replace, offset);
}

Task<void> Session::cmd_appe(const std::string& arg) {
    // These uploads take no restart offset, but a pending one is still cleared so that it cannot
    // reach the next RETR or STOR.
    m_restart = 0;
    co_await store(arg, UploadMode::append, 0);
}

Task<void> Session::cmd_stou(const std::string& arg) {
    m_restart = 0;
    co_await store(arg, UploadMode::unique, 0);
}

// Common path of STOR, APPE and STOU. Storage is asked first, so a refused upload never opens a
// data connection. Once begun, the upload must end in one of two ways: discarded when no data
// connection comes up, or moved into the transfer body.
Task<void> Session::store(const std::string& arg, UploadMode mode, std::uint64_t offset) {
    const bool unique = mode == UploadMode::unique;
    // Only STOU may omit the name. The path is then the current directory, and the root is handled
    // apart below so that the target is "/file" and not "//file".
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
        // Only in resume mode does invalid_argument get the restart reply; in the other modes it
        // falls through to the general refusal.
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
    // Read the name while upload still owns the object, as it is moved away below. It comes from
    // the upload and not from the argument, because STOU may have picked another name, which the
    // reply then tells the client.
    const auto name = m_names.to_client(name_virtual(upload->target()));
    if (unique) {
        co_await reply(Reply::opening_data, fmt::format("FILE: {}", name));
    } else {
        co_await reply(Reply::opening_data, "Ok to send data.");
    }
    log::debug(k_log_target, "업로드 시작: {} ({})", upload->target(), peer_text());
    // The local variable hides the method of the same name, hence this->.
    auto body = this->upload(*data, std::move(upload));
    // A unique name is final only once published: another upload may have taken it.
    co_await run_transfer(*data, std::move(body), "Transfer complete.", unique);
}

Task<void> Session::cmd_size(const std::string& arg) {
    auto path = co_await path_argument(arg);
    if (!path) {
        co_return;
    }
    auto info = co_await in_storage(&Storage::stat, *path);
    // A directory is refused like a missing path, since only files have a size to report here.
    if (!info || info->type != FileType::file) {
        co_return co_await reply(Reply::unavailable_file, "Could not get file size.");
    }
    co_await reply(Reply::file_status, std::to_string(info->size));
}

Task<void> Session::cmd_mdtm(const std::string& arg) {
    auto path = co_await path_argument(arg);
    if (!path) {
        co_return;
    }
    auto info = co_await in_storage(&Storage::stat, *path);
    if (!info || info->type != FileType::file) {
        co_return co_await reply(Reply::unavailable_file, "Could not get file modification time.");
    }
    co_await reply(Reply::file_status, timeval_text(info->modified));
}

Task<void> Session::cmd_mkd(const std::string& arg) {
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

Task<void> Session::cmd_rmd(const std::string& arg) {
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

Task<void> Session::cmd_dele(const std::string& arg) {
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

Task<void> Session::cmd_rnfr(const std::string& arg) {
    // handle() does not clear the source after RNFR, so a failed RNFR has to do it here; otherwise
    // an older source would be renamed by the next RNTO.
    m_rename_from.reset();
    auto path = co_await path_argument(arg);
    if (!path) {
        co_return;
    }
    auto info = co_await in_storage(&Storage::stat, *path);
    // The root exists but cannot be renamed, so it is refused before the client is asked for the
    // new name.
    if (!info || *path == "/") {
        co_return co_await reply(Reply::unavailable_file, "RNFR command failed.");
    }
    m_rename_from = *path;
    co_await reply(Reply::need_more, "Ready for RNTO.");
}

Task<void> Session::cmd_rnto(const std::string& arg) {
    if (!m_rename_from) {
        co_return co_await reply(Reply::bad_sequence, "RNFR required first.");
    }
    // The source is used up before the new path is checked, so a failed RNTO must start again with
    // RNFR.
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

Task<void> Session::cmd_stat(const std::string& arg) {
    // Without an argument this reports the session itself, and m_user is set because the table
    // demands a login. The idle limit is cut to whole seconds, so 1500 ms shows as 1.
    if (arg.empty()) {
        std::vector<std::string> lines = {
            " Connected to " + peer_text(), " Logged in as " + m_user->name,
            std::string(" TYPE: ") + (m_binary ? "BINARY" : "ASCII"),
            fmt::format(
                " Session timeout in seconds is {}",
                std::chrono::duration_cast<std::chrono::seconds>(m_options.idle_timeout).count()),
            m_names.charset() == NameCharset::utf8 ? " UTF8 names" : " CP949 names"};
        co_return co_await reply_lines(Reply::system_status, "FTP server status:", lines,
                                       "End of status");
    }
    auto path = co_await path_argument(arg);
    if (!path) {
        co_return;
    }
    // With a path the listing goes over the control connection as a multi-line reply, so no PASV
    // or PORT is needed. Each line gets a leading space for reply_lines.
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

// The command set: dispatch, the known-verb check, HELP and FEAT all read it.
std::span<const Command> Session::commands() {
    using S = Session;
    // Each row holds the verb, whether it needs a login, the handler and optionally a FEAT line.
    // The array is static so that the span and the pointers from find_command outlive the call. A
    // handler that reads m_user needs true in the second column.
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

}  // namespace detail

runtime::Task<void> serve_session(std::shared_ptr<ServerState> state,
                                  boost::asio::ip::tcp::socket control) {
    // The session lives in this coroutine's frame, so the this pointer used by its handlers and
    // tasks stays valid until run() has finished.
    detail::Session session(std::move(state), std::move(control));
    co_await session.run();
}

}  // namespace vantora::ftp
