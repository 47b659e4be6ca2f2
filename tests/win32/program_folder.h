#pragma once
// A copy of the vell program in a scratch folder of its own, started as a
// process with a private runtime and config folder.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch.h"

extern char** environ;

namespace vell_test {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A copy of the program in a folder of its own, with a stand-in launcher
// that writes down its arguments and current folder.
class ProgramFolder {
public:
    // On the display of the environment when on_display is set; else on
    // SDL's offscreen driver.
    explicit ProgramFolder(const fs::path& root, bool on_display = false) : root_(root), bin_(root / "bin") {
        fs::create_directories(bin_);
        fs::copy_file(VELL_PROGRAM, bin_ / "vell");
        fs::permissions(bin_ / "vell", fs::perms::owner_all);
        vell_test::write_text(bin_ / "launcher",
                              "#!/bin/sh\n"
                              "{ echo \"argc=$#\"; for a in \"$@\"; do echo \"arg=$a\"; done; echo \"cwd=$(pwd)\"; }"
                              " > \"$(dirname \"$0\")/launcher.got\"\n");
        fs::permissions(bin_ / "launcher", fs::perms::owner_all);
        // The least game the program starts: its scripts in the folder "script".
        fs::create_directories(bin_ / "script");
        vell_test::write_text(bin_ / "script" / "init.py", "def init_system():\n    pass\n");
        vell_test::write_text(bin_ / "script" / "game.py",
                              "def init_game_panel(panel):\n    pass\ndef process_timer():\n    pass\n");
        vell_test::write_text(bin_ / "script" / "login.py", "def init_login_panel(panel, first):\n    pass\n");
        // The server's public key, without which the game does not start.
        fs::create_directories(bin_ / "init");
        EVP_PKEY* key = EVP_RSA_gen(1024);
        BIO* pem = BIO_new_file((bin_ / "init" / "pub.pem").c_str(), "w");
        PEM_write_bio_PUBKEY(pem, key);
        BIO_free(pem);
        EVP_PKEY_free(key);
        fs::create_directories(root_ / "elsewhere");
        mkdir((root_ / "run").c_str(), 0700);
        env_.push_back("XDG_RUNTIME_DIR=" + (root_ / "run").string());
        env_.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
        env_.push_back("VELL_HEADLESS=1");
        if (!on_display) env_.push_back("SDL_VIDEODRIVER=offscreen");
        env_.push_back("ASAN_OPTIONS=detect_leaks=0");
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            std::string key = kv.substr(0, kv.find('='));
            if ((key == "DISPLAY" && !on_display) || key == "WAYLAND_DISPLAY" || key == "XDG_RUNTIME_DIR" ||
                key == "XDG_CONFIG_HOME" || key == "ASAN_OPTIONS" || key == "SDL_VIDEODRIVER")
                continue;
            env_.push_back(kv);
        }
    }

    const fs::path& bin() const { return bin_; }
    void add_env(const std::string& key_value) { env_.push_back(key_value); }
    const fs::path& root() const { return root_; }

    struct Proc {
        pid_t pid = -1;
        fs::path out;
    };

    // Starts the program with the arguments from the folder "elsewhere";
    // its standard output goes to a file, its input comes from stdin_fd
    // when one is given.
    Proc start(const std::vector<std::string>& args, int stdin_fd = -1) {
        Proc p;
        p.out = root_ / ("out" + std::to_string(count_++) + ".txt");
        std::vector<std::string> argv_s{(bin_ / "vell").string()};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env_) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, p.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&fa, stdin_fd, 0);
        posix_spawn_file_actions_addchdir_np(&fa, (root_ / "elsewhere").c_str());
        int rc = posix_spawn(&p.pid, argv[0], &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) p.pid = -1;
        return p;
    }

    // Waits until the output holds `text` (or the process ended).
    static bool wait_for(const Proc& p, const std::string& text, int seconds = 30) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (slurp(p.out).find(text) != std::string::npos) return true;
            int status = 0;
            if (waitpid(p.pid, &status, WNOHANG) == p.pid) return slurp(p.out).find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Waits for the end of the process; its exit status, or -signal.
    static int wait_exit(Proc& p, int seconds = 30) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        int status = 0;
        while (std::chrono::steady_clock::now() < until) {
            pid_t r = waitpid(p.pid, &status, WNOHANG);
            if (r == p.pid) {
                p.pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            }
            if (r < 0) return -1000;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(p.pid, SIGKILL);
        waitpid(p.pid, &status, 0);
        p.pid = -1;
        return -2000;
    }

private:
    fs::path root_, bin_;
    std::vector<std::string> env_;
    int count_ = 0;
};

}  // namespace vell_test
