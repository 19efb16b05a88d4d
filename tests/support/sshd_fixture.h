// A real sshd on 127.0.0.1 for one test (tests/support/sshd-fixture does the work): its own host
// and client keys, config and port, and an ssh wrapper first on PATH while the fixture lives.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <pwd.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace lumarko::testing {

class SshdFixture {
public:
    // Starts the server with its files in a new temporary folder, removed again at the end.
    SshdFixture() : SshdFixture(std::make_unique<TempFolder>("lumarko-sshd")) {}
    // Starts the server with its files in `dir` (made when missing).
    explicit SshdFixture(std::filesystem::path dir) : SshdFixture(nullptr, std::move(dir)) {}
    ~SshdFixture() {
        ::setenv("PATH", old_path_.c_str(), 1);
        (void)run("stop " + quoted(dir_));
    }
    SshdFixture(const SshdFixture&) = delete;
    SshdFixture& operator=(const SshdFixture&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    std::uint16_t port() const { return port_; }
    static std::string host() { return "127.0.0.1"; }
    // The login user: whoever runs the test (every user may log in with the client key).
    static std::string user() {
        const passwd* pw = ::getpwuid(::geteuid());
        return pw ? pw->pw_name : "root";
    }

    // Another wrapper in dir/<name>/ with its own known hosts and key, put first on PATH.
    // The folder holds "empty_known_hosts" and the unlisted key "stranger_ed25519" for refusals.
    void add_client(const std::string& name, const std::filesystem::path& known_hosts,
                    const std::filesystem::path& identity) {
        if (!run("client " + quoted(dir_) + " " + quoted(name) + " " + quoted(known_hosts) + " " + quoted(identity)))
            throw std::runtime_error("sshd-fixture client failed");
    }
    // Puts the wrapper of dir/<name>/ ("bin" is the trusting one) first on PATH.
    void use_client(const std::string& name) {
        const std::string path = (dir_ / name).string() + (old_path_.empty() ? "" : ":" + old_path_);
        ::setenv("PATH", path.c_str(), 1);
    }

private:
    explicit SshdFixture(std::unique_ptr<TempFolder> own) : SshdFixture(std::move(own), {}) {}
    SshdFixture(std::unique_ptr<TempFolder> own, std::filesystem::path dir)
        : own_(std::move(own)), dir_(own_ ? own_->path() : std::move(dir)) {
        // $LUMARKO_TEST_SUPPORT, else the link "support" beside the test binary (tests/CMakeLists.txt).
        const char* support = std::getenv("LUMARKO_TEST_SUPPORT");
        script_ = (support ? std::filesystem::path(support)
                           : std::filesystem::read_symlink("/proc/self/exe").parent_path() / "support") /
                  "sshd-fixture";
        std::filesystem::create_directories(dir_);
        if (!run("start " + quoted(dir_) + " >/dev/null")) throw std::runtime_error("sshd-fixture start failed");
        std::ifstream in(dir_ / "port");
        in >> port_;
        const char* path = std::getenv("PATH");
        old_path_ = path ? path : "";
        use_client("bin");
    }
    static std::string quoted(const std::filesystem::path& p) {
        std::string out = "'";
        for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    }
    bool run(const std::string& args) const { return std::system((quoted(script_) + " " + args).c_str()) == 0; }

    std::unique_ptr<TempFolder> own_;  // removed after the server has stopped
    std::filesystem::path dir_;
    std::filesystem::path script_;
    std::uint16_t port_ = 0;
    std::string old_path_;
};

}  // namespace lumarko::testing
