// Building command-table entries from typed glue. A command's glue is a function of its argument
// record (a declared record, read by read_args before the glue runs) that gives its answer: a
// value of the declared answer type, or std::expected of it with the error the command rejects
// with (an AppError, answered as its JSON object, or a plain text). The entry's runner reads, in
// order, what the command takes (the Core unless stated), then its arguments, runs the glue and
// answers once with the answer's compact JSON form, raw bytes, or the error.
//
//   commands::on_core<&transport_seek>("transport_seek")   // PlaybackState (core::Core&, const SeekArgs&)
//   commands::on_core_task<&show_open>("show_open")        // awaitable<Result<ShowSummary>>
//                                                          //   (std::shared_ptr<core::Core>, const IdArgs&)
//   commands::not_built<NoArgs, records::Raw>("jam_get", CommandKind::inline_)
//
// For the command modules' tables only; not included by the shell.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <exception>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "commands/args.hpp"
#include "commands/command_table.hpp"
#include "core/app_error.hpp"

namespace core {
class Core;
}

namespace commands {

// The argument record of a command that takes no arguments.
struct NoArgs {};
inline records::Record describe_record(records::Tag<NoArgs>) {
  return {"NoArgs", {}};
}

// An answer already in its compact written form, typed as the record T it writes.
template <class T>
struct Written {
  std::string text;
};

// A JSON value of no declared shape (the answer of a command not built yet, a stored document).
using Raw = nlohmann::json;

namespace detail {

template <class T>
inline constexpr bool kIsExpected = false;
template <class T, class E>
inline constexpr bool kIsExpected<std::expected<T, E>> = true;

template <class T>
struct Answered {
  using Type = T;
};
template <class T, class E>
struct Answered<std::expected<T, E>> {
  using Type = T;
};
template <class E>
struct Answered<std::expected<void, E>> {
  using Type = std::nullptr_t;
};
template <class T>
struct Answered<Written<T>> {
  using Type = T;
};

template <class T>
records::Type answer_type() {
  return records::type_of<typename Answered<T>::Type>();
}

// The answer's type for the table; raw bytes have none.
template <class T>
constexpr records::Type (*answer_type_of())() {
  using A = typename Answered<T>::Type;
  if constexpr (std::is_same_v<A, Bytes>) {
    return nullptr;
  } else {
    return &answer_type<A>;
  }
}

inline void reject_with(Answer& answer, const core::AppError& error) {
  answer.reject(core::serialize_app_error(error));
}
inline void reject_with(Answer& answer, const std::string& text) {
  answer.reject(nlohmann::json(text));
}

template <class T>
void answer_value(Answer& answer, T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, Bytes>) {
    answer.resolve_bytes(std::forward<T>(value));
  } else if constexpr (std::is_same_v<V, std::nullptr_t>) {
    answer.resolve(nullptr);
  } else if constexpr (std::is_same_v<V, Raw>) {
    answer.resolve(value);
  } else if constexpr (requires { value.text; }) {
    answer.resolve_json_text(std::move(value.text));
  } else {
    answer.resolve_json_text(records::to_compact(value));
  }
}

template <class R>
void answer_result(Answer& answer, R&& result) {
  using V = std::remove_cvref_t<R>;
  if constexpr (kIsExpected<V>) {
    if (!result) return reject_with(answer, result.error());
    if constexpr (std::is_void_v<typename V::value_type>) {
      answer.resolve(nullptr);
    } else {
      answer_value(answer, std::move(*result));
    }
  } else {
    answer_value(answer, std::forward<R>(result));
  }
}

template <class Args>
records::Record args_of() {
  return describe_record(records::Tag<Args>{});
}

// Reads the Core's handle, then (for a built command) its object; rejects and gives null when
// either is missing.
std::shared_ptr<CoreApi> read_core_api(const ManagedState& state, Call& call);
std::shared_ptr<core::Core> read_core_object(const ManagedState& state, Call& call);

// The answer of a command not in this build: "not_available" with the command's name.
nlohmann::json not_available(std::string_view name);

template <class F>
struct GlueTraits;
// fn(core::Core&, const Args&)
template <class R, class A>
struct GlueTraits<R (*)(core::Core&, const A&)> {
  using Args = A;
  using Result = R;
};
// fn(core::Core&, const Call&, const Args&): also reads the call's body or headers
template <class R, class A>
struct GlueTraits<R (*)(core::Core&, const Call&, const A&)> {
  using Args = A;
  using Result = R;
};
// fn(AppHandle&, CoreApi&, const Args&)
template <class R, class A>
struct GlueTraits<R (*)(AppHandle&, CoreApi&, const A&)> {
  using Args = A;
  using Result = R;
};
// fn(AppHandle&, const Call&, const Args&): takes no Core
template <class R, class A>
struct GlueTraits<R (*)(const AppHandle&, const Call&, const A&)> {
  using Args = A;
  using Result = R;
};

template <auto Fn>
void run_on_core(AppHandle& /*app*/, const ManagedState& state, Call& call) {
  using T = GlueTraits<decltype(Fn)>;
  auto core = read_core_object(state, call);
  if (!core) return;
  auto args = read_args<typename T::Args>(call);
  if (!args) return reject_arg(call, args.error());
  if constexpr (std::is_invocable_v<decltype(Fn), core::Core&, const typename T::Args&>) {
    answer_result(*call.answer, Fn(*core, *args));
  } else {
    answer_result(*call.answer, Fn(*core, call, *args));
  }
}

template <auto Fn>
void run_on_api(AppHandle& app, const ManagedState& state, Call& call) {
  using T = GlueTraits<decltype(Fn)>;
  auto api = read_core_api(state, call);
  if (!api) return;
  auto args = read_args<typename T::Args>(call);
  if (!args) return reject_arg(call, args.error());
  answer_result(*call.answer, Fn(app, *api, *args));
}

template <auto Fn>
void run_on_app(AppHandle& app, const ManagedState& /*state*/, Call& call) {
  using T = GlueTraits<decltype(Fn)>;
  auto args = read_args<typename T::Args>(call);
  if (!args) return reject_arg(call, args.error());
  answer_result(*call.answer, Fn(app, call, *args));
}

// Answers what an async command's glue threw with its text; the runtime's stop
// (operation_aborted) is thrown on, so the task unwinds without an answer as the shell goes too.
void reject_thrown(Call& call, std::exception_ptr failure);

template <class F>
struct TaskTraits;
// fn(std::shared_ptr<core::Core>, const Args&)
template <class R, class A>
struct TaskTraits<boost::asio::awaitable<R> (*)(std::shared_ptr<core::Core>, const A&)> {
  using Args = A;
  using Result = R;
  static constexpr bool kTakesApp = false;
};
// fn(AppHandle&, std::shared_ptr<core::Core>, const Args&)
template <class R, class A>
struct TaskTraits<boost::asio::awaitable<R> (*)(AppHandle&, std::shared_ptr<core::Core>, const A&)> {
  using Args = A;
  using Result = R;
  static constexpr bool kTakesApp = true;
};

// An async command's run: the Core, then its argument record, then its glue's task; answers once.
template <auto Fn>
boost::asio::awaitable<void> run_core_task(AppHandle& app, const ManagedState& state, Call call) {
  using T = TaskTraits<decltype(Fn)>;
  auto core = read_core_object(state, call);
  if (!core) co_return;
  auto args = read_args<typename T::Args>(call);
  if (!args) {
    reject_arg(call, args.error());
    co_return;
  }
  std::exception_ptr failure;
  try {
    if constexpr (T::kTakesApp) {
      typename T::Result result = co_await Fn(app, std::move(core), *args);
      answer_result(*call.answer, std::move(result));
    } else {
      typename T::Result result = co_await Fn(std::move(core), *args);
      answer_result(*call.answer, std::move(result));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) reject_thrown(call, failure);
}

template <class Args>
bool args_readable(Call& call) {
  auto args = read_args<Args>(call);
  if (!args) reject_arg(call, args.error());
  return args.has_value();
}

// A command not built: reads what it takes (the Core, then its known arguments) and answers
// "not available".
void answer_not_built(const ManagedState& state, Call& call, bool takes_core, bool (*read)(Call&));

template <class Args, bool TakesCore>
void run_not_built(AppHandle& /*app*/, const ManagedState& state, Call& call) {
  answer_not_built(state, call, TakesCore, &args_readable<Args>);
}

template <class Args, bool TakesCore>
boost::asio::awaitable<void> run_not_built_async(AppHandle& /*app*/, const ManagedState& state, Call call) {
  answer_not_built(state, call, TakesCore, &args_readable<Args>);
  co_return;
}

// One entry: the name, how it runs and the declaration of its arguments and answer.
template <class Args, class Answer>
CommandInfo entry(std::string_view name, CommandKind kind, bool built, SyncRun sync, AsyncRun async,
                  std::size_t limit = kArgsBodyLimit, BodyForm body = BodyForm::arguments) {
  return CommandInfo{name, kind, built, limit, body, args_of<Args>(), answer_type_of<Answer>(), sync, async};
}

}  // namespace detail

// A built sync command whose glue runs on the Core's object.
template <auto Fn>
CommandInfo on_core(std::string_view name, CommandKind kind = CommandKind::sync,
                    std::size_t limit = kArgsBodyLimit, BodyForm body = BodyForm::arguments) {
  using T = detail::GlueTraits<decltype(Fn)>;
  return detail::entry<typename T::Args, typename T::Result>(name, kind, true, &detail::run_on_core<Fn>,
                                                             nullptr, limit, body);
}

// A built sync command whose glue takes the application and the Core as the commands see it.
template <auto Fn>
CommandInfo on_api(std::string_view name, CommandKind kind = CommandKind::sync) {
  using T = detail::GlueTraits<decltype(Fn)>;
  return detail::entry<typename T::Args, typename T::Result>(name, kind, true, &detail::run_on_api<Fn>,
                                                             nullptr);
}

// A built sync command that takes the application handle and no Core.
template <auto Fn>
CommandInfo on_app(std::string_view name, std::size_t limit = kArgsBodyLimit,
                   BodyForm body = BodyForm::arguments) {
  using T = detail::GlueTraits<decltype(Fn)>;
  return detail::entry<typename T::Args, typename T::Result>(name, CommandKind::sync, true,
                                                             &detail::run_on_app<Fn>, nullptr, limit, body);
}

// A built async command: a task of its argument record, on the Core shared with the call.
template <auto Fn>
CommandInfo on_core_task(std::string_view name) {
  using T = detail::TaskTraits<decltype(Fn)>;
  return detail::entry<typename T::Args, typename T::Result>(name, CommandKind::async, true, nullptr,
                                                             &detail::run_core_task<Fn>);
}

// A command of this program not built yet, with the arguments it is known to take.
template <class Args, class Answer, bool TakesCore = true>
CommandInfo not_built(std::string_view name, CommandKind kind) {
  const bool async = kind == CommandKind::async;
  return detail::entry<Args, Answer>(name, kind, false,
                                     async ? nullptr : &detail::run_not_built<Args, TakesCore>,
                                     async ? &detail::run_not_built_async<Args, TakesCore> : nullptr);
}

}  // namespace commands
