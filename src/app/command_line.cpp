/*
 * Handles the program's own arguments: a lone -h, --help or --version prints help or the version
 * to out and gives status 0, no arguments give no status so the widget starts, and anything else
 * writes the first unexpected argument and the usage to err and gives kUsageStatus.
 */
#include "app/command_line.hpp"

#include "ranking/ranking_service.hpp"
#include "util/text.hpp"

namespace wexly::app {
namespace {

// Writes the bytes as they are, with no terminator added; the result of fwrite is not checked.
void write(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }

}  // namespace

std::string usage_text() {
  std::string text =
      "Usage: wexly-desktop [-h | --help | --version]\n"
      "\n"
      "Wexly Desktop, a desktop widget for Claude Code users: it reads the\n"
      "assistant's session logs under ~/.claude/projects (never writes them),\n"
      "turns them into usage statistics, points and a streak, syncs totals with a\n"
      "ranking service and shows them in an always-on-top widget, with a tray icon\n"
      "and the shortcut Alt+Space. Started without arguments, it shows the widget.\n"
      "\n"
      "  -h, --help   print this help and end\n"
      "  --version    print the version and end\n"
      "\n"
      "Settings, from the environment or from a .env file (KEY=value lines) in the\n"
      "current folder, else beside the program:\n"
      "  RANKING_API_BASE     the ranking service's address\n"
      "                       (default ";
  // The default address comes from the ranking service's own constant, so the help shows the value
  // the program uses.
  text += stats::kDefaultRankingApiBase;
  text +=
      ")\n"
      "  RANKING_WEBSITE_URL  the ranking website the widget opens\n"
      "                       (default: the service's address)\n"
      "\n"
      "Files:\n"
      "  ~/.mezzik/state.json    points, level, streak and achievements\n"
      "  ~/.mezzik/ranking.json  identity, name, team and sharing switches\n"
      "  ~/.local/state/com.wexly.desktop/\n"
      "                          the logs (under $XDG_STATE_HOME when it is set)\n"
      "  ~/.config/autostart/wexly-desktop.desktop\n"
      "                          launch at login, while it is on\n"
      "\n"
      "More in \"man wexly-desktop\".\n";
  return text;
}

std::optional<int> handle_arguments(std::span<const char* const> arguments, std::string_view version,
                                    std::FILE* out, std::FILE* err) {
  // No status means the caller goes on to start the widget.
  if (arguments.empty()) return std::nullopt;
  std::string_view first = arguments[0];
  // Help and version count only when they stand alone; "-h --version" falls through to the error
  // path.
  if (arguments.size() == 1 && (first == "-h" || first == "--help")) {
    write(out, usage_text());
    return 0;
  }
  if (arguments.size() == 1 && first == "--version") {
    write(out, "wexly-desktop " + std::string(version) + "\n");
    return 0;
  }
  // The first argument that is none of the three options; when all are,
  // the second, as each of them goes alone.
  std::string_view unexpected = arguments.size() > 1 ? arguments[1] : first;
  // For ["--help", "x"] the loop picks "x"; for ["--help", "--version"] no argument is foreign, so
  // "--version", the second, is kept; for a lone "x" the first is kept.
  for (std::string_view argument : arguments) {
    if (argument != "-h" && argument != "--help" && argument != "--version") {
      unexpected = argument;
      break;
    }
  }
  // Escaped, so that a terminal takes nothing in it as a command.
  write(err, "wexly-desktop: unexpected argument \"" + util::escape_controls(util::cut_text(unexpected)) + "\"\n\n");
  // The full usage follows the error message on the same stream.
  write(err, usage_text());
  // Status 2, after the usage on err.
  return kUsageStatus;
}

}  // namespace wexly::app
