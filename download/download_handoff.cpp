/*
 * Passes download requests between running copies and brings the results back. On the asking side
 * try_delegate_download picks a copy, puts the path in shared memory and posts a message; on the
 * fetching side OnCmdDownload reads that memory, queues the download and answers from its handler.
 * The receiver thread filters what arrives and gives it to the configured deliver callback, and
 * OnCmdDownloaded then completes the request. Requests that get no answer are taken back by
 * poll_delegated_downloads. The main thread owns the request table; only the table of expected
 * answers is shared with the receiver, under its own lock.
 */
#include "download/download_handoff.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "download/autoupdate/crc_list.h"
#include "download/download_service.h"
#include "platform/ipc.h"
#include "platform/sync.h"
#include "platform/time.h"

const char* const k_micro_title_prefix = "Vellmar\xE5\xBE\xAE\xE7\xAB\xAF";

namespace {

// Longest path a request may carry (the text and its NUL).
constexpr std::size_t k_max_mapping_bytes = 1024;
constexpr int k_create_attempts = 10;

// The mapping stays open as long as the entry lives, so the other copy can open it by name;
// erasing the entry releases it.
struct delegated_request {
    std::string path;
    std::unique_ptr<platform::SharedMemory> mapping;
    int target = 0;
    std::uint32_t sent_ms = 0;
};

struct handoff_state {
    handoff_config config;
    platform::CopyChannel channel;
    platform::thread_handle* receiver = nullptr;
    std::unordered_map<std::uint32_t, delegated_request> delegated;  // main thread
    std::uint32_t sequence = 0;
    std::uint32_t last_check_ms = 0;
    std::string published_title;
    // Which copy may answer each sequence number: written by the main
    // thread, read by the receiver.
    std::mutex answers_lock;
    std::unordered_map<std::uint32_t, int> answer_from;
};

handoff_state& state() {
    static handoff_state s;
    return s;
}

// True only from a successful handoff_start to the end of handoff_stop; the receiver thread does
// not read it.
bool g_running = false;

// Must come before the request is posted: the receiver drops an answer whose number is not listed
// yet.
void expect_answer(std::uint32_t seq, int from) {
    std::lock_guard<std::mutex> g(state().answers_lock);
    state().answer_from[seq] = from;
}
void forget_answer(std::uint32_t seq) {
    std::lock_guard<std::mutex> g(state().answers_lock);
    state().answer_from.erase(seq);
}

// The receiver thread: only a request from the copy it names and an answer
// from the copy that was asked reach the main thread.
void receiver_main(void*) {
    handoff_state& s = state();
    platform::CopyMessage m;
    while (s.channel.receive(&m, -1)) {
        bool accept = false;
        if (m.msg == CMD_DOWNLOAD) {
            // The number in the message must match the slot it came from, since OnCmdDownload uses
            // it both to name the memory and to address the answer.
            accept = m.wparam == static_cast<WPARAM>(m.sender) && m.sender != s.config.own_client;
        } else if (m.msg == CMD_DOWNLOADED) {
            // The lock ends with this branch, so deliver runs without it. The entry stays until
            // the main thread forgets it; a repeated answer may pass here, but OnCmdDownloaded
            // then finds no request and returns false.
            std::lock_guard<std::mutex> g(s.answers_lock);
            auto it = s.answer_from.find(static_cast<std::uint32_t>(m.lparam));
            accept = it != s.answer_from.end() && it->second == m.sender;
        }
        if (accept && s.config.deliver) s.config.deliver(m.msg, m.wparam, m.lparam);
    }
}

std::string mapping_name(int client, std::uint32_t seq) {
    char name[48];
    std::snprintf(name, sizeof name, "vell%d_%u", client, seq);
    return name;
}

bool copy_runs(int slot) {
    for (const auto& c : platform::running_copies())
        if (c.slot == slot) return true;
    return false;
}

bool send_cmd_download(int target, const std::string& path) {
    handoff_state& s = state();
    const int own = s.config.own_client;
    std::unique_ptr<platform::SharedMemory> mapping;
    std::uint32_t seq = 0;
    for (int attempt = 0; attempt < k_create_attempts && !mapping; ++attempt) {
        // Each attempt uses up a number, so a name that could not be created is not tried again:
        // after "vell7_42" comes "vell7_43".
        seq = s.sequence++;
        const std::string name = mapping_name(own, seq);
        auto m = std::make_unique<platform::SharedMemory>();
        // The extra byte holds the terminating NUL, without which handoff_request_path refuses the
        // text.
        if (!m->create(name, path.size() + 1)) {
            std::printf("CreateFileMapping %s error!\n", name.c_str());
            continue;
        }
        std::memcpy(m->data(), path.c_str(), path.size() + 1);
        mapping = std::move(m);
    }
    if (!mapping) return false;
    expect_answer(seq, target);
    delegated_request& r = s.delegated[seq];
    r.path = path;
    r.mapping = std::move(mapping);
    r.target = target;
    r.sent_ms = platform::tick_ms();
    std::printf("PostMessage CMD_DOWNLOAD %d %u %s\n", own, seq, path.c_str());
    if (!s.channel.post(target, CMD_DOWNLOAD, static_cast<WPARAM>(own), static_cast<LPARAM>(seq))) {
        // The other copy is gone or cannot take it: this copy fetches it.
        std::printf("PostMessage CMD_DOWNLOAD %d %u failed\n", own, seq);
        forget_answer(seq);
        s.delegated.erase(seq);
        return false;
    }
    std::fflush(stdout);
    return true;
}

bool handoff_offer(const std::string& path) { return try_delegate_download(path); }

void answer_cmd_download(int sender, std::uint32_t seq, int result, const char* path) {
    handoff_state& s = state();
    // The download may finish after handoff_stop, when the channel is already closed.
    if (!g_running) return;
    // The answer goes to the slot the request came from; a copy that has
    // ended meanwhile gets nothing.
    if (s.channel.post(sender, CMD_DOWNLOADED, static_cast<WPARAM>(result > 0 ? 1 : 0), static_cast<LPARAM>(seq)))
        std::printf("PostMessage CMD_DOWNLOADED %d %u %s\n", sender, seq, path ? path : "");
    std::fflush(stdout);
}

}  // namespace

bool handoff_request_path(const void* bytes, std::size_t size, std::string* path) {
    // Bytes after the first NUL are ignored, and *path is left unchanged on every refusal.
    if (!bytes || size == 0 || size > k_max_mapping_bytes) return false;
    const char* text = static_cast<const char*>(bytes);
    const void* nul = std::memchr(text, 0, size);
    if (!nul) return false;
    std::string p(text, static_cast<const char*>(nul));
    if (!autoupdate::is_safe_path(p)) return false;
    *path = std::move(p);
    return true;
}

// After the prefix, "7" gives 7 and "42" gives 4 * 10 + 2 = 42, while "07" and "123" give 0. Other
// text may follow the number.
int micro_title_client(const std::string& title) {
    const std::size_t n = std::strlen(k_micro_title_prefix);
    if (title.size() <= n || title.compare(0, n, k_micro_title_prefix) != 0) return 0;
    const char first = title[n];
    if (first < '1' || first > '9') return 0;
    int value = first - '0';
    if (title.size() > n + 1 && title[n + 1] >= '0' && title[n + 1] <= '9') {
        value = value * 10 + (title[n + 1] - '0');
        if (title.size() > n + 2 && title[n + 2] >= '0' && title[n + 2] <= '9') return 0;  // above 99
    }
    return value;
}

bool handoff_start(const handoff_config& config) {
    handoff_stop();
    handoff_state& s = state();
    s.config = config;
    if (!s.channel.open(config.own_client)) return false;
    // A title given before the start was only stored; it can go out now that the channel is open.
    if (!s.published_title.empty()) s.channel.publish_title(s.published_title);
    s.receiver = platform::create_thread(receiver_main, nullptr);
    if (!s.receiver) {
        s.channel.close();
        return false;
    }
    // Set before the title is published below, because handoff_publish_title reaches the channel
    // only while this is true.
    g_running = true;
    s.last_check_ms = platform::tick_ms();
    if (s.config.current_title) handoff_publish_title(s.config.current_title());
    if (!s.config.join_service) return true;
    download_handoff_hooks hooks;
    hooks.offer = handoff_offer;
    hooks.poll = poll_delegated_downloads;
    hooks.close = close_delegated_downloads;
    set_download_handoff_hooks(hooks);
    return true;
}

// The order matters: the hooks go first so the service offers nothing more, and the receiver must
// have ended before the channel it reads is closed. Do not call this from the receiver thread,
// since the wait has no time limit.
void handoff_stop() {
    handoff_state& s = state();
    if (!g_running) return;
    if (s.config.join_service) set_download_handoff_hooks({});
    s.channel.shutdown();
    platform::wait_thread(s.receiver, 0xFFFFFFFFu);
    platform::close_thread(s.receiver);
    s.receiver = nullptr;
    close_delegated_downloads();
    s.channel.close();
    g_running = false;
}

bool handoff_running() { return g_running; }

void handoff_publish_title(const std::string& title) {
    handoff_state& s = state();
    if (title == s.published_title && g_running) return;
    s.published_title = title;
    if (g_running) s.channel.publish_title(title);
}

bool try_delegate_download(const std::string& path) {
    handoff_state& s = state();
    if (!g_running) return false;
    const int own = s.config.own_client;
    // Starting from the own slot means only a lower one can win: copy 5 seeing 2, 3 and 7 picks 2,
    // and copy 2 finds none and fetches itself. Requests thus move only towards lower numbers and
    // cannot circle.
    int best = own;
    int target = 0;
    for (const auto& c : platform::running_copies()) {
        if (c.slot == own) continue;
        // A copy takes part only under a title that names its own slot.
        if (micro_title_client(c.title) != c.slot) continue;
        if (c.slot < best) {
            best = c.slot;
            target = c.slot;
        }
    }
    if (target == 0) return false;
    return send_cmd_download(target, path);
}

bool OnCmdDownload(WPARAM sender_w, LPARAM sequence) {
    if (!g_running) return false;
    if (sender_w < 1 || sender_w > static_cast<WPARAM>(platform::CopyChannel::kMaxSlot)) return false;
    const int sender = static_cast<int>(sender_w);
    const std::uint32_t seq = static_cast<std::uint32_t>(sequence);
    const std::string name = mapping_name(sender, seq);
    platform::SharedMemory mapping;
    if (!mapping.open_read(name, k_max_mapping_bytes)) {
        std::printf("OpenFileMapping %s error!\n", name.c_str());
        return false;
    }
    std::string path;
    const bool ok = handoff_request_path(mapping.data(), mapping.size(), &path);
    mapping.close();
    if (!ok) {
        std::printf("OnCmdDownload %d %u refused: no file path in %s\n", sender, seq, name.c_str());
        return false;
    }
    std::printf("OnCmdDownload %d %u %s\n", sender, seq, path.c_str());
    std::fflush(stdout);
    // The handler may run inside this call when the path finished before. With downloads disabled
    // it never runs, and the asking copy relies on its time-out.
    post_resource_download(path, [sender, seq](int result, const char* p) { answer_cmd_download(sender, seq, result, p); });
    return true;
}

bool OnCmdDownloaded(WPARAM result, LPARAM sequence) {
    handoff_state& s = state();
    const std::uint32_t seq = static_cast<std::uint32_t>(sequence);
    auto it = s.delegated.find(seq);
    // An answer arriving after the request was taken back ends here.
    if (it == s.delegated.end()) return false;
    const int r = result == 1 ? 1 : 0;
    std::printf("OnCmdDownloaded %d %u %s\n", r, seq, it->second.path.c_str());
    std::fflush(stdout);
    // Path and entry are taken out first because on_download_finish runs handlers, which may start
    // new requests and change the table. A result of 0 is passed on as a failure, not fetched
    // again here.
    const std::string path = std::move(it->second.path);
    s.delegated.erase(it);
    forget_answer(seq);
    on_download_finish(path, r);
    return true;
}

void poll_delegated_downloads() {
    handoff_state& s = state();
    if (!g_running) return;
    const std::uint32_t now = platform::tick_ms();
    // Unsigned subtraction survives the wrap of the tick counter: now 5 and last check 0xFFFFFFFE
    // give 7.
    if (now - s.last_check_ms < s.config.liveness_check_ms) return;
    s.last_check_ms = now;
    if (s.config.current_title) handoff_publish_title(s.config.current_title());
    if (s.delegated.empty()) return;
    // Numbers are collected first, as erasing entries inside the loop would invalidate its
    // iterator.
    std::vector<std::uint32_t> lost;
    std::unordered_map<int, bool> alive;
    for (const auto& [seq, r] : s.delegated) {
        auto a = alive.find(r.target);
        // Each target is looked up once per pass, however many requests it holds.
        if (a == alive.end()) a = alive.emplace(r.target, copy_runs(r.target)).first;
        if (!a->second || now - r.sent_ms >= s.config.answer_timeout_ms) lost.push_back(seq);
    }
    for (std::uint32_t seq : lost) {
        auto it = s.delegated.find(seq);
        const std::string path = it->second.path;
        std::printf("hand-off %u of %s got no answer: fetched here\n", seq, path.c_str());
        s.delegated.erase(it);
        forget_answer(seq);
        // The handlers still wait in the download service, so this fetch serves them. It goes
        // straight to a local worker without the offer hook, so the request is not handed over
        // again.
        fetch_download_here(path);
    }
    std::fflush(stdout);
}

void close_delegated_downloads() {
    handoff_state& s = state();
    s.delegated.clear();
    // Only answer_from needs the lock; the receiver never touches delegated.
    std::lock_guard<std::mutex> g(s.answers_lock);
    s.answer_from.clear();
}

int delegated_download_count() { return static_cast<int>(state().delegated.size()); }
// The next hand-over uses this very number, as send_cmd_download increments after reading.
void set_handoff_sequence(std::uint32_t next) { state().sequence = next; }
