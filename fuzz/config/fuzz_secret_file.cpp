// libFuzzer target for reading secrets.json (the passwords file of machines without a keyring):
// any file content must be read or counted as empty without a crash, and saving one password
// must leave a file that gives that password back and keeps the other one.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "config/file_secret_store.hpp"
#include "log/log.hpp"

namespace {

namespace fs = std::filesystem;
using vantora::config::FileSecretStore;

struct Folder {
    fs::path path;
    Folder() {
        const auto* shm = fs::exists("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string name = std::string(shm) + "/vantora-fuzz-secrets-XXXXXX";
        if (::mkdtemp(name.data()) == nullptr) {
            std::abort();
        }
        path = name;
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const fs::path& secrets_file() {
    static const Folder folder;
    static const fs::path file = folder.path / "secrets.json";
    return file;
}

void write_file(const fs::path& file, const std::uint8_t* data, std::size_t size) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) {
        std::abort();
    }
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vantora::log::init("off", false);  // an unreadable file is logged once per store
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& file = secrets_file();
    write_file(file, data, size);
    FileSecretStore store(file);
    const auto ftp = store.lookup("ftp_info");
    const auto cloud = store.lookup("cloud_ftp_info");
    if (!ftp || !cloud) {
        __builtin_trap();  // a file store always answers, with nothing when the file is unusable
    }
    if (!store.replace("ftp_info", "new secret")) {
        return 0;
    }
    const auto ftp_after = store.lookup("ftp_info");
    const auto cloud_after = store.lookup("cloud_ftp_info");
    if (!ftp_after || *ftp_after != "new secret" || !cloud_after || *cloud_after != *cloud) {
        __builtin_trap();
    }
    return 0;
}
