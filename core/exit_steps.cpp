/*
 * Keeps two lists of named callables and runs them one by one, guarded, outside the mutex.
 * Shutdown steps are inserted in stage order and leave the list when they are run; safe steps are
 * only copied out, so they can run again. Both lists draw their ids from one counter, which lets a
 * bare id find its step in either.
 */
#include "core/exit_steps.hpp"

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>

#include "runtime/panic.hpp"

namespace core {

ExitStepId ExitSteps::add_shutdown_step(ShutdownStage stage, std::string name, std::function<void()> step) {
  std::lock_guard lock(mutex_);
  const ExitStepId id = next_id_++;
  // After the last step of the same or an earlier stage.
  const auto at = std::ranges::find_if(shutdown_, [stage](const Step& s) { return s.stage > stage; });
  // With stages 0, 2, 2, 4 listed, a new step of stage 2 goes in front of the 4.
  shutdown_.insert(at, Step{id, stage, std::move(name), std::move(step)});
  return id;
}

ExitStepId ExitSteps::add_safe_step(std::string name, std::function<void()> step) {
  std::lock_guard lock(mutex_);
  const ExitStepId id = next_id_++;
  safe_.push_back(Step{id, ShutdownStage::virtual_prop, std::move(name), std::move(step)});
  return id;
}

void ExitSteps::remove(ExitStepId id) {
  std::vector<Step> removed;  // destroyed after the lock is released
  // Locals die in reverse order, so this lock must stay declared after removed: a callable whose
  // destructor calls back into this class would otherwise deadlock.
  std::lock_guard lock(mutex_);
  for (auto* list : {&shutdown_, &safe_}) {
    const auto at = std::ranges::find(*list, id, &Step::id);
    if (at != list->end()) {
      removed.push_back(std::move(*at));
      list->erase(at);
    }
  }
}

void ExitSteps::run_guarded(const Step& step) noexcept {
  // Calling an empty std::function would throw and be reported as a failed step.
  if (!step.run) return;
  try {
    step.run();
  } catch (const std::exception& e) {
    runtime::write_panic_report("exit step ");
    runtime::write_panic_report(step.name);
    runtime::write_panic_report(" failed: ");
    runtime::write_panic_report(e.what());
    runtime::write_panic_report("\n");
  } catch (...) {
    runtime::write_panic_report("exit step ");
    runtime::write_panic_report(step.name);
    runtime::write_panic_report(" failed\n");
  }
}

void ExitSteps::run_shutdown_steps() {
  std::vector<Step> steps;
  {
    std::lock_guard lock(mutex_);
    steps.swap(shutdown_);
  }
  for (const Step& step : steps) run_guarded(step);
}

void ExitSteps::run_safe_steps() {
  std::vector<Step> steps;
  {
    std::lock_guard lock(mutex_);
    steps = safe_;
  }
  for (const Step& step : steps) run_guarded(step);
}

std::vector<std::string> ExitSteps::shutdown_step_names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const Step& s : shutdown_) out.push_back(s.name);
  return out;
}

std::vector<std::string> ExitSteps::safe_step_names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const Step& s : safe_) out.push_back(s.name);
  return out;
}

}  // namespace core
