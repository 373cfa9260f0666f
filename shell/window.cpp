/*
 * Builds the application window and connects its web view to the Shell in both directions. A
 * script message from the page goes through on_message(), which checks it, turns it into a
 * commands::Call and hands it to the Shell; the reply returns through WebviewAnswer and the UI
 * queue. Events take the other way: deliver() queues them in PageEvents, which evaluates one
 * script at a time in the page. Page content is served by on_scheme(), and signal handlers decide
 * navigation, permissions and closing. The handlers hold a raw pointer to Impl, so the destructor
 * unregisters it and destroys the window before Impl goes.
 */
#include "shell/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "base/ascii.hpp"
#include "base/hex.hpp"
#include "commands/app_commands.hpp"
#include "crypto/base64.hpp"
#include "crypto/compare.hpp"
#include "crypto/random.hpp"
#include "shell/bridge_script.hpp"
#include "shell/permissions.hpp"

namespace shell {

using nlohmann::json;

namespace {

bool on_origin(const char* uri) {
  return uri && on_app_origin(uri);
}

// One reply of the script-message handler. The reply is sent on the UI thread, whichever thread
// answers; an answer that never comes (the runtime stopped) leaves the page's promise pending.
class WebviewAnswer : public commands::Answer {
 public:
  // Takes its own references on the reply and the JavaScript context, because both must last until
  // a command answers, possibly long after the signal handler has returned.
  WebviewAnswer(UiQueue& ui, WebKitScriptMessageReply* reply, JSCContext* context)
      : ui_(ui),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  // The last owner may let go on any thread, so the references are released on the UI thread. The
  // closure copies the two pointers rather than capturing this, which is gone by the time it runs.
  ~WebviewAnswer() override {
    auto* reply = reply_;
    auto* context = context_;
    ui_.post([reply, context] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }
  // The text is spliced in as it stands, so it must already be valid JSON: [1,2] becomes
  // {"ok":true,"json":[1,2]}.
  void resolve_json_text(std::string text) override { send(R"({"ok":true,"json":)" + text + "}"); }
  void resolve_bytes(commands::Bytes bytes) override {
    send(json{{"ok", true}, {"b64", crypto::base64_encode(bytes)}}.dump());
  }
  // An error message can carry bytes that are not UTF-8, such as a file name. The replace handler
  // substitutes them, where the default dump() would throw and the page would get no reply.
  void reject(json error) override {
    send(json{{"ok", false}, {"error", std::move(error)}}.dump(-1, ' ', false,
                                                               json::error_handler_t::replace));
  }

 private:
  // The first answer wins: exchange() returns true for a later one, which is dropped, also when
  // two threads answer at once. The closure takes its own references, so it does not depend on
  // when this object releases its pair.
  void send(std::string text) {
    if (sent_.exchange(true)) return;
    auto* reply = reply_;
    auto* context = context_;
    webkit_script_message_reply_ref(reply);
    g_object_ref(context);
    ui_.post([reply, context, text = std::move(text)] {
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }
  UiQueue& ui_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> sent_{false};
};

// Events on their way into the page. One evaluation is in flight at a time; what arrives
// meanwhile waits in a bounded queue (superseded states dropped, the oldest plain events beyond
// the bound too), so that a page whose web process is busy does not pile up scripts in WebKit's
// queue. Shared with the pending evaluation's callback, which may run after the window is gone.
// UI thread.
struct PageEvents {
  WebKitWebView* view = nullptr;  // null once the view is gone
  EventQueue waiting;
  bool in_flight = false;

  // Sends what is waiting as one script and does nothing while another is in flight. Events that
  // arrive during an evaluation stay in the queue until evaluated() calls this again, so a burst
  // goes out as one batch rather than one script per event.
  static void send(const std::shared_ptr<PageEvents>& self) {
    if (!self->view || self->in_flight || self->waiting.empty()) return;
    self->in_flight = true;
    // The guard turns the script into a no-op on a page where the bridge object does not exist,
    // instead of raising a script error.
    const std::string script =
        "window.__LF_SHELL__ && window.__LF_SHELL__.__deliver(" + batch_json(self->waiting.take()) + ");";
    webkit_web_view_evaluate_javascript(self->view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, &PageEvents::evaluated,
                                        new std::shared_ptr<PageEvents>(self));
  }

  // Takes back the heap-allocated shared_ptr made in send(), which kept this state alive during
  // the evaluation. The result and any error are discarded: in_flight must be cleared after a
  // failure too, or no later event would be sent. With the view gone by now, the closing send()
  // returns at once.
  static void evaluated(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<PageEvents>> keep(static_cast<std::shared_ptr<PageEvents>*>(data));
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error))
      g_object_unref(value);
    if (error) g_error_free(error);
    (*keep)->in_flight = false;
    send(*keep);
  }
};

}  // namespace

// The one object behind the window: an event target and the window operations for the Shell, and
// the user data of the GTK and WebKit signals. Its address must not change while those are
// connected, which is why MainWindow keeps it behind a unique_ptr.
struct MainWindow::Impl final : EventTarget, WindowOps {
  Shell& shell;
  std::string key;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // The last state asked for through set_fullscreen(); query() answers from this field and not
  // from GTK.
  bool fullscreen = false;

  Impl(Shell& s, std::string k) : shell(s), key(std::move(k)) {}

  std::shared_ptr<PageEvents> page_events = std::make_shared<PageEvents>();

  // Queues the whole batch before sending, so that its events can leave in one script. When push()
  // returns false, the oldest plain event is dropped to make up for the one just added.
  void deliver(const std::vector<QueuedEvent>& batch) override {
    if (!view) return;
    for (const QueuedEvent& e : batch) {
      if (!page_events->waiting.push(e)) page_events->waiting.drop_oldest_plain();
    }
    PageEvents::send(page_events);
  }

  // Answers a window query by name. Several names have constant answers, since this window does
  // not vary in them, and an unknown name gives JSON null rather than an error. The GTK calls need
  // the window to exist still.
  json query(std::string_view c) override {
    GtkWindow* w = GTK_WINDOW(window);
    int width = 0, height = 0;
    // GTK returns null when no title is set, and a JSON string cannot be built from a null
    // pointer.
    if (c == "title") return gtk_window_get_title(w) ? gtk_window_get_title(w) : "";
    // Both names give the same size. GTK counts in logical pixels, so the size is multiplied by
    // the scale factor: 440 by 900 at scale 2 is reported as 880 by 1800.
    if (c == "inner_size" || c == "outer_size") {
      const int scale = gtk_widget_get_scale_factor(window);
      gtk_window_get_size(w, &width, &height);
      return json{{"width", width * scale}, {"height", height * scale}};
    }
    if (c == "scale_factor") return gtk_widget_get_scale_factor(window);
    if (c == "is_fullscreen") return fullscreen;
    if (c == "is_maximized") return gtk_window_is_maximized(w) != 0;
    if (c == "is_focused") return gtk_window_is_active(w) != 0;
    if (c == "is_visible") return gtk_widget_get_visible(window) != 0;
    if (c == "is_resizable") return gtk_window_get_resizable(w) != 0;
    if (c == "is_decorated") return gtk_window_get_decorated(w) != 0;
    if (c == "is_closable" || c == "is_maximizable" || c == "is_minimizable" || c == "is_enabled")
      return true;
    if (c == "is_minimized" || c == "is_always_on_top") return false;
    if (c == "theme") return "light";
    if (c == "get_all_windows") return json::array({"main"});
    return nullptr;
  }
  void set_fullscreen(bool on) override {
    fullscreen = on;
    if (on) {
      gtk_window_fullscreen(GTK_WINDOW(window));
    } else {
      gtk_window_unfullscreen(GTK_WINDOW(window));
    }
  }
  // Shared by the open and save dialogs. It blocks in a nested main loop until the user is
  // finished, so other UI work can run meanwhile, and then calls done() once with the chosen path,
  // or with null after a cancel. options must be a JSON object, since value() throws on other
  // types.
  void file_dialog(const json& options, bool save, std::function<void(json)> done) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        options.value("title", save ? "Save" : "Open").c_str(), GTK_WINDOW(window),
        save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    if (options.contains("filters") && options["filters"].is_array()) {
      for (const json& f : options["filters"]) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.value("name", "").c_str());
        if (f.contains("extensions") && f["extensions"].is_array()) {
          for (const json& ext : f["extensions"]) {
            // Extensions come without a dot or wildcard: "png" becomes the pattern "*.png".
            // Entries that are not strings are skipped.
            if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
          }
        }
        // The chooser takes over the filter's floating reference, so there is nothing to release
        // here.
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
      }
    }
    if (save && options.contains("defaultPath") && options["defaultPath"].is_string()) {
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser),
                                        options["defaultPath"].get<std::string>().c_str());
    }
    const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
    json result = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
      // GTK returns null when the choice has no local path; result then stays null, just as after
      // a cancel. Otherwise the string belongs to the caller and is freed after copying.
      if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
        result = std::string(path);
        g_free(path);
      }
    }
    g_object_unref(chooser);
    done(std::move(result));
  }
  void open_dialog(const json& options, std::function<void(json)> done) override {
    file_dialog(options, false, std::move(done));
  }
  void save_dialog(const json& options, std::function<void(json)> done) override {
    file_dialog(options, true, std::move(done));
  }
  void message_dialog(const json& options, std::function<void(json)> done) override {
    // Without a "message" the title serves as the text, and without either the dialog is empty.
    const std::string text = options.value("message", options.value("title", ""));
    // The text is passed as an argument to "%s", so a percent sign in it is shown and not read as
    // a format.
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Answers true however the dialog was closed; the response is not looked at.
    done(true);
  }

  // Serves one request of the application's scheme from the Shell's assets. An unknown path is
  // logged and finished with a not-found error, because a request that is never finished would
  // leave the page waiting for it. A hit gets the content security policy with every response, not
  // just with HTML.
  static void on_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto asset = self->shell.assets().resolve(path ? path : "");
    if (!asset) {
      g_warning("%s", asset.error().c_str());
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error().c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The table's bytes live for the whole run: the stream borrows them.
    GInputStream* stream = g_memory_input_stream_new_from_data(
        asset->body.data(), static_cast<gssize>(asset->body.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->body.size()));
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy().c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // The header set replaces the response's own, so the type goes in it too.
    soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // Checks a message in a fixed order: page origin, message type, key, command name, body. Nothing
  // reaches the Shell until all have passed, and each refusal rejects the page's promise with its
  // reason. Returning TRUE tells WebKit that the reply is taken care of, also when it is sent
  // later from another thread.
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto answer = std::make_shared<WebviewAnswer>(self->shell.ui(), reply, jsc_value_get_context(value));
    // Only the application's own pages may call, and only through the injected bridge, which
    // alone knows the key.
    if (!on_origin(webkit_web_view_get_uri(self->view))) {
      answer->reject(json("invoke refused: the page is not on the application's origin"));
      return TRUE;
    }
    if (!jsc_value_is_string(value)) {
      answer->reject(json("invoke refused: malformed message"));
      return TRUE;
    }
    char* raw = jsc_value_to_string(value);
    // Parsing with exceptions off gives a discarded value for bad JSON. That is not an object, so
    // the key below stays empty and the message is refused at the key comparison, before the calls
    // that need an object.
    json message = json::parse(raw, nullptr, false);
    g_free(raw);
    const std::string key = message.is_object() && message.value("key", json()).is_string()
                                ? message["key"].get<std::string>()
                                : "";
    const auto key_bytes = std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
    const auto want = std::span(reinterpret_cast<const std::uint8_t*>(self->key.data()), self->key.size());
    // The length is compared first, so the byte comparison only gets spans of equal size.
    if (key.size() != self->key.size() || !crypto::constant_time_equal(key_bytes, want)) {
      answer->reject(json("invoke refused: missing or wrong invoke key"));
      return TRUE;
    }
    if (!message.value("cmd", json()).is_string()) {
      answer->reject(json("invoke refused: malformed message"));
      return TRUE;
    }
    commands::Call call;
    call.command = message["cmd"].get<std::string>();
    call.answer = answer;
    // A call carries either raw bytes, as base64 in "b64", or JSON in "args"; if both are present,
    // "b64" wins. A "b64" that is not a string is refused like one that does not decode, while
    // missing "args" become an empty object.
    if (message.contains("b64")) {
      auto bytes = message["b64"].is_string() ? crypto::base64_decode(message["b64"].get<std::string>())
                                              : std::nullopt;
      if (!bytes) {
        answer->reject(json("invoke refused: malformed body"));
        return TRUE;
      }
      call.body = std::move(*bytes);
    } else {
      call.body = message.value("args", json::object());
    }
    // Names are lower-cased, so "Content-Type" arrives as "content-type" and commands need not
    // care how the page spelled it. Values that are not strings are left out.
    if (message.contains("headers") && message["headers"].is_object()) {
      for (auto& [name, v] : message["headers"].items()) {
        if (v.is_string()) call.headers.push_back({base::ascii_lower(name), v.get<std::string>()});
      }
    }
    // The call shares ownership of the answer, so the command can reply after this handler has
    // returned.
    self->shell.invoke(std::move(call));
    return TRUE;
  }

  // FALSE leaves a decision to WebKit: this covers response checks and navigation within the
  // application's origin. A request for a new window never opens one here, even for an application
  // page; web and mail addresses go to the desktop's handler, and anything else is just ignored.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && on_origin(uri)) return FALSE;
    // Everything else leaves the window: web and mail links open in the user's default handler.
    if (uri && (g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "http://") ||
                g_str_has_prefix(uri, "mailto:"))) {
      g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // The page's own camera requests are granted; everything else is refused here rather than left
  // to WebKit's default, so that the rule does not depend on the WebKit version.
  static gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    // The request is judged by the address of the view's page, which is left empty when there is
    // none. The media fields are filled in only for a user-media request, and one request can ask
    // for audio and video together.
    PermissionAsk ask;
    const char* uri = webkit_web_view_get_uri(view);
    ask.page_uri = uri ? uri : "";
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
      auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
      ask.user_media = true;
      ask.audio = webkit_user_media_permission_is_for_audio_device(media) != 0;
      ask.video = webkit_user_media_permission_is_for_video_device(media) != 0;
      ask.display = webkit_user_media_permission_is_for_display_device(media) != 0;
    }
    if (permission_granted(ask)) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }

  // GTK reads TRUE as "handled", which keeps the window open, so the hook's answer is inverted. On
  // FALSE the default handler destroys the window, and the "destroy" handler then clears the
  // pointers.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    return commands::on_window_close_requested(self->shell, self->shell.state()) ? FALSE : TRUE;
  }
};

MainWindow::MainWindow(Shell& shell, GtkApplication* app, std::string invoke_key)
    : impl_(std::make_unique<Impl>(shell, std::move(invoke_key))) {
  Impl& im = *impl_;
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, std::string(kScheme).c_str(), &Impl::on_scheme, &im,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  // Lets pages make cross-origin style requests to this scheme, which WebKit otherwise refuses for
  // custom schemes.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script = webview_bridge_script(im.key);
  const std::string allow = std::string(kOrigin) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  // Connected before the handler is registered, so that no message can arrive while nothing is
  // listening. The signal detail after "::" must match the registered name "lf".
  g_signal_connect(content, "script-message-with-reply-received::lf", G_CALLBACK(&Impl::on_message), &im);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "lf", nullptr);

  // The context and the content manager can be set only at construction, hence g_object_new() with
  // both properties. The view holds its own references, so the local ones are dropped right after.
  im.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(im.view);
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // The in-page QR scanner reads the camera.
  webkit_settings_set_enable_media_stream(settings, TRUE);
  g_signal_connect(im.view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), &im);
  g_signal_connect(im.view, "permission-request", G_CALLBACK(&Impl::on_permission), &im);

  // Without a GtkApplication the window is a plain top-level one, and no application's lifetime is
  // tied to it.
  im.window = app ? gtk_application_window_new(app) : gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(im.window);
  gtk_window_set_title(w, std::string(kProductName).c_str());
  gtk_window_set_default_size(w, kWidth, kHeight);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(w, TRUE);
  gtk_container_add(GTK_CONTAINER(im.window), GTK_WIDGET(im.view));
  g_signal_connect(im.window, "delete-event", G_CALLBACK(&Impl::on_delete), &im);
  // Runs whether the user closed the window or ~MainWindow() destroys it. Clearing the pointers
  // turns deliver() and a late evaluated() into no-ops, and the null window tells the destructor
  // that there is nothing left to destroy. The target is removed here and again in the destructor,
  // so removal has to accept a target that is already gone.
  g_signal_connect(im.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<Impl*>(data);
                     self->shell.remove_event_target(self);
                     self->window = nullptr;
                     self->view = nullptr;
                     self->page_events->view = nullptr;
                     self->page_events->waiting.take();
                   }),
                   &im);

  // The view is set before the window is registered as an event target, because PageEvents::send()
  // sends nothing while it is null.
  im.page_events->view = im.view;
  shell.set_window(&im);
  shell.add_event_target(&im);
  const std::string start = std::string(kOrigin) + "/index.html";
  webkit_web_view_load_uri(im.view, start.c_str());
  gtk_widget_show_all(im.window);
  gtk_window_present(w);
}

// Unregisters first, so that the Shell no longer reaches the window while it is torn down.
// Destroying it fires the "destroy" handler, which uses Impl; that works because impl_ is released
// only after this body.
MainWindow::~MainWindow() {
  impl_->shell.remove_event_target(impl_.get());
  impl_->shell.set_window(nullptr);
  if (impl_->window) gtk_widget_destroy(impl_->window);
}

// Null once the window has been destroyed, as is web_view(). The pointer is borrowed, so callers
// must not release it.
GtkWidget* MainWindow::widget() const {
  return impl_->window;
}
WebKitWebView* MainWindow::web_view() const {
  return impl_->view;
}
const std::string& MainWindow::invoke_key() const {
  return impl_->key;
}

}  // namespace shell
