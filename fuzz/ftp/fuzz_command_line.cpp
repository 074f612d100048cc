// libFuzzer target for what an FTP client sends on the control connection: lines taken apart as
// a session takes them, PORT and EPRT arguments parsed, path arguments read in the session's
// character set (UTF-8 or CP949), resolved against the current folder and then looked up in a
// real folder tree. A converted name must come back to the client as the bytes it sent. A resolved
// path that leaves the root stops the run: lexically (the virtual path joined to a root must stay
// under it) and on disk (the tree holds links that lead out of the root, to a folder and a file
// that the storage must never show: a distinct mode and size give them away whatever name they are
// reached by).
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "ftp/client_names.hpp"
#include "ftp/command_line.hpp"
#include "ftp/data_connection.hpp"
#include "ftp/filesystem_storage.hpp"
#include "ftp/path.hpp"
#include "text/utf8.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vantora::ftp;

constexpr std::string_view k_outside_text = "beyond the FTP root\n";
constexpr unsigned k_outside_folder_mode = 0751;
constexpr unsigned k_outside_file_mode = 0640;
constexpr std::size_t k_most_lines = 64;

[[noreturn]] void escaped() {
    __builtin_trap();
}

// base/outside/{secret, nested/} beside base/root, reached from inside by links.
struct Tree {
    fs::path base;
    std::unique_ptr<FileSystemStorage> storage;

    Tree() {
        const auto* shm = fs::exists("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string name = std::string(shm) + "/vantora-fuzz-ftp-XXXXXX";
        if (::mkdtemp(name.data()) == nullptr) {
            std::abort();
        }
        base = name;
        const auto outside = base / "outside";
        const auto root = base / "root";
        fs::create_directories(outside / "nested");
        fs::create_directories(root / "dir" / "sub");
        std::ofstream(outside / "secret") << k_outside_text;
        std::ofstream(root / "dir" / "file.txt") << "inside\n";
        std::ofstream(root / ".vantora-upload-1234") << "unfinished\n";
        // A folder and a file stored under raw CP949 bytes by an earlier version, and the
        // readable name of a folder, for the two ways a CP949 name can reach storage.
        fs::create_directories(root / "\xBF\xB5\xBE\xF7\xBA\xCE");
        std::ofstream(root / "\xBF\xB5\xBE\xF7\xBA\xCE" / "\xBD\xBA\xC4\xB5.pdf") << "old\n";
        fs::create_directories(root / "스캔");
        for (const auto& folder : {outside, outside / "nested"}) {
            fs::permissions(folder, static_cast<fs::perms>(k_outside_folder_mode));
        }
        fs::permissions(outside / "secret", static_cast<fs::perms>(k_outside_file_mode));
        for (const auto& folder : {root, root / "dir", root / "dir" / "sub", root / "스캔",
                                   root / "\xBF\xB5\xBE\xF7\xBA\xCE"}) {
            fs::permissions(folder, static_cast<fs::perms>(0755));
        }
        fs::permissions(base, static_cast<fs::perms>(0711));
        fs::create_directory_symlink("..", root / "up");
        fs::create_directory_symlink(outside, root / "absolute");
        fs::create_directory_symlink("../../outside/nested", root / "dir" / "out");
        fs::create_directory_symlink("..", root / "dir" / "back");
        fs::create_symlink("../../outside/secret", root / "dir" / "secret-link");
        fs::create_symlink("loop", root / "loop");
        storage = std::make_unique<FileSystemStorage>(root);
    }
    ~Tree() {
        std::error_code ec;
        fs::remove_all(base, ec);
    }
};

Tree& tree() {
    static Tree t;
    return t;
}

bool is_outside(const FileInfo& info) {
    return info.mode == k_outside_folder_mode || info.mode == k_outside_file_mode ||
           (info.type == FileType::file && info.size == k_outside_text.size()) ||
           (info.type == FileType::directory && info.mode == 0711);
}

// The form every resolved path has, and what follows from it: joined to any root it stays there.
void check_virtual(const std::string& path) {
    if (path.empty() || path[0] != '/' || (path.size() > 1 && path.back() == '/') ||
        path.find("//") != std::string::npos || path.find('\0') != std::string::npos ||
        path.find('\\') != std::string::npos) {
        escaped();
    }
    for (const auto part : split_virtual(path)) {
        if (part == "." || part == "..") {
            escaped();
        }
    }
    const auto real = (fs::path("/srv/ftp") / path.substr(1)).lexically_normal().string();
    if (real != "/srv/ftp" && real != "/srv/ftp/" && !real.starts_with("/srv/ftp/")) {
        escaped();
    }
    if (resolve_virtual("/", path) != path) {
        escaped();
    }
}

void check_on_disk(std::string_view verb, const std::string& path) {
    auto& storage = *tree().storage;
    if (auto info = storage.stat(path)) {
        if (is_outside(*info) || name_virtual(path).starts_with(k_upload_prefix)) {
            escaped();
        }
    }
    if (verb == "LIST" || verb == "NLST" || verb == "MLSD" || verb == "STAT") {
        if (auto entries = storage.list(path)) {
            for (const auto& entry : *entries) {
                if (is_outside(entry) || entry.name == "outside" || entry.name == "root" ||
                    entry.name.starts_with(k_upload_prefix)) {
                    escaped();
                }
            }
        }
    }
    if (verb == "RETR") {
        if (auto stream = storage.open_read(path, 0)) {
            std::array<char, 64> buffer{};
            const auto n = (*stream)->read(buffer);
            if (n && std::string_view(buffer.data(), *n) == k_outside_text) {
                escaped();
            }
        }
    }
}

// The verbs that take a path, and whether they need one.
struct PathVerb {
    std::string_view verb;
    bool required;
};
constexpr PathVerb k_path_verbs[] = {
    {"CWD", true},   {"XCWD", true}, {"LIST", false}, {"NLST", false}, {"MLSD", false},
    {"MLST", false}, {"RETR", true}, {"STOR", true},  {"STOU", false}, {"APPE", true},
    {"SIZE", true},  {"MDTM", true}, {"MKD", true},   {"XMKD", true},  {"RMD", true},
    {"XRMD", true},  {"DELE", true}, {"RNFR", true},  {"RNTO", true},  {"STAT", true},
};

struct Session {
    std::string cwd = "/";
    ClientNames names;
};

// The path a session's argument reaches, as the session finds it (see path_argument there).
std::optional<std::string> stored_argument(Session& session, std::string_view arg) {
    const auto read = session.names.from_client(arg);
    if (read != arg) {
        // Converted only when exact, into UTF-8, and shown to the client as it was sent.
        if (!vantora::text::is_valid_utf8(read) || session.names.to_client(read) != arg) {
            __builtin_trap();
        }
    }
    auto path = resolve_virtual(session.cwd, read);
    if (!path) {
        return std::nullopt;
    }
    if (read != arg) {
        const auto sent = resolve_virtual(session.cwd, arg);
        if (!sent) {
            return path;
        }
        check_virtual(*sent);
        path = stored_path(*tree().storage, *path, *sent);
    }
    return path;
}

void handle(const CommandLine& command, Session& session) {
    auto& cwd = session.cwd;
    if (command.verb == "OPTS") {
        const bool off = command.arg == "UTF8 OFF";
        session.names.set_charset(off ? NameCharset::cp949 : NameCharset::utf8);
        return;
    }
    if (command.verb == "PORT") {
        if (const auto endpoint = parse_port_argument(command.arg); endpoint && !endpoint->port()) {
            __builtin_trap();
        }
        return;
    }
    if (command.verb == "EPRT") {
        bool unsupported = false;
        const auto endpoint = parse_eprt_argument(command.arg, unsupported);
        if (endpoint && (unsupported || !endpoint->port())) {
            __builtin_trap();
        }
        return;
    }
    if (command.verb == "CDUP" || command.verb == "XCUP") {
        cwd = parent_virtual(cwd);
        check_virtual(cwd);
        return;
    }
    for (const auto& [verb, required] : k_path_verbs) {
        if (command.verb != verb) {
            continue;
        }
        const std::string_view arg = verb == "LIST" || verb == "NLST"
                                         ? listing_path_argument(command.arg)
                                         : std::string_view(command.arg);
        if (arg.empty() && required) {
            return;
        }
        const auto path = stored_argument(session, arg);
        if (!path) {
            return;
        }
        check_virtual(*path);
        check_on_disk(verb, *path);
        if (verb == "CWD" || verb == "XCWD") {
            if (auto info = tree().storage->stat(*path);
                info && info->type == FileType::directory) {
                cwd = *path;
            }
        }
        return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    Session session;
    for (std::size_t lines = 0; !input.empty() && lines < k_most_lines; ++lines) {
        const auto end = input.find('\n');
        auto raw = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        if (raw.ends_with('\r')) {
            raw.remove_suffix(1);
        }
        const auto command = split_command_line(strip_telnet(raw));
        for (const char c : command.verb) {
            if (c >= 'a' && c <= 'z') {
                __builtin_trap();
            }
        }
        handle(command, session);
    }
    return 0;
}
