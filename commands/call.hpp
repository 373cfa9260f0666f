// One command call as the shell hands it to the dispatcher, and what a command may use of the
// application around it.
//
// A Call owns its Answer; the Answer takes exactly one answer (resolve, resolve_bytes or reject)
// and ignores any later one. Answers may be given from any thread: the shell posts them to its
// own loop.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace core {
class Core;
}

namespace commands {

using Bytes = std::vector<std::uint8_t>;

struct Header {
  std::string name;  // lower case
  std::string value;
};

// A JSON value (for most commands an object of the arguments) or a raw byte body.
using Body = std::variant<nlohmann::json, Bytes>;

class Answer {
 public:
  virtual ~Answer() = default;
  // A result's compact JSON text, sent as it is (records keep their declared key order).
  virtual void resolve_json_text(std::string text) = 0;
  void resolve(const nlohmann::json& value) {
    resolve_json_text(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  virtual void resolve_bytes(Bytes bytes) = 0;
  virtual void reject(nlohmann::json error) = 0;
};

struct Call {
  std::string command;
  Body body = nlohmann::json::object();
  std::vector<Header> headers;
  std::shared_ptr<Answer> answer;

  std::optional<std::string_view> header(std::string_view name) const;
};

// The application as the commands see it; the shell implements it. Its members may be called
// from any thread.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // The package version, "major.minor.patch".
  virtual std::string version() const = 0;
  // The application data folder from the path service, or none when it cannot be given.
  virtual std::optional<std::filesystem::path> data_dir() const = 0;
  // Ends the event loop with `code` (the exit run event follows).
  virtual void request_exit(int code) = 0;
  // Sends the named event with its payload to every window; failures are ignored.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
  // The per-user cache folder of the application, or none when it cannot be given. The default
  // is $XDG_CACHE_HOME (else ~/.cache) joined with the application's identifier.
  virtual std::optional<std::filesystem::path> cache_dir() const;
  // The platform record of the companion plugin as a JSON value; null when there is none.
  virtual nlohmann::json platform_status() const { return nullptr; }
  // Writes the companion plugin's keep-screen-on flag (the settings' keepScreenOn); nothing
  // when there is no plugin.
  virtual void set_keep_screen_on(bool /*on*/) {}
  // Hands a file the program has written (full path, MIME type, optional title) to the platform's
  // share sheet; true when it was shared. False when there is no plugin.
  virtual bool platform_share_file(const std::string& /*path*/, std::string_view /*mime*/,
                                   const std::optional<std::string>& /*title*/) const {
    return false;
  }
};

// The firmware manifest as the Core holds it, as far as the commands read it.
struct FirmwareSummary {
  std::string version;              // empty: no manifest
  std::vector<std::string> boards;  // one per image, manifest order
};

// What the commands built so far need of the Core. The Core's adapter implements it; every member
// may be called from any thread and does its own locking.
class CoreApi {
 public:
  virtual ~CoreApi() = default;
  virtual FirmwareSummary firmware() const = 0;
  // True while the controller's transport is not stopped.
  virtual bool is_show_running() const = 0;
  // Keep (and a show running): the show goes on after exit; otherwise the transport stops.
  virtual void exit_core(bool keep) = 0;
  // A copy of the settings as their compact JSON text.
  virtual std::string settings_json() const = 0;
  // At the application's exit: the Core's orderly exit (core/shutdown.hpp): its loop and parts
  // stop, the transport only without the keep flag, then the controller releases and shuts down.
  virtual void shutdown_core() = 0;
  // The program's Core behind this view, for the commands that call its operations directly;
  // null for a view without one (those commands then answer as if no Core were stored).
  virtual std::shared_ptr<core::Core> core_object() const { return nullptr; }
};

// The shell's managed state: the Core, stored once by the set-up step, looked up by every command.
class ManagedState {
 public:
  void store_core(std::shared_ptr<CoreApi> core);
  std::shared_ptr<CoreApi> core() const;  // null until stored

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<CoreApi> core_;
};

}  // namespace commands
