// What the tool refuses to touch: a name the Windows code page cannot hold
// (it would reach another file), a device or a socket as the container,
// and a piece path that is no regular file or is the container itself.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

using Names = std::vector<std::string>;

struct stat status_of(const std::string& file) {
  struct stat status {};
  EXPECT_EQ(stat(file.c_str(), &status), 0) << file;
  return status;
}

// Under Wine the exe takes its ANSI code page from LANG: en_US.UTF-8 gives
// 1252, ja_JP.UTF-8 gives 932. Natively a name is bytes, and each of these
// names gives pieces of its own.
struct LookAlikeName {
  const char* label;
  const char* lang;
  const char* name;
  const char* piece;  // the first piece's name natively
  const char* shown;  // what the refusal shows of the name under Wine
};

class PieceSplitLookAlikeNames : public ToolCase<LookAlikeName, PieceSplit> {};

TEST_P(PieceSplitLookAlikeNames, ANameTheCodePageLacksIsRefusedNotBentToAnother) {
  const LookAlikeName& c = GetParam();
  NEEDS(installed_locale("en_US.UTF-8"));
  NEEDS(installed_locale("ja_JP.UTF-8"));
  std::filesystem::create_directory(path("sub"));
  // The files a look-alike name would reach.
  write_file("pack.bin", container_bytes({1}, "P"));
  write_file("sub/pack.bin", container_bytes({1}, "S"));
  write_file("pack_01.bin", "keep");
  const Names before = listing();
  if (!target().windows) write_file(c.name, container_bytes({1}, "z"));
  const std::string lang = std::string("LANG=") + c.lang;
  const RunResult result = run({c.name}, {lang, std::string("LC_ALL=") + c.lang});
  if (target().windows) {
    EXPECT_EQ(result.status, 2);
    const char* code_page = std::strcmp(c.lang, "ja_JP.UTF-8") == 0 ? "932" : "1252";
    EXPECT_EQ(result.err, std::string("piecesplit: '") + c.shown +
                              "': the name cannot be written in code page " + code_page + "\n");
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(listing("sub"), (Names{"pack.bin"}));
  } else {
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(c.piece), "z");
  }
  EXPECT_EQ(read_file("pack_01.bin"), "keep");
}

INSTANTIATE_TEST_SUITE_P(
    , PieceSplitLookAlikeNames,
    ::testing::Values(
        LookAlikeName{"fullwidth_p", "en_US.UTF-8", "ｐack.bin", "ｐack_01.bin", "?ack.bin"},
        LookAlikeName{"division_slash", "en_US.UTF-8", "sub∕pack.bin", "sub∕pack_01.bin",
                      "sub?pack.bin"},
        LookAlikeName{"fullwidth_backslash", "en_US.UTF-8", "sub＼pack.bin", "sub＼pack_01.bin",
                      "sub?pack.bin"},
        LookAlikeName{"fullwidth_parent", "en_US.UTF-8", "．．∕x.bin", "．．∕x_01.bin",
                      "???x.bin"},  // not the parent directory
        LookAlikeName{"fullwidth_colon", "en_US.UTF-8", "C：x.bin", "C：x_01.bin",
                      "C?x.bin"},  // not drive C:
        LookAlikeName{"cyrillic_in_1252", "en_US.UTF-8", "Жpack.bin", "Жpack_01.bin", "?pack.bin"},
        LookAlikeName{"yen_in_932", "ja_JP.UTF-8", "¥.bin", "¥_01.bin",
                      "?.bin"},  // not a backslash in 932
        LookAlikeName{"e_acute_in_932", "ja_JP.UTF-8", "é.bin", "é_01.bin", "?.bin"}),  // not an e
    case_name<LookAlikeName>);

TEST_F(PieceSplit, ANameTheCodePageHoldsIsUsedAsTyped) {
  NEEDS(installed_locale("en_US.UTF-8"));
  write_file("café.bin", container_bytes({2}, "ok"));
  const RunResult result = run({"café.bin"}, {"LANG=en_US.UTF-8", "LC_ALL=en_US.UTF-8"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(listing(), (Names{"café.bin", "café_01.bin"}));
}

TEST_F(PieceSplit, DevicesAndSocketsAreNoContainers) {
  std::vector<std::string> devices;
  if (target().windows) {
    devices = {"NUL", "CON", "COM1", "AUX", "nul.bin"};
  } else {
    devices = {"/dev/null", "/dev/zero", "/dev/full", "/dev/tty"};
    // A socket, named like a container.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = path("sock.bin");
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_path.c_str());
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    const int bound = bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
    close(sock);
    ASSERT_EQ(bound, 0);
    devices.push_back("sock.bin");
  }
  // A link to a device, so that the pieces would land in the test's directory.
  std::filesystem::create_symlink("/dev/zero", path("zero.bin"));
  devices.push_back("zero.bin");
  const Names before = listing();
  for (const std::string& device : devices) {
    SCOPED_TRACE(device);
    const RunResult result = run({device});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    if (target().windows) {
      // A device that does not even open (CON for reading) is told in the system's words.
      EXPECT_EQ(result.err.rfind("piecesplit: '" + device + "': ", 0), 0u) << result.err;
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    } else {
      EXPECT_EQ(result.err, "piecesplit: '" + device + "': not a regular file\n");
    }
    EXPECT_EQ(listing(), before);
  }
}

// The run reads a container front to back and never seeks, so a producer
// may write it into a named pipe, and may start after the tool. (Wine opens
// a FIFO without waiting for its writer: there the producer starts first,
// and waits in its open for the tool.)
TEST_F(PieceSplit, ANamedPipeIsAContainer) {
  ASSERT_EQ(mkfifo(path("fifo.bin").c_str(), 0600), 0);
  const std::string bytes = container_bytes({3, 32767, 2}, "abc" + pattern(32767, 5) + "yz");
  const pid_t producer = fork();
  if (producer == 0) {
    const timespec delay{0, target().windows ? 0 : 200'000'000};
    nanosleep(&delay, nullptr);
    const int fd = open(path("fifo.bin").c_str(), O_WRONLY);
    _exit(fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())
              ? 0
              : 1);
  }
  const RunResult result = run({"fifo.bin"});
  int producer_status = 0;
  ASSERT_EQ(waitpid(producer, &producer_status, 0), producer);
  EXPECT_EQ(producer_status, 0);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file("fifo_01.bin"), "abc");
  EXPECT_EQ(read_file("fifo_02.bin"), pattern(32767, 5));
  EXPECT_EQ(read_file("fifo_03.bin"), "yz");
}

TEST_F(PieceSplit, APiecePathThatIsNoRegularFileIsSkipped) {
  write_file("n.bin", container_bytes({1, 1, 1, 1}, "1234"));
  ASSERT_EQ(mkfifo(path("n_01.bin").c_str(), 0600), 0);  // nobody reads it: it would hang
  std::filesystem::create_symlink("/dev/null", path("n_02.bin"));
  std::filesystem::create_symlink("/dev/full", path("n_03.bin"));
  const RunResult result = run({"n.bin"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "piecesplit: 'n_01.bin': not a regular file\n"
            "piecesplit: 'n_02.bin': not a regular file\n"
            "piecesplit: 'n_03.bin': not a regular file\n");
  EXPECT_EQ(read_file("n_04.bin"), "4");
  EXPECT_TRUE(S_ISFIFO(status_of(path("n_01.bin")).st_mode));
}

// A link from a piece path back to the container would empty the container
// while it is read. Larger than one read block, so that a container emptied
// after its first block would lose its later pieces.
TEST_F(PieceSplit, APiecePathThatIsTheContainerIsSkipped) {
  std::vector<std::uint16_t> sizes;
  std::string data;
  for (int i = 0; i < 12; ++i) {
    sizes.push_back(32767);
    data += pattern(32767, static_cast<unsigned char>(i));
  }
  const std::string bytes = container_bytes(sizes, data);
  write_file("c.bin", bytes);
  const timespec times[2] = {{1'000'000'000, 0}, {1'200'000'000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path("c.bin").c_str(), times, 0), 0);
  std::filesystem::create_symlink("c.bin", path("c_01.bin"));
  std::filesystem::create_hard_link(path("c.bin"), path("c_05.bin"));

  const RunResult result = run({"c.bin"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "piecesplit: 'c_01.bin': is the container itself\n"
            "piecesplit: 'c_05.bin': is the container itself\n");
  EXPECT_EQ(read_file("c.bin"), bytes);
  EXPECT_EQ(modified_time(status_of(path("c.bin"))).tv_sec, 1'200'000'000);
  EXPECT_EQ(modified_time(status_of(path("c.bin"))).tv_nsec, 0);
  for (const int piece : {2, 3, 4, 6, 12}) {
    const std::string name =
        "c_" + std::string(piece < 10 ? "0" : "") + std::to_string(piece) + ".bin";
    EXPECT_EQ(read_file(name), pattern(32767, static_cast<unsigned char>(piece - 1))) << name;
  }
}

// An existing piece is written in place (the same file, its links kept) and
// cut to the new length; a link to another regular file is followed.
TEST_F(PieceSplit, AnExistingPieceIsOverwrittenInPlace) {
  write_file("w.bin", container_bytes({3, 5, 2},
                                      "abc"
                                      "defgh"
                                      "ij"));
  write_file("w_01.bin", "a much longer old content");
  write_file("w_02.bin", "xy");
  write_file("elsewhere", "old");
  std::filesystem::create_symlink("elsewhere", path("w_03.bin"));
  const ino_t inode = status_of(path("w_01.bin")).st_ino;
  const RunResult result = run({"w.bin"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file("w_01.bin"), "abc");
  EXPECT_EQ(read_file("w_02.bin"), "defgh");
  EXPECT_EQ(read_file("elsewhere"), "ij");
  EXPECT_TRUE(std::filesystem::is_symlink(path("w_03.bin")));
  if (!target().windows) EXPECT_EQ(status_of(path("w_01.bin")).st_ino, inode);
}

}  // namespace
