// tools/need-packages as the make targets use it, against stand-ins for
// dpkg-query and apt-get: what is installed is not asked for again, a
// failed apt-get is one line naming what to install by hand, and the build
// goes on when the packages came meanwhile.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/processes.h"

namespace {

using pelmot::testing::slurp;
using Outcome = pelmot::testing::ProgramOutcome;

class NeedPackages : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(bin_);
    // Installed: the packages named in `installed`, one a line.
    script("dpkg-query",
           "for p; do :; done\n"
           "grep -qx \"$p\" '" +
               dir_ +
               "/installed' 2>/dev/null && "
               "printf 'install ok installed'\n"
               "exit 0\n");
    // Logs its words; installs when `works` exists; when `meanwhile`
    // exists, another apt-get installs them but this one fails.
    script("apt-get",
           "echo \"$*\" >> '" + dir_ +
               "/apt.log'\n"
               "[ \"${*: -1}\" = -qq ] && exit 0\n"
               "case \" $* \" in *' install '*) ;; *) "
               "[ -e '" +
               dir_ +
               "/works' ]; exit $? ;; esac\n"
               "install() { for w; do case $w in -*|install|*=*) ;; *) "
               "echo \"$w\" >> '" +
               dir_ +
               "/installed' ;; esac; done; }\n"
               "[ -e '" +
               dir_ +
               "/works' ] && { install \"$@\"; exit 0; }\n"
               "[ -e '" +
               dir_ +
               "/meanwhile' ] && install \"$@\"\n"
               "echo 'E: Could not get lock /var/lib/dpkg/lock-frontend' >&2\n"
               "exit 100\n");
    // Root, so that no sudo is asked for.
    script("id", "echo 0\n");
  }

  void script(const std::string& name, const std::string& body) {
    const std::string path = bin_ + "/" + name;
    std::ofstream(path) << "#!/bin/bash\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }

  Outcome need(std::vector<std::string> words) {
    words.insert(words.begin(),
                 std::string(PELMOT_SOURCE_DIR) + "/tools/need-packages");
    return pelmot::testing::runProgram(
        std::move(words),
        pelmot::testing::cleanEnvironment({"PATH=" + bin_ + ":/usr/bin:/bin"}),
        dir_);
  }

  void installed(const std::string& lines) {
    std::ofstream(dir_ + "/installed") << lines;
  }

  pelmot::testing::TempDir temp_{"pelmot-packages"};
  const std::string dir_ = temp_.path();
  const std::string bin_ = dir_ + "/bin";
};

TEST_F(NeedPackages, WhatIsInstalledIsNotAskedForAgain) {
  installed("cmake\nlibexpat1-dev\n");
  const Outcome all = need({"cmake", "libexpat1-dev"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out + all.err, "");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/apt.log"));

  std::ofstream(dir_ + "/works");
  const Outcome some =
      need({"cmake", "libgtest-dev", "libexpat1-dev", "lintian"});
  EXPECT_EQ(some.status, 0) << some.err;
  EXPECT_EQ(some.out, "installing: libgtest-dev lintian\n");
  const std::string log = slurp(dir_ + "/apt.log");
  EXPECT_NE(log.find("install -y -qq libgtest-dev lintian\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("cmake"), std::string::npos) << log;
}

TEST_F(NeedPackages, AnAptGetThatCannotRunNamesWhatToInstallInOneLine) {
  installed("cmake\n");
  const Outcome failed = need({"cmake", "man-db", "clang"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err.substr(failed.err.rfind("need-packages:")),
            "need-packages: apt-get could not install them; install by hand: "
            "sudo apt-get install man-db clang\n")
      << failed.err;
  // --check asks apt-get for nothing.
  std::filesystem::remove(dir_ + "/apt.log");
  EXPECT_EQ(need({"--check", "cmake", "clang"}).status, 1);
  EXPECT_EQ(need({"--check", "cmake"}).status, 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/apt.log"));
}

// Another apt-get held the lock and installed them: the build goes on.
TEST_F(NeedPackages, PackagesThatCameMeanwhileLetTheBuildGoOn) {
  std::ofstream(dir_ + "/meanwhile");
  const Outcome outcome = need({"cmake", "man-db"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err.find("install by hand"), std::string::npos);
}

}  // namespace
