// Linked into every test program: with the leak checker on, the leaks are
// checked when the program's tests are done, while everything the tests
// loaded is still in place, instead of at the very end of the process, after
// the static destructors and the unloading of the libraries the tests opened
// (Mesa's driver among them). The check is the same one: it reports every
// leak and fails the program, and the end-of-process check is then skipped.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#define VELL_TEST_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELL_TEST_LEAK_CHECK 1
#endif
#endif

#if defined(VELL_TEST_LEAK_CHECK)
#include <sanitizer/lsan_interface.h>

namespace {

class LeakCheckWhenDone : public testing::Environment {
public:
    void TearDown() override { __lsan_do_leak_check(); }
};

[[maybe_unused]] testing::Environment* const g_leak_check = testing::AddGlobalTestEnvironment(new LeakCheckWhenDone);

}  // namespace
#endif
