// `pellix install`, `uninstall` and `list` one after another against a temporary home folder:
// what one command leaves behind, the next one sees.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/subprocess.h"

namespace pellix::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBuiltInsOnly =
    "\n  Installed capabilities:\n\n"
    "    communicate      Email, SMS, and messaging (0.1.0)\n"
    "    compute          Math, data transforms, and calculations (0.1.0)\n"
    "    reason           AI reasoning and decision making (0.1.0)\n\n";

class CapabilityCommands : public ::testing::Test {
 protected:
  ProcessResult pellix(const std::vector<std::string>& args) {
    ProcessOptions options;
    options.working_directory = work_.path();
    options.home = home_.path();
    return run_pellix(args, options);
  }

  fs::path packs() const { return home_.path() / ".pellix" / "packs"; }

  TempDir work_;
  TempDir home_;
};

TEST_F(CapabilityCommands, InstalledPacksLastUntilRemoved) {
  EXPECT_EQ(pellix({"list"}).out, kBuiltInsOnly);
  EXPECT_TRUE(fs::is_directory(packs()));

  EXPECT_EQ(pellix({"install", "documents"}).out, "\n  installed \"documents\"\n\n");
  EXPECT_EQ(pellix({"list"}).out,
            "\n  Installed capabilities:\n\n"
            "    communicate      Email, SMS, and messaging (0.1.0)\n"
            "    compute          Math, data transforms, and calculations (0.1.0)\n"
            "    documents        Read and process PDF, CSV, DOCX, and text files (0.1.0)\n"
            "    reason           AI reasoning and decision making (0.1.0)\n\n");

  const ProcessResult twice = pellix({"install", "documents"});
  EXPECT_EQ(twice.status, 1);
  EXPECT_EQ(twice.err, "\n  \"documents\" is already installed\n\n");

  const ProcessResult removed = pellix({"uninstall", "documents"});
  EXPECT_EQ(removed.status, 0);
  EXPECT_EQ(removed.out, "\n  removed \"documents\"\n\n");
  EXPECT_FALSE(fs::exists(packs() / "documents"));
  EXPECT_EQ(pellix({"list"}).out, kBuiltInsOnly);

  const ProcessResult again = pellix({"uninstall", "documents"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "\n  \"documents\" is not installed\n\n");
}

TEST_F(CapabilityCommands, NamesArePaddedToSixteenColumnsAndNeverCut) {
  for (const auto& [folder, name] : std::vector<std::pair<std::string, std::string>>{
           {"long", "a-very-long-capability-name"}, {"accent", "caf\u00e9"}}) {
    fs::create_directories(packs() / folder);
    write_file(packs() / folder / "pellix-pack.toml",
               "name = \"" + name + "\"\ndescription = \"d\"\nversion = \"2\"\n");
  }
  EXPECT_EQ(pellix({"list"}).out,
            "\n  Installed capabilities:\n\n"
            "    a-very-long-capability-name d (2)\n"
            "    caf\u00e9             d (2)\n"
            "    communicate      Email, SMS, and messaging (0.1.0)\n"
            "    compute          Math, data transforms, and calculations (0.1.0)\n"
            "    reason           AI reasoning and decision making (0.1.0)\n\n");
}

TEST_F(CapabilityCommands, UserProfileStandsInWhenHomeIsUnset) {
  TempDir profile;
  ProcessOptions options;
  options.working_directory = work_.path();
  options.environment = {"USERPROFILE=" + profile.path().string()};
  const ProcessResult result = run_pellix({"install", "browse"}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(fs::exists(profile.path() / ".pellix" / "packs" / "browse" / "pellix-pack.toml"));
  EXPECT_FALSE(fs::exists(work_.path() / ".pellix"));
}

// A link planted where install writes would send the manifest outside the packs folder: over a
// file of the user's, or into a folder of the attacker's choosing. Neither is followed.
TEST_F(CapabilityCommands, InstallNeverWritesThroughALink) {
  const fs::path precious = work_.path() / "precious.txt";
  const fs::path elsewhere = work_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(packs());
  write_file(precious, "keep me\n");

  fs::create_directory_symlink(elsewhere, packs() / "browse");
  const ProcessResult folder = pellix({"install", "browse"});
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.err, "\n  Could not save pack: " + (packs() / "browse").string() +
                            " is a symbolic link\n\n");
  EXPECT_FALSE(fs::exists(elsewhere / "pellix-pack.toml"));

  fs::create_directories(packs() / "documents");
  fs::create_symlink(precious, packs() / "documents" / "pellix-pack.toml");
  const ProcessResult manifest = pellix({"install", "documents"});
  EXPECT_EQ(manifest.status, 1);
  EXPECT_EQ(manifest.err, "\n  Could not save pack: " + (packs() / "documents").string() +
                              "/pellix-pack.toml is a symbolic link\n\n");
  EXPECT_EQ(read_file(precious), "keep me\n");
}

// Escape sequences in a manifest would reach the terminal as commands to it.
TEST_F(CapabilityCommands, ListShowsControlCharactersEscaped) {
  fs::create_directories(packs() / "odd");
  write_file(packs() / "odd" / "pellix-pack.toml",
             "name = \"odd\x1b[2J\"\ndescription = \"red \x1b[31m\x07 \xc2\x9b x\"\n"
             "version = \"1\x7f\"\n");
  EXPECT_EQ(pellix({"list"}).out,
            "\n  Installed capabilities:\n\n"
            "    communicate      Email, SMS, and messaging (0.1.0)\n"
            "    compute          Math, data transforms, and calculations (0.1.0)\n"
            "    odd\\u{1b}[2J     red \\u{1b}[31m\\u{7} \\u{9b} x (1\\u{7f})\n"
            "    reason           AI reasoning and decision making (0.1.0)\n\n");
}

}  // namespace
}  // namespace pellix::testing
