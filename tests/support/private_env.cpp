// Linked into every test program: before any test runs, the program gets a
// private runtime folder (client-slot locks) and a private config folder
// (registry.ini), so tests never take the user's slots or write the user's
// settings, and two test runs side by side never meet. Both go when the
// program ends. Message boxes are headless unless a test says otherwise.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

void remove_tree(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* d = opendir(path.c_str())) {
            while (const dirent* e = readdir(d)) {
                const std::string n = e->d_name;
                if (n != "." && n != "..") remove_tree(path + "/" + n);
            }
            closedir(d);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

struct private_env {
    std::string root;
    pid_t owner = 0;

    private_env() {
        // A test program started by another (a death test's child) keeps
        // its parent's folders.
        if (const char* inherited = std::getenv("VELL_TEST_ENV"); inherited && access(inherited, F_OK) == 0) return;
        std::string t = std::string(VELL_TESTS_BINARY_DIR) + "/env.XXXXXX";
        if (!mkdtemp(t.data())) return;
        root = t;
        owner = getpid();
        const std::string run = root + "/run", config = root + "/config";
        mkdir(run.c_str(), 0700);
        mkdir(config.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("VELL_TEST_ENV", root.c_str(), 1);
        // Message boxes print and answer their default button: a real one
        // would wait for a click that never comes.
        setenv("VELL_HEADLESS", "1", 0);
    }
    // A forked child that leaves through exit() must not take the folder
    // from under its parent.
    ~private_env() {
        if (!root.empty() && getpid() == owner) remove_tree(root);
    }
};

const private_env g_env;

}  // namespace
