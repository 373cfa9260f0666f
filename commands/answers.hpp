// How the command glue answers: records in their compact JSON form, AppErrors as their JSON
// object, the key commands' errors as AppErrors. Header-only helpers for the glue's files.
#pragma once

#include <expected>
#include <string>

#include "commands/call.hpp"
#include "core/app_error.hpp"
#include "fleet/netkey.hpp"
#include "library/library_error.hpp"
#include "records/record.hpp"

namespace commands {

void reject_app_error(Answer& answer, const core::AppError& error);
void reject_app_error(Answer& answer, const library::LibraryError& error);
void reject_app_error(Answer& answer, const fleet::KeyCommandError& error);

core::AppError key_error(const fleet::KeyCommandError& error);

template <class T>
void resolve_record(Answer& answer, const T& value) {
  answer.resolve_json_text(records::to_compact(value));
}

template <class T, class E>
void answer_result(Answer& answer, const std::expected<T, E>& result) {
  if (!result) return reject_app_error(answer, result.error());
  resolve_record(answer, *result);
}

}  // namespace commands
