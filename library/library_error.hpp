// The error of the show library and the show operations: one code and its parameter, whose display
// texts are the ones the user sees. The core turns it into its application error code for code
// (io, invalid_show, no_show, show_not_found, other); an error of the core that a show operation
// passes on unchanged (ending jam mode) travels as `passed_on` with the core's own value inside.
// Plain values; any thread.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace library {

struct LibraryError {
  enum class Code : std::uint8_t {
    io,              // detail: the I/O or JSON error's text
    invalid_show,    // detail: what is wrong with the bundle
    no_show,         // no parameter
    show_not_found,  // detail: the id as given
    other,           // detail: the whole text
    passed_on,       // detail: the core error's display text; `core_error` holds it unchanged
  };
  Code code = Code::other;
  std::string detail;
  std::any core_error;

  static LibraryError io(std::string detail) { return {Code::io, std::move(detail), {}}; }
  static LibraryError invalid_show(std::string detail) { return {Code::invalid_show, std::move(detail), {}}; }
  static LibraryError no_show() { return {Code::no_show, {}, {}}; }
  static LibraryError show_not_found(std::string_view id) {
    return {Code::show_not_found, std::string(id), {}};
  }
  static LibraryError other(std::string text) { return {Code::other, std::move(text), {}}; }

  // "invalid show: " + detail, "no show is open", "show not found: " + id; io, other and
  // passed_on show their detail alone.
  std::string message() const;
};

// Where the library's warn-level lines go (a profile left out of a show, entries skipped in a
// damaged index). The program installs its log here; tests capture the lines. Empty: standard
// error, so nothing is lost before the log exists. Called on the thread that warns.
using Warn = std::function<void(std::string_view message)>;

void log_warn(const Warn& warn, std::string_view message);

}  // namespace library
