// The JSON payload of an lf:// event from a record: its value, or null when it cannot be written
// (an event is never dropped for a payload). Pure; any thread.
#pragma once

#include <nlohmann/json.hpp>

#include "records/record.hpp"

namespace core {

template <class T>
nlohmann::json json_or_null(const T& value) {
  try {
    return records::to_value(value);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace core
