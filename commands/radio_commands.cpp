#include "commands/radio_commands.hpp"

#include <utility>

#include "commands/answers.hpp"
#include "commands/args.hpp"
#include "commands/command_args.hpp"
#include "provision/radio_settings.hpp"

namespace commands::glue {

boost::asio::awaitable<void> device_radio_get(core::Core& core, Call& call) {
  auto args = read_args<MacArgs>(call);
  if (!args) co_return reject_arg(call, args.error());
  auto view = co_await provision::device_radio_get(core, std::move(args->mac));
  answer_result(*call.answer, view);
}

boost::asio::awaitable<void> device_radio_set(core::Core& core, Call& call) {
  auto args = read_args<RadioSetArgs>(call);
  if (!args) co_return reject_arg(call, args.error());
  auto view =
      co_await provision::device_radio_set(core, std::move(args->mac), std::move(args->change), args->reboot);
  answer_result(*call.answer, view);
}

}  // namespace commands::glue
