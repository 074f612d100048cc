/*
 * Gives the numeric FTP reply codes names, so that callers need not repeat bare numbers.
 */
#pragma once
// The reply codes this server sends (RFC 959, 2428, 3659).
namespace vantora::ftp {

// The first digit tells a client how to go on: 1 means another reply follows, 2 success, 3 more
// input needed, 4 a temporary failure, 5 a permanent one. The values are the protocol numbers and
// must not be renumbered.
enum class Reply : int {
    opening_data = 150,
    ok = 200,
    superfluous = 202,
    system_status = 211,
    file_status = 213,
    help = 214,
    system_type = 215,
    ready = 220,
    no_transfer = 225,
    closing = 221,
    transfer_complete = 226,
    passive = 227,
    extended_passive = 229,
    logged_in = 230,
    file_action_done = 250,
    path_created = 257,
    need_password = 331,
    need_more = 350,
    unavailable = 421,
    no_data_connection = 425,
    transfer_aborted = 426,
    local_error = 451,
    no_space = 452,
    syntax_error = 500,
    bad_arguments = 501,
    not_implemented = 502,
    bad_sequence = 503,
    bad_parameter = 504,
    unsupported_protocol = 522,
    not_logged_in = 530,
    unavailable_file = 550,
    name_not_allowed = 553,
    bad_restart = 554,
};

}  // namespace vantora::ftp
