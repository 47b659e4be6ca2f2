// Loaded by the leak checker test with dlopen; its thread-local words live
// in a dynamic TLS block that the dynamic loader allocates from the heap.
namespace {
thread_local long t_words[2];
}

extern "C" __attribute__((visibility("default"))) long* harness_tls_words() { return t_words; }
