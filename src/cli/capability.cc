// The `install`, `uninstall` and `list` commands over the capability registry of the user's
// home folder.
#include <ostream>
#include <string>
#include <string_view>

#include "base/text_format.h"
#include "cli/cli.h"
#include "tools/capability.h"

namespace pellix {
namespace {

constexpr std::size_t kNameColumns = 16;

// Columns as a terminal counts them for the text the registry holds: one per code point.
std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// A manifest field as the terminal may show it: control characters (C0, DEL and C1), which
// would otherwise move the cursor or change colours, as \u{hex}.
std::string visible(std::string_view text) {
  std::string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (byte < 0x20 || byte == 0x7F) {
      append_visible_code_point(shown, byte);
    } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
      append_visible_code_point(shown, next);
      ++i;
    } else {
      shown += text[i];
    }
  }
  return shown;
}

int report(const Result<void>& outcome, std::string_view done, const std::string& name,
           Console& console) {
  if (!outcome) {
    console.err << "\n  " << outcome.error().message << "\n\n";
    return 1;
  }
  console.out << "\n  " << done << " \"" << name << "\"\n\n";
  return 0;
}

}  // namespace

int install_command(const std::string& name, Console& console) {
  CapabilityRegistry registry;
  return report(registry.install(name), "installed", name, console);
}

int uninstall_command(const std::string& name, Console& console) {
  CapabilityRegistry registry;
  return report(registry.uninstall(name), "removed", name, console);
}

// Longer names are not cut; their descriptions move right.
int list_command(Console& console) {
  const CapabilityRegistry registry;
  std::string listing = "\n  Installed capabilities:\n\n";
  for (const CapabilityPack& pack : registry.list()) {
    const std::string name = visible(pack.name);
    listing.append("    ").append(name);
    const std::size_t width = code_points(name);
    if (width < kNameColumns) listing.append(kNameColumns - width, ' ');
    listing.append(" ").append(visible(pack.description));
    listing.append(" (").append(visible(pack.version)).append(")\n");
  }
  listing += '\n';
  console.out << listing;
  return 0;
}

}  // namespace pellix
