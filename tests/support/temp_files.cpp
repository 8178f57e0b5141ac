#include "temp_files.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace zimro_test {

std::string temp_path(const std::string& name) {
  return testing::TempDir() + "zimro_" + std::to_string(getpid()) + "_" + name;
}

namespace {

// A socket bound to `path`; the socket itself is closed again, its name stays.
void make_socket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path) << path;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  close(fd);
}

}  // namespace

std::vector<NotAFile> paths_of_no_regular_file() {
  const std::vector<NotAFile> paths = {{"FIFO", temp_path("fifo")},
                                       {"directory", temp_path("directory")},
                                       {"socket", temp_path("socket")},
                                       {"character device", "/dev/zero"}};
  for (const NotAFile& made : {paths[0], paths[1], paths[2]}) {
    std::remove(made.path.c_str());
    rmdir(made.path.c_str());
  }
  EXPECT_EQ(mkfifo(paths[0].path.c_str(), 0600), 0);
  EXPECT_EQ(mkdir(paths[1].path.c_str(), 0700), 0);
  make_socket(paths[2].path);
  return paths;
}

}  // namespace zimro_test
