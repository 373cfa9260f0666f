// AppError: the one error of the back end's commands. Twelve kinds, each with a stable snake_case
// code and a parameter object that the front end fills its own translated text from, and an
// English message that every text form (log lines, lf://log, result rows) uses.
//
// A value type, moved between tasks and threads freely; it holds no handles.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

#include "base/variant_error.hpp"
#include "net/net_error.hpp"

namespace commands {

struct AppErrorKinds {
  struct Io {  // an operating-system I/O failure
    std::error_code error;
    std::string text;  // the failure's text; empty: the error code's own message
  };
  struct Json {  // a JSON reader or writer failure; line 0 when unknown
    std::string description;
    std::uint64_t line = 0;
    std::uint64_t column = 0;
  };
  struct InvalidShow {
    std::string text;
  };
  struct Net {
    net::NetError error;
  };
  struct Audio {
    std::string text;
  };
  struct NoShow {};
  struct ShowNotFound {
    std::string id;
  };
  struct UnknownDevice {  // the MAC or name exactly as given
    std::string device;
  };
  struct Download {
    std::string text;
  };
  struct Bluetooth {
    std::string text;
  };
  // For operations that need a code of their own and build their message themselves.
  struct Coded {
    std::string code;
    nlohmann::json params;
    std::string message;
  };
  struct Other {
    std::string text;
  };
};

struct AppError
    : AppErrorKinds,
      base::VariantError<AppError, AppErrorKinds::Io, AppErrorKinds::Json, AppErrorKinds::InvalidShow,
                         AppErrorKinds::Net, AppErrorKinds::Audio, AppErrorKinds::NoShow,
                         AppErrorKinds::ShowNotFound, AppErrorKinds::UnknownDevice, AppErrorKinds::Download,
                         AppErrorKinds::Bluetooth, AppErrorKinds::Coded, AppErrorKinds::Other> {
  using VariantError::VariantError;

  static AppError from(std::error_code error) { return Io{error, {}}; }
  static AppError from(net::NetError error) { return Net{std::move(error)}; }
  static AppError from(const nlohmann::json::exception& error);
};

struct CodeParams {
  std::string code;
  nlohmann::json params;  // always an object for the kinds above; Coded copies what it carries
};

CodeParams app_error_code_params(const AppError& error);
std::string fmt_app_error(const AppError& error);
// {"code":..,"message":..,"params":{..}}, every object's members in ascending key order.
nlohmann::json serialize_app_error(const AppError& error);

}  // namespace commands
