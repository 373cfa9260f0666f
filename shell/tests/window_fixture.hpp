// The main window under a virtual X display, for the tests run through xvfb-run: the shell on a
// fake core with the window open on the page its asset table holds, the main loop run until a
// condition holds, and JavaScript run in the page.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/app_commands.hpp"
#include "commands/dispatch.hpp"
#include "commands/tests/fakes.hpp"
#include "runtime/runtime.hpp"
#include "shell/asset_table.hpp"
#include "shell/shell.hpp"
#include "shell/window.hpp"

namespace shell::testing {

using nlohmann::json;

// Runs the main loop until `done` holds; the deadline only guards against a hang.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

struct JsResult {
  bool done = false;
  std::optional<std::string> text;  // the JSON text the body returned; none: it threw
  std::string error;
};

inline void js_finished(GObject* view, GAsyncResult* result, gpointer data) {
  auto* r = static_cast<JsResult*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) {
    char* s = jsc_value_to_string(value);
    r->text = s;
    g_free(s);
    g_object_unref(value);
  } else {
    r->error = error ? error->message : "unknown";
    if (error) g_error_free(error);
  }
  r->done = true;
}

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (xvfb-run)";
  }

  void SetUp() override {
    commands::reset_exit_confirmed_for_test();
    ShellConfig config;
    config.files = embedded_files();
    config.runtime = &rt;
    config.data_dir = [] { return std::optional<std::filesystem::path>("/tmp/lf-window-test"); };
    config.exit = [this](int code) { exits.push_back(code); };
    config.command_handler = [this](commands::Call& call) {
      if (call.command == "test_echo") {
        // The body back reversed, with the name header in front of it.
        auto* bytes = std::get_if<commands::Bytes>(&call.body);
        if (!bytes) {
          call.answer->reject(json("bytes expected"));
          return true;
        }
        received_bytes = *bytes;
        received_name = std::string(call.header("x-lf-name").value_or(""));
        commands::Bytes out(received_name.begin(), received_name.end());
        out.insert(out.end(), bytes->rbegin(), bytes->rend());
        call.answer->resolve_bytes(std::move(out));
        return true;
      }
      commands::DispatchContext context{*shell, shell->state(), rt};
      return commands::dispatch_invoke(context, call);
    };
    shell = std::make_unique<Shell>(std::move(config));
    core = std::make_shared<commands::testing::FakeCore>();
    core->manifest = {"1.4.2", {"s3_v2", "s3_devkit"}};
    shell->state().store_core(core);
    window = std::make_unique<MainWindow>(*shell, nullptr, random_token());
    ASSERT_TRUE(spin_until([this] { return !webkit_web_view_is_loading(window->web_view()); }));
    ASSERT_TRUE(spin_until([this] { return eval("return typeof window.__LF_SHELL__") == R"("object")"; }));
  }

  void TearDown() override {
    window.reset();
    shell->close();
    rt.stop();
    commands::reset_exit_confirmed_for_test();
  }

  // Loads `uri` and runs the main loop until that load has finished. A script sent while the old
  // page is being replaced can go to a web process that is on its way out and never answer, so
  // nothing is asked of the page before the new one is in.
  void navigate(const std::string& uri) {
    bool finished = false;
    const gulong handler =
        g_signal_connect(window->web_view(), "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                           if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                         }),
                         &finished);
    webkit_web_view_load_uri(window->web_view(), uri.c_str());
    const bool loaded = spin_until([&finished] { return finished; });
    g_signal_handler_disconnect(window->web_view(), handler);
    ASSERT_TRUE(loaded) << uri;
  }

  // Runs an async function body in the page and answers JSON.stringify of what it returns.
  std::string eval(const std::string& body) {
    JsResult r;
    const std::string wrapped = "return JSON.stringify(await (async () => { " + body + " })());";
    webkit_web_view_call_async_javascript_function(window->web_view(), wrapped.c_str(), -1, nullptr, nullptr,
                                                   nullptr, nullptr, js_finished, &r);
    EXPECT_TRUE(spin_until([&r] { return r.done; }));
    EXPECT_TRUE(r.text) << r.error << " in " << body;
    return r.text.value_or("");
  }

  runtime::Runtime rt{2};
  std::unique_ptr<Shell> shell;
  std::shared_ptr<commands::testing::FakeCore> core;
  std::unique_ptr<MainWindow> window;
  std::vector<int> exits;
  commands::Bytes received_bytes;
  std::string received_name;
};

}  // namespace shell::testing
