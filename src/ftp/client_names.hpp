#pragma once
// The character set of the names one client sends and is sent. Names are stored in UTF-8, so
// that every program on the machine can read them; many Korean devices send CP949 instead and
// never say so.
#include <string>
#include <string_view>

#include "ftp/storage.hpp"

namespace vantora::ftp {

enum class NameCharset { utf8, cp949 };

/// One session's choice of character set. It starts at UTF-8 and becomes CP949 when the client
/// turns UTF-8 off or sends a name that is not UTF-8 but is CP949 and likely Korean (not made only
/// of pairs a Latin-1 name could be, as "Äpfel" is); from then on every name is read as CP949
/// (even one whose bytes also happen to form UTF-8), until the client turns UTF-8 on.
class ClientNames {
  public:
    NameCharset charset() const { return m_charset; }
    void set_charset(NameCharset charset) { m_charset = charset; }

    /// A name or path as the client sent it, in the form it is stored under: UTF-8 when the
    /// session's charset reads it exactly (both ways), else its bytes unchanged, so that no name
    /// is ever refused for its encoding. May switch the session to CP949.
    std::string from_client(std::string_view sent);

    /// A stored name or path as this client reads it: in a CP949 session each '/'-separated part
    /// that CP949 can represent is converted, any other part goes out as stored.
    std::string to_client(std::string_view stored) const;

  private:
    NameCharset m_charset = NameCharset::utf8;
};

/// The stored path that a client's path reaches. `read` is the path as the session reads it
/// (from from_client), `sent` the same path resolved from the client's own bytes: both normalised
/// and with the same number of parts, since conversion keeps '/' and '.'. Each part that differs
/// is the read name when that exists or neither exists (new names are stored readably), else the
/// sent bytes: files and folders stored under their raw bytes by an earlier version stay
/// reachable by the same bytes. Blocks (file-system work).
std::string stored_path(Storage& storage, const std::string& read, const std::string& sent);

}  // namespace vantora::ftp
