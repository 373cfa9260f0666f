/*
 * Pins the exact JSON that application errors turn into, one table row per kind of error, and the
 * plain text of an error that travelled through the library layer. The JSON is compared as text,
 * so a changed key, message or parameter fails the test.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/app_error.hpp"

namespace core {
namespace {

using N = net::NetError;

TEST(AppError, CodeMessageAndParamsOfEachKind) {
  struct Case {
    const char* name;
    AppError error;
    const char* json;  // serialize_app_error, compact, keys in ascending order
  };
  const Case cases[] = {
      {"no show", AppError::no_show(), R"({"code":"no_show","message":"no show is open","params":{}})"},
      {"other", AppError::other("stop the running show first"),
       R"({"code":"other","message":"stop the running show first","params":{}})"},
      {"unknown device as given", AppError::unknown_device("aa-bb"),
       R"({"code":"unknown_device","message":"unknown device aa-bb","params":{"device":"aa-bb"}})"},
      {"io", AppError::io("Permission denied"),
       R"({"code":"io","message":"Permission denied","params":{"detail":"Permission denied"}})"},
      {"json without position", AppError::json({"EOF while parsing", 0, 0}),
       R"({"code":"io","message":"EOF while parsing","params":{"detail":"EOF while parsing"}})"},
      {"json at line 3 column 7", AppError::json({"expected value", 3, 7}),
       R"({"code":"io","message":"expected value at line 3 column 7","params":{"detail":"expected value at line 3 column 7"}})"},
      {"409 show playing", AppError::network(N::Device{409, "busy: show playing now"}),
       R"({"code":"net_busy_playing","message":"network: device returned 409: busy: show playing now","params":{"detail":"busy: show playing now"}})"},
      {"409 other", AppError::network(N::Device{409, "busy"}),
       R"({"code":"net_busy","message":"network: device returned 409: busy","params":{"detail":"busy"}})"},
      {"401 drops the body", AppError::network(N::Device{401, "nope"}),
       R"({"code":"net_unauthorized","message":"network: device returned 401: nope","params":{}})"},
      {"500", AppError::network(N::Device{500, "oops"}),
       R"({"code":"net_device","message":"network: device returned 500: oops","params":{"detail":"oops","status":500}})"},
      {"port in use, owner unknown",
       AppError::network(N::PortInUse{"UDP port 45455 is taken", {}, {}, 45455}),
       R"({"code":"port_in_use","message":"network: UDP port 45455 is taken","params":{"owner":"","port":45455}})"},
      {"coded", AppError::coded("show_running_ours", R"({"n":3})", "the show is running on 3 props"),
       R"({"code":"show_running_ours","message":"the show is running on 3 props","params":{"n":3}})"},
      {"library show not found", AppError::from_library(library::LibraryError::show_not_found("abc")),
       R"({"code":"show_not_found","message":"show not found: abc","params":{"id":"abc"}})"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure, as all rows share one expectation.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(serialize_app_error(c.error).dump(), c.json);
  }
}

TEST(AppError, LibraryPassesOnTheCoreErrorUnchanged) {
  // The message "x" is there to be ignored: with the code passed_on, the text has to come from
  // core_error.
  library::LibraryError passed = library::LibraryError::other("x");
  passed.code = library::LibraryError::Code::passed_on;
  passed.core_error = AppError::unknown_device("01:02");
  EXPECT_EQ(fmt_app_error(AppError::from_library(passed)), "unknown device 01:02");
}

}  // namespace
}  // namespace core
