// The main window under a virtual X display (run by ctest through xvfb-run): the window's title
// and size, a screenshot that shows the page, app_info through the page's bridge, 1,000 events
// from another thread arriving in order, a 1 MiB raw body round trip with its headers, the
// refusals (plugin command outside the permission set, a message without the invoke key, a
// navigation to another origin) and the close hook.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/testing/build_paths.hpp"
#include "shell/tests/window_fixture.hpp"

namespace shell {
namespace {

using nlohmann::json;
using testing::spin_until;
using testing::WindowTest;

TEST_F(WindowTest, OpensWithItsTitleAndSizeAndShowsThePage) {
  GtkWindow* w = GTK_WINDOW(window->widget());
  EXPECT_STREQ(gtk_window_get_title(w), "Lumaforge Stagehand");
  int width = 0, height = 0;
  ASSERT_TRUE(spin_until([&] {
    gtk_window_get_size(w, &width, &height);
    return gtk_widget_get_mapped(window->widget()) && width == kWidth && height == kHeight;
  })) << width
      << "x" << height;
  EXPECT_EQ(eval("return await window.__LF_SHELL__.invoke('plugin:window|title')"),
            R"("Lumaforge Stagehand")");
  EXPECT_EQ(eval("return await window.__LF_SHELL__.invoke('plugin:window|inner_size')"),
            R"({"height":900,"width":440})");

  // The page paints magenta; a screenshot of the screen shows it over most of the window.
  ASSERT_TRUE(spin_until([&] { return eval("return document.readyState") == R"("complete")"; }));
  EXPECT_EQ(eval("return getComputedStyle(document.body).backgroundColor"), R"j("rgb(255, 0, 255)")j");
  const std::filesystem::path shot =
      std::filesystem::path(STAGEHAND_BINARY_DIR) / "shell" / "window-screenshot.png";
  for (int attempt = 0; attempt < 50; ++attempt) {
    spin_until([] { return !g_main_context_pending(nullptr); }, std::chrono::seconds(5));
    const std::string grab = "import -window root " + shot.string();
    ASSERT_EQ(std::system(grab.c_str()), 0);
    const std::string count = "convert " + shot.string() +
                              " -fill black +opaque '#FF00FF' -fill white -opaque '#FF00FF' " +
                              "-format '%[fx:mean*w*h]' info:";
    FILE* pipe = popen(count.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[64] = {};
    const bool read = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
    pclose(pipe);
    ASSERT_TRUE(read);
    const double magenta = std::atof(buffer);
    if (magenta > 0.8 * kWidth * kHeight) SUCCEED() << "magenta pixels: " << magenta;
    if (magenta > 0.8 * kWidth * kHeight) return;
    // The web process may not have painted yet: wait for the next frame and look again.
    eval("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 0");
  }
  ADD_FAILURE() << "the screenshot does not show the page: " << shot;
}

TEST_F(WindowTest, AppInfoThroughThePage) {
  const json info = json::parse(eval("return await window.__LF_SHELL__.invoke('app_info')"));
  EXPECT_EQ(info["version"], "3.5.0");
  EXPECT_EQ(info["dataDir"], "/tmp/lf-window-test");
  EXPECT_EQ(info["firmwareBoards"], json::array({"s3_v2", "s3_devkit"}));
  EXPECT_EQ(info["selftestGolden"], "ok 70d00249");
}

TEST_F(WindowTest, AThousandEventsFromAnotherThreadArriveInOrder) {
  eval(
      "window.__got = []; await window.__LF_SHELL__.listen('lf://log', (e) => "
      "window.__got.push(e.payload.n)); return 0");
  std::thread sender([this] {
    for (int i = 0; i < 1000; ++i) shell->emit("lf://log", json{{"level", "info"}, {"n", i}});
  });
  sender.join();
  ASSERT_TRUE(spin_until([this] { return eval("return window.__got.length") == "1000"; }));
  EXPECT_EQ(eval("return window.__got.every((n, i) => n === i)"), "true");
}

TEST_F(WindowTest, ARawBodyOfOneMebibyteRoundTripsWithItsHeaders) {
  const std::string result = eval(R"(
    const body = new Uint8Array(1 << 20);
    for (let i = 0; i < body.length; i++) body[i] = (i * 7 + (i >> 10)) & 255;
    const name = encodeURIComponent('Zlatý déšť show.lfshow');
    const back = await window.__LF_SHELL__.invoke('test_echo', body, { headers: { 'X-LF-Name': name } });
    if (!(back instanceof Uint8Array)) return 'not bytes';
    const head = new TextDecoder().decode(back.subarray(0, name.length));
    for (let i = 0; i < body.length; i++) if (back[name.length + i] !== body[body.length - 1 - i]) return 'differs at ' + i;
    return [back.length - name.length, decodeURIComponent(head)];
  )");
  EXPECT_EQ(result, R"([1048576,"Zlatý déšť show.lfshow"])");
  ASSERT_EQ(received_bytes.size(), std::size_t{1} << 20);
  for (std::size_t i = 0; i < received_bytes.size(); i += 4099) {
    EXPECT_EQ(received_bytes[i], static_cast<std::uint8_t>((i * 7 + (i >> 10)) & 255)) << i;
  }
}

TEST_F(WindowTest, RefusesWhatIsNotAllowed) {
  struct Case {
    const char* script;
    const char* answer;
  } cases[] = {
      {"try { await window.__LF_SHELL__.invoke('plugin:fs|read_file', {path: '/etc/passwd'}); return 'ran'; "
       "} "
       "catch (e) { return e; }",
       R"("fs.read_file not allowed for the window `main`")"},
      {"try { await window.__LF_SHELL__.invoke('nonexistent_cmd'); return 'ran'; } catch (e) { return e; }",
       R"("command `nonexistent_cmd` not found")"},
      {"return await window.__LF_SHELL__.invoke('plugin:window|set_fullscreen', {value: false})", "null"},
      {"return JSON.parse(await window.webkit.messageHandlers.lf.postMessage(JSON.stringify({cmd: "
       "'app_info'})))",
       R"({"error":"invoke refused: missing or wrong invoke key","ok":false})"},
      {"return JSON.parse(await window.webkit.messageHandlers.lf.postMessage(JSON.stringify({key: '00', cmd: "
       "'app_info'})))",
       R"({"error":"invoke refused: missing or wrong invoke key","ok":false})"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.script), c.answer) << c.script;

  // The window does not leave the application's origin: a page of another site never gets there
  // (and with it the bridge and its key).
  webkit_web_view_load_html(window->web_view(), "<html><body>elsewhere</body></html>",
                            "http://elsewhere.invalid/");
  ASSERT_TRUE(spin_until([this] { return !webkit_web_view_is_loading(window->web_view()); }));
  EXPECT_EQ(eval("return location.origin + ' ' + typeof window.__LF_SHELL__"), R"("stagehand://app object")");
  EXPECT_TRUE(g_str_has_prefix(webkit_web_view_get_uri(window->web_view()), "stagehand://app/"));
}

TEST_F(WindowTest, CloseWhileAShowRunsAsksThePage) {
  eval(
      "window.__closes = 0; await window.__LF_SHELL__.listen('lf://close-requested', (e) => { if (e.payload "
      "=== null) window.__closes++; }); return 0");
  bool destroyed = false;
  g_signal_connect(window->widget(), "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer p) { *static_cast<bool*>(p) = true; }), &destroyed);
  core->running = true;
  gtk_window_close(GTK_WINDOW(window->widget()));
  gtk_window_close(GTK_WINDOW(window->widget()));
  ASSERT_TRUE(spin_until([this] { return eval("return window.__closes") == "2"; }));
  EXPECT_FALSE(destroyed);

  // "keep" through the page: the exit is confirmed, and then a close is let through.
  EXPECT_EQ(eval("return await window.__LF_SHELL__.invoke('app_exit', {mode: 'keep'})"), "null");
  EXPECT_EQ(core->exit_calls, std::vector<bool>{true});
  ASSERT_TRUE(spin_until([this] { return !exits.empty(); }));
  EXPECT_EQ(exits, std::vector<int>{0});
  gtk_window_close(GTK_WINDOW(window->widget()));
  ASSERT_TRUE(spin_until([&] { return destroyed; }));
}

}  // namespace
}  // namespace shell
