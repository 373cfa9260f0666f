/*
 * Builds the messages for a UDP port that could not be bound, labelling the program that holds it
 * by substrings of its lower-cased name.
 */
#include "controller/port_conflict.hpp"

#include "base/ascii.hpp"

namespace controller {

namespace {

std::string owner_label(std::string_view name) {
  const std::string lower = base::ascii_lower(name);
  auto has = [&lower](std::string_view word) { return lower.find(word) != std::string::npos; };
  // The first match wins, so a name with both "lumaforge" and "lf-sim" in it gets this label.
  if (has("lf-atelier") || has("lumaforge") || has("lf-stagehand")) {
    return "another Lumaforge Atelier/Stagehand instance";
  }
  if (has("propconductor") || has("cuewright")) return "the old Propconductor / Cuewright";
  if (has("lf-sim")) return "lf-sim";
  return "another program";
}

}  // namespace

std::string explain_port_owner(std::uint16_t port, const std::optional<net::PortOwner>& owner) {
  // An owner named "lf-sim" with PID 42 reads "lf-sim (lf-sim, PID 42)"; without an owner the text
  // only offers likely candidates.
  std::string who =
      owner ? owner_label(owner->name) + " (" + owner->name + ", PID " + std::to_string(owner->pid) + ")"
            : "another program (most likely another Lumaforge Atelier/Stagehand instance or the old "
              "Propconductor)";
  return "UDP port " + std::to_string(port) + " is already in use by " + who +
         ". Close it and start the live connection again \u2014 until then devices cannot be discovered.";
}

std::string explain_reserved_port(std::uint16_t port) {
  return "UDP port " + std::to_string(port) +
         " is refused by the system although no program holds it (a port below 1024 needs the "
         "CAP_NET_BIND_SERVICE capability) \u2014 until then devices cannot be discovered by broadcast.";
}

}  // namespace controller
