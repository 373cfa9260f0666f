// A prop's or a show box's reply value read as its record: the record, or the reader's text (the
// description alone; a reply value has no position). Pure; any thread.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "records/record.hpp"

namespace provision {

template <class T>
std::expected<T, std::string> read_reply_record(const nlohmann::json& value) {
  auto record = records::read_value<T>(value);
  if (!record) return std::unexpected(std::move(record.error().description));
  return std::move(*record);
}

}  // namespace provision
