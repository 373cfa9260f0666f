// The main window: a GTK window holding one WebKitGTK web view that shows the embedded front end
// through the "stagehand" URI scheme (nothing listens on a port), with the bridge script injected
// at document start, the "lf" script-message handler that carries invokes, events delivered into
// the page, navigation kept on the application's origin, the camera granted to the application's
// own pages and every other permission refused (shell/permissions.hpp), and the close hook.
//
// UI thread only. The Shell must outlive the window.
#pragma once

#include <memory>
#include <string>

#include "shell/shell.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkApplication GtkApplication;
typedef struct _WebKitWebView WebKitWebView;

namespace shell {

inline constexpr std::string_view kScheme = "stagehand";
inline constexpr std::string_view kOrigin = "stagehand://app";
inline constexpr int kWidth = 440;
inline constexpr int kHeight = 900;
inline constexpr int kMinWidth = 360;
inline constexpr int kMinHeight = 560;

class MainWindow {
 public:
  // Creates the window (shown and focused) and starts loading index.html. `invoke_key` is the
  // per-start secret the bridge script carries with every message.
  MainWindow(Shell& shell, GtkApplication* app, std::string invoke_key);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWidget* widget() const;
  WebKitWebView* web_view() const;
  const std::string& invoke_key() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell
