// Test fixtures of the gig part: a data folder of its own, a Core without a controller whose
// events are recorded, and a folder made read-only for real (a read-only bind mount in a mount
// namespace of the test's own; as root a permission bit alone would not stop a write).
#pragma once

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/core.hpp"
#include "core/event_sink.hpp"
#include "gig/setlist.hpp"
#include "net/testing/temp_dir.hpp"

namespace gig::testing {

using net::testing::read_file;
using net::testing::TempDir;
using net::testing::write_file;

class EventLog final : public core::EventSink {
 public:
  void emit(std::string_view name, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(name), payload);
  }
  std::vector<nlohmann::json> payloads(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> out;
    for (const auto& [n, p] : events_)
      if (n == name) out.push_back(p);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

// A set list with a name, `items` default items and an id.
inline SetList named(std::string name, std::size_t items = 0, std::string id = "") {
  SetList s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.items.resize(items);
  return s;
}

// A default item with `id` and `show_id`.
inline SetItem item_with(std::string id, std::string show_id = "") {
  SetItem item;
  item.id = std::move(id);
  item.show_id = std::move(show_id);
  return item;
}

// A Core on `data_dir` with nothing started: enough for the gig part's start and its events.
inline std::shared_ptr<core::Core> bare_core(const std::filesystem::path& data_dir,
                                             std::shared_ptr<EventLog> log) {
  return std::make_shared<core::Core>(core::default_core_options(data_dir), std::move(log),
                                      std::make_shared<core::NoShowModeHook>());
}

// Makes `dir` read-only for this process while it lives. ok() is false (and the test should
// skip) when neither a private mount namespace nor the permission bits can make it so.
class ReadOnlyDir {
 public:
  explicit ReadOnlyDir(std::filesystem::path dir) : dir_(std::move(dir)) {
    if (::geteuid() != 0) {
      std::filesystem::permissions(dir_,
                                   std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
      ok_ = by_bits_ = true;
      return;
    }
    ok_ = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
          ::mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    mounted_ = ok_;
    ok_ = ok_ && ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }
  ~ReadOnlyDir() {
    if (by_bits_) std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  ReadOnlyDir(const ReadOnlyDir&) = delete;
  ReadOnlyDir& operator=(const ReadOnlyDir&) = delete;
  bool ok() const { return ok_; }

 private:
  std::filesystem::path dir_;
  bool ok_ = false;
  bool by_bits_ = false;
  bool mounted_ = false;
};

}  // namespace gig::testing
