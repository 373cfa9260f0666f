/*
 * Gives the commands the program's Core through the narrow CoreApi view. core_api wraps a shared
 * Core in an adapter that keeps it alive and holds no other state, so its methods read or change
 * the Core itself. exit_core settles the keep flag, so it belongs before shutdown_core, which
 * depends on that flag.
 */
#include "commands/core_adapter.hpp"

#include "controller/controller.hpp"
#include "core/core.hpp"
#include "core/event_sink.hpp"
#include "core/shutdown.hpp"
#include "records/record.hpp"

namespace commands {

namespace {

class CoreAdapter final : public CoreApi {
 public:
  explicit CoreAdapter(std::shared_ptr<core::Core> core) : core_(std::move(core)) {}

  FirmwareSummary firmware() const override {
    FirmwareSummary summary;
    // Without firmware the version stays empty, which stands for no manifest.
    if (!core_->firmware) return summary;
    summary.version = core_->firmware->manifest.version;
    for (const auto& image : core_->firmware->manifest.images) summary.boards.push_back(image.board);
    return summary;
  }

  bool is_show_running() const override {
    // The handle may be null; that counts as not running.
    auto controller = core_->controller_handle();
    return controller &&
           controller::controller_transport_snapshot(*controller).state != controller::TransportState::stop;
  }

  void exit_core(bool keep) override {
    // Keeping needs a running show: with keep set but the transport stopped, the flag is cleared
    // and the stop path below runs.
    if (keep && is_show_running()) {
      core_->keep_running.store(true);
      core::log_to_ui(*core_, "warn",
                      "exit: the show keeps running on the props (reopen the Stagehand to re-attach)");
      return;
    }
    core_->keep_running.store(false);
    if (auto controller = core_->controller_handle()) controller::controller_stop(*controller);
    core::log_to_ui(*core_, "info", "exit: show stopped");
  }

  std::string settings_json() const override { return records::to_compact(core::snapshot_settings(*core_)); }

  std::shared_ptr<core::Core> core_object() const override { return core_; }

  void shutdown_core() override { core::shutdown_core(*core_); }

 private:
  std::shared_ptr<core::Core> core_;
};

}  // namespace

std::shared_ptr<CoreApi> core_api(std::shared_ptr<core::Core> core) {
  return std::make_shared<CoreAdapter>(std::move(core));
}

}  // namespace commands
