// Internal: the platform thread that delivers Configuration Manager and power notifications, and
// the text conversions those rooms share.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace plat::notify {

// One thread per process runs the posted jobs in posting order. Jobs are grouped by channel (one
// channel per registration) so that ending a registration can drop its queued jobs and wait for its
// running one. Every function may be called from any thread; a forked child gets a fresh dispatcher.

// A new channel id (never 0, never reused).
uint64_t OpenChannel();
// Queues a job for an open channel; jobs for a closed channel are dropped.
void Post(uint64_t channel, std::function<void()> job);
// Closes a channel: its queued jobs are dropped, and a job of it that is running has returned when
// this returns, unless this runs on the dispatcher thread (a callback ending its own registration).
void Close(uint64_t channel);
// Returns when every job posted before the call has run or been dropped; at once on the dispatcher
// thread.
void WaitIdle();

// Folds ASCII letters to upper case; ids, links and module names compare this way.
std::wstring FoldCase(std::wstring_view text);
// UTF-8 to wide characters; an invalid sequence gives false.
bool WideFromUtf8Strict(std::string_view text, std::wstring& out);
// Wide characters to UTF-8; a value that is not a Unicode scalar gives false.
bool Utf8FromWideStrict(std::wstring_view text, std::string& out);

}  // namespace plat::notify
