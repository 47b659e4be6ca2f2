#pragma once
// The sample's stand-in game server (sample/server/game_server.py on
// 127.0.0.1) as a child process, and the two files a client needs to speak
// to it: the public half of its key and the sample's protocol file, made by
// the project's own writer.
#include <openssl/pem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vell_test {

// Ends when its input closes, that is when this object goes.
struct stand_in_server {
    pid_t pid = -1;
    int to_server = -1;
    int port = 0;

    // source: the project's source folder.
    bool start(const std::string& source) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return false;
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            const std::string script = source + "/sample/server/game_server.py";
            execl("/usr/bin/python3", "python3", script.c_str(), "--port", "0", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_server = in[1];
        FILE* f = fdopen(out[0], "r");
        const bool ok = f != nullptr && std::fscanf(f, "PORT %d", &port) == 1;
        if (f) std::fclose(f);
        return ok && port > 0;
    }
    ~stand_in_server() {
        if (to_server >= 0) close(to_server);
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
};

// Writes the public half of the sample server's key to `to` (PEM); false
// when the key cannot be read.
inline bool write_sample_public_key(const std::string& source, const std::string& to) {
    BIO* in = BIO_new_file((source + "/sample/server/server_key.pem").c_str(), "r");
    EVP_PKEY* key = in ? PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(in);
    if (key == nullptr) return false;
    BIO* out = BIO_new_file(to.c_str(), "w");
    const bool ok = out != nullptr && PEM_write_bio_PUBKEY(out, key) == 1;
    BIO_free(out);
    EVP_PKEY_free(key);
    return ok;
}

// Builds the sample's protocol file (sample/proto/sample.json) at `to`.
inline bool write_sample_pto(const std::string& source, const std::string& to) {
    const std::string cmd =
        "/usr/bin/python3 " + source + "/tools/proto/write_pto.py " + source + "/sample/proto/sample.json " + to;
    return std::system(cmd.c_str()) == 0;
}

}  // namespace vell_test
