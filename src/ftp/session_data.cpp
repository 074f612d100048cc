/*
 * Sets up and runs the data side of a session. A client first agrees either a listener (m_passive)
 * or a target address (m_active); setting one clears the other, and open_data uses up whichever is
 * set, so the next transfer needs a new agreement. run_transfer then races the transfer body
 * against watch_control, closes the data connection and turns the result into the final reply.
 * Uploads go through upload and upload_body, which receive the bytes, check that the client is
 * still there and only then publish the file.
 */
#include <fmt/format.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>

#include "ftp/data_connection.hpp"
#include "ftp/path.hpp"
#include "ftp/session_impl.hpp"
#include "log/log.hpp"
#include "runtime/race.hpp"
#include "text/ascii.hpp"

namespace vantora::ftp::detail {

using boost::system::error_code;

namespace {

// RFC 2577: no data connections to privileged ports, whose services would take the bytes as
// their own protocol.
constexpr unsigned short k_lowest_data_port = 1024;

}  // namespace

// An ABOR sent during a transfer ends watch_control and is answered by run_transfer instead. After
// this one, a transfer command fails in open_data until a new agreement is made.
Task<void> Session::cmd_abor(const std::string&) {
    m_passive.reset();
    m_active.reset();
    co_await reply(Reply::no_transfer, "No transfer to abort.");
}

Task<void> Session::cmd_pasv(const std::string&) {
    if (m_epsv_all) {
        co_return co_await reply(Reply::bad_sequence, "PASV not allowed after EPSV ALL.");
    }
    // A dual-stack socket reports an IPv4 connection as ::ffff:a.b.c.d, which is_v4() alone would
    // reject.
    const auto local = unmapped(m_local.address());
    if (!local.is_v4()) {
        co_return co_await reply(Reply::no_data_connection, "PASV needs IPv4; use EPSV.");
    }
    auto port = open_passive(local);
    if (!port) {
        co_return co_await reply(Reply::no_data_connection, "Could not open a passive data port.");
    }
    const auto bytes = local.to_v4().to_bytes();
    // The port goes out as high and low byte: 50000 becomes 195,80, since 195 * 256 + 80 = 50000.
    co_await reply(Reply::passive,
                   fmt::format("Entering Passive Mode ({},{},{},{},{},{}).", bytes[0], bytes[1],
                               bytes[2], bytes[3], *port / 256, *port % 256));
}

Task<void> Session::cmd_epsv(const std::string& arg) {
    const auto local = unmapped(m_local.address());
    const auto option = text::to_ascii_upper(arg);
    if (option == "ALL") {
        // Opens no port itself. From here on PASV, PORT and EPRT are refused, and EPSV stays the
        // one way to agree a data connection.
        m_epsv_all = true;
        co_return co_await reply(Reply::ok, "EPSV ALL ok.");
    }
    // The listener uses the control connection's own local address, so its family alone can be
    // served: on IPv4, an empty argument or "1" passes, while "2" is refused with a hint to use 1.
    if (!option.empty() && option != (local.is_v4() ? "1" : "2")) {
        co_return co_await reply(Reply::unsupported_protocol,
                                 local.is_v4() ? "Network protocol not supported, use (1)"
                                               : "Network protocol not supported, use (2)");
    }
    auto port = open_passive(local);
    if (!port) {
        co_return co_await reply(Reply::no_data_connection, "Could not open a passive data port.");
    }
    // The address fields stay empty: the client connects to the host it already uses for the
    // control connection.
    co_await reply(Reply::extended_passive,
                   fmt::format("Entering Extended Passive Mode (|||{}|)", *port));
}

// The old agreement goes before the new listener is tried, so after a failure neither kind is left
// and a transfer cannot fall back on a stale one.
std::optional<unsigned short> Session::open_passive(const asio::ip::address& local) {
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

Task<void> Session::cmd_port(const std::string& arg) {
    co_await set_active(arg, false);
}

Task<void> Session::cmd_eprt(const std::string& arg) {
    co_await set_active(arg, true);
}

Task<void> Session::set_active(const std::string& arg, bool extended) {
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
    // Reached only after every check has passed, so a refused PORT or EPRT leaves an earlier
    // agreement in force, unlike a failed PASV.
    m_passive.reset();
    m_active = *target;
    co_await reply(Reply::ok, "PORT command successful. Consider using PASV.");
}

// The agreement is spent even when the connection fails. On nullopt the error reply has already
// been sent, so the caller must not send another.
Task<std::optional<tcp::socket>> Session::open_data() {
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

Task<void> Session::run_transfer(tcp::socket& data, Task<TransferOutcome> body, std::string success,
                                 bool name_in_reply) {
    std::optional<TransferOutcome> outcome;
    // Exceptions stop here and leave `outcome` empty, which is answered below as an aborted
    // transfer, so the client still gets a final reply. operation_aborted is the normal sign of a
    // cancelled operation and is not logged.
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
    // Errors are ignored because the socket may no longer be open: receive_upload releases its
    // descriptor. Closing comes before any final reply, so the client is not told of the end while
    // this socket is still open.
    data.shutdown(tcp::socket::shutdown_both, ec);
    data.close(ec);
    // Index 1 means watch_control ended first. Two replies are due, one for the interrupted
    // transfer and one for ABOR itself; leaving one out would shift the client's matching of later
    // replies.
    if (first == 1) {
        co_await reply(Reply::transfer_aborted, "Transfer aborted.");
        co_return co_await reply(Reply::transfer_complete, "ABOR successful.");
    }
    if (!outcome) {
        co_return co_await reply(Reply::transfer_aborted, "Transfer aborted.");
    }
    switch (outcome->kind) {
        case TransferOutcome::Kind::done:
            // A unique upload gets its name only on publishing (a.txt may end up as a.txt.1), so
            // this text cannot be prepared by the caller and replaces `success`.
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
bool Session::client_gone() {
    // A client may send QUIT behind its upload and close at once; that is a proper goodbye, so the
    // finished file must be kept.
    if (std::any_of(m_queued.begin(), m_queued.end(), [](const std::string& line) {
            return text::to_ascii_upper(line.substr(0, 4)) == "QUIT";
        })) {
        return false;
    }
    if (m_control_closed) {
        return true;
    }
    char byte = 0;
    // MSG_PEEK leaves the byte for the command reader, and MSG_DONTWAIT keeps the strand from
    // blocking. 0 is an orderly close; EAGAIN means open but quiet; an error such as ECONNRESET
    // counts as gone.
    const auto n = ::recv(m_control.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

Task<TransferOutcome> Session::upload(tcp::socket& data, std::unique_ptr<Upload> upload) {
    auto outcome = co_await upload_body(data, std::move(upload));
    if (const auto& reception = m_options.reception) {
        if (outcome.kind != TransferOutcome::Kind::done) {
            reception->upload_failed();
        } else {
            // The size is that of the whole published file, not of this transfer: 50 bytes
            // appended to 100 are reported as 150. If stat fails, the upload is still reported,
            // with size 0.
            auto info = co_await in_storage(&Storage::stat, outcome.published);
            reception->upload_received(outcome.published, info ? info->size : 0, peer_text());
        }
    }
    co_return outcome;
}

Task<TransferOutcome> Session::upload_body(tcp::socket& data, std::unique_ptr<Upload> upload) {
    // `upload` is passed by reference and comes back filled only on success; otherwise it has
    // already been discarded and must not be used.
    auto received = co_await receive_upload(data, upload, m_transfer);
    if (received.kind != TransferOutcome::Kind::done) {
        co_return received;
    }
    // A client killed mid-upload may close the data connection a moment before the
    // control connection: give the second close a moment to arrive.
    bool gone = client_gone();
    // An upload that passes the first check pays this 20 ms wait before it is published.
    if (!gone) {
        co_await sleep(std::chrono::milliseconds(20));
        gone = client_gone();
    }
    if (gone) {
        log::warn(k_log_target, "업로드 취소 — 클라이언트 연결 끊김: {} ({})", upload->target(),
                  peer_text());
        // Awaited, so the hidden file is removed before the final reply; the target keeps its
        // earlier content.
        co_await discard_upload(std::move(upload));
        co_return TransferOutcome{TransferOutcome::Kind::data_failed, "client gone", {}};
    }
    // The point of no return: the file appears under its name here. A full disk or other file
    // error comes back as no_space or local_failed.
    auto published = co_await publish_upload(std::move(upload));
    if (published.kind == TransferOutcome::Kind::done) {
        log::debug(k_log_target, "업로드 완료: {} ({})", published.published, peer_text());
    }
    co_return published;
}

}  // namespace vantora::ftp::detail
