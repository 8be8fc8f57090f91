#pragma once
// The FT1.2 frames of IEC 60870-5-1/-2 as a scripted device on a line sees
// them: the bytes it reads cut into whole frames (a single character 0xE5,
// a fixed frame of five octets, a variable frame of its length), frames
// built with their checksum, and a writer that gets every byte out on a
// pseudo-terminal or a socket. Written from the standard for the test
// peers, apart from the program's own codec.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace testing_support {

// The sum modulo 256 of bytes [from, to).
inline uint8_t Ft12_Sum(const std::vector<uint8_t>& b, size_t from, size_t to) {
  uint8_t s = 0;
  for (size_t i = from; i < to; ++i) s = static_cast<uint8_t>(s + b[i]);
  return s;
}

// Waits a little for bytes on the line; the count read, 0 when none came.
inline size_t Read_Line(int fd, std::span<uint8_t> into) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 10) <= 0) return 0;
  const ssize_t n = ::read(fd, into.data(), into.size());
  // A socket whose peer closed stays readable: no busy turning on it.
  if (n == 0) ::poll(nullptr, 0, 10);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// Takes the next whole frame off the front of `rx`, dropping bytes that
// start none; nothing while the frame at the front is still incomplete.
inline std::optional<std::vector<uint8_t>> Next_Ft12_Frame(std::vector<uint8_t>& rx) {
  while (!rx.empty()) {
    size_t need = 0;
    if (rx[0] == 0xE5) {
      need = 1;
    } else if (rx[0] == 0x10) {
      need = 5;
    } else if (rx[0] == 0x68) {
      if (rx.size() < 2) return std::nullopt;
      need = size_t{rx[1]} + 6;
    } else {
      rx.erase(rx.begin());  // no frame starts here
      continue;
    }
    if (rx.size() < need) return std::nullopt;
    std::vector<uint8_t> frame(rx.begin(), rx.begin() + static_cast<long>(need));
    rx.erase(rx.begin(), rx.begin() + static_cast<long>(need));
    return frame;
  }
  return std::nullopt;
}

// A fixed frame with a one-octet link address.
inline std::vector<uint8_t> Ft12_Fixed(uint8_t control, uint8_t link) {
  return {0x10, control, link, static_cast<uint8_t>(control + link), 0x16};
}

// A variable frame with a one-octet link address around `asdu`.
// The frame is sized whole before it is filled: appending the ASDU to a
// six-octet start made GCC 12 at -O2 see a copy past that start.
inline std::vector<uint8_t> Ft12_Variable(uint8_t control, uint8_t link, const std::vector<uint8_t>& asdu) {
  const size_t user_data_end = 6 + asdu.size();
  std::vector<uint8_t> f(user_data_end + 2);
  f[0] = f[3] = 0x68;
  f[1] = f[2] = static_cast<uint8_t>(user_data_end - 4);
  f[4] = control;
  f[5] = link;
  std::copy(asdu.begin(), asdu.end(), f.begin() + 6);
  f[user_data_end] = Ft12_Sum(f, 4, user_data_end);
  f[user_data_end + 1] = 0x16;
  return f;
}

// Writes every byte to a pseudo-terminal or a socket. A socket peer that
// went away must neither raise SIGPIPE nor hold the writer here.
inline void Write_Line(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return;
    } else {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 50);
    }
  }
}

}  // namespace testing_support
