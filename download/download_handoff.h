#pragma once
// The hand-off of background downloads between running copies: a micro
// client hands each new request to the running copy with the lowest client
// number, which fetches the file into the shared installation and answers.
// A request travels as the message CMD_DOWNLOAD (sender's client number,
// sequence number) with its path in the shared memory "vell<sender>_<seq>";
// the answer is CMD_DOWNLOADED (result, sequence number).
//
// Copies find each other through platform::running_copies(): a copy takes
// part while its published title is the micro-client prefix followed by its
// own client number. Messages reach a copy only from copies of the same user,
// and each carries the slot it really came from. A request whose answer does
// not come (the other copy ended, dropped it, or does not download) is
// fetched by this copy itself.
//
// Everything runs on the main thread, except the receiver thread that hands
// accepted messages to `deliver` (which posts them into the window's queue).
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/messages.h"

constexpr UINT CMD_DOWNLOAD = 0x7F2;
constexpr UINT CMD_DOWNLOADED = 0x7F3;

// "Vellmar微端" in UTF-8.
extern const char* const k_micro_title_prefix;

// The client number a title announces: the decimal digits right after the
// prefix (1..99, no leading zero). 0 when the title lacks the prefix or the
// number.
int micro_title_client(const std::string& title_utf8);

// The path a request's shared memory holds: text up to a NUL inside the
// bytes, naming a file of the installation (relative, no "..", no drive).
// False for anything else.
bool handoff_request_path(const void* bytes, std::size_t size, std::string* path);

struct handoff_config {
    int own_client = 0;  // this copy's slot, 1..99
    // Called on the receiver thread with every accepted message.
    void (*deliver)(UINT msg, WPARAM wparam, LPARAM lparam) = nullptr;
    // A handed-over request with no answer after this long is fetched here.
    std::uint32_t answer_timeout_ms = 200000;
    // How often the requester checks that the fetching copy still runs and
    // the title is published again.
    std::uint32_t liveness_check_ms = 1000;
    // The main window's title now (main thread); null: only what
    // handoff_publish_title gives.
    std::string (*current_title)() = nullptr;
    // Whether handoff_start joins the download service itself; a caller that
    // installs its own download_handoff_hooks calls the functions below.
    bool join_service = true;
};

// Opens this copy's channel, starts the receiver thread and joins the
// download service (offer, poll, close). False when the channel cannot be
// opened: the copy then fetches everything itself.
bool handoff_start(const handoff_config& config);
// Stops the receiver, forgets the handed-over requests and leaves the service.
void handoff_stop();
bool handoff_running();
// What the other copies read as this copy's title (the main window's title).
void handoff_publish_title(const std::string& title_utf8);

// True when the request for `path` was handed to another copy.
bool try_delegate_download(const std::string& path);
// CMD_DOWNLOAD in the fetching copy: true when the request was read and queued.
bool OnCmdDownload(WPARAM sender, LPARAM sequence);
// CMD_DOWNLOADED in the requesting copy: true when the sequence number was known.
bool OnCmdDownloaded(WPARAM result, LPARAM sequence);
// Once a frame: the title published again when it changed, and requests
// whose fetching copy ended or stayed silent past the time-out fetched here.
void poll_delegated_downloads();
// At exit: every shared memory still held is closed and the requests forgotten.
void close_delegated_downloads();

// For tests: the requests waiting for an answer, and the next sequence number.
int delegated_download_count();
void set_handoff_sequence(std::uint32_t next);
