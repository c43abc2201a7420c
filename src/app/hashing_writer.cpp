#include "app/hashing_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace app_lib {

namespace {
std::string errno_text(int err) { return std::system_category().message(err); }
}  // namespace

HashingWriter::~HashingWriter() {
  stop(false);
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> HashingWriter::create(const std::filesystem::path& path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) return errno_text(errno);
  hash_ = std::make_unique<Sha256Stream>();
  if (!hash_->ready()) return std::string("SHA-256 unavailable");
  for (auto& b : blocks_) b.data.resize(kBlock);
  for (std::size_t i = 0; i < kBlocks; ++i) free_.push_back(i);
  writer_ = std::thread([this] { consume(true); });
  hasher_ = std::thread([this] { consume(false); });
  flusher_ = std::thread([this] { flush_behind(); });
  return std::nullopt;
}

void HashingWriter::reserve(std::uint64_t length) {
  if (fd_ >= 0 && length > 0) ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length));
}

std::optional<std::string> HashingWriter::write(const char* data, std::size_t size) {
  while (size > 0) {
    if (current_ == kNone) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !free_.empty() || error_; });
      if (error_) return *error_;
      current_ = free_.front();
      free_.pop_front();
      blocks_[current_].used = 0;
    }
    Block& b = blocks_[current_];
    std::size_t n = std::min(size, kBlock - b.used);
    std::memcpy(b.data.data() + b.used, data, n);
    b.used += n;
    data += n;
    size -= n;
    if (b.used == kBlock) dispatch();
  }
  std::lock_guard lock(mutex_);
  if (error_) return *error_;
  return std::nullopt;
}

Result<std::string> HashingWriter::finish() {
  if (current_ != kNone) dispatch();
  stop(true);
  if (error_) return fail(*error_);
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return fail(errno_text(errno));
  return hash_->finish_hex();
}

void HashingWriter::dispatch() {
  {
    std::lock_guard lock(mutex_);
    blocks_[current_].pending = 2;
    ready_.push_back(current_);
  }
  current_ = kNone;
  changed_.notify_all();
}

void HashingWriter::stop(bool sync) {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
    sync_ = sync;
  }
  changed_.notify_all();
  if (writer_.joinable()) writer_.join();
  if (hasher_.joinable()) hasher_.join();
  if (flusher_.joinable()) flusher_.join();
}

// Takes the blocks in order; the writer writes them, the hasher hashes them. Once every block is
// written the writer syncs the file, while the hasher may still be on the last blocks.
void HashingWriter::consume(bool writer) {
  std::size_t next = 0;  // index into the order of dispatched blocks
  bool sync = false;     // a finished body is synced; an abandoned one is about to be deleted
  for (;;) {
    std::size_t index;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return next < ready_.size() + taken_ || done_ || (writer && error_); });
      if (writer && error_) return;
      if (next >= ready_.size() + taken_) {  // done and drained
        sync = sync_;
        break;
      }
      index = ready_[next - taken_];
    }
    Block& b = blocks_[index];
    if (writer) {
      auto err = write_all(b.data.data(), b.used);
      if (err) return fail_with(*err);
      // The disk starts on each block as it is written rather than at a sync. Only a hint.
      ::sync_file_range(fd_, written_, static_cast<off_t>(b.used), SYNC_FILE_RANGE_WRITE);
    } else {
      hash_->update(b.data.data(), b.used);
    }
    ++next;
    {
      std::lock_guard lock(mutex_);
      if (writer) written_ += static_cast<off_t>(b.used);
      if (--b.pending == 0) {
        // Both consumers are past this block: it is the oldest in the order, so drop it.
        ready_.pop_front();
        ++taken_;
        free_.push_back(index);
      }
    }
    changed_.notify_all();
  }
  if (writer && sync && ::fsync(fd_) != 0) fail_with(errno_text(errno));
}

// Syncs the file's data every `kSyncStep` bytes while the body still streams in. A sync costs
// the time to make everything written since the last one durable (on a virtual disk, the host
// flushing its cache), so syncing as the body arrives overlaps that cost with receiving and
// leaves the final sync only the tail. The final sync stays the guarantee.
void HashingWriter::flush_behind() {
  off_t synced = 0;
  for (;;) {
    off_t target;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return written_ - synced >= kSyncStep || done_ || error_; });
      if (done_ || error_) return;
      target = written_;
    }
    // An error is reported once per open file: the final sync would not see it again.
    if (::fdatasync(fd_) != 0) return fail_with(errno_text(errno));
    synced = target;
  }
}

void HashingWriter::fail_with(const std::string& error) {
  std::lock_guard lock(mutex_);
  if (!error_) error_ = error;
  changed_.notify_all();
}

std::optional<std::string> HashingWriter::write_all(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_text(errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

}  // namespace app_lib
