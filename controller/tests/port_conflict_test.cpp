// The texts shown for a taken controller port.
#include "controller/port_conflict.hpp"

#include <gtest/gtest.h>

namespace controller {
namespace {

// The expected texts below spell 45455 out, so a change here must be repeated in each of them.
constexpr std::uint16_t kControllerPort = 45455;

struct ExplainCase {
  // Empty stands for a taken port whose holder could not be named; the text then guesses at likely
  // programs and gives no PID.
  std::optional<net::PortOwner> owner;
  std::string text;
};

// Must stay above kExplainCases: both are built at run time in order of definition, and the table
// copies this string. Being a std::string, it also lets the joined literals be appended with +.
const std::string kTail =
    ". Close it and start the live connection again \u2014 until then devices cannot be discovered.";

// Names match whatever their case and by a part of the name: "cueWright" gives the Propconductor /
// Cuewright text, "LF-SIM" the lf-sim one. The name is still shown as it was passed in, and a name
// that matches nothing, "unknown" included, falls back to "another program" with its PID.
const ExplainCase kExplainCases[] = {
    {std::nullopt,
     "UDP port 45455 is already in use by another program (most likely another Lumaforge Atelier/Stagehand "
     "instance or the old Propconductor)" +
         kTail},
    {net::PortOwner{4242, "LF-Stagehand.exe"},
     "UDP port 45455 is already in use by another Lumaforge Atelier/Stagehand instance (LF-Stagehand.exe, "
     "PID 4242)" +
         kTail},
    {net::PortOwner{1, "lf-atelier"},
     "UDP port 45455 is already in use by another Lumaforge Atelier/Stagehand instance (lf-atelier, PID 1)" +
         kTail},
    {net::PortOwner{2, "LumaForge Studio"},
     "UDP port 45455 is already in use by another Lumaforge Atelier/Stagehand instance (LumaForge Studio, "
     "PID 2)" +
         kTail},
    {net::PortOwner{3, "PropConductor.exe"},
     "UDP port 45455 is already in use by the old Propconductor / Cuewright (PropConductor.exe, PID 3)" +
         kTail},
    {net::PortOwner{4, "cueWright"},
     "UDP port 45455 is already in use by the old Propconductor / Cuewright (cueWright, PID 4)" + kTail},
    {net::PortOwner{5, "LF-SIM"}, "UDP port 45455 is already in use by lf-sim (LF-SIM, PID 5)" + kTail},
    {net::PortOwner{6, "unknown"},
     "UDP port 45455 is already in use by another program (unknown, PID 6)" + kTail},
    {net::PortOwner{7, "python3"},
     "UDP port 45455 is already in use by another program (python3, PID 7)" + kTail},
    // The Lumaforge words are tested before lf-sim.
    {net::PortOwner{8, "lf-sim-lumaforge"},
     "UDP port 45455 is already in use by another Lumaforge Atelier/Stagehand instance (lf-sim-lumaforge, "
     "PID 8)" +
         kTail},
};

TEST(ExplainPortOwner, TextsForEveryKindOfOwner) {
  for (const auto& c : kExplainCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(explain_port_owner(kControllerPort, c.owner), c.text);
  }
}

// No owner is passed because no program holds the port, so this text does not end in kTail: there
// is nothing to close. 443 lies below the 1024 limit that the text names.
TEST(ExplainPortOwner, ReservedPortTextSaysWhyLinuxRefusesIt) {
  EXPECT_EQ(explain_reserved_port(443),
            "UDP port 443 is refused by the system although no program holds it (a port below 1024 needs the "
            "CAP_NET_BIND_SERVICE capability) \u2014 until then devices cannot be discovered by broadcast.");
}

}  // namespace
}  // namespace controller
