#pragma once
// The process's own streams: the reader thread on standard input, frame
// writes on standard output, log lines on standard error.
#include <string>
#include <string_view>
#include <thread>

#include "rpc/framing.h"
#include "rpc/queue.h"

namespace sysmlls::rpc {

// Writes all of `data` to `fd`, retrying partial writes and EINTR. Returns
// false (errno set) when the write cannot be completed.
bool writeAll(int fd, std::string_view data);

// When `fd` is a pipe, lets it hold up to 1 MiB (or the system's limit), so
// that a large answer is written whole without waiting for the reader to
// take it in 64 KiB pieces. Nothing happens for anything else.
void enlargePipe(int fd);

// Lets the memory an answer frees stay with the process, up to 32 MiB, for
// the next answer, and takes blocks below 32 MiB from that memory too.
// Returned to the system after every answer, as the allocator does by
// default, each request faulted its pages in again, and on a virtual
// machine a page fault costs microseconds: hundreds of them per answer took
// longer than building the answer.
void keepFreedMemory();

// One line on standard error, whole, even when threads race.
void logLine(std::string_view line);

// Writes "sysml-ls: fatal: <reason>" and ends the process with status 1.
[[noreturn]] void fatal(std::string_view reason);

// Writes `line` as the process's last words on standard error and ends it
// with `status`; no other line can follow it.
[[noreturn]] void exitWithLastLine(std::string_view line, int status);

// Ends the process at once with `status`, without running destructors
// while the reader thread may still block in read(2).
[[noreturn]] void quit(int status);

// Makes every way the process can die write its last words: an exception
// that escapes any thread, and a crash by signal, each end with one
// "sysml-ls: fatal: ..." line on standard error.
void installLastWords();

// Starts the thread that reads frames from `source` into `queue` until the
// input ends; skipped frames are logged. The thread is detached.
void startReader(ByteSource& source, MessageQueue& queue, uint64_t maxContentLength = kMaxContentLength);

}  // namespace sysmlls::rpc
