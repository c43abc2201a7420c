// Writes a body to its file and hashes it in the same pass over the data. The receiver copies
// each block into a fixed set of 1 MiB buffers; one thread writes the buffers to the file in
// order while another feeds them to SHA-256, so that hashing, writing and receiving overlap
// instead of adding up. Memory stays bounded by the buffer count. The file reaches the disk as it
// grows: each block is handed to the disk once written, a third thread syncs the data every
// `kSyncStep` bytes, and the writer syncs the file after the last block, while the hash finishes,
// so that final sync finds little left to do.
#pragma once
#include <sys/types.h>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/digest.hpp"

namespace app_lib {

class HashingWriter {
 public:
  static constexpr std::size_t kBlock = 1 << 20;
  static constexpr std::size_t kBlocks = 8;
  static constexpr off_t kSyncStep = 16 << 20;

  ~HashingWriter();
  // The file system's error text on failure.
  std::optional<std::string> create(const std::filesystem::path& path);
  // Reserves disk blocks for an announced length (the file's size is left alone, so a shorter
  // body leaves no padding); saves the file system's allocating on the way.
  void reserve(std::uint64_t length);
  std::optional<std::string> write(const char* data, std::size_t size);
  // Writes out the rest, syncs the file to disk, closes it and answers the digest.
  Result<std::string> finish();

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Block {
    std::vector<char> data;
    std::size_t used = 0;
    int pending = 0;  // consumers that still have to see it
  };

  void dispatch();
  // Lets the consumers drain and end; `sync` has the writer sync the file after the last block.
  void stop(bool sync);
  void consume(bool writer);
  void flush_behind();
  void fail_with(const std::string& error);
  std::optional<std::string> write_all(const char* data, std::size_t size);

  int fd_ = -1;
  std::unique_ptr<Sha256Stream> hash_;
  std::array<Block, kBlocks> blocks_;
  std::size_t current_ = kNone;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::size_t> free_;
  std::deque<std::size_t> ready_;  // dispatched blocks not yet seen by both consumers, in order
  std::size_t taken_ = 0;          // blocks dropped from the front of `ready_` so far
  off_t written_ = 0;              // bytes in the file so far
  bool done_ = false;
  bool sync_ = false;
  std::optional<std::string> error_;
  std::thread writer_, hasher_, flusher_;
};

}  // namespace app_lib
