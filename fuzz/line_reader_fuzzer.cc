// The connection's line reader over a socket pair, on any bytes a client
// may send: the line ends at the first newline (or when the client stops),
// a line over the cap is refused, what comes back is the decoded, trimmed
// text received, and a reply holding it can be sent.
//
// Input: one byte of options, then the bytes the client sends. Bit 0 of the
// options: the client half-closes (else the reader waits out a short
// silence); bits 1 to 7: 0 for the runner's cap, else a cap of 16 times
// their value, so that small inputs reach the cap too.

#include <fcntl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "platform/os/unix_socket.h"
#include "platform/text.h"
#include "runner/connection.h"

namespace {

// The reader's receive buffer: it stops after the chunk that holds the
// newline, so what it decodes runs to the end of that chunk.
constexpr std::size_t kChunk = 4096;
// Inputs are written whole before reading, which the socket buffer holds.
constexpr std::size_t kMaxSent = 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const unsigned options = data[0];
  const bool halfClose = (options & 1) != 0;
  const std::size_t cap =
      (options >> 1) == 0 ? pelmot::runner::kLineCap : (options >> 1) * 16;
  std::string_view sent(reinterpret_cast<const char*>(data + 1), size - 1);
  if (sent.size() > kMaxSent) sent = sent.substr(0, kMaxSent);

  auto pair = pelmot::platform::os::socketPair();
  FUZZ_CHECK(pair.ok());
  const int reader = pair->first.get();
  const int client = pair->second.get();
  fcntl(client, F_SETFL, O_NONBLOCK);
  // The socket holds less on this machine when it cannot take it all.
  if (!pelmot::platform::os::sendAll(client, sent)) return 0;
  if (halfClose) pelmot::platform::os::halfClose(client);

  const pelmot::runner::CommandLine line =
      pelmot::runner::readLine(reader, 0.001, cap);

  const std::size_t newline = sent.find('\n');
  const std::size_t lineBytes =
      newline == std::string_view::npos ? sent.size() : newline;
  FUZZ_CHECK(line.tooLong == (lineBytes > cap));
  if (line.tooLong) {
    FUZZ_CHECK(line.text.empty());
    return 0;
  }
  const std::size_t received =
      newline == std::string_view::npos
          ? sent.size()
          : std::min(sent.size(), (newline / kChunk + 1) * kChunk);
  FUZZ_CHECK(line.text ==
             pelmot::platform::trimmed(
                 pelmot::platform::decodeUtf8(sent.substr(0, received))));

  // The command word is the first piece between spaces.
  const std::string word = pelmot::runner::commandWord(line.text);
  FUZZ_CHECK(word.find(' ') == std::string::npos);
  const std::size_t start = line.text.find_first_not_of(' ');
  if (start == std::string::npos) {
    FUZZ_CHECK(word.empty());
  } else {
    FUZZ_CHECK(line.text.compare(start, word.size(), word) == 0);
    const std::size_t after = start + word.size();
    FUZZ_CHECK(after == line.text.size() || line.text[after] == ' ');
  }
  // Whatever was read can go into a reply.
  pelmot::fuzz::checkReply({{"ok", true}, {"line", line.text}, {"word", word}});
  return 0;
}
