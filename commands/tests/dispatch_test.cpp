/*
 * Sends calls straight into `dispatch_invoke` with a fake application and a fake Core, and checks
 * what comes back through a recording answer. A call passes through the name lookup, the check
 * that a Core is stored, the argument readers and then the command itself, and the tests pin the
 * error of each stage. The table tests walk `command_table()` for names, kinds and body limits.
 * The exit tests follow state shared between calls: the confirmed exit lets a later window close
 * through, so it has to be reset between cases.
 */
#include "commands/dispatch.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "commands/app_commands.hpp"
#include "commands/tests/fakes.hpp"
#include "library/ui_store.hpp"
#include "runtime/runtime.hpp"

namespace commands {
namespace {

using nlohmann::json;
using testing::Answered;
using testing::FakeApp;
using testing::FakeCore;
using testing::RecordingAnswer;

class DispatchTest : public ::testing::Test {
 protected:
  // The confirmed-exit mark is not part of the fixture and outlives a test. Without the reset on
  // both sides, an accepted `app_exit` in one test would let a window close through in the next.
  void SetUp() override { reset_exit_confirmed_for_test(); }
  void TearDown() override { reset_exit_confirmed_for_test(); }

  // Not done in `SetUp`, because some tests need the state before a Core exists.
  void store_core() { state.store_core(core); }

  // Dispatches and waits for the answer; nullopt when the name was not handled.
  std::optional<Answered> call(std::string name, Body body = json::object()) {
    // Shared with the call, since an async command may answer from another thread after the
    // dispatcher has returned.
    auto answer = std::make_shared<RecordingAnswer>();
    Call c{std::move(name), std::move(body), {}, answer};
    if (!dispatch_invoke(context, c)) {
      // An unknown name must leave the answer untouched, so that the caller can still answer it in
      // its own way.
      EXPECT_EQ(answer->count(), 0);
      return std::nullopt;
    }
    auto a = answer->wait();
    EXPECT_TRUE(a.has_value());
    return a;
  }

  FakeApp app;
  std::shared_ptr<FakeCore> core = std::make_shared<FakeCore>();
  ManagedState state;
  runtime::Runtime rt{2};
  // Built from the application, the state and the runtime, so it has to stay declared after them.
  DispatchContext context{app, state, rt};
};

// Wrong case, a missing letter and a trailing blank all miss. The two alphabet texts have 6 and 28
// letters, one beyond each end of the table's range of 7 to 27.
TEST_F(DispatchTest, NamesMatchExactly) {
  store_core();
  const char* unknown[] = {"Jam_get",   "jam_ge", "jam_get ", "", "abcdef", "abcdefghijklmnopqrstuvwxyzab",
                           "plugin:x|y"};
  for (const char* name : unknown) {
    EXPECT_FALSE(call(name).has_value()) << name;
  }
  EXPECT_EQ(find_command("abcdef"), nullptr);
}

// Adding or removing a command means changing the total and the count of its kind together: 76 +
// 44 + 10 = 130.
TEST_F(DispatchTest, TheTableHoldsEveryNameOnceWithItsKind) {
  std::map<CommandKind, int> kinds;
  std::set<std::string_view> names;
  for (const CommandInfo& c : command_table()) {
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    EXPECT_GE(c.name.size(), 7u) << c.name;
    EXPECT_LE(c.name.size(), 27u) << c.name;
    ++kinds[c.kind];
  }
  EXPECT_EQ(names.size(), 130u);
  EXPECT_EQ(kinds[CommandKind::sync], 76);
  EXPECT_EQ(kinds[CommandKind::async], 44);
  EXPECT_EQ(kinds[CommandKind::inline_], 10);
}

// The door reads a call's body only up to its command's limit: files travel whole, a UI store
// document of the store's largest size fits even written out with spaces, the rest is arguments.
TEST_F(DispatchTest, BodyLimitsFollowWhatTheCommandCarries) {
  // Lists the exceptions alone; a command that is not in this map must have the limit for
  // arguments.
  const std::map<std::string_view, std::size_t> larger = {{"library_import_bytes", kFileBodyLimit},
                                                          {"share_file", kFileBodyLimit},
                                                          {"ui_store_set", kDocumentBodyLimit}};
  for (const CommandInfo& c : command_table()) {
    auto it = larger.find(c.name);
    EXPECT_EQ(command_body_limit(c.name), it == larger.end() ? kArgsBodyLimit : it->second) << c.name;
  }
  // An unknown name still gets a limit, so a body can be bounded before the name is known to be
  // valid.
  EXPECT_EQ(command_body_limit("no_such_command"), kArgsBodyLimit);
  EXPECT_GE(kDocumentBodyLimit, 2 * library::kMaxUiDocumentBytes + 1024);
  // 256 << 20 is 268435456 bytes, or 256 MiB.
  EXPECT_GE(kFileBodyLimit, std::size_t{256} << 20);
}

// The same body goes to all commands, so many may answer with an error. What counts is that an
// answer comes, once and on the right thread. The mode "nonsense" keeps `app_exit` from ending the
// application.
TEST_F(DispatchTest, EveryNameAnswersOnce) {
  store_core();
  for (const CommandInfo& c : command_table()) {
    auto answer = std::make_shared<RecordingAnswer>();
    Call request{std::string(c.name),
                 json{{"mode", "nonsense"}, {"slot", 1}, {"id", "x"}, {"permissions", json::array()}},
                 {},
                 answer};
    ASSERT_TRUE(dispatch_invoke(context, request)) << c.name;
    if (c.kind != CommandKind::async) {
      // sync and inline commands answer before the dispatcher returns, on the calling thread
      ASSERT_TRUE(answer->now().has_value()) << c.name;
      EXPECT_EQ(answer->now()->thread, std::this_thread::get_id()) << c.name;
    }
    auto a = answer->wait();
    ASSERT_TRUE(a.has_value()) << c.name;
    EXPECT_EQ(answer->count(), 1) << c.name;
    if (c.kind == CommandKind::async) {
      // An async command must not run on the caller's thread, even when it could answer at once.
      EXPECT_NE(a->thread, std::this_thread::get_id()) << c.name;
    }
    // A command that is listed but not built still has to answer, with an error that carries its
    // own name.
    if (!c.built) {
      ASSERT_EQ(a->how, Answered::How::error) << c.name;
      ASSERT_TRUE(a->value.is_object()) << c.name << a->value.dump();
      EXPECT_EQ(a->value["code"], "not_available") << c.name;
      EXPECT_EQ(a->value["params"]["command"], c.name) << c.name;
      EXPECT_EQ(a->value["message"], "not available in this build: " + std::string(c.name));
    }
  }
  EXPECT_TRUE(app.exits.empty());  // "nonsense" is no exit mode
}

// No Core is stored here. The names are still recognised, so the answer is an error text and not
// an unhandled name.
TEST_F(DispatchTest, CommandsBeforeTheCoreIsStoredAreRefused) {
  for (const char* name : {"settings_get", "app_info", "show_open", "app_exit_needs_confirmation"}) {
    auto a = call(name);
    ASSERT_TRUE(a);
    ASSERT_EQ(a->how, Answered::How::error);
    EXPECT_EQ(a->value, "state `core` is not available yet for command `" + std::string(name) + "`");
  }
}

TEST_F(DispatchTest, ArgumentErrorsArePlainTexts) {
  store_core();
  struct Case {
    const char* command;
    Body body;
    std::string rejection;
  } cases[] = {
      {"app_exit", json{{"extra", true}}, "command `app_exit` is missing the required key `mode`"},
      {"app_exit", json::object(), "command `app_exit` is missing the required key `mode`"},
      {"app_exit", json{{"mode", 1}},
       "invalid argument `mode` for command `app_exit`: invalid value: 1, expected a string"},
  };
  for (auto& c : cases) {
    auto a = call(c.command, c.body);
    ASSERT_TRUE(a) << c.command;
    ASSERT_EQ(a->how, Answered::How::error) << c.rejection;
    EXPECT_EQ(a->value, c.rejection);
  }
  // Valid arguments with a key the command does not know get past the readers.
  auto a = call("app_info", json{{"extra", true}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->how, Answered::How::value);
  EXPECT_EQ(a->value["version"], "3.5.0");
  // None of the three malformed `app_exit` calls got as far as the Core.
  EXPECT_TRUE(core->exit_calls.empty());
}

// The text is compared and not the parsed value, because nlohmann's default object sorts its keys
// and would hide a changed order. A missing folder becomes an empty string, and a repeated board
// stays repeated.
TEST_F(DispatchTest, AppInfoHasItsEightKeysInOrder) {
  store_core();
  struct Case {
    FirmwareSummary manifest;
    std::optional<std::filesystem::path> dir;
    std::string expected;
  } cases[] = {
      {{},
       std::filesystem::path("/d"),
       R"({"version":"3.5.0","platform":"windows","mobile":false,"dataDir":"/d","nativeBle":true,"firmwareVersion":"","firmwareBoards":[],"selftestGolden":"ok 70d00249"})"},
      {{"1.4.2", {"s3_v2", "s3_v2", "s3_devkit"}},
       std::nullopt,
       R"({"version":"3.5.0","platform":"windows","mobile":false,"dataDir":"","nativeBle":true,"firmwareVersion":"1.4.2","firmwareBoards":["s3_v2","s3_v2","s3_devkit"],"selftestGolden":"ok 70d00249"})"},
      {{},
       std::filesystem::path("/d/\xed\xa0\x80x"),
       R"({"version":"3.5.0","platform":"windows","mobile":false,"dataDir":"/d/�x","nativeBle":true,"firmwareVersion":"","firmwareBoards":[],"selftestGolden":"ok 70d00249"})"},
  };
  for (const Case& c : cases) {
    core->manifest = c.manifest;
    app.dir = c.dir;
    EXPECT_EQ(app_info_body(app, *core), c.expected);
    auto a = call("app_info");
    EXPECT_EQ(a->how, Answered::How::value);
    EXPECT_EQ(a->text, c.expected);
  }
}

// Modes are matched exactly, without trimming or ignoring case, and a refused mode is quoted in
// the error with its quotes, backslashes and line breaks escaped.
TEST_F(DispatchTest, ExitModes) {
  store_core();
  struct Case {
    std::string mode;
    bool accepted;
    bool keep;
    const char* rejection;
  } cases[] = {
      {"keep", true, true, nullptr},
      {"stop", true, false, nullptr},
      {"Keep", false, false, R"(unknown exit mode "Keep" (keep | stop))"},
      {" stop", false, false, R"(unknown exit mode " stop" (keep | stop))"},
      {"", false, false, R"(unknown exit mode "" (keep | stop))"},
      {"a\"b\\\n", false, false, R"(unknown exit mode "a\"b\\\n" (keep | stop))"},
  };
  for (const Case& c : cases) {
    // An accepted row leaves the exit confirmed, and the refused rows after it would then see
    // their window close let through.
    reset_exit_confirmed_for_test();
    app.exits.clear();
    core->exit_calls.clear();
    // With no show running a close would be allowed anyway, and the last check of each row would
    // prove nothing.
    core->running = true;
    auto a = call("app_exit", json{{"mode", c.mode}});
    if (c.accepted) {
      EXPECT_EQ(a->how, Answered::How::value) << c.mode;
      EXPECT_EQ(a->value, nullptr);
      EXPECT_EQ(core->exit_calls, std::vector<bool>{c.keep});
      EXPECT_EQ(app.exits, std::vector<int>{0});
      // once confirmed, a close is let through even while the show runs
      EXPECT_TRUE(on_window_close_requested(app, state)) << c.mode;
    } else {
      EXPECT_EQ(a->how, Answered::How::error) << c.mode;
      EXPECT_EQ(a->value, c.rejection);
      EXPECT_TRUE(core->exit_calls.empty());
      EXPECT_TRUE(app.exits.empty());
      EXPECT_FALSE(on_window_close_requested(app, state)) << c.mode;
    }
  }
}

// Two requests during the show must give two events, so a second click on the close button asks
// again. After that the same running state has to decide the answer of
// `app_exit_needs_confirmation`.
TEST_F(DispatchTest, CloseWhilePlayingAsksTheFrontEnd) {
  // no Core yet: the window closes
  EXPECT_TRUE(on_window_close_requested(app, state));
  store_core();
  core->running = false;
  EXPECT_TRUE(on_window_close_requested(app, state));
  EXPECT_TRUE(app.events.empty());
  core->running = true;
  EXPECT_FALSE(on_window_close_requested(app, state));
  EXPECT_FALSE(on_window_close_requested(app, state));
  ASSERT_EQ(app.events.size(), 2u);
  for (auto& [name, payload] : app.events) {
    EXPECT_EQ(name, "lf://close-requested");
    EXPECT_TRUE(payload.is_null());
  }
  EXPECT_EQ(call("app_exit_needs_confirmation")->value, true);
  core->running = false;
  EXPECT_EQ(call("app_exit_needs_confirmation")->value, false);
}

}  // namespace
}  // namespace commands
