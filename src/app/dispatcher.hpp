// The one handler of the page's command calls: finds the command in its
// table, decodes the arguments and runs it at once on the main thread, as a
// task of the pool or (the calls to the ranking service) of the network
// pool, then answers the call with the command's JSON text or error text.
#pragma once

#include <string>
#include <string_view>

#include "app/services.hpp"
#include "platform/shell.hpp"

namespace wexly::app {

// Returns false, leaving the call unanswered, when the name is not one of
// the commands (the shell then rejects it as not found).
bool dispatch_command(Services& services, platform::CommandCall& call);

// "invalid args `key` for command `cmd`: <reason>"
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

}  // namespace wexly::app
