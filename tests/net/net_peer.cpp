// A second engine for the network tests, run as its own process (a join resets the layer, so it
// cannot share one with the host). Reads one command per line on standard input, answers one line:
//   join HOST PORT            -> 1 or 0
//   create NAME               -> the id text
//   count                     -> the player count
//   send FROM TO TEXT         -> 1 or 0
//   take ID                   -> the message, then its sender ("text|sender")
//   sendmany FROM TO N        -> sends "FROM-0" .. "FROM-(N-1)"; prints "sent"
//   expect ID FROM N          -> waits for those N messages in order; "ok" or what went wrong
//   quit                      -> shuts the network down and ends
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "net/net_commands.h"
#include "net/net_state.h"

namespace {

EngineString T(const std::string& s) { return EngineString::FromText(s.c_str()); }

std::string Expect(const std::string& id, const std::string& from, int n) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int i = 0; i < n;) {
    const EngineString m = TakePlayerMessage(T(id));
    if (m.Length() == 0) {
      if (std::chrono::steady_clock::now() > deadline) return "timeout at " + std::to_string(i);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    const std::string want = from + "-" + std::to_string(i);
    if (m.Text() != want || LastSenderText().Text() != from)
      return std::string("got ") + m.Text() + " want " + want;
    ++i;
  }
  // Nothing more may follow.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const EngineString extra = TakePlayerMessage(T(id));
  return extra.Length() == 0 ? "ok" : std::string("extra ") + extra.Text();
}

}  // namespace

int main() {
  NetworkState = CreateNetState();
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd, a, b, c;
    in >> cmd >> a >> b >> c;
    std::string out;
    if (cmd == "join") {
      out = std::to_string(static_cast<int>(JoinHost(T(a), T(b))));
    } else if (cmd == "create") {
      out = CreateLocalPlayer(T(a)).Text();
    } else if (cmd == "count") {
      out = std::to_string(static_cast<int>(QueryPlayerCount()));
    } else if (cmd == "send") {
      out = std::to_string(static_cast<int>(SendPlayerMessage(T(a), T(b), T(c))));
    } else if (cmd == "take") {
      const EngineString m = TakePlayerMessage(T(a));
      out = std::string(m.Text()) + "|" + LastSenderText().Text();
    } else if (cmd == "sendmany") {
      int failed = 0;
      for (int i = 0, n = std::stoi(c); i < n; ++i) {
        failed += SendPlayerMessage(T(a), T(b), T(a + "-" + std::to_string(i))) == 1.0 ? 0 : 1;
      }
      out = failed == 0 ? "sent" : "failed " + std::to_string(failed);
    } else if (cmd == "expect") {
      out = Expect(a, b, std::stoi(c));
    } else if (cmd == "quit") {
      break;
    } else {
      out = "unknown " + cmd;
    }
    std::cout << out << std::endl;
  }
  ReleaseNetState(NetworkState);
  NetworkState = nullptr;
  return 0;
}
