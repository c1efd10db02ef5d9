// http_probe URL LIMIT-MS: one request of the shell's health client, made in
// a process of its own so that the environment it starts with (a proxy
// variable, say) is the one the system's HTTP library first sees. Prints the
// status the client gives (-1 for a transport error).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "os/http.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: http_probe URL LIMIT-MS\n");
    return 64;
  }
  sorvek::os::HttpClient client{std::chrono::milliseconds(std::atol(argv[2]))};
  const sorvek::Result<int> status = client.get(argv[1]);
  std::printf("%d\n", status ? *status : -1);
  return 0;
}
